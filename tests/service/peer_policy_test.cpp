// Which peers are served: the Host header, and the user's decision per origin.
#include <sys/stat.h>

#include <cstdlib>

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
    SetOriginAsker([this](const std::string& question) {
      questions_.push_back(question);
      return answer_;
    });
  }
  void TearDown() override {
    SetOriginAsker(nullptr);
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
  EXPECT_EQ(Check("http://127.0.0.1:8000"), 0);
  ASSERT_EQ(questions_.size(), 1u);
  EXPECT_EQ(questions_[0], platform::Gbk("网站 http://127.0.0.1:8000 请求使用本机的证书服务，是否允许？"));
  answer_ = false;
  EXPECT_EQ(Check("http://127.0.0.1:8000"), 0);  // decided: not asked again
  EXPECT_EQ(Check("HTTP://127.0.0.1:8000"), 0);
  EXPECT_EQ(Check("https://bank.example"), 403);
  EXPECT_EQ(Check("https://bank.example"), 403);
  EXPECT_EQ(questions_.size(), 2u);
  EXPECT_EQ(LookupOrigin("http://127.0.0.1:8000"), OriginDecision::Allow);
  EXPECT_EQ(LookupOrigin("https://bank.example"), OriginDecision::Deny);
  EXPECT_EQ(LookupOrigin("https://other.example"), OriginDecision::Undecided);

  // Kept for the user alone, one line per origin.
  std::string path = OriginDecisionsPath();
  EXPECT_EQ(path, (home_.path() / "data" / "service_origins").string());
  EXPECT_EQ(testsupport::ReadFile(path), "allow http://127.0.0.1:8000\ndeny https://bank.example\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A change of mind replaces the line.
  ASSERT_TRUE(RememberOrigin("https://bank.example", true));
  EXPECT_EQ(Check("https://bank.example"), 0);
  EXPECT_EQ(testsupport::ReadFile(path), "allow http://127.0.0.1:8000\nallow https://bank.example\n");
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
