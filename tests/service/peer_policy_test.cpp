// Which peers are served: the Host header, and the user's decision per origin.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "platform/text.h"
#include "service/origin_questions.h"
#include "service/peer_policy.h"
#include "tests/support/support.h"

using namespace service;

TEST(PeerPolicy, HostMustNameTheService) {
  struct Case {
    const char* host;
    bool served;
  } cases[] = {
      {"127.0.0.1", true},
      {"127.0.0.1:26748", true},
      {"localhost", true},
      {"LocalHost:26748", true},
      {"localhost:80", false},
      {"127.0.0.1:2674", false},
      {"evil.example", false},
      {"evil.example:26748", false},
      {"127.0.0.1.evil.example", false},
      {"127.0.0.2:26748", false},
      {"[::1]:26748", true},
      {"[::1]", true},
      {"[::1]:2674", false},
      {"::1", false},
      {"[::2]:26748", false},
      {"[0:0:0:0:0:0:0:1]:26748", false},
      {"", false},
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
  }
  void TearDown() override {
    ForgetAnswersOfTheRun();
    ::unsetenv("KETRAVO_HOME");
  }
  int Check(const char* origin, const char* host = "127.0.0.1:26748") {
    HandshakeRequest request;
    request.host = host;
    if (origin) request.origin = origin;
    return CheckPeer(request, 26748);
  }
  // As the server serves an upgrade: an undecided origin is put to the user, who gives answer_.
  int Serve(const char* origin) {
    int verdict = Check(origin);
    if (verdict != kAskUser) return verdict;
    questions_.push_back(origin);
    RememberOrigin(origin, answer_);
    return answer_ ? 0 : 403;
  }

  testsupport::TempDir home_;
  std::vector<std::string> questions_;
  bool answer_ = false;
};

}  // namespace

TEST_F(Origins, ProgramsWithoutOriginAreServed) {
  EXPECT_EQ(Check(nullptr), 0);
  EXPECT_EQ(Check(nullptr, "localhost"), 0);
  EXPECT_EQ(Check(nullptr, "attacker.example"), 403);
}

TEST_F(Origins, AnUndecidedOriginIsForTheUserAndTheDecisionKept) {
  EXPECT_EQ(Check("https://shop.example:8443"), kAskUser);
  EXPECT_EQ(OriginQuestion("https://shop.example:8443"),
            platform::Gbk("网站 https://shop.example:8443 请求使用本机的证书服务，是否允许？"));
  EXPECT_EQ(QuestionOrigin(OriginQuestion("https://shop.example:8443")), "https://shop.example:8443");
  ASSERT_TRUE(RememberOrigin("https://shop.example:8443", true));
  ASSERT_TRUE(RememberOrigin("https://bank.example", false));
  EXPECT_EQ(Check("https://shop.example:8443"), 0);
  EXPECT_EQ(Check("HTTPS://Shop.Example:8443"), 0);
  EXPECT_EQ(Check("https://bank.example"), 403);
  EXPECT_EQ(Check("https://other.example"), kAskUser);
  EXPECT_EQ(LookupOrigin("https://shop.example:8443"), OriginDecision::Allow);
  EXPECT_EQ(LookupOrigin("https://bank.example"), OriginDecision::Deny);
  EXPECT_EQ(LookupOrigin("https://other.example"), OriginDecision::Undecided);

  // Kept for the user alone, one line per origin.
  std::string path = OriginDecisionsPath();
  EXPECT_EQ(path, (home_.path() / "data" / "service_origins").string());
  EXPECT_EQ(testsupport::ReadFile(path), "allow https://shop.example:8443\ndeny https://bank.example\n");
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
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
  const char* loopback[] = {"http://127.0.0.1:26750", "http://LOCALHOST:3000",     "http://[::1]:8080",
                            "http://127.1.2.3",       "http://app.localhost:5173", "http://localhost.:26750",
                            "http://0.0.0.0:26750",   "http://[::ffff:7f00:1]:80", "http://[::ffff:127.0.0.1]",
                            "http://[::]:8080"};
  answer_ = true;
  for (const char* origin : loopback) {
    size_t asked = questions_.size();
    EXPECT_EQ(Serve(origin), 0) << origin;
    EXPECT_EQ(Serve(origin), 0) << origin;
    EXPECT_EQ(questions_.size(), asked + 1) << origin;  // once in the run
  }
  // Sites whose names merely look local are kept as any other.
  for (const char* origin :
       {"http://127.0.0.1.example", "http://localhost.example", "http://[::2]:8080", "http://[::ffff:8080:1]"})
    EXPECT_EQ(Serve(origin), 0) << origin;
  // The old line stays as it was, and decides nothing.
  EXPECT_EQ(testsupport::ReadFile(path),
            "allow http://127.0.0.1:26750\nallow http://127.0.0.1.example\nallow http://localhost.example\n"
            "allow http://[::2]:8080\nallow http://[::ffff:8080:1]\n");

  ForgetAnswersOfTheRun();  // the service starts again
  answer_ = false;
  size_t asked = questions_.size();
  for (const char* origin : loopback) EXPECT_EQ(Serve(origin), 403) << origin;
  EXPECT_EQ(questions_.size(), asked + std::size(loopback));
  EXPECT_EQ(Serve("http://localhost.example"), 0);
  EXPECT_EQ(questions_.size(), asked + std::size(loopback));
}

