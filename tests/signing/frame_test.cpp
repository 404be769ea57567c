/*
 * Tests the library's frame exports one at a time on a single thread. It covers error codes and
 * their CP936 messages, the algorithm and attached-source settings, random hex and Base64 output,
 * CheckFile's file-ending rule, the key config path, the caller PIN cache, and how RunExport turns
 * exceptions into failures. The fixture resets the shared library state before and after each
 * test. Most tests write that state directly through sablin::State() to set up a case, then read
 * it back to check the result. Expected messages are converted with iconv, not the library, so a
 * fault in the library's text layer cannot hide itself.
 */
#include <iconv.h>
#include <sys/stat.h>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <system_error>
#include <thread>

#include <gtest/gtest.h>

#include "platform/base64.h"
#include "platform/random.h"
#include "platform/system.h"
#include "signing/frame/errors.h"
#include "signing/frame/run_export.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"
#include "signing/skf/key_login.h"

namespace fs = std::filesystem;

namespace {

// CP936 through iconv directly, independent of the library's text layer.
std::string ToCp936(const std::string& utf8) {
  // Each CP936 character takes one or two bytes and its UTF-8 form at least as many, so twice the
  // input plus one always fits. For example, the 6 UTF-8 bytes of "成功" get a 13-byte buffer.
  iconv_t cd = iconv_open("CP936", "UTF-8");
  std::string out(utf8.size() * 2 + 1, '\0');
  char* in = const_cast<char*>(utf8.data());
  size_t inLeft = utf8.size();
  char* o = out.data();
  size_t outLeft = out.size();
  // iconv advances o and lowers outLeft as it writes. A return of -1 means some input was not
  // converted; that is reported by the EXPECT below without stopping the test.
  size_t rc = iconv(cd, &in, &inLeft, &o, &outLeft);
  iconv_close(cd);
  EXPECT_NE(rc, static_cast<size_t>(-1)) << utf8;
  // Only the bytes iconv wrote are kept: for "成功", 13 minus the 9 unused bytes leaves 4.
  out.resize(out.size() - outLeft);
  return out;
}

class Frame : public ::testing::Test {
 protected:
  void SetUp() override { sablin::ResetStateForTest(); }
  void TearDown() override {
    // Switching the forced random failure off here stops a test that enables it, even one that
    // fails midway, from leaving a broken random source for later tests.
    platform::SetRandomFailureForTest(false);
    sablin::ResetStateForTest();
  }
};

}  // namespace

TEST_F(Frame, FreshStateReportsSuccess) {
  EXPECT_EQ(GetErrorCode(), 0);
  std::string message;
  GetErrorMessage(message);
  EXPECT_EQ(message, ToCp936("成功"));
}

TEST_F(Frame, ErrorMessagesMatchTheTable) {
  // Each table line is a decimal code, a tab, then the expected message in UTF-8.
  std::ifstream table(KETRAVO_SOURCE_DIR "/tests/signing/data/error_messages.tsv");
  ASSERT_TRUE(table);
  std::string line;
  int rows = 0;
  while (std::getline(table, line)) {
    auto tab = line.find('\t');
    int code = std::stoi(line.substr(0, tab));
    sablin::State().lastErrorCode = code;
    // The message starts as non-empty text, so a code that the library leaves without a message
    // fails the comparison instead of passing unchanged.
    std::string message = "before";
    GetErrorMessage(message);
    EXPECT_EQ(message, ToCp936(line.substr(tab + 1))) << code;
    ++rows;
  }
  // The row count catches a table that was cut short.
  EXPECT_GT(rows, 80);
}

TEST_F(Frame, CodesWithoutMessageLeaveTheTextAsPassed) {
  // For these two codes GetErrorMessage leaves its argument untouched, whether it holds text or is
  // empty.
  for (int code : {-10101004, -10101014}) {
    sablin::State().lastErrorCode = code;
    std::string message = "as passed";
    GetErrorMessage(message);
    EXPECT_EQ(message, "as passed") << code;
    std::string empty;
    GetErrorMessage(empty);
    EXPECT_EQ(empty, "") << code;
  }
}

