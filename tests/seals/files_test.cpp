// CreatSealFile, DeleteSealFile, EnumSealFiles and ReadSealFile on the software keys; what they
// leave on the key checked with the softkey tool, and the call log balanced after every call.
#include <gtest/gtest.h>

#include "platform/text.h"
#include "signing/frame/errors.h"
#include "signing/frame/state.h"
#include "tests/seals/seal_client_fixture.h"
#include "tests/signing/sm2ops/sm2_fixture.h"

using namespace sablin;
using sm2test::ToBase64;

namespace {

// Adds two helpers to SealClient. One checks, through the softkey tool, what a file on key A
// holds. The other creates seal files through the export from raw bytes.
class SealFiles : public sealtest::SealClient {
 protected:
  // The content of a file on the key, as the tool reads it; nothing when there is none.
  std::optional<std::string> OnKey(const std::string& application, const std::string& name) {
    // The tool writes the file to `got.bin` in the test folder. Only SoftKey-A is ever asked.
    const std::string out = Path("got.bin");
    if (keys.Tool("get-file SoftKey-A " + application + " " + testsupport::ShellQuote(name) + " --out " +
                  testsupport::ShellQuote(out)) != 0) {
      // Any nonzero exit from the tool counts as "no such file", whatever the reason was.
      return std::nullopt;
    }
    return Read("got.bin");
  }
  int Create(const std::string& name, const std::string& data, const std::string& type = "SoftKey") {
    // The export takes Base64 data, so the bytes are encoded here. Its int result is returned as
    // it is: 0 on success and -1 on failure, as the tests below expect.
    return CreatSealFile(type.c_str(), name.c_str(), ToBase64(data).c_str());
  }
};

}  // namespace

TEST_F(SealFiles, WrittenListedReadAndDeletedOnTheFirstKey) {
  // Three thousand bytes of 0x5A make a file larger than a few bytes.
  const std::string seal(3000, '\x5A');
  // The exports take names in GBK. The tool is given the same name converted to UTF-8.
  const std::string chinese = platform::Gbk("印章一");
  ASSERT_EQ(Create(chinese, seal), 0) << GetErrorCode();
  EXPECT_EQ(CloseProblems(), "");
  // The length argument of 3 keeps the embedded zero bytes, which shows that binary data passes
  // through the Base64 route intact.
  ASSERT_EQ(Create("B", std::string("\0\1\2", 3)), 0);
  // On the first device's first application, readable and writable by anyone.
  EXPECT_EQ(OnKey("APP", platform::GbkToUtf8(chinese)), seal);
  EXPECT_EQ(OnKey("APP", "B"), std::string("\0\1\2", 3));

  std::string out;
  EnumSealFiles("SoftKey", out);
  EXPECT_EQ(out, chinese + ";B");
  // Pre-filling `out` with "x" shows that the listing is appended to `out` rather than replacing
  // it.
  out = "x";
  EnumSealFiles("SoftKey", out);  // names are appended
  EXPECT_EQ(out, "x" + chinese + ";B");

  out = "untouched";
  // ReadSealFile puts the file's content into `out` as Base64.
  ReadSealFile("SoftKey", chinese.c_str(), out);
  EXPECT_EQ(out, ToBase64(seal));
  EXPECT_EQ(DeleteSealFile("SoftKey", chinese.c_str()), 0);
  EXPECT_EQ(OnKey("APP", platform::GbkToUtf8(chinese)), std::nullopt);
  out.clear();
  EnumSealFiles("SoftKey", out);
  EXPECT_EQ(out, "B");
  EXPECT_EQ(CloseProblems(), "");
  EXPECT_EQ(GetErrorCode(), 0);
  EXPECT_EQ(dialogs, 0);  // no PIN is asked for
}

TEST_F(SealFiles, TheNamedKeyTypeKeepsThemInItsOwnApplication) {
  // Rewrites the devname element in both copies of the key configuration, after which that name is
  // the key type to pass in.
  sealtest::SetKeyConfig(keys, "devname", "文鼎创Key");
  const std::string type = platform::Gbk("文鼎创Key");
  // The configured type uses its own application, which key A does not have yet, so the first
  // create fails when it opens the application.
  EXPECT_EQ(Create("S", "seal", type), -1);  // the key has no such application
  EXPECT_EQ(GetErrorCode(), err::kOpenApplication);
  // Once the application exists on key A, files created under the configured type land there and
  // not in APP.
  ASSERT_EQ(keys.Tool("add-app SoftKey-A DirizIroreda --pin 12345678"), 0);
  ASSERT_EQ(Create("S", "seal", type), 0);
  EXPECT_EQ(OnKey("DirizIroreda", "S"), "seal");
  EXPECT_EQ(OnKey("APP", "S"), std::nullopt);
  EXPECT_EQ(Create("S", "seal", "SoftKey"), -1);  // that name no longer names a key type
  EXPECT_EQ(GetErrorCode(), err::kLoadLibrary);
  EXPECT_EQ(CloseProblems(), "");
}

