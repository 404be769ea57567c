// The update check against a local server (Python's http.server on 127.0.0.1).
#include "manager/system/update_check.h"

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include <gtest/gtest.h>

#include "manager/system/product.h"
#include "platform/text.h"
#include "tests/support/http_server.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using ketravo::UpdateCheck;
using ketravo::UpdateResult;
using platform::Gbk;
using testsupport::HttpServer;
using testsupport::WriteFile;

namespace {

// Each test has its own folder: www holds what the local server serves, and tmp, readable only by
// its owner, holds the downloaded description.
class Updates : public ::testing::Test {
 protected:
  void SetUp() override {
    // Clearing the proxy variables keeps a proxy in the environment from standing between the
    // check and 127.0.0.1.
    for (const char* name : {"http_proxy", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) ::unsetenv(name);
    fs::create_directories(dir_ / "www");
    fs::create_directories(dir_ / "tmp");
    ::chmod((dir_ / "tmp").c_str(), 0700);
    // The served files cover CRLF lines, a version equal to kVersion, lower-case keys with spaces,
    // an empty VerNum and a missing one, binary bytes, an HTML page, and a 150-digit version.
    Serve("newer.ini", "[EXE_FILE]\r\nVerNum=2.0.0.11\r\n");
    Serve("equal.ini", std::string("[EXE_FILE]\nVerNum=") + ketravo::kVersion + "\n");
    Serve("older.ini", "; rolled back\n[exe_file]\nvernum = 1.9.0.1\n");
    Serve("empty.ini", "[EXE_FILE]\nVerNum=\n");
    Serve("no-version.ini", "[EXE_FILE]\nVersion=2.0.0.11\n");
    // The length is given explicitly because the bytes hold NULs, which would end a C string
    // early.
    Serve("broken.ini", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16));
    Serve("page.html", "<html><body><h1>Welcome</h1></body></html>");
    Serve("long.ini", "[EXE_FILE]\nVerNum=" + std::string(150, '9') + "\n");
  }

  void Serve(const std::string& name, const std::string& bytes) { WriteFile(dir_ / "www" / name, bytes); }

  // A check with "FileUrl" set to `url` (nothing: no key), written to the test's temporary folder.
  UpdateResult Check(const std::optional<std::string>& url, platform::DownloadLimits limits = {}) {
    std::string config = "[UPDATE]\nSTATE=1\n";
    // With no url, the [INI_FILE] section is left out entirely.
    if (url) config += "[INI_FILE]\nFileUrl=" + *url + "\n";
    WriteFile(dir_ / "QUVOconfig.ini", config);
    // A fresh UpdateCheck over this single file downloads into Description(). It returns a code,
    // and for a new version also the version read.
    return UpdateCheck(platform::LayeredProfile({(dir_ / "QUVOconfig.ini").string()}), Description(), limits).Run();
  }

  std::string Description() const { return (dir_ / "tmp" / "QUVOconfigTemp.ini").string(); }

  testsupport::TempDir dir_;
};

}  // namespace

// Any version other than kVersion counts as new, an older one included. Chunked responses and
// redirects are followed. A description without a usable VerNum, or one that is no INI at all,
// counts as a bad configuration. Error statuses, redirect loops, redirects to file URLs and other
// schemes all count as no network. A VerNum longer than 99 bytes is cut to 99.
TEST_F(Updates, WhatTheServerServes) {
  HttpServer server(dir_ / "www");
  struct Case {
    const char* what;
    std::string url;
    int code;
    std::string version;
  } cases[] = {
      {"newer", server.Url("file/newer.ini"), ketravo::kUpdateNewVersion, "2.0.0.11"},
      {"equal", server.Url("file/equal.ini"), ketravo::kUpdateUpToDate, ""},
      {"older counts as new", server.Url("file/older.ini"), ketravo::kUpdateNewVersion, "1.9.0.1"},
      {"chunked", server.Url("chunked/newer.ini"), ketravo::kUpdateNewVersion, "2.0.0.11"},
      {"redirected", server.Url("redirect/file/equal.ini"), ketravo::kUpdateUpToDate, ""},
      {"empty version", server.Url("file/empty.ini"), ketravo::kUpdateConfigBad, ""},
      {"no version", server.Url("file/no-version.ini"), ketravo::kUpdateConfigBad, ""},
      {"broken description", server.Url("file/broken.ini"), ketravo::kUpdateConfigBad, ""},
      {"an HTML page", server.Url("file/page.html"), ketravo::kUpdateConfigBad, ""},
      {"a version cut at 99 bytes", server.Url("file/long.ini"), ketravo::kUpdateNewVersion, std::string(99, '9')},
      {"a 404 page", server.Url("file/missing.ini"), ketravo::kUpdateNoNetwork, ""},
      {"an error page holding a description", server.Url("status/500/newer.ini"), ketravo::kUpdateNoNetwork, ""},
      {"redirects in a loop", server.Url("loop"), ketravo::kUpdateNoNetwork, ""},
      {"redirected to a file", server.Url("redirect-to/file:///etc/hostname"), ketravo::kUpdateNoNetwork, ""},
      {"another scheme", "ftp://127.0.0.1/newer.ini", ketravo::kUpdateNoNetwork, ""},
  };
  for (const Case& c : cases) {
    UpdateResult result = Check(c.url);
    EXPECT_EQ(result.code, c.code) << c.what;
    EXPECT_EQ(result.newVersion, c.version) << c.what;
  }
}