// The file read once is read again when it changes: the user may edit it while the service runs.
TEST_F(Origins, AnEditedDecisionsFileIsReadAgain) {
  std::string path = OriginDecisionsPath();
  testsupport::WriteFile(path, "allow https://edited.example\n");
  EXPECT_EQ(LookupOrigin("https://edited.example"), OriginDecision::Allow);
  EXPECT_EQ(LookupOrigin("https://edited.example"), OriginDecision::Allow);
  testsupport::WriteFile(path, "deny https://edited.example\n");
  EXPECT_EQ(LookupOrigin("https://edited.example"), OriginDecision::Deny);
  std::filesystem::remove(path);
  EXPECT_EQ(LookupOrigin("https://edited.example"), OriginDecision::Undecided);
}

// The README invites editing the file: lines are read as a person writes them.
TEST_F(Origins, HandEditedLinesAreTaken) {
  const auto allow = OriginDecision::Allow, deny = OriginDecision::Deny, none = OriginDecision::Undecided;
  struct Case {
    const char* text;
    OriginDecision decision;  // about https://a.example
  } cases[] = {
      {"allow https://a.example\n", allow},
      {"allow https://a.example\r\n", allow},  // saved on Windows
      {"ALLOW https://a.example\n", allow},
      {"Deny https://a.example\n", deny},
      {"allow  https://a.example\n", allow},
      {"\t allow\t\thttps://a.example \t\r\n", allow},
      {"allow HTTPS://A.Example", allow},  // no final newline
      {"allow https://a.example # my bank\n", allow},
      {"allow https://a.example\t#\n", allow},
      {"\n# sites\n\ndeny https://a.example\n\n", deny},
      {"deny https://a.example\nallow https://a.example\n", allow},  // the last line decides
      {"# allow https://a.example\n", none},
      {"#allow https://a.example\n", none},
      {"allowed https://a.example\n", none},
      {"allowhttps://a.example\n", none},
      {"allow\n", none},
      {"allow https://a.example extra words\n", none},
      {"allow https://a.example#x\n", none},  // no such origin
      {"allow\xC2\xA0https://a.example\n", none},
  };
  for (const Case& c : cases) {
    testsupport::WriteFile(OriginDecisionsPath(), c.text);
    ForgetAnswersOfTheRun();  // read the file again, whatever its time of change
    EXPECT_EQ(LookupOrigin("https://a.example"), c.decision) << c.text;
  }
}

