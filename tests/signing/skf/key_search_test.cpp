// The key search against two software keys: which key, which pair, every failure of the device on
// the way, and what stays open afterwards (the device library's own call log).
#include "signing/skf/key_search.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "signing/frame/errors.h"
#include "tests/support/softkeys.h"
#include "tests/support/support.h"

using namespace sablin;
using namespace sablin::skf;
using testsupport::CallsOf;
using testsupport::CloseProblems;
using testsupport::ReadCallLog;

namespace {

// Fixture for the search tests. Each test gets its own copy of the software keys in a fresh
// temporary directory, so forced rules, unplugged keys and call logs from one test are not seen by
// another.
class KeySearchTest : public ::testing::Test {
 protected:
  // SOFTKEY_HOME is set to this test's copy before the call log starts and before any library is
  // loaded, so the software device library and the keys' tool work on the files this test edits.
  void SetUp() override {
    ::setenv("SOFTKEY_HOME", keys.home().c_str(), 1);
    keys.StartCallLog();
    // The full software key library is the default; tests that need an unusable library overwrite
    // deviceLibrary.
    type.deviceLibrary = testsupport::SoftKeyLibrary();
  }
  // Turns a fixture certificate name into its Base64 text and searches with the fixture's device
  // type; `also` names extra functions the library must bind before the search may call it.
  KeySearch Find(const std::string& cert, Slot slot, std::initializer_list<Function> also = {}) {
    return FindKey(type, keys.Base64(cert), slot, also);
  }
  // The functions called, without load and unload lines.
  std::vector<std::string> Functions() {
    std::vector<std::string> names;
    // Dropping load and unload keeps only device calls, so the tail of the list can be compared
    // with the expected close order.
    for (const auto& call : ReadCallLog(keys)) {
      if (call.function != "load" && call.function != "unload") names.push_back(call.function);
    }
    return names;
  }

  // dir is declared before keys because members are built in declaration order: dir.path() must
  // exist when CopySoftKeys runs, and keys is destroyed before its directory.
  testsupport::TempDir dir;
  testsupport::SoftKeys keys = testsupport::CopySoftKeys(dir.path());
  keyconfig::DeviceType type;
};

}  // namespace

