// Which peers are served: the Host header, and the user's decision per origin.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "service/peer_policy.h"
#include "tests/support/support.h"

using namespace service;

TEST(PeerPolicy, HostMustNameTheService) {
  struct Case {
    const char* host;
    bool served;
  } cases[] = {
      {"127.0.0.1", true},          {"127.0.0.1:26748", true}, {"localhost", true},
      {"LocalHost:26748", true},    {"localhost:80", false},   {"127.0.0.1:2674", false},
      {"evil.example", false},      {"evil.example:26748", false}, {"127.0.0.1.evil.example", false},
      {"127.0.0.2:26748", false},   {"[::1]:26748", false},    {"", false},
      {"localhost:26748:26748", false},
  };
  for (const Case& c : cases) EXPECT_EQ(HostNamesService(c.host, 26748), c.served) << c.host;
}

namespace {

class Origins : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("KETRAVO_HOME", (home_.path() / "data").c_str(), 1);
    std::filesystem::create_directory(home_.path() / "data");
    SetOriginAsker([this](const std::string& question) {
      questions_.push_back(question);
      return answer_;
    });
  }
  void TearDown() override {
    SetOriginAsker(nullptr);
    ForgetAnswersOfTheRun();
    ::unsetenv("KETRAVO_HOME");
  }
  int Check(const char* origin, const char* host = "127.0.0.1:26748") {
    HandshakeRequest request;
    request.host = host;
    if (origin) request.origin = origin;
    return CheckPeer(request, 26748);
  }

  testsupport::TempDir home_;
  std::vector<std::string> questions_;
  std::optional<bool> answer_;
};

}  // namespace

TEST_F(Origins, ProgramsWithoutOriginAreServed) {
  EXPECT_EQ(Check(nullptr), 0);
  EXPECT_EQ(Check(nullptr, "localhost"), 0);
  EXPECT_EQ(Check(nullptr, "attacker.example"), 403);
  EXPECT_TRUE(questions_.empty());
}

TEST_F(Origins, AnUndecidedOriginIsAskedOnceAndTheAnswerKept) {
  answer_ = true;
  EXPECT_EQ(Check("https://shop.example:8443"), 0);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0], platform::Gbk("网站 https://shop.example:8443 请求使用本机的证书服务，是否允许？"));
  EXPECT_EQ(QuestionOrigin(questions_[0]), "https://shop.example:8443");
  answer_ = false;
  EXPECT_EQ(Check("https://shop.example:8443"), 0);  // decided: not asked again
  EXPECT_EQ(Check("HTTPS://Shop.Example:8443"), 0);
  EXPECT_EQ(Check("https://bank.example"), 403);
  EXPECT_EQ(Check("https://bank.example"), 403);
  EXPECT_EQ(questions_.size(), 2u);
  EXPECT_EQ(LookupOrigin("https://shop.example:8443"), OriginDecision::Allow);
  EXPECT_EQ(LookupOrigin("https://bank.example"), OriginDecision::Deny);
  EXPECT_EQ(LookupOrigin("https://other.example"), OriginDecision::Undecided);

  // Kept for the user alone, one line per origin, beyond this run.
  std::string path = OriginDecisionsPath();
  EXPECT_EQ(path, (home_.path() / "data" / "service_origins").string());
  EXPECT_EQ(testsupport::ReadFile(path), "allow https://shop.example:8443\ndeny https://bank.example\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ForgetAnswersOfTheRun();
  EXPECT_EQ(Check("https://shop.example:8443"), 0);
  EXPECT_EQ(questions_.size(), 2u);
  // A change of mind replaces the line.
  ASSERT_TRUE(RememberOrigin("https://bank.example", true));
  EXPECT_EQ(Check("https://bank.example"), 0);
  EXPECT_EQ(testsupport::ReadFile(path), "allow https://shop.example:8443\nallow https://bank.example\n");
}