// An answer changes only the line of its origin, or adds one: comments, blank lines and lines the
// service does not understand stay byte for byte, in place.
TEST_F(Origins, AnAnswerKeepsEveryOtherLine) {
  const std::string edited =
      "# sites I trust\r\n"
      "\r\n"
      "  ALLOW  https://bank.example   # my bank\r\n"
      "allow http://127.0.0.1:8080\n"
      "frobnicate https://x.example\n"
      "deny\thttps://shop.example\n"
      "allow https://shop.example:8443 and more\n"
      "    \n"
      "# deny https://new.example\n"
      "deny https://news.example";
  auto replaced = [&](std::string text, const std::string& what, const std::string& with) {
    return text.replace(text.find(what), what.size(), with);
  };
  struct Case {
    const char* name;
    std::string before;
    const char* origin;
    bool allow;
    std::string after;
  } cases[] = {
      {"the verb of the origin's line", edited, "https://bank.example", false,
       replaced(edited, "ALLOW  https", "deny  https")},
      {"a line with a tab", edited, "HTTPS://Shop.Example", true, replaced(edited, "deny\thttps", "allow\thttps")},
      {"a new origin, after a last line without its end", edited, "https://new.example", true,
       edited + "\nallow https://new.example\n"},
      {"a new origin in a file saved on Windows", "allow https://a.example\r\n", "https://new.example", false,
       "allow https://a.example\r\ndeny https://new.example\r\n"},
      {"a new origin after a Windows line without its end", "# a\r\nallow https://a.example", "https://new.example",
       true, "# a\r\nallow https://a.example\r\nallow https://new.example\r\n"},
      {"the last of two lines, which decides", "allow https://a.example\ndeny https://a.example\n", "https://a.example",
       true, "allow https://a.example\nallow https://a.example\n"},
  };
  for (const Case& c : cases) {
    testsupport::WriteFile(OriginDecisionsPath(), c.before);
    ForgetAnswersOfTheRun();
    ASSERT_TRUE(RememberOrigin(c.origin, c.allow)) << c.name;
    EXPECT_EQ(testsupport::ReadFile(OriginDecisionsPath()), c.after) << c.name;
    EXPECT_EQ(LookupOrigin(c.origin), c.allow ? OriginDecision::Allow : OriginDecision::Deny) << c.name;
  }
  // What the edited file decides, and what it does not.
  testsupport::WriteFile(OriginDecisionsPath(), edited);
  ForgetAnswersOfTheRun();
  const std::pair<const char*, OriginDecision> decided[] = {
      {"https://bank.example", OriginDecision::Allow},      {"https://shop.example", OriginDecision::Deny},
      {"https://news.example", OriginDecision::Deny},       {"https://new.example", OriginDecision::Undecided},
      {"https://x.example", OriginDecision::Undecided},     {"https://shop.example:8443", OriginDecision::Undecided},
      {"http://127.0.0.1:8080", OriginDecision::Undecided},
  };
  for (const auto& [origin, decision] : decided) EXPECT_EQ(LookupOrigin(origin), decision) << origin;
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
  EXPECT_EQ(Serve("https://site1.example"), 0);
  EXPECT_EQ(Serve("https://site3.example"), 403);
  EXPECT_TRUE(questions_.empty());
  EXPECT_EQ(Serve("https://new.example"), 0);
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
    EXPECT_EQ(Serve("https://new.example"), 0) << c.name;
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(c.why), std::string::npos) << c.name << ": " << said;
    EXPECT_NE(said.find("https://new.example"), std::string::npos) << c.name << ": " << said;
    EXPECT_EQ(Serve("https://new.example"), 0) << c.name;  // for the rest of the run
    EXPECT_EQ(questions_.size(), 1u) << c.name;
    EXPECT_FALSE(RememberOrigin("https://other.example", false)) << c.name;
    EXPECT_EQ(LookupOrigin("https://other.example"), OriginDecision::Deny) << c.name;
    EXPECT_TRUE(c.untouched()) << c.name;
  }
}

