/*
 * Backs the RSA export tests. SetUp points the certificate stores at fixture data under a fresh
 * home folder, resets library state and installs the scripted chooser. TearDown removes the
 * chooser, clears any injected failure to open the MY store and resets state again. The remaining
 * helpers turn fixture names into filled records, Base64 DER, PEM paths and key paths. They also
 * run openssl through the shell with standard error dropped, and convert between Base64 and raw
 * bytes, failing the current test on bad input.
 */
#include "tests/signing/rsa/rsa_fixture.h"

#include <algorithm>
#include <cstdlib>

#include "platform/base64.h"
#include "platform/certstore/cert_store.h"
#include "signing/certs/cert_record.h"
#include "signing/frame/state.h"
#include "tests/support/cert_fixture.h"

namespace rsatest {

// Each call is counted before the answer is checked, cancelled ones included, so a test can prove
// the chooser was not consulted. An answer of -1, or any index past the last candidate, cancels.
std::optional<CertInfoRecord> ScriptedChooser::Choose(const sablin::certs::ChooseRequest& request) {
  ++calls;
  if (answer < 0 || static_cast<size_t>(answer) >= request.candidates.size()) return std::nullopt;
  return request.candidates[static_cast<size_t>(answer)];
}

void RsaExports::SetUp() {
  testsupport::UseFixtureStores(home_);
  // State is reset after the stores are redirected and before the chooser is installed, so a test
  // does not start with a record or error code left by an earlier one.
  sablin::ResetStateForTest();
  sablin::certs::SetCertChooserForTest(&chooser_);
}

void RsaExports::TearDown() {
  sablin::certs::SetCertChooserForTest(nullptr);
  platform::SetStoreOpenFailureForTest("MY", false);
  sablin::ResetStateForTest();
}

CertInfoRecord RsaExports::RecordOf(const std::string& name) {
  CertInfoRecord record{};
  // A failed fill is reported as a test failure, but the partly filled record is still returned.
  EXPECT_EQ(sablin::certs::FillCertInfoRecord(testsupport::FixtureDer(name), "", record),
            sablin::certs::FillResult::Filled);
  return record;
}

std::string RsaExports::CertBase64(const std::string& name) { return base64::Encode(testsupport::FixtureDer(name)); }

std::filesystem::path RsaExports::Pem(const std::string& name) {
  return testsupport::CertFixtureFiles() / (name + ".pem");
}

std::filesystem::path RsaExports::Key(const std::string& name) {
  return testsupport::CertFixtureFiles() / (name + ".key");
}

size_t RsaExports::FileCount() const {
  // Counts every entry, folders included, without descending into them.
  auto entries = std::filesystem::directory_iterator(dir_.path());
  return static_cast<size_t>(std::distance(entries, std::filesystem::directory_iterator()));
}

testsupport::CommandResult Openssl(const std::string& arguments) {
  // The arguments reach the shell as they are, so every path must pass through Q first.
  return testsupport::RunCommand("openssl " + arguments + " 2>/dev/null");
}

std::string Q(const std::string& path) { return testsupport::ShellQuote(path); }
std::string Q(const std::filesystem::path& path) { return testsupport::ShellQuote(path.string()); }

std::string FromBase64(const std::string& text) {
  std::string bytes;
  // On bad Base64 the test fails, and whatever bytes were decoded are still returned.
  EXPECT_TRUE(base64::Decode(text, bytes)) << text;
  return bytes;
}

std::string ToBase64(const std::string& bytes) { return base64::Encode(bytes); }

// Takes its argument by value, so the caller's string is left unchanged.
std::string Reversed(std::string bytes) {
  std::reverse(bytes.begin(), bytes.end());
  return bytes;
}

}  // namespace rsatest
