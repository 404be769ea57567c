// The request handler against a stand-in library: which export each FuncCode calls with which
// arguments, how parameters are read, texts converted and replies made.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "platform/text.h"
#include "service/request_handler.h"
#include "service/socket_server.h"
#include "tests/service/client_frames.h"
#include "tests/service/fake_sablin.h"
#include "tests/service/raw_client.h"
#include "tests/support/support.h"

using namespace service;
using namespace servicetest;
using platform::Gbk;

namespace {

class Handler : public ::testing::Test {
 protected:
  void SetUp() override { fake::Reset(); }

  // The reply to `json` and the one call its row made ("" when none).
  std::pair<std::string, std::string> Run(const std::string& json) {
    fake::ClearCalls();
    std::string reply = HandleRequest(json);
    std::vector<std::string> calls = fake::RowCalls();
    EXPECT_LE(calls.size(), 1u) << json;
    return {reply, calls.empty() ? "" : calls[0]};
  }
};

}  // namespace

// Written from the request table: each row's export, its arguments in order, its reply kind.
TEST_F(Handler, EveryCodeCallsItsExportWithItsArgumentsInOrder) {
  struct Case {
    int code;
    const char* call;
    char reply;  // r: "0"/"-1"; t: the output text; d: the result in decimal; e: empty
  } cases[] = {
      {0, "SetCertChooseType(40)", 'r'},
      {1, "SetCertEx(v0|v1|v2|v3|v4|v5|v6|rec)", 'r'},
      {2, "SetCert(v0|v1|v2|v3|v4|v5|rec)", 'r'},
      {3, "GetCertInfo(40|v1|rec)", 't'},
      {4, "SetAlgorithm(v0|v1)", 'r'},
      {5, "GenRandom(40)", 't'},
      {6, "GenRandomEx(40)", 't'},
      {9, "DetachSign(v0|v1|rec)", 't'},
      {10, "DetachSignEx(v0|v1|rec|v2)", 't'},
      {11, "VerifyDetachedSign(v0|v1|rec)", 'r'},
      {12, "VerifyDetachedSignEx(v0|v1|v2|rec)", 'r'},
      {13, "AttachSign(v0|v1|rec)", 't'},
      {14, "AttachSignEx(v0|v1|rec|v2)", 't'},
      {15, "VerifyAttachedSign(v0|rec)", 'r'},
      {16, "VerifyAttachedSignEx(v0|rec)", 'r'},
      {18, "SetAttachedSignSourceFilePath(v0)", 'e'},
      {19, "Sign(v0|v1|rec)", 't'},
      {20, "SignEx(v0|v1|rec|v2)", 't'},
      {21, "VerifySign(v0|v1|v2)", 'r'},
      {22, "VerifySignEx(v0|v1|v2|v3)", 'r'},
      {23, "EncryptEnvelop(v0|v1)", 't'},
      {24, "EncryptEnvelopEx(v0|v1|v2)", 't'},
      {25, "DecryptEnvelop(v0)", 't'},
      {26, "DecryptEnvelopEx(v0|v1)", 'r'},
      {27, "CreateSignedEnvelop(v0|v1|v2|rec)", 't'},
      {28, "CreateSignedEnvelopEx(v0|v1|v2|v3|rec)", 't'},
      {29, "VerifySignedEnvelop(v0)", 't'},
      {30, "VerifySignedEnvelopEx(v0|v1)", 'r'},
      {51, "CheckFile(v0)", 'r'},
      {52, "ClearPin()", 'r'},
      {53, "SignHash(v0|v1|rec)", 't'},
      {54, "VerifySignHash(v0|v1|v2)", 'r'},
      {95, "VerifyPin(v0|rec)", 'd'},
  };
  for (int result : {0, -1}) {
    fake::result = result;
    for (const Case& c : cases) {
      bool intFirst = c.code == 0 || c.code == 3 || c.code == 5 || c.code == 6;
      std::string json = "{\"FuncCode\":" + std::to_string(c.code) + ",\"param0\":" + (intFirst ? "40" : "\"v0\"");
      for (int n = 1; n < 7; ++n) json += ",\"param" + std::to_string(n) + "\":\"v" + std::to_string(n) + "\"";
      json += "}";
      auto [reply, call] = Run(json);
      EXPECT_EQ(call, c.call) << c.code;
      std::string name = std::string(c.call).substr(0, std::string(c.call).find('('));
      std::string expected = c.reply == 'r'   ? (result == 0 ? "0" : "-1")
                             : c.reply == 'd' ? std::to_string(result)
                             : c.reply == 't' ? "out:" + name
                                              : "";
      EXPECT_EQ(reply, expected) << c.code << " with result " << result;
    }
  }
}