// A decisions file that another account can change is not obeyed, as ssh treats its files: its
// answers count for nothing (each origin is asked again), nothing is written to it, and the user
// is told once in the run.
TEST_F(Origins, AFileOtherAccountsCanChangeIsNotObeyed) {
  namespace fs = std::filesystem;
  const fs::path data = home_.path() / "data", path = OriginDecisionsPath();
  const std::string lines = "allow https://shop.example\ndeny https://bank.example\n";
  const uid_t nobody = 65534, us = ::geteuid();
  struct Case {
    const char* name;
    mode_t file;  // 0: no file
    mode_t folder;
    uid_t fileOwner, folderOwner;
    bool obeyed;
  } cases[] = {
      {"0600 in 0700", 0600, 0700, us, us, true},
      {"0644 in 0755", 0644, 0755, us, us, true},
      {"0444 in 0500", 0444, 0500, us, us, true},
      {"0664: its group may write", 0664, 0755, us, us, false},
      {"0666", 0666, 0755, us, us, false},
      {"0646: others may write", 0646, 0755, us, us, false},
      {"the folder 0775", 0644, 0775, us, us, false},
      {"the folder 0777", 0644, 0777, us, us, false},
      {"the folder 1777, sticky as /tmp", 0644, 01777, us, us, false},
      {"no file, the folder 0777", 0, 0777, us, us, false},
      {"the file of another account", 0644, 0755, nobody, us, false},
      {"the folder of another account", 0644, 0755, us, nobody, false},
      {"the file of root", 0644, 0755, 0, us, true},
  };
  std::vector<std::string> notices;
  SetOriginsFileNotice([&](const std::string& text) { notices.push_back(text); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if ((c.fileOwner != us || c.folderOwner != us) && us != 0) continue;  // chown needs root
    fs::permissions(data, fs::perms::owner_all);
    fs::remove(path);
    if (c.file) {
      testsupport::WriteFile(path, lines);
      ASSERT_EQ(::chmod(path.c_str(), c.file), 0);
      ASSERT_EQ(::chown(path.c_str(), c.fileOwner, static_cast<gid_t>(-1)), 0);
    }
    ASSERT_EQ(::chown(data.c_str(), c.folderOwner, static_cast<gid_t>(-1)), 0);
    ASSERT_EQ(::chmod(data.c_str(), c.folder), 0);
    ForgetAnswersOfTheRun();
    notices.clear();
    questions_.clear();
    answer_ = true;
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(LookupOrigin("https://shop.example"), c.obeyed ? OriginDecision::Allow : OriginDecision::Undecided);
    EXPECT_EQ(LookupOrigin("https://bank.example"), c.obeyed ? OriginDecision::Deny : OriginDecision::Undecided);
    EXPECT_EQ(Serve("https://bank.example"), c.obeyed ? 403 : 0);
    EXPECT_EQ(Serve("https://new.example"), 0);
    EXPECT_EQ(Serve("https://new.example"), 0);  // the answer holds for the run
    std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(questions_.size(), c.obeyed ? 1u : 2u);
    if (c.obeyed) {
      EXPECT_EQ(said, "");
      EXPECT_EQ(testsupport::ReadFile(path), lines + "allow https://new.example\n");
      EXPECT_TRUE(notices.empty());
      continue;
    }
    // Told once, naming the file and why.
    EXPECT_EQ(said.find(path.string() + " is not used: "), said.rfind("ketravo: ") + 9) << said;
    EXPECT_EQ(said.find('\n'), said.size() - 1) << said;
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].find("网站授权记录 " + path.string() + " 可被其他账户修改"), 0u) << notices[0];
    if (c.file) {
      EXPECT_EQ(testsupport::ReadFile(path), lines);
    } else {
      EXPECT_FALSE(fs::exists(path));
    }
  }
  SetOriginsFileNotice(nullptr);
  ASSERT_EQ(::chown(data.c_str(), us, static_cast<gid_t>(-1)), 0);
  fs::permissions(data, fs::perms::owner_all);
}

TEST_F(Origins, NoSiteAndForeignHostsAreRefusedWithoutAsking) {
  for (const char* origin : {"null", "", "https://a.example/path", "https://a b.example", "javascript:alert(1)",
                             "https://a.example\"", "file"}) {
    EXPECT_EQ(Check(origin), 403) << origin;
  }
  EXPECT_EQ(Check(std::string(300, 'a').insert(0, "https://").c_str()), 403);
  EXPECT_EQ(Check("http://127.0.0.1:8000", "rebound.example:26748"), 403);
  // Chromium's origin of local files is a site like any other.
  EXPECT_EQ(Check("file://"), kAskUser);
}

// ---------------------------------------------------------------------------------------------
// The questions, with a stand-in for the user.

namespace {

using Clock = OriginQuestions::Clock;

class Questions : public ::testing::Test {
 protected:
  struct Asked {
    std::string question;
    std::function<void(OriginAnswer)> answer;
    bool closed = false;
  };

  void SetUp() override {
    SetOriginAsker([this](const std::string& question, std::function<void(OriginAnswer)> answered) {
      asked_.push_back({question, std::move(answered)});
      size_t n = asked_.size() - 1;
      return [this, n] { asked_[n].closed = true; };
    });
  }
  void TearDown() override { SetOriginAsker(nullptr); }

  // The origins asked about, in order, as the question names them.
  std::string Shown(size_t n) {
    const std::string& q = asked_.at(n).question;
    size_t from = platform::Gbk("网站 ").size();
    return q.substr(from, q.find(' ', from) - from);
  }
  std::vector<uint64_t> Connections(const std::vector<OriginQuestions::Decision>& decisions) {
    return decisions.empty() ? std::vector<uint64_t>{} : decisions.at(0).connections;
  }