TEST_F(Frame, LastErrorSurvivesSuccesses) {
  // The successful calls below must not reset this code.
  sablin::SetLastError(-10101018);
  std::string out;
  GenRandom(16, out);
  EXPECT_EQ(SetAlgorithm("MD5RSA", "DESCBC"), 0);
  GetAttachedSignSource(out);
  EXPECT_EQ(GetErrorCode(), -10101018);
}

TEST_F(Frame, SetAlgorithmStoresAnyText) {
  EXPECT_EQ(SetAlgorithm("whatever", "\xD6\xD0"), 0);
  EXPECT_EQ(sablin::State().signAlgorithm, "whatever");
  EXPECT_EQ(sablin::State().symmetricAlgorithm, "\xD6\xD0");
  // Null pointers are stored as empty text and still return 0.
  EXPECT_EQ(SetAlgorithm(nullptr, nullptr), 0);
  EXPECT_EQ(sablin::State().signAlgorithm, "");
}

TEST_F(Frame, RandomHexAndBase64) {
  std::string a, b;
  GenRandom(16, a);
  GenRandom(16, b);
  ASSERT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789ABCDEF"), std::string::npos) << a;
  EXPECT_NE(a, b);
  std::string text;
  GenRandomEx(16, text);
  // Base64 output: 16 bytes are five full 3-byte groups plus one byte, so the result is 24
  // characters ending in two padding signs.
  ASSERT_EQ(text.size(), 24u);
  EXPECT_EQ(text.substr(22), "==");
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(base64::Decode(text, bytes));
  EXPECT_EQ(bytes.size(), 16u);
  // 1048576 is the largest length accepted; one byte more is refused in the next test.
  GenRandom(1048576, a);
  EXPECT_EQ(a.size(), 2u * 1048576);
  EXPECT_EQ(GetErrorCode(), 0);
}

TEST_F(Frame, RandomFailuresLeaveOutAsPassed) {
  struct Case {
    int length;
    bool sourceFails;
    int code;
  } cases[] = {{0, false, -10101001},
               {-1, false, -10101001},
               {1048577, false, -10101001},
               {INT32_MIN, false, -10101001},
               {16, true, -10101042}};
  for (const auto& c : cases) {
    platform::SetRandomFailureForTest(c.sourceFails);
    std::string hex = "keep", text = "keep";
    // The code is cleared before each call because successes leave it standing, so only the call
    // under test can produce the expected value.
    sablin::State().lastErrorCode = 0;
    GenRandom(c.length, hex);
    EXPECT_EQ(GetErrorCode(), c.code) << c.length;
    sablin::State().lastErrorCode = 0;
    GenRandomEx(c.length, text);
    EXPECT_EQ(GetErrorCode(), c.code) << c.length;
    EXPECT_EQ(hex, "keep");
    EXPECT_EQ(text, "keep");
  }
}

TEST_F(Frame, AttachedSignSourceAndPath) {
  sablin::State().attachedSignSource = "content";
  std::string out = "x";
  GetAttachedSignSource(out);
  EXPECT_EQ(out, "content");
  SetAttachedSignSourceFilePath("/tmp/a");
  EXPECT_EQ(sablin::State().attachedSignSourceFilePath, "/tmp/a");
  SetAttachedSignSourceFilePath(nullptr);
  EXPECT_EQ(sablin::State().attachedSignSourceFilePath, "");
}

TEST_F(Frame, CheckFileTrailers) {
  // The process id in the name keeps parallel runs out of each other's files.
  fs::path dir = fs::temp_directory_path() / ("ketravo-check-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    const char* name;
    std::string content;
    int result;
  } cases[] = {
      {"nul form", std::string("QUJD") + "1234" + std::string(4, '\0'), 0},
      {"space form", "QUJD1234    ", 0},
      {"eight digits", "QUJD12345678", 0},
      {"eight NULs", std::string("QUJD") + std::string(8, '\0'), -1},
      {"letter", "QUJD12a4    ", -1},
      {"three bytes", "123", 0},
      {"empty", "", -1},
      {"all spaces", "QUJD        ", 0},
  };
  // Each case writes a fresh file and checks both the return value and that any refusal records
  // the expected code.
  for (const auto& c : cases) {
    fs::path file = dir / "f";
    std::ofstream(file, std::ios::binary).write(c.content.data(), static_cast<std::streamsize>(c.content.size()));
    sablin::State().lastErrorCode = 0;
    EXPECT_EQ(CheckFile(file.c_str()), c.result) << c.name;
    EXPECT_EQ(GetErrorCode(), c.result == 0 ? 0 : -10101025) << c.name;
  }
  fs::path readOnly = dir / "ro";
  std::ofstream(readOnly) << "QUJD1234    ";
  ::chmod(readOnly.c_str(), 0444);
  // A read-only file still passes.
  EXPECT_EQ(CheckFile(readOnly.c_str()), 0);
  // A missing path, a null pointer and a directory all return -1.
  EXPECT_EQ(CheckFile((dir / "missing").c_str()), -1);
  EXPECT_EQ(GetErrorCode(), -10101025);
  EXPECT_EQ(CheckFile(nullptr), -1);
  EXPECT_EQ(CheckFile(dir.c_str()), -1);
  fs::remove_all(dir);
}

