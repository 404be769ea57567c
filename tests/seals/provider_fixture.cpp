/*
 * Runs the sealprovider tool against a provider home folder and builds the files the seal tests
 * need. It finds the tool and library builds under the binary directory and makes one SM2
 * seal-maker key and certificate per program with openssl. Seals are issued by `make-seal` and
 * served by `add-seal`, and the folder's `seals.json`, `calls.log` and `force` files are managed
 * directly. Each ProviderFolder points `SEALPROVIDER_HOME` at its own folder when built, so the
 * loaded library reads the same folder the tool writes.
 */
#include "tests/seals/provider_fixture.h"

#include <cstdlib>
#include <stdexcept>

#include <gtest/gtest.h>

namespace sealtest {
namespace {

namespace fs = std::filesystem;
using testsupport::ShellQuote;

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

}  // namespace

int RunTool(const fs::path& home, const std::string& arguments);

std::string SealProviderTool() { return KETRAVO_BINARY_DIR "/outside/sealprovider/sealprovider"; }
std::string SealProviderLibrary() { return KETRAVO_BINARY_DIR "/outside/sealprovider/libsealprovider.so"; }
std::string SealProviderLibraryWithout(const std::string& function) {
  // The library name is formed from `function`, so `SealProviderLibraryWithout("X")` gives
  // `libsealprovider_without_X.so` in the same directory.
  return KETRAVO_BINARY_DIR "/outside/sealprovider/libsealprovider_without_" + function + ".so";
}

const Maker& TestMaker() {
  // The static folder lives until the program ends, so the key and certificate stay on disk for
  // every test that uses the maker.
  static testsupport::TempDir dir;
  // The function-local static is built on the first call only. If the openssl run throws, the
  // initialisation does not complete and the next call tries again.
  static const Maker maker = [] {
    Maker m{dir / "maker.key", dir / "maker.pem"};
    // The SM2 key is made first and the self-signed SM3 certificate is made from it, with the
    // distinguishing ID given explicitly. `2>&1` puts openssl's errors into the output that the
    // exception message carries.
    auto result = testsupport::RunCommand(
        "openssl genpkey -algorithm SM2 -out " + Q(m.key) + " 2>&1 && openssl req -x509 -new -key " + Q(m.key) +
        " -sm3 -sigopt distid:1234567812345678 -subj /CN=Seal\\ Maker -days 3650 -out " + Q(m.cert) + " 2>&1");
    if (result.exitCode != 0) throw std::runtime_error("cannot make the seal maker: " + result.output);
    return m;
  }();
  return maker;
}

// The third argument of setenv is 1, so the variable is overwritten and the folder constructed
// last is the one the library sees.
ProviderFolder::ProviderFolder() { ::setenv("SEALPROVIDER_HOME", dir_.path().c_str(), 1); }

int RunTool(const fs::path& home, const std::string& arguments) {
  // The tool's output is thrown away, so callers learn only the exit code.
  return testsupport::RunCommand(ShellQuote(SealProviderTool()) + " --home " + Q(home) + " " + arguments +
                                 " >/dev/null 2>&1")
      .exitCode;
}

int ProviderFolder::Tool(const std::string& arguments) const { return RunTool(path(), arguments); }

std::string MakeSealIn(const fs::path& home, const std::string& device, const std::string& id, const std::string& name,
                       const fs::path& holderCert) {
  // The seal is written into the home folder under `<id>.der`, read back and removed, so making a
  // seal leaves no extra file in the folder.
  const fs::path out = home / (id + ".der");
  const Maker& maker = TestMaker();
  EXPECT_EQ(RunTool(home, "make-seal " + ShellQuote(device) + " " + ShellQuote(id) + " " + ShellQuote(name) +
                              " --holder-cert " + Q(holderCert) + " --maker-cert " + Q(maker.cert) + " --maker-key " +
                              Q(maker.key) + " --out " + Q(out)),
            0);
  std::string der = testsupport::ReadFile(out);
  fs::remove(out);
  return der;
}

void ProviderFolder::AddSeal(const std::string& device, const std::string& id, const std::string& name,
                             const std::string& der) const {
  // The DER is staged as `add.der` because the tool takes the seal from a file, and the file is
  // removed once the tool has run.
  const fs::path file = path() / "add.der";
  testsupport::WriteFile(file, der);
  EXPECT_EQ(Tool("add-seal " + ShellQuote(device) + " " + ShellQuote(id) + " " + ShellQuote(name) + " " + Q(file)), 0);
  fs::remove(file);
}

void ProviderFolder::Clear() const {
  // `fs::remove` returns false without throwing when a file is absent, so calling Clear on a
  // folder that is already empty works.
  for (const char* file : {"seals.json", "calls.log", "force"}) fs::remove(path() / file);
}

// Truncating the log to empty means Log later returns only the calls made after this point.
void ProviderFolder::StartLog() const { testsupport::WriteFile(path() / "calls.log", ""); }

void ProviderFolder::Force(const std::string& rule) const {
  const fs::path file = path() / "force";
  // Earlier rules are kept and each new rule is appended as its own line, so several forced
  // results can be active at once.
  std::string rules = fs::exists(file) ? testsupport::ReadFile(file) : "";
  testsupport::WriteFile(file, rules + rule + "\n");
}

std::vector<testsupport::LoggedCall> ProviderFolder::Log() const {
  return testsupport::ReadCallLog(path() / "calls.log");
}

}  // namespace sealtest