  std::deque<Asked> asked_;
  int wakes_ = 0;
  OriginQuestions questions_{[this] { ++wakes_; }};
  Clock::time_point now_ = Clock::now();
};

}  // namespace

TEST_F(Questions, OneOnScreenEightWaitingTheRestRefused) {
  for (uint64_t id = 1; id <= 20; ++id)
    EXPECT_EQ(questions_.Wait(id, "https://s" + std::to_string(id) + ".example", now_), id <= 9) << id;
  ASSERT_EQ(asked_.size(), 1u);
  EXPECT_EQ(Shown(0), "https://s1.example");
  EXPECT_EQ(questions_.Waiting(), 8u);
  // A second connection of an origin already waiting waits for the same question.
  EXPECT_TRUE(questions_.Wait(21, "HTTPS://S5.example", now_));
  // Each answer brings up the next question.
  asked_[0].answer(OriginAnswer::Allow);
  EXPECT_EQ(wakes_, 1);
  auto decided = questions_.Collect(now_);
  ASSERT_EQ(decided.size(), 1u);
  EXPECT_EQ(decided[0].origin, "https://s1.example");
  EXPECT_EQ(decided[0].answer, OriginAnswer::Allow);
  EXPECT_EQ(Connections(decided), std::vector<uint64_t>{1});
  for (size_t n = 1; n < 5; ++n) {
    ASSERT_EQ(asked_.size(), n + 1);
    asked_[n].answer(OriginAnswer::Deny);
    asked_[n].answer(OriginAnswer::Allow);  // only the first answer counts
    auto next = questions_.Collect(now_);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].answer, OriginAnswer::Deny);
  }
  EXPECT_EQ(Shown(4), "https://s5.example");
  EXPECT_EQ(Shown(5), "https://s6.example");
  EXPECT_TRUE(questions_.Collect(now_).empty());  // s6 still open
  asked_[5].answer(OriginAnswer::NotNow);
  EXPECT_EQ(questions_.Collect(now_).at(0).answer, OriginAnswer::NotNow);
}

TEST_F(Questions, SeveralConnectionsOfOneOriginGetTheOneAnswer) {
  ASSERT_TRUE(questions_.Wait(1, "https://a.example", now_));
  ASSERT_TRUE(questions_.Wait(2, "https://a.example", now_));
  ASSERT_TRUE(questions_.Wait(3, "https://A.example", now_));
  EXPECT_EQ(asked_.size(), 1u);
  questions_.Withdraw(2, now_);
  EXPECT_FALSE(asked_[0].closed);
  asked_[0].answer(OriginAnswer::Allow);
  EXPECT_EQ(Connections(questions_.Collect(now_)), (std::vector<uint64_t>{1, 3}));
}

TEST_F(Questions, AQuestionNobodyWaitsForIsTakenDownUnansweredAfterItsGrace) {
  ASSERT_TRUE(questions_.Wait(1, "https://gone.example", now_));
  ASSERT_TRUE(questions_.Wait(2, "https://queued.example", now_));
  ASSERT_TRUE(questions_.Wait(3, "https://next.example", now_));
  questions_.Withdraw(2, now_);  // a waiting one leaves the queue
  EXPECT_EQ(questions_.Waiting(), 1u);
  questions_.Withdraw(1, now_);  // the shown one stays for its grace
  EXPECT_FALSE(asked_[0].closed);
  EXPECT_EQ(questions_.Deadline(), now_ + OriginQuestions::kWithdrawnGrace);
  EXPECT_TRUE(questions_.Collect(now_ + OriginQuestions::kWithdrawnGrace - std::chrono::milliseconds(1)).empty());
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_TRUE(questions_.Collect(now_ + OriginQuestions::kWithdrawnGrace).empty());  // then goes
  EXPECT_TRUE(asked_[0].closed);
  asked_[0].answer(OriginAnswer::Allow);  // too late: ignored
  ASSERT_EQ(asked_.size(), 2u);
  EXPECT_EQ(Shown(1), "https://next.example");
  EXPECT_TRUE(questions_.Collect(now_ + OriginQuestions::kWithdrawnGrace).empty());
}

