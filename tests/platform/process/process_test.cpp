#include "platform/process/process.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/support.h"

namespace {

// A stand-in program that writes beside itself, once it has finished, its arguments (one per line),
// then its process id, its session and the signals it blocks (read by the shell itself: while it
// starts a command, such as grep, it blocks signals for a moment).
constexpr char kReport[] = R"sh(#!/bin/sh
{ for a in "$@"; do echo "arg:$a"; done
  echo "pid:$$"
  echo "sid:$(cut -d' ' -f6 /proc/$$/stat)"
  while read -r key value; do [ "$key" = SigBlk: ] && printf 'SigBlk:\t%s\n' "$value"; done < /proc/$$/status
} > "$0.txt.tmp"
mv "$0.txt.tmp" "$0.txt"
)sh";

class StartDetached : public ::testing::Test {
 protected:
  void SetUp() override {
    program_ = (dir_ / "report").string();
    report_ = dir_ / "report.txt";
    testsupport::WriteFile(program_, kReport);
    std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
  }

  // The report's lines that start with `key`, without it.
  std::vector<std::string> Reported(const std::string& key) {
    EXPECT_TRUE(testsupport::WaitUntil([&] { return std::filesystem::exists(report_); }));
    std::vector<std::string> values;
    if (!std::filesystem::exists(report_)) return values;
    std::string text = testsupport::ReadFile(report_);
    for (size_t start = 0, end; start < text.size(); start = end + 1) {
      end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      std::string line = text.substr(start, end - start);
      if (line.rfind(key, 0) == 0) values.push_back(line.substr(key.size()));
    }
    return values;
  }

  testsupport::TempDir dir_;
  std::string program_;
  std::filesystem::path report_;
};

TEST_F(StartDetached, HandsEveryArgumentOverAsItIsWithoutAShell) {
  const std::vector<std::string> arguments = {
      "https://example.com/a?b=1&c=$(id)", "two words", "", "'\"`;|", "证书/文件.pdf", "-x"};
  ASSERT_TRUE(platform::StartDetached(program_, arguments));
  EXPECT_EQ(Reported("arg:"), arguments);
}

TEST_F(StartDetached, FailsForWhatCannotRun) {
  const std::string notExecutable = (dir_ / "plain").string();
  testsupport::WriteFile(notExecutable, "#!/bin/sh\n");
  std::filesystem::create_directory(dir_ / "folder");
  for (const std::string& program : {std::string("ketravo-no-such-program"), (dir_ / "missing").string(), notExecutable,
                                     (dir_ / "folder").string()}) {
    EXPECT_FALSE(platform::StartDetached(program, {})) << program;
  }
}

TEST_F(StartDetached, TheChildEndsReapedInTheSessionAsked) {
  const std::string ourSession = std::to_string(::getsid(0));
  for (platform::Session session : {platform::Session::kOurs, platform::Session::kOwn}) {
    std::filesystem::remove(report_);
    ASSERT_TRUE(platform::StartDetached(program_, {}, session));
    std::vector<std::string> pid = Reported("pid:");
    ASSERT_EQ(pid.size(), 1u);
    EXPECT_EQ(Reported("sid:"), std::vector<std::string>{session == platform::Session::kOwn ? pid[0] : ourSession});
    // No zombie is left behind: nobody but our reaper waits for it.
    EXPECT_TRUE(testsupport::WaitUntil([&] { return !std::filesystem::exists("/proc/" + pid[0]); })) << pid[0];
  }
}

TEST_F(StartDetached, TheChildBlocksNoSignalOfTheThreadThatStartedIt) {
  sigset_t blocked;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  sigaddset(&blocked, SIGINT);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);
  bool started = platform::StartDetached(program_, {});
  ::pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr);
  ASSERT_TRUE(started);
  EXPECT_EQ(Reported("SigBlk:"), std::vector<std::string>{"\t0000000000000000"});
}

}  // namespace