TEST_F(Handler, CodesWithoutARowAndUnreadableRequestsGetNotFound) {
  const char* requests[] = {
      R"({"FuncCode":"19","param0":"","param1":"x"})",  // a code that is text
      R"({"FuncCode":60})",
      R"({"FuncCode":-1})",
      R"({"FuncCode":57})",
      R"({"FuncCode":94})",
      R"({"FuncCode":96})",
      R"({"FuncCode":999})",
      R"({"FuncCode":1001})",
      R"({"FuncCode":4294967296})",
      R"({"FuncCode":[19]})",
      R"({"FuncCode":{"a":1}})",
      R"([{"FuncCode":19}])",  // an array as the root
      R"("FuncCode")",
      R"(19)",
      "not json",
      "",
      R"({"FuncCode":5,"param0":"16"})",  // a text where an integer is read
      R"({"FuncCode":5,"param0":3000000000})",
      R"({"FuncCode":5,"param0":[16]})",
      R"({"FuncCode":9,"param0":"","param1":[1]})",  // an array where a text is read
      R"({"FuncCode":9,"param0":{},"param1":"x"})",
      R"({"FuncCode":2,"param0":"a","param5":{"x":1}})",
      // A NUL in a text the row reads: never signed, encrypted or opened in part.
      R"({"FuncCode":9,"param0":"","param1":"PAY 100 CNY\u0000 TO MALLORY"})",
      R"({"FuncCode":23,"param0":"a\u0000","param1":"cert"})",
      R"({"FuncCode":26,"param0":"in\u0000.txt","param1":"out"})",
      R"({"FuncCode":39,"param0":"","param1":"\u0000"})",
      R"({"FuncCode":40,"param0":"","param1":"in","param2":"out\u0000x"})",
      // Not UTF-8 at all.
      "{\"FuncCode\":9,\"param1\":\"a\xFFz\"}",
      "{\"FuncCode\":9,\"param1\":\"\xC0\xAF\"}",
  };
  for (const char* request : requests) {
    auto [reply, call] = Run(request);
    EXPECT_EQ(reply, "Not Found") << request;
    EXPECT_EQ(call, "") << request;
  }
  // Nesting far beyond the reader's limit.
  std::string deep = std::string(100000, '[') + std::string(100000, ']');
  EXPECT_EQ(Run(deep).first, "Not Found");
  EXPECT_EQ(Run("{\"FuncCode\":" + std::string(100000, '[')).first, "Not Found");
}

