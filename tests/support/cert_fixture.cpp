/*
 * Locates the certificate files made under the build folder and gives each test its own copy of
 * the fixture stores, selected through KETRAVO_HOME.
 */
#include "tests/support/cert_fixture.h"

#include <cstdlib>
#include <stdexcept>

namespace testsupport {

std::filesystem::path CertFixtureFiles() {
  return std::filesystem::path(KETRAVO_BINARY_DIR) / "tests/fixtures/certs/files";
}

std::vector<uint8_t> FixtureDer(const std::string& name) {
  std::string bytes = ReadFile(CertFixtureFiles() / (name + ".der"));
  // ReadFile gives an empty text for an absent file, so an empty read is taken as a missing
  // certificate.
  if (bytes.empty()) throw std::runtime_error("no fixture certificate " + name);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void UseFixtureStores(const TempDir& home) {
  auto source = std::filesystem::path(KETRAVO_BINARY_DIR) / "tests/fixtures/certs/home";
  std::filesystem::copy(source, home.path(),
                        std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
  ::setenv("KETRAVO_HOME", home.path().c_str(), 1);
}

}  // namespace testsupport