TEST_F(KeySearchTest, FindsTheKeyAndThePairAndClosesTheRest) {
  // found false means the search ends with kOpenContainer. signPair is the pair the certificate
  // sits in, and device is the name passed to the last SKF_ConnectDev. For example, "A-sign" with
  // Slot::Encrypt is not found because that certificate is only in the signing pair, while
  // SignThenEncrypt finds it.
  struct Case {
    const char* cert;
    Slot slot;
    bool found;
    bool signPair;
    const char* device;
  } cases[] = {
      {"A-sign", Slot::Sign, true, true, "SoftKey-A"},
      {"A-sign", Slot::Encrypt, false, false, nullptr},
      {"A-sign", Slot::SignThenEncrypt, true, true, "SoftKey-A"},
      {"A-encrypt", Slot::Encrypt, true, false, "SoftKey-A"},
      {"A-encrypt", Slot::Sign, false, false, nullptr},
      {"A-encrypt", Slot::SignThenEncrypt, true, false, "SoftKey-A"},
      {"B-sign", Slot::Sign, true, true, "SoftKey-B"},  // the second key, after an empty container
      {"B-encrypt", Slot::SignThenEncrypt, true, false, "SoftKey-B"},
  };
  // The log restarts for each case, so each case's checks see only its own search.
  for (const Case& c : cases) {
    keys.StartCallLog();
    KeySearch search = Find(c.cert, c.slot);
    SCOPED_TRACE(c.cert);
    // An ASSERT, so the found branch never dereferences a null connection.
    ASSERT_EQ(search.connection != nullptr, c.found);
    if (c.found) {
      EXPECT_EQ(search.error, 0);
      EXPECT_EQ(search.connection->signPair(), c.signPair);
      // The `true` form is used while the connection is still held. The same log is checked in the
      // plain form at the end of the loop, once everything is closed.
      EXPECT_EQ(CloseProblems(ReadCallLog(keys), true), "");
      auto connects = CallsOf(ReadCallLog(keys), "SKF_ConnectDev");
      // For "B-sign" the log also holds an earlier connect to SoftKey-A, so only the last connect
      // names the key that was kept.
      EXPECT_EQ(connects.back()["name"], c.device);
      std::vector<uint8_t> der;
      // The certificate is read back from the pair the search chose, so a wrong signPair would
      // return the other certificate and fail the DER comparison.
      ASSERT_EQ(search.connection->library().ExportCertificate(search.connection->container(), c.signPair, der), 0u);
      EXPECT_EQ(std::string(der.begin(), der.end()), keys.Der(c.cert));
      // Releasing the connection must close container, application and device in that order and
      // then unload the library as the very last log entry.
      search.connection.reset();
      // Closed container, application, device, then the library released.
      std::vector<std::string> calls = Functions();
      // Guards the end() - 3 arithmetic on the next line.
      ASSERT_GE(calls.size(), 3u);
      EXPECT_EQ(std::vector<std::string>(calls.end() - 3, calls.end()),
                (std::vector<std::string>{"SKF_CloseContainer", "SKF_CloseApplication", "SKF_DisConnectDev"}));
      EXPECT_EQ(ReadCallLog(keys).back().function, "unload");
    } else {
      // A device was enumerated, but no container held the certificate in the requested slot.
      EXPECT_EQ(search.error, err::kOpenContainer);
    }
    EXPECT_EQ(CloseProblems(ReadCallLog(keys)), "");
  }
  // Key A was looked through and disconnected again before B was found.
  keys.StartCallLog();
  // b holds B's connection while the log is read. Two connects and a single disconnect show that A
  // was closed during the search, and the matching "dev" values show that the closed handle is
  // A's.
  KeySearch b = Find("B-sign", Slot::Sign);
  auto log = ReadCallLog(keys);
  auto connects = CallsOf(log, "SKF_ConnectDev");
  auto disconnects = CallsOf(log, "SKF_DisConnectDev");
  ASSERT_EQ(connects.size(), 2u);
  ASSERT_EQ(disconnects.size(), 1u);
  EXPECT_EQ(disconnects[0]["dev"], connects[0]["dev"]);
}

TEST_F(KeySearchTest, NothingLoadedOrOpenAfterAFailure) {
  struct Case {
    const char* rule;  // forced on the device; empty: none
    int32_t error;     // 0: found anyway
  } cases[] = {
      {"SKF_EnumDev 0x0A000001 1", err::kEnumDevice},
      {"SKF_EnumDev 0x0A000001 2", err::kEnumDevice},
      {"SKF_EnumDev oversize", err::kEnumDevice},
      {"SKF_ConnectDev 0x0A000001 1", 0},  // key A unusable, B still found
      {"SKF_ConnectDev 0x0A000001 2", err::kOpenContainer},
      {"SKF_EnumApplication 0x0A000001 3", err::kOpenContainer},
      {"SKF_EnumApplication 0x0A000001 4", err::kOpenContainer},
      {"SKF_EnumApplication oversize", err::kOpenContainer},
      {"SKF_EnumApplication unterminated", 0},
      {"SKF_OpenApplication 0x0A000001 2", err::kOpenContainer},
      {"SKF_EnumContainer 0x0A000001 2", err::kOpenContainer},
      {"SKF_EnumContainer oversize", err::kOpenContainer},
      {"SKF_EnumContainer unterminated", 0},
      {"SKF_OpenContainer 0x0A000001 4", err::kOpenContainer},  // after SM2-A, RSA-A and Empty
      {"SKF_OpenContainer 0x0A000001 3", 0},                    // the empty container
      {"SKF_ExportCertificate 0x0A000001", err::kOpenContainer},
      {"SKF_ExportCertificate oversize", err::kOpenContainer},
      {"SKF_EnumDev unterminated", 0},
  };
  // Each case writes its rule to the "force" file in the keys' home before searching for "B-sign".
  // Error 0 means the search still reaches B despite the forced rule.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule);
    testsupport::WriteFile(keys.home() / "force", std::string(c.rule) + "\n");
    keys.StartCallLog();
    KeySearch search = Find("B-sign", Slot::Sign);
    EXPECT_EQ(search.error, c.error);
    // A connection is returned exactly when the error is 0, never together with an error code.
    EXPECT_EQ(search.connection != nullptr, c.error == 0);
    // Resetting first means that cases which found B also close it, so the check below covers
    // successful and failed paths alike.
    search.connection.reset();
    EXPECT_EQ(CloseProblems(ReadCallLog(keys)), "");
  }
}