TEST_F(Handler, ReadsParametersAsJsonCppReadsThem) {
  struct Case {
    const char* request;
    const char* call;
  } cases[] = {
      {R"({"FuncCode":19.7,"param0":"s","param1":"d"})", "Sign(s|d|rec)"},  // the code is truncated
      {R"({})", "SetCertChooseType(0)"},                                    // a missing code is 0
      {R"(null)", "SetCertChooseType(0)"},
      {R"({"FuncCode":0,"param0":true})", "SetCertChooseType(1)"},
      {R"({"FuncCode":0,"param0":-2.9})", "SetCertChooseType(-2)"},
      {R"({"FuncCode":9,"param0":"","param1":123})", "DetachSign(|123|rec)"},  // numbers as text
      {R"({"FuncCode":9,"param1":19.7})", "DetachSign(|19.699999999999999|rec)"},
      {R"({"FuncCode":9,"param1":1e3})", "DetachSign(|1000.0|rec)"},
      {R"({"FuncCode":9,"param1":false})", "DetachSign(|false|rec)"},
      {R"({"FuncCode":9,"param1":null})", "DetachSign(||rec)"},
      {R"({"FuncCode":9,"param1":-7})", "DetachSign(|-7|rec)"},
      {"// a comment\n{\"FuncCode\":9, /* another */ \"param1\":\"x\"}", "DetachSign(|x|rec)"},
      {R"({"FuncCode":9,"param1":"x"} trailing text)", "DetachSign(|x|rec)"},
      {R"({"FuncCode":9,"param1":"first","param1":"last"})", "DetachSign(|last|rec)"},
      {R"({"FuncCode":9,"param1":"x","param6":"\u0000"})", "DetachSign(|x|rec)"},  // a member not read
      {"{\"FuncCode\":9,\"param1\":\"x\"}\0{\"FuncCode\":7}", "DetachSign(|x|rec)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.request).second, c.call) << c.request;
  // A message that holds a NUL ends there.
  EXPECT_EQ(Run(std::string("{\"FuncCode\":5,\"param0\":2}\0garbage", 30)).second, "GenRandom(2)");
}

TEST_F(Handler, TextsReachTheLibraryInCp936ExactlyAsSent) {
  struct Case {
    const char* request;
    std::string call;
  } cases[] = {
      // JSON escapes mean what they say.
      {R"({"FuncCode":9,"param1":"a\nb\"c\\d\/e\u4e2d"})", "DetachSign(|a\nb\"c\\d/e" + Gbk("中") + "|rec)"},
      {R"({"FuncCode":9,"param0":"CN=张三","param1":"中文"})",
       "DetachSign(" + Gbk("CN=张三") + "|" + Gbk("中文") + "|rec)"},
      // Characters whose second CP936 byte is 0x5C ("\") arrive whole.
      {R"({"FuncCode":9,"param1":"誠運謀錦禱衆"})", "DetachSign(|" + Gbk("誠運謀錦禱衆") + "|rec)"},
      {R"({"FuncCode":9,"param1":"€"})", "DetachSign(|\x80|rec)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.request).second, c.call) << c.request;
  EXPECT_EQ(Gbk("誠").substr(1), "\\");
}

// "?" in place of what CP936 cannot hold would sign "pay ? 100" for both "pay 😀 100" and
// "pay 🙂 100", and name "r?.txt" for "r😀.txt": such a request is refused, with the row's failure
// for its reply and the reason in codes 7 and 8, and no export is called.
TEST_F(Handler, TextsCp936CannotHoldAreRefused) {
  const std::string page = "https://gbk.example";
  struct Case {
    const char* request;
    const char* reply;
  } cases[] = {
      {R"({"FuncCode":9,"param0":"","param1":"pay 😀 100"})", ""},
      {R"({"FuncCode":9,"param0":"","param1":"pay \ud83d\ude42 100"})", ""},  // as JSON.stringify may send it
      {R"({"FuncCode":9,"param0":"","param1":"¥100"})", ""},
      {R"({"FuncCode":9,"param0":"C:\x","param1":"pay 😀 100"})", ""},  // read the old way
      {R"({"FuncCode":1,"param0":"SC","param1":"CN=张😀"})", "-1"},     // a subject
      {R"({"FuncCode":4,"param0":"SM3😀","param1":""})", "-1"},
      {R"({"FuncCode":10,"param0":"","param1":"C:\\r😀.txt","param2":"o.p7"})", ""},  // paths
      {R"({"FuncCode":10,"param0":"","param1":"i.txt","param2":"C:\r😀.p7"})", ""},
      {R"({"FuncCode":18,"param0":"r😀.txt"})", ""},
      {R"({"FuncCode":44,"param0":"r😀.txt","param1":"cert","param2":""})", "-1"},
      {R"({"FuncCode":39,"param0":"","param1":"pay 😀 100"})", ""},
      {R"({"FuncCode":95,"param0":"1234😀"})", "-1"},
      // A request that cannot be read stays "Not Found", whatever its texts hold.
      {R"({"FuncCode":39,"param0":"😀"})", "Not Found"},
      {R"({"FuncCode":9,"param0":"😀","param1":[]})", "Not Found"},
  };
  for (const Case& c : cases) {
    fake::ClearCalls();
    EXPECT_EQ(HandleRequest(c.request, page), c.reply) << c.request;
    EXPECT_EQ(fake::RowCalls(), std::vector<std::string>()) << c.request;
  }
  EXPECT_EQ(HandleRequest(R"({"FuncCode":7})", page), "-10101066");
  EXPECT_EQ(HandleRequest(R"({"FuncCode":8})", page), Gbk("参数含有GBK编码不支持的字符"));
  // Only the refused parameters are the page's concern: a member the row does not read may hold anything.
  EXPECT_EQ(Run(R"({"FuncCode":9,"param0":"","param1":"pay 100","param6":"😀"})").second, "DetachSign(|pay 100|rec)");
}

TEST_F(Handler, BackslashesBecomeSlashesInPathsOnly) {
  struct Case {
    const char* request;
    std::string call;
  } cases[] = {
      // Well-formed JSON: only the paths change.
      {R"({"FuncCode":10,"param0":"a\\b","param1":"C:\\in\\文件.txt","param2":"D:\\out.p7"})",
       "DetachSignEx(a\\b|C:/in/" + Gbk("文件") + ".txt|rec|D:/out.p7)"},
      {R"({"FuncCode":28,"param0":"f\\","param1":"i\\n","param2":"c\\","param3":"o\\"})",
       "CreateSignedEnvelopEx(f\\|i/n|c\\|o/|rec)"},
      {R"({"FuncCode":24,"param0":"i\\","param1":"c\\","param2":"o\\"})", "EncryptEnvelopEx(i/|c\\|o/)"},
      {R"({"FuncCode":51,"param0":"x\\y"})", "CheckFile(x/y)"},
      {R"({"FuncCode":18,"param0":"x\\y"})", "SetAttachedSignSourceFilePath(x/y)"},
      // Bare backslashes are no JSON: read the old way, every "\" a "/" before parsing.
      {R"({"FuncCode":10,"param0":"a\b","param1":"C:\dir\new.txt","param2":"D:\q"})",
       "DetachSignEx(a/b|C:/dir/new.txt|rec|D:/q)"},
      {R"({"FuncCode":9,"param0":"x","param1":"C:\qemu 中"})", "DetachSign(x|C:/qemu " + Gbk("中") + "|rec)"},
      // A JSON path that its escapes would give control characters is taken as written; the
      // message's other texts mean what JSON says ("\t" is a tab, "\\" one backslash).
      {R"({"FuncCode":10,"param0":"x","param1":"C:\temp\new.txt","param2":""})",
       "DetachSignEx(x|C:/temp/new.txt|rec|)"},
      {R"({"FuncCode":28,"param0":"a\\b\t","param1":"C:\temp\new.txt","param2":"c","param3":"o\\p"})",
       "CreateSignedEnvelopEx(a\\b\t|C:/temp/new.txt|c|o/p|rec)"},
      {R"({"FuncCode":9,"param0":"x","param1":"C:\temp"})", "DetachSign(x|C:\temp|rec)"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(c.request).second, c.call) << c.request;
}

// A message is JSON when every "\" in it begins a JSON escape: then it means what JSON says, or
// nothing. Read again with each "\" as "/", "pay 100 \ud83d" (half of a cut emoji, as
// JSON.stringify writes it) would sign "pay 100 /ud83d".
TEST_F(Handler, AJsonMessageIsNeverReadTheOldWay) {
  const std::string page = "https://surrogates.example";
  struct Case {
    const char* request;
    const char* reply;  // "" for the row's failure, with -10101066 as the last error
  } cases[] = {
      {R"({"FuncCode":9,"param0":"","param1":"pay 100 yuan \ud83d"})", ""},
      {R"({"FuncCode":9,"param0":"","param1":"pay \ud83d 100"})", ""},
      {R"({"FuncCode":9,"param0":"","param1":"\uD83Dpay"})", ""},
      {R"({"FuncCode":9,"param0":"","param1":"pay \ud83d\u0041"})", ""},  // no low half after it
      {R"({"FuncCode":9,"param0":"","param1":"pay \ude42 100"})", ""},    // a low half alone
      {R"({"FuncCode":9,"param0":"","param1":"\ude42\ud83d"})", ""},      // the halves in the wrong order
      {R"({"FuncCode":9,"param0":"","param1":"\ud83d\ud83d\ude42"})", ""},
      {R"({"FuncCode":13,"param0":"\ud83d","param1":"pay"})", ""},                      // in the subject
      {R"({"FuncCode":10,"param0":"","param1":"C:\\in\ud83d.txt","param2":"o"})", ""},  // in a path
      {R"({"FuncCode":1,"param0":"SC","param1":"CN=\udc00"})", "-1"},
      {R"({"FuncCode":95,"param0":"12\ud800"})", "-1"},
      // A JSON message that does not parse is answered as such.
      {R"({"FuncCode":9,"param0":"","param1":"x\","param2":"y"})", "Not Found"},
      {R"({"FuncCode":10,"param0":"","param1":"C:\temp\","param2":"o"})", "Not Found"},
      {R"({"FuncCode":9,"param0":"","param1":"pay \ud83d" "})", "Not Found"},
  };
  for (const Case& c : cases) {
    fake::ClearCalls();
    EXPECT_EQ(HandleRequest(c.request, page), c.reply) << c.request;
    EXPECT_EQ(fake::RowCalls(), std::vector<std::string>()) << c.request;
    if (std::string(c.reply) != "Not Found") {
      EXPECT_EQ(HandleRequest(R"({"FuncCode":7})", page), "-10101066") << c.request;
    }
  }
  // What JSON says: an escaped backslash, a whole pair's character where GBK holds it, a lone
  // half in a member the row does not read.
  EXPECT_EQ(Run(R"({"FuncCode":9,"param0":"","param1":"pay \\ud83d"})").second, "DetachSign(|pay \\ud83d|rec)");
  EXPECT_EQ(Run(R"({"FuncCode":9,"param0":"","param1":"\u4e2d\u6587"})").second,
            "DetachSign(|" + Gbk("中文") + "|rec)");
  EXPECT_EQ(Run(R"({"FuncCode":9,"param0":"","param1":"pay","param6":"\ud83d"})").second, "DetachSign(|pay|rec)");
}

// The old form's "\" is a character: a CP936 character whose second byte is 0x5C ("乗" is 81 5C)
// is signed as it was sent, every one of them.
TEST_F(Handler, TheOldFormChangesBackslashesNotHalvesOfCharacters) {
  std::string all;
  int characters = 0;
  for (int lead = 0x81; lead <= 0xFE; ++lead) {
    std::optional<std::string> utf8 = platform::GbkToUtf8Exact(std::string{static_cast<char>(lead), '\\'});
    if (utf8) all += *utf8, ++characters;
  }
  EXPECT_GE(characters, 116);
  EXPECT_NE(all.find("乗"), std::string::npos);
  std::string gbk = Gbk(all);
  EXPECT_EQ(Run(R"({"FuncCode":9,"param0":"C:\x","param1":")" + all + R"("})").second,
            "DetachSign(C:/x|" + gbk + "|rec)");
  EXPECT_EQ(Run(R"({"FuncCode":10,"param0":"乗","param1":"C:\乗\dir\乗.txt","param2":"D:\q"})").second,
            "DetachSignEx(" + Gbk("乗") + "|C:/" + Gbk("乗") + "/dir/" + Gbk("乗") + ".txt|rec|D:/q)");
  // Whatever JSON would have meant, the old form has no escapes: "\ud83d" is six characters.
  EXPECT_EQ(Run(R"({"FuncCode":9,"param0":"C:\x","param1":"a\ud83d"})").second, "DetachSign(C:/x|a/ud83d|rec)");
}

TEST_F(Handler, RepliesOfEachKind) {
  fake::text = Gbk("中文");
  EXPECT_EQ(Run(R"({"FuncCode":25,"param0":"x"})").first, Gbk("中文"));
  fake::result = -10101020;
  EXPECT_EQ(Run(R"({"FuncCode":95,"param0":"1234"})").first, "-10101020");
  EXPECT_EQ(Run(R"({"FuncCode":15,"param0":"x"})").first, "-1");
  EXPECT_EQ(Run(R"({"FuncCode":18,"param0":"x"})").first, "");
}

// ---------------------------------------------------------------------------------------------
// Code 1000 starts the desktop's opener; a stand-in opener on PATH reports what it was given.

namespace {

class ShellOpen : public Handler {
 protected:
  void SetUp() override {
    Handler::SetUp();
    log_ = dir_ / "opened";
    testsupport::WriteFile(dir_ / "xdg-open", "#!/bin/sh\nfor a in \"$@\"; do echo \"arg:$a\"; done > " +
                                                  log_.string() + ".tmp\nls -l /proc/$$/fd >> " + log_.string() +
                                                  ".tmp\nmv " + log_.string() + ".tmp " + log_.string() + "\n");
    std::filesystem::permissions(dir_ / "xdg-open", std::filesystem::perms::owner_all);
    oldPath_ = std::getenv("PATH");
    ::setenv("PATH", (dir_.path().string() + ":" + oldPath_).c_str(), 1);
  }
  void TearDown() override { ::setenv("PATH", oldPath_.c_str(), 1); }

  std::string Opened() {
    testsupport::WaitUntil([&] { return std::filesystem::exists(log_); });
    std::string text = std::filesystem::exists(log_) ? testsupport::ReadFile(log_) : "";
    std::filesystem::remove(log_);
    return text;
  }

  testsupport::TempDir dir_;
  std::filesystem::path log_;
  std::string oldPath_;
};

}  // namespace

TEST_F(ShellOpen, StartsTheOpenerWithOneArgumentAndNoShell) {
  EXPECT_EQ(Run(R"j({"FuncCode":1000,"param0":"https://example.com/a?b=1&c=$(id)"})j").first, "0");
  EXPECT_EQ(Opened().substr(0, 41), "arg:https://example.com/a?b=1&c=$(id)\ntot");
  EXPECT_EQ(Run(R"({"FuncCode":1000,"param0":"C:\\文件 夹\\a.pdf"})").first, "0");
  EXPECT_EQ(Opened().find("arg:C:/文件 夹/a.pdf\ntotal"), 0u);
}

TEST_F(ShellOpen, RefusesEmptyAndOptionLikeTargets) {
  for (const char* request : {R"({"FuncCode":1000,"param0":""})", R"({"FuncCode":1000})",
                              R"({"FuncCode":1000,"param0":"-x"})", R"({"FuncCode":1000,"param0":"--help"})"}) {
    EXPECT_EQ(Run(request).first, "-1") << request;
  }
  EXPECT_EQ(Run(R"({"FuncCode":1000,"param0":[]})").first, "Not Found");
  ::setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(Run(R"({"FuncCode":1000,"param0":"https://example.com/"})").first, "-1");
}

TEST_F(ShellOpen, TheOpenerInheritsNoSocketOfTheService) {
  CSocketTcpS server;
  ASSERT_TRUE(server.StartServer("127.0.0.1", 0));
  RawClient client(server.Port());
  client.Send(UpgradeRequest("127.0.0.1:" + std::to_string(server.Port())) +
              TextFrame(R"({"FuncCode":1000,"param0":"https://example.com/"})"));
  std::string expected = std::string(kSwitchingProtocols) + ServerFrame(0x1, "0");
  EXPECT_EQ(client.Read(expected.size()), expected);
  std::string opened = Opened();
  EXPECT_NE(opened.find("arg:https://example.com/"), std::string::npos);
  EXPECT_EQ(opened.find("socket:"), std::string::npos) << opened;
}

// ---------------------------------------------------------------------------------------------

TEST_F(Handler, AnswersOverTheSocketInUtf8) {
  CSocketTcpS server;
  ASSERT_TRUE(server.StartServer("127.0.0.1", 0));
  auto exchange = [&](const std::string& json) {
    RawClient client(server.Port());
    client.Send(UpgradeRequest("localhost") + TextFrame(json));
    std::string got = client.Read(kSwitchingProtocols.size());
    got = client.Read(2);
    if (got.size() < 2) return std::string("no reply");
    return client.Read(static_cast<uint8_t>(got[1]) & 0x7F);
  };
  EXPECT_EQ(exchange(R"({"FuncCode":5,"param0":16})"), "out:GenRandom");
  EXPECT_EQ(fake::RowCalls().back(), "GenRandom(16)");
  fake::text = Gbk("数字证书") + "\xFF";
  EXPECT_EQ(exchange(R"({"FuncCode":25,"param0":"x"})"), "数字证书\xEF\xBF\xBD");
  EXPECT_EQ(exchange(R"({"FuncCode":60})"), "Not Found");
}
