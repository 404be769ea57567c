/*
 * Gives each test a private copy of the software-key fixture made by the build, points the
 * environment at it, and reads the call log written there. Each log line is a function name and
 * tab-separated key=value fields. ReadCallLog parses those lines, CallsOf filters them, and
 * CloseProblems replays them to check that loads and handles were released.
 */
#include "tests/support/softkeys.h"

#include <openssl/bn.h>
#include <openssl/ecdsa.h>

#include <cstdlib>
#include <sstream>
#include <stdexcept>

#include "tests/support/support.h"

namespace testsupport {
namespace {

namespace fs = std::filesystem;

// Made by the build (tests/CMakeLists.txt) with tests/fixtures/make_softkeys.sh.
const fs::path kFixture = KETRAVO_BINARY_DIR "/tests/softkeys/keys";

}  // namespace

std::string SoftKeyTool() { return KETRAVO_BINARY_DIR "/outside/softkey/softkey"; }
std::string SoftKeyLibrary() { return KETRAVO_BINARY_DIR "/outside/softkey/libsoftkey.so"; }
std::string SoftKeyLibraryWithout(const std::string& function) {
  return KETRAVO_BINARY_DIR "/outside/softkey/libsoftkey_without_" + function + ".so";
}

SoftKeys CopySoftKeys(const fs::path& dir) {
  fs::path root = dir / "keys";
  fs::copy(kFixture, root, fs::copy_options::recursive);
  // Any call log or forced results copied along from the fixture are dropped, so each copy starts
  // with none.
  fs::remove(root / "softkey/calls.log");
  fs::remove(root / "softkey/force");
  return SoftKeys{root};
}

std::string SoftKeys::Der(const std::string& name) const { return ReadFile(root / "certs" / (name + ".der")); }

std::string SoftKeys::Base64(const std::string& name) const {
  // -w0 keeps the Base64 on one line; a failed command throws rather than returning partial
  // output.
  CommandResult r = RunCommand("base64 -w0 " + ShellQuote((root / "certs" / (name + ".der")).string()));
  if (r.exitCode != 0) throw std::runtime_error("base64 failed");
  return r.output;
}

int SoftKeys::Tool(const std::string& arguments) const {
  return RunCommand(ShellQuote(SoftKeyTool()) + " --home " + ShellQuote(home().string()) + " " + arguments).exitCode;
}

// The variables stay set for the rest of the process.
void SoftKeys::Use() const {
  ::setenv("SOFTKEY_HOME", home().c_str(), 1);
  ::setenv("KETRAVO_HOME", dataHome().c_str(), 1);
  ::setenv("KETRAVO_WINDIR", windir().c_str(), 1);
}

void SoftKeys::StartCallLog() const { WriteFile(home() / "calls.log", ""); }

void SoftKeys::Force(const std::string& rule) const {
  // Rules accumulate: after Force("X 1") and Force("Y 2") the file reads "X 1\nY 2\n", and an
  // absent file counts as no rules.
  std::string rules = fs::exists(home() / "force") ? ReadFile(home() / "force") : "";
  WriteFile(home() / "force", rules + rule + "\n");
}

CommandResult VerifyDigestSignature(const uint8_t* r64, const uint8_t* s64, const uint8_t* digest32,
                                    const fs::path& publicKeyPem, const fs::path& workDir) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  // Only the last 32 bytes of each 64-byte field become r and s; ECDSA_SIG_set0 takes ownership of
  // both, so ECDSA_SIG_free releases them.
  ECDSA_SIG_set0(sig, BN_bin2bn(r64 + 32, 32, nullptr), BN_bin2bn(s64 + 32, 32, nullptr));
  unsigned char* der = nullptr;
  int length = i2d_ECDSA_SIG(sig, &der);
  WriteFile(workDir / "sig.der", std::string(reinterpret_cast<char*>(der), length > 0 ? length : 0));
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  WriteFile(workDir / "digest.bin", std::string(reinterpret_cast<const char*>(digest32), 32));
  return RunCommand("openssl pkeyutl -verify -pubin -inkey " + ShellQuote(publicKeyPem.string()) + " -in " +
                    ShellQuote((workDir / "digest.bin").string()) + " -sigfile " +
                    ShellQuote((workDir / "sig.der").string()) + " 2>&1");
}

// The rc field is hexadecimal; a line without it makes std::stoul throw.
uint32_t LoggedCall::rc() const { return static_cast<uint32_t>(std::stoul((*this)["rc"], nullptr, 16)); }

std::vector<LoggedCall> ReadCallLog(const SoftKeys& keys) { return ReadCallLog(keys.home() / "calls.log"); }

std::vector<LoggedCall> ReadCallLog(const fs::path& file) {
  std::vector<LoggedCall> log;
  std::istringstream lines(ReadFile(file));
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string field;
    LoggedCall call;
    std::getline(fields, call.function, '\t');
    while (std::getline(fields, field, '\t')) {
      size_t eq = field.find('=');
      // A field without "=" gets an empty value, and a repeated key keeps its last one, so
      // "load\tx=1\tx=2" gives x=2.
      call.fields[field.substr(0, eq)] = eq == std::string::npos ? "" : field.substr(eq + 1);
    }
    log.push_back(call);
  }
  return log;
}

std::vector<LoggedCall> CallsOf(const std::vector<LoggedCall>& log, const std::string& function) {
  std::vector<LoggedCall> calls;
  for (const LoggedCall& call : log) {
    if (call.function == function) calls.push_back(call);
  }
  return calls;
}

// Counts loads against unloads and takes the open count of the last other call as what remains
// open. For example, load, a call with open=2, a call with open=0, then unload with open=0 gives
// an empty result. Stopping after open=2 instead gives "1 loads left", or nothing with
// oneLoadStays.
std::string CloseProblems(const std::vector<LoggedCall>& log, bool oneLoadStays) {
  int loaded = 0;
  std::string lastOpen = "0";
  for (size_t i = 0; i < log.size(); ++i) {
    const LoggedCall& call = log[i];
    std::string where = " (line " + std::to_string(i + 1) + ", " + call.function + ")";
    if (call.function == "load") {
      ++loaded;
      continue;
    }
    if (call.function == "unload") {
      --loaded;
      if (call["open"] != "0") return "unloaded with " + call["open"] + " handles open" + where;
      lastOpen = "0";
      continue;
    }
    // Every line other than load and unload needs an rc field here; 0x0A000005 is reported as a
    // handle refused as unknown.
    if (call.rc() == 0x0A000005) return "a handle was refused as unknown" + where;
    if (!call["dropped"].empty() && call["dropped"] != "0") return "closed before what is open under it" + where;
    lastOpen = call["open"];
  }
  if (loaded > (oneLoadStays ? 1 : 0)) return std::to_string(loaded) + " loads left";
  if (!oneLoadStays && lastOpen != "0") return lastOpen + " handles left open";
  return {};
}

}  // namespace testsupport