// Whoever serves a loopback port next would inherit a kept permission: such answers hold for the
// run alone.
TEST_F(Origins, LoopbackOriginsAreAskedAgainInEveryRun) {
  std::string path = OriginDecisionsPath();
  // Lines that an earlier version wrote count for nothing.
  testsupport::WriteFile(home_.path() / "data" / "service_origins", "allow http://127.0.0.1:26750\n");
  const char* loopback[] = {"http://127.0.0.1:26750", "http://LOCALHOST:3000", "http://[::1]:8080",
                            "http://127.1.2.3",       "http://app.localhost:5173"};
  answer_ = true;
  for (const char* origin : loopback) {
    size_t asked = questions_.size();
    EXPECT_EQ(Check(origin), 0) << origin;
    EXPECT_EQ(Check(origin), 0) << origin;
    EXPECT_EQ(questions_.size(), asked + 1) << origin;  // once in the run
  }
  // Sites whose names merely look local are kept as any other.
  for (const char* origin : {"http://127.0.0.1.example", "http://localhost.example", "http://[::2]:8080"})
    EXPECT_EQ(Check(origin), 0) << origin;
  EXPECT_EQ(testsupport::ReadFile(path),
            "allow http://127.0.0.1.example\nallow http://localhost.example\nallow http://[::2]:8080\n");

  ForgetAnswersOfTheRun();  // the service starts again
  answer_ = false;
  size_t asked = questions_.size();
  for (const char* origin : loopback) EXPECT_EQ(Check(origin), 403) << origin;
  EXPECT_EQ(questions_.size(), asked + std::size(loopback));
  EXPECT_EQ(Check("http://localhost.example"), 0);
  EXPECT_EQ(questions_.size(), asked + std::size(loopback));
}

// The decisions of a user are never lost: a large file is read and kept whole; one that cannot be
// read whole is never written over, and the answer holds for the run.
TEST_F(Origins, DecisionsFileIsNeverLost) {
  std::string path = OriginDecisionsPath();
  std::string many;
  for (int i = 0; many.size() < 1100 * 1024; ++i)
    many += (i % 3 ? "allow https://site" : "deny https://site") + std::to_string(i) + ".example\n";
  testsupport::WriteFile(path, many);
  answer_ = true;
  EXPECT_EQ(Check("https://site1.example"), 0);
  EXPECT_EQ(Check("https://site3.example"), 403);
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(Check("https://new.example"), 0);
  EXPECT_EQ(testsupport::ReadFile(path), many + "allow https://new.example\n");

  // Over 16 MiB, and a folder in the file's place.
  std::string huge = many;
  while (huge.size() <= 16u << 20) huge += many;
  struct Case {
    const char* name;
    std::function<void()> make;
    const char* why;
    std::function<bool()> untouched;
  } cases[] = {
      {"over 16 MiB", [&] { testsupport::WriteFile(path, huge); }, "larger than 16 MiB",
       [&] { return testsupport::ReadFile(path) == huge; }},
      {"a folder", [&] { std::filesystem::create_directory(path); }, "cannot be opened",
       [&] { return std::filesystem::is_empty(path); }},
  };
  for (const Case& c : cases) {
    std::filesystem::remove_all(path);
    c.make();
    ForgetAnswersOfTheRun();
    questions_.clear();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(Check("https://new.example"), 0) << c.name;
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(c.why), std::string::npos) << c.name << ": " << said;
    EXPECT_NE(said.find("https://new.example"), std::string::npos) << c.name << ": " << said;
    EXPECT_EQ(Check("https://new.example"), 0) << c.name;  // for the rest of the run
    EXPECT_EQ(questions_.size(), 1u) << c.name;
    EXPECT_FALSE(RememberOrigin("https://other.example", false)) << c.name;
    EXPECT_EQ(LookupOrigin("https://other.example"), OriginDecision::Deny) << c.name;
    EXPECT_TRUE(c.untouched()) << c.name;
  }
}

TEST_F(Origins, WithoutAnAnswerTheOriginIsRefusedAndStaysUndecided) {
  answer_ = std::nullopt;  // no display, or the box was closed
  EXPECT_EQ(Check("https://a.example"), 403);
  EXPECT_EQ(LookupOrigin("https://a.example"), OriginDecision::Undecided);
  SetOriginAsker(nullptr);
  EXPECT_EQ(Check("https://a.example"), 403);
  EXPECT_EQ(questions_.size(), 1u);
}

TEST_F(Origins, NoSiteAndForeignHostsAreRefusedWithoutAsking) {
  answer_ = true;
  for (const char* origin : {"null", "", "https://a.example/path", "https://a b.example", "javascript:alert(1)",
                             "https://a.example\"", "file"}) {
    EXPECT_EQ(Check(origin), 403) << origin;
  }
  EXPECT_EQ(Check(std::string(300, 'a').insert(0, "https://").c_str()), 403);
  EXPECT_EQ(Check("http://127.0.0.1:8000", "rebound.example:26748"), 403);
  EXPECT_TRUE(questions_.empty());
  // Chromium's origin of local files is a site like any other.
  EXPECT_EQ(Check("file://"), 0);
}