TEST_F(Frame, KeyConfigPathFollowsWindowsDirectoryAndBits) {
  platform::SetWindowsDirectoryOverride("/opt/win");
  platform::SetProcessorArchitectureOverride(9);
  // Architecture overrides 9 and 6 both select SysWOW64, while 0 selects System32.
  sablin::RebuildKeyConfigPath();
  EXPECT_EQ(sablin::State().keyConfigPath, "/opt/win/SysWOW64/QUVOKeyConfig.xml");
  platform::SetProcessorArchitectureOverride(6);
  sablin::RebuildKeyConfigPath();
  EXPECT_EQ(sablin::State().keyConfigPath, "/opt/win/SysWOW64/QUVOKeyConfig.xml");
  platform::SetProcessorArchitectureOverride(0);
  sablin::RebuildKeyConfigPath();
  EXPECT_EQ(sablin::State().keyConfigPath, "/opt/win/System32/QUVOKeyConfig.xml");
  // A 256-character directory leaves the path empty rather than truncating it.
  platform::SetWindowsDirectoryOverride(std::string(256, 'w'));
  sablin::RebuildKeyConfigPath();
  EXPECT_EQ(sablin::State().keyConfigPath, "");
  platform::SetWindowsDirectoryOverride(std::nullopt);
  platform::SetProcessorArchitectureOverride(std::nullopt);
}

TEST_F(Frame, PinCacheIsWipedWhenReplaced) {
  auto& pin = sablin::skf::CallerPinCache().pin;
  pin.Assign("12345678");
  // The first PIN's buffer address is kept so that its bytes can be read after the cache is
  // reassigned and cleared.
  const char* where = pin.c_str();
  pin.Assign("87654321");
  EXPECT_EQ(pin.view(), "87654321");
  pin.Clear();
  EXPECT_TRUE(pin.empty());
  EXPECT_EQ(std::string(where, 8).find("8765"), std::string::npos);
}

TEST_F(Frame, AnExceptionInsideAnExportBecomesAFailure) {
  struct Case {
    const char* what;
    std::function<int32_t()> body;
  } cases[] = {
      {"no memory", []() -> int32_t { throw std::bad_alloc(); }},
      {"no thread", []() -> int32_t { throw std::system_error(EAGAIN, std::generic_category()); }},
      {"text too long",
       []() -> int32_t {
         // Reserving SIZE_MAX exceeds max_size, so reserve throws std::length_error.
         std::string().reserve(SIZE_MAX);
         return 0;
       }},
      {"not even an exception class", []() -> int32_t { throw 42; }},
  };
  for (const auto& c : cases) {
    sablin::State().lastErrorCode = 0;
    // RunExport turns each of these, a thrown int included, into -1 and records the error code.
    EXPECT_EQ(sablin::RunExport(c.body), -1) << c.what;
    EXPECT_EQ(GetErrorCode(), -10101002) << c.what;
  }
  // The lock is free again after each: another thread gets in.
  int code = 99;
  // The thread is joined at once, so a library lock left held by RunExport would make this call
  // block and the test hang.
  std::thread([&] { code = GetErrorCode(); }).join();
  // The code recorded on the test thread is read back from another thread, so the last error is
  // shared across threads.
  EXPECT_EQ(code, -10101002);
}