TEST_F(SealFiles, FailuresLeaveNothingBehind) {
  // Each case sets up the key, makes one call and gives the error code that call must leave.
  struct Case {
    const char* why;
    std::vector<std::string> arrange;  // softkey tool commands or forced rules ("force ...")
    std::function<int(std::string& out)> call;
    int32_t code;
    bool untouched = true;  // nothing loaded, not even the library
  };
  // Create is a member of the fixture, so both the outer and the inner lambda capture `this`.
  auto create = [this](const std::string& name) { return [this, name](std::string&) { return Create(name, "data"); }; };
  // ReadSealFile and EnumSealFiles return nothing, so these wrappers return 0 and the test checks
  // only GetErrorCode.
  auto read = [](const std::string& name) {
    return [name](std::string& out) {
      ReadSealFile("SoftKey", name.c_str(), out);
      return 0;
    };
  };
  auto list = [](std::string& out) {
    EnumSealFiles("SoftKey", out);
    return 0;
  };
  std::vector<Case> cases = {
      {"no such key type", {}, [](std::string&) { return CreatSealFile("Other", "A", "AAAA"); }, err::kLoadLibrary},
      {"a name of 32 bytes", {}, create(std::string(32, 'n')), err::kParameter},
      {"a name not in the code page", {}, create("\xFF\xFF"), err::kParameter},
      {"an empty name", {}, create(""), err::kParameter},
      {"a name holding the list's separator", {}, create("A;B"), err::kParameter},
      {"data that is no Base64",
       {},
       [](std::string&) { return CreatSealFile("SoftKey", "A", "not base64!"); },
       err::kBase64ToBinary},
      {"no key plugged in", {"unplug SoftKey-A", "unplug SoftKey-B"}, create("A"), err::kEnumDevice, false},
      {"the first key does not connect", {"force SKF_ConnectDev 0x0A000001"}, create("A"), err::kConnectDevice, false},
      {"no application list", {"force SKF_EnumApplication 0x0A000001"}, create("A"), err::kEnumApplication, false},
      {"the application does not open",
       {"force SKF_OpenApplication 0x0A000001"},
       create("A"),
       err::kOpenApplication,
       false},
      {"a name that exists", {"put-file SoftKey-A APP A /dev/null"}, create("A"), err::kCreateFile, false},
      {"the write fails", {"force SKF_WriteFile 0x0A000001"}, create("A"), err::kWriteFile, false},
      {"no such file to delete",
       {},
       [](std::string&) { return DeleteSealFile("SoftKey", "A"); },
       err::kDeleteFile,
       false},
      {"no files", {}, list, err::kEnumFiles, false},
      {"no such file to read", {}, read("A"), err::kFileInfo, false},
      {"the read fails", {"force SKF_ReadFile 0x0A000001"}, read("B"), err::kReadFile, false},
      {"a read length beyond the buffer", {"force SKF_ReadFile oversize"}, read("B"), err::kReadFile, false},
      {"a file only the user may read",
       {"put-file SoftKey-A APP U /dev/null --read-rights 16"},
       read("U"),
       err::kReadFile,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    // Fresh copies the keys again and reruns SetUp, so files and forced rules from one case never
    // reach the next.
    Fresh();
    // Every case whose reason mentions "read" gets file B, holding "bytes", on APP first. This
    // also applies to the read-rights case, which adds its own file U.
    if (std::string(c.why).find("read") != std::string::npos) {
      Write("b.bin", "bytes");
      ASSERT_EQ(keys.Tool("put-file SoftKey-A APP B " + testsupport::ShellQuote(Path("b.bin"))), 0);
    }
    for (const std::string& step : c.arrange) {
      // The six-character `force ` prefix is removed and the rest goes to keys.Force. Any other
      // step is a tool command that must exit 0.
      if (step.rfind("force ", 0) == 0) {
        keys.Force(step.substr(6));
      } else {
        ASSERT_EQ(keys.Tool(step), 0) << step;
      }
    }
    // The log starts after the arranging steps, so it holds only the calls made by the export
    // under test.
    keys.StartCallLog();
    std::string out = "untouched";
    c.call(out);
    EXPECT_EQ(GetErrorCode(), c.code);
    // A failing call must not write to `out`, not even the appending listing.
    EXPECT_EQ(out, "untouched");
    EXPECT_EQ(CloseProblems(), "");
    // Cases marked untouched fail before the key library is used at all, so the call log must stay
    // empty.
    if (c.untouched) {
      EXPECT_TRUE(testsupport::ReadCallLog(keys).empty());
    }
    // After a forced write failure, file A must not be left on the key.
    if (c.code == err::kWriteFile) {
      EXPECT_EQ(OnKey("APP", "A"), std::nullopt);  // the half-made file is gone
    }
  }
}