// A missing or empty FileUrl is reported as a bad configuration before any request reaches the
// server.
TEST_F(Updates, NoAddressNoConnection) {
  HttpServer server(dir_ / "www");
  EXPECT_EQ(Check(std::nullopt).code, ketravo::kUpdateConfigBad);
  EXPECT_EQ(Check("").code, ketravo::kUpdateConfigBad);
  EXPECT_TRUE(server.Requests().empty());
}

// The total limit ends /hang after two seconds. With maxBytes added, /endless stops after 4096
// bytes. Both outcomes count as no network.
TEST_F(Updates, AServerThatNeverAnswers) {
  HttpServer server(dir_ / "www");
  platform::DownloadLimits quick;
  quick.total = std::chrono::seconds(2);
  EXPECT_EQ(Check(server.Url("hang"), quick).code, ketravo::kUpdateNoNetwork);
  quick.maxBytes = 4096;
  EXPECT_EQ(Check(server.Url("endless"), quick).code, ketravo::kUpdateNoNetwork);
}

// A symlink at the description's name is replaced by a regular file of mode 0600, and the link's
// target keeps its content.
TEST_F(Updates, TheDescriptionIsTheUsersAlone) {
  HttpServer server(dir_ / "www");
  // A link planted at the description's name is replaced, never written through.
  WriteFile(dir_ / "victim", "precious");
  fs::create_symlink(dir_ / "victim", Description());
  ASSERT_EQ(Check(server.Url("file/newer.ini")).code, ketravo::kUpdateNewVersion);
  EXPECT_EQ(testsupport::ReadFile(dir_ / "victim"), "precious");
  EXPECT_FALSE(fs::is_symlink(Description()));
  EXPECT_EQ(testsupport::ReadFile(Description()), "[EXE_FILE]\r\nVerNum=2.0.0.11\r\n");
  struct stat st;
  ASSERT_EQ(::stat(Description().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A failed download leaves the last description as it was, and no temporary file.
  EXPECT_EQ(Check(server.Url("file/missing.ini")).code, ketravo::kUpdateNoNetwork);
  EXPECT_EQ(testsupport::ReadFile(Description()), "[EXE_FILE]\r\nVerNum=2.0.0.11\r\n");
  // Only the description remains in tmp.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "tmp"), fs::directory_iterator()), 1);

  // No folder to write to: code 6, before any connection.
  size_t requests = server.Requests().size();
  UpdateCheck nowhere(platform::LayeredProfile({(dir_ / "QUVOconfig.ini").string()}), "", {});
  EXPECT_EQ(nowhere.Run().code, ketravo::kUpdateNoFile);
  // "victim" is a regular file, so nothing can be created beneath it.
  UpdateCheck unwritable(platform::LayeredProfile({(dir_ / "QUVOconfig.ini").string()}),
                         (dir_ / "victim" / "QUVOconfigTemp.ini").string(), {});
  EXPECT_EQ(unwritable.Run().code, ketravo::kUpdateNoFile);
  EXPECT_EQ(server.Requests().size(), requests);
}

// Codes 1 to 6 each have a text, while 7 and 0 give an empty one. Codes 3 and 4 add the current
// version after a blank line.
TEST_F(Updates, ResultTexts) {
  const std::string current = std::string("\n\n当前程序版本：V") + ketravo::kVersion;
  struct Case {
    int code;
    const char* version;
    std::string text;
  } cases[] = {
      {1, "", "检查更新失败，配置文件丢失或损坏！"},
      {2, "", "程序升级失败，更新程序丢失或损坏！"},
      {3, "2.0.1.0", "发现新版本：V2.0.1.0" + current},
      {4, "", "Velto证书管理已经是最新版本" + current},
      {5, "", "检查更新失败，无法连接到网络！"},
      {6, "", "检查更新失败，无法创建文件！"},
      {7, "", ""},
      {0, "", ""},
  };
  // Each expected text is compared in its GBK form.
  for (const Case& c : cases) EXPECT_EQ(ketravo::UpdateResultText({c.code, c.version}), Gbk(c.text)) << c.code;
  // A version that holds "%s" is shown as it is.
  EXPECT_EQ(ketravo::UpdateResultText({3, "%s%d"}), Gbk("发现新版本：V%s%d" + current));
}

// IsAutoUpdateOn reads STATE as an integer, so any nonzero value, 2 and 01 included, is on.
// Lower-case names, spaces and quotes are accepted. A value of 0, an empty or non-numeric value,
// or no value is off.
TEST_F(Updates, StartUpCheckIsOnForAnyNumberButZero) {
  struct Case {
    const char* file;
    bool on;
  } cases[] = {{"[UPDATE]\nSTATE=1\n", true},   {"[UPDATE]\nSTATE=2\n", true},
               {"[UPDATE]\nSTATE=01\n", true},  {"[update]\nstate = \"1\"\n", true},
               {"[UPDATE]\nSTATE=0\n", false},  {"[UPDATE]\nSTATE=\n", false},
               {"[UPDATE]\nSTATE=on\n", false}, {"", false}};
  for (const Case& c : cases) {
    WriteFile(dir_ / "QUVOconfig.ini", c.file);
    EXPECT_EQ(ketravo::IsAutoUpdateOn(platform::LayeredProfile({(dir_ / "QUVOconfig.ini").string()})), c.on) << c.file;
  }
}

// The callback runs once, and only for a new version, with that version. Equal, empty and
// unreachable descriptions finish without calling it. A delay of 0 starts the check at once.
TEST_F(Updates, StartUpCheckAsksOnlyForANewVersion) {
  HttpServer server(dir_ / "www");
  for (auto [file, asked] :
       {std::pair{"newer.ini", true}, {"equal.ini", false}, {"empty.ini", false}, {"missing.ini", false}}) {
    WriteFile(dir_ / "QUVOconfig.ini", "[INI_FILE]\nFileUrl=" + server.Url(std::string("file/") + file) + "\n");
    // The promise and the atomic counter carry the callback's result over to the test's thread.
    std::promise<std::string> version;
    std::atomic<int> calls = 0;
    ketravo::StartupUpdateCheck check(
        std::make_unique<UpdateCheck>(platform::LayeredProfile({(dir_ / "QUVOconfig.ini").string()}), Description()),
        std::chrono::milliseconds(0), [&](const std::string& v) {
          ++calls;
          version.set_value(v);
        });
    // Finished is polled until the check ends.
    ASSERT_TRUE(testsupport::WaitUntil([&] { return check.Finished(); })) << file;
    EXPECT_EQ(calls, asked ? 1 : 0) << file;
    if (asked) {
      EXPECT_EQ(version.get_future().get(), "2.0.0.11");
    }
  }
}

// Destroying a StartupUpdateCheck must return promptly, both while it waits out its delay and
// while a download hangs. Any callback fails the test.
TEST_F(Updates, StartUpCheckEndsWithTheProgram) {
  HttpServer server(dir_ / "www");
  WriteFile(dir_ / "QUVOconfig.ini", "[INI_FILE]\nFileUrl=" + server.Url("hang") + "\n");
  auto make = [&](std::chrono::milliseconds delay) {
    return std::make_unique<ketravo::StartupUpdateCheck>(
        std::make_unique<UpdateCheck>(platform::LayeredProfile({(dir_ / "QUVOconfig.ini").string()}), Description()),
        delay, [](const std::string&) { ADD_FAILURE() << "asked"; });
  };
  // While it waits its minute: it ends at once, without a connection.
  auto waiting = make(std::chrono::minutes(1));
  // The reset runs on another thread, so a hang shows up as a timeout instead of blocking the
  // test.
  auto ended = std::async(std::launch::async, [&] { waiting.reset(); });
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  EXPECT_TRUE(server.Requests().empty());
  // While its transfer runs (two minutes allowed): aborted.
  auto running = make(std::chrono::milliseconds(0));
  // The test waits for a request to arrive, so that the reset lands in the middle of the transfer.
  ASSERT_TRUE(testsupport::WaitUntil([&] { return !server.Requests().empty(); }));
  ended = std::async(std::launch::async, [&] { running.reset(); });
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The update dialog opened first: no check at all.
  WriteFile(dir_ / "QUVOconfig.ini", "[INI_FILE]\nFileUrl=" + server.Url("file/newer.ini") + "\n");
  size_t requests = server.Requests().size();
  auto quiet = make(std::chrono::milliseconds(300));
  // DialogOpened is called before the 300 ms delay passes, so the check finishes without sending
  // any request.
  quiet->DialogOpened();
  ASSERT_TRUE(testsupport::WaitUntil([&] { return quiet->Finished(); }));
  EXPECT_EQ(server.Requests().size(), requests);
}

// StartUpdater returns false for a missing path, a file that cannot be executed, and a folder even
// with execute bits set. It starts an executable script, whose "ran" file then appears.
TEST_F(Updates, UpdaterStartsOnlyWhenItCanRun) {
  EXPECT_FALSE(ketravo::StartUpdater((dir_ / "KetravoUpdater").string()));
  // The script touches "ran" beside itself, which shows it was run.
  WriteFile(dir_ / "KetravoUpdater", "#!/bin/sh\ntouch \"$(dirname \"$0\")/ran\"\n");
  EXPECT_FALSE(ketravo::StartUpdater((dir_ / "KetravoUpdater").string()));  // not executable
  fs::create_directory(dir_ / "folder");
  ::chmod((dir_ / "folder").c_str(), 0755);
  EXPECT_FALSE(ketravo::StartUpdater((dir_ / "folder").string()));
  ::chmod((dir_ / "KetravoUpdater").c_str(), 0755);
  EXPECT_TRUE(ketravo::StartUpdater((dir_ / "KetravoUpdater").string()));
  EXPECT_TRUE(testsupport::WaitUntil([&] { return fs::exists(dir_ / "ran"); }));
}