TEST_F(KeySearchTest, NoKeyNoDeviceNoLibrary) {
  ASSERT_EQ(keys.Tool("unplug SoftKey-A"), 0);
  ASSERT_EQ(keys.Tool("unplug SoftKey-B"), 0);
  // With no device present at all the error is kEnumDevice. When devices exist but none holds the
  // certificate, it is kOpenContainer, as the next lines show.
  EXPECT_EQ(Find("A-sign", Slot::Sign).error, err::kEnumDevice);
  EXPECT_EQ(CloseProblems(ReadCallLog(keys)), "");
  ASSERT_EQ(keys.Tool("plug SoftKey-A"), 0);
  EXPECT_EQ(Find("B-sign", Slot::Sign).error, err::kOpenContainer);  // its key is not plugged in
  // An empty certificate text matches no container, even with either pair allowed.
  EXPECT_EQ(FindKey(type, "", Slot::SignThenEncrypt).error, err::kOpenContainer);

  // An empty path, a file that does not exist and an existing file that is not a library (the key
  // config) are all refused as kLoadLibrary.
  for (std::string path : {std::string(), (dir / "missing.so").string(), keys.config().string()}) {
    type.deviceLibrary = path;
    EXPECT_EQ(Find("A-sign", Slot::Sign).error, err::kLoadLibrary) << path;
  }
}

TEST_F(KeySearchTest, EveryFunctionNeededIsBoundBeforeTheFirstCall) {
  // lacking is the function the library build omits, also adds required functions, and exported is
  // passed to FindKey as the names of the decrypt function. Examples: without SKF_ECCSignData the
  // default search succeeds, but it fails once ECCSignData is listed in also. Without
  // SoftKey_ECCDecrypt the search succeeds only when the exported name is one that is still bound.
  struct Case {
    const char* lacking;
    std::initializer_list<Function> also;
    std::initializer_list<std::string_view> exported;
    bool found;
  } cases[] = {
      {"SKF_VerifyPIN", {}, {}, false},
      {"SKF_ECCSignData", {}, {}, true},
      {"SKF_ECCSignData", {Function::ExportPublicKey, Function::ECCSignData}, {}, false},
      {"SoftKey_ECCDecrypt", {}, {"SoftKey_ECCDecryptEx"}, true},
      {"SoftKey_ECCDecrypt", {}, {"SoftKey_ECCDecrypt"}, false},
      {"SoftKey_ECCDecrypt", {}, {""}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.lacking);
    keys.StartCallLog();
    type.deviceLibrary = testsupport::SoftKeyLibraryWithout(c.lacking);
    KeySearch search = FindKey(type, keys.Base64("A-sign"), Slot::Sign, c.also, c.exported);
    EXPECT_EQ(search.connection != nullptr, c.found);
    if (!c.found) {
      EXPECT_EQ(search.error, err::kLoadLibrary);
      // Binding is checked up front: a search that fails for a missing function makes no device
      // call at all, only load and unload.
      EXPECT_TRUE(Functions().empty());  // not one call into the library
    }
    search.connection.reset();
    EXPECT_EQ(CloseProblems(ReadCallLog(keys)), "");
  }
}

TEST(SlotForUsage, OneTwoOrAny) {
  EXPECT_EQ(SlotForUsage(1), Slot::Encrypt);
  EXPECT_EQ(SlotForUsage(2), Slot::Sign);
  // Only 1 and 2 choose a single slot. Every other value tried, negative, zero or the largest
  // int32, allows either pair.
  for (int32_t usage : {-1, 0, 3, 0x7fffffff}) EXPECT_EQ(SlotForUsage(usage), Slot::SignThenEncrypt);
}
