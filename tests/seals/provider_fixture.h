#pragma once
// Our seal provider for tests: a folder of its own ($SEALPROVIDER_HOME), seals made in it by the
// sealprovider tool, its call log and forced results, and a seal maker made with openssl.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/softkeys.h"
#include "tests/support/support.h"

namespace sealtest {

std::string SealProviderTool();
std::string SealProviderLibrary();
// A build of libsealprovider.so that lacks `function` (see outside/sealprovider/CMakeLists.txt).
std::string SealProviderLibraryWithout(const std::string& function);

// An SM2 key and its self-signed certificate (PEM), made once per test program.
struct Maker {
  std::filesystem::path key, cert;
};
const Maker& TestMaker();

// A seal made by the tool in the provider folder `home` for `device`, held by the certificate in
// `holderCert` (PEM or DER), named `name` (UTF-8): its DER.
std::string MakeSealIn(const std::filesystem::path& home, const std::string& device, const std::string& id,
                       const std::string& name, const std::filesystem::path& holderCert);

class ProviderFolder {
 public:
  // Points $SEALPROVIDER_HOME at a fresh folder.
  ProviderFolder();
  const std::filesystem::path& path() const { return dir_.path(); }

  // Runs the tool on this folder; its exit code.
  int Tool(const std::string& arguments) const;
  std::string MakeSeal(const std::string& device, const std::string& id, const std::string& name,
                       const std::filesystem::path& holderCert) const {
    return MakeSealIn(path(), device, id, name, holderCert);
  }
  // Serves the DER in `der` as a seal of `device`.
  void AddSeal(const std::string& device, const std::string& id, const std::string& name, const std::string& der) const;

  // No seals, no log, no forced rule.
  void Clear() const;
  void StartLog() const;
  void Force(const std::string& rule) const;
  std::vector<testsupport::LoggedCall> Log() const;

 private:
  testsupport::TempDir dir_;
};

}  // namespace sealtest