// A page that withdraws its question and asks again keeps the one question on the screen, which
// the user can answer for good whenever the page's connection comes and goes.
TEST_F(Questions, AWithdrawnQuestionCanBeAnsweredAndIsJoinedAgain) {
  const auto step = std::chrono::milliseconds(900);
  Clock::time_point at = now_;
  for (uint64_t id = 1; id <= 10; ++id, at += step) {
    ASSERT_TRUE(questions_.Wait(id, "https://loop.example", at));
    EXPECT_TRUE(questions_.Collect(at).empty());
    questions_.Withdraw(id, at + step / 2);
    EXPECT_TRUE(questions_.Collect(at + step / 2).empty());
  }
  EXPECT_EQ(asked_.size(), 1u);
  EXPECT_FALSE(asked_[0].closed);
  // Answered while no connection waits: the answer is kept, for nobody now.
  asked_[0].answer(OriginAnswer::Deny);
  auto decided = questions_.Collect(at);
  ASSERT_EQ(decided.size(), 1u);
  EXPECT_EQ(decided[0].origin, "https://loop.example");
  EXPECT_EQ(decided[0].answer, OriginAnswer::Deny);
  EXPECT_TRUE(decided[0].connections.empty());
  EXPECT_TRUE(asked_[0].closed);
  EXPECT_FALSE(questions_.Showing());
  // A connection joining in the grace waits for the answer like the first.
  ASSERT_TRUE(questions_.Wait(20, "https://again.example", at));
  questions_.Withdraw(20, at);
  ASSERT_TRUE(questions_.Wait(21, "https://AGAIN.example", at + std::chrono::seconds(4)));
  EXPECT_TRUE(questions_.Collect(at + std::chrono::seconds(60) - std::chrono::milliseconds(1)).empty());
  asked_[1].answer(OriginAnswer::Allow);
  EXPECT_EQ(Connections(questions_.Collect(at + std::chrono::seconds(60))), std::vector<uint64_t>{21});
}

// The waiting places are shared per site: a page with questions for many sub-domains of its own
// site gets one of them waiting, and another site is still asked.
TEST_F(Questions, OneSiteCannotKeepAnotherFromBeingAsked) {
  for (uint64_t id = 1; id <= 9; ++id)
    EXPECT_EQ(questions_.Wait(id, "https://s" + std::to_string(id) + ".crowd.com.cn", now_), id <= 2) << id;
  EXPECT_FALSE(questions_.Wait(10, "https://CROWD.com.cn", now_));
  EXPECT_TRUE(questions_.Wait(11, "https://www.icbc.com.cn", now_));
  EXPECT_TRUE(questions_.Wait(12, "https://s2.crowd.com.cn", now_));  // joins the waiting one
  EXPECT_EQ(questions_.Waiting(), 2u);
  asked_[0].answer(OriginAnswer::Deny);
  questions_.Collect(now_);
  EXPECT_EQ(Shown(1), "https://s2.crowd.com.cn");
  EXPECT_TRUE(questions_.Wait(13, "https://s3.crowd.com.cn", now_));  // a place of its site is free again
  EXPECT_FALSE(questions_.Wait(14, "https://s4.crowd.com.cn", now_));
  asked_[1].answer(OriginAnswer::Deny);
  EXPECT_EQ(Connections(questions_.Collect(now_)), (std::vector<uint64_t>{2, 12}));
  EXPECT_EQ(Shown(2), "https://www.icbc.com.cn");
}

TEST_F(Questions, AnUnansweredQuestionEndsAsNotNow) {
  questions_.SetTimeout(std::chrono::seconds(60));
  ASSERT_TRUE(questions_.Wait(1, "https://slow.example", now_));
  ASSERT_TRUE(questions_.Wait(2, "https://after.example", now_));
  EXPECT_EQ(questions_.Deadline(), now_ + std::chrono::seconds(60));
  EXPECT_TRUE(questions_.Collect(now_ + std::chrono::seconds(59)).empty());
  auto decided = questions_.Collect(now_ + std::chrono::seconds(60));
  ASSERT_EQ(decided.size(), 1u);
  EXPECT_EQ(decided[0].answer, OriginAnswer::NotNow);
  EXPECT_TRUE(asked_[0].closed);
  EXPECT_EQ(asked_.size(), 2u);
}

TEST_F(Questions, WithoutAnAskerNobodyWaits) {
  SetOriginAsker(nullptr);
  EXPECT_FALSE(questions_.Wait(1, "https://a.example", now_));
  EXPECT_FALSE(questions_.Showing());
}
