// The service with the real library, called by independent clients: Debian's python3-websockets
// and headless Chromium. The user's dialogs are answered by scripted answerers.
#include <json/json.h>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QPushButton>
#include <QTimer>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <thread>

#include "platform/base64.h"
#include "platform/text.h"
#include "platform/ui/ui_bridge.h"
#include "service/peer_policy.h"
#include "service/socket_server.h"
#include "service/ui/origin_dialog.h"
#include "service/ui/origin_prompt.h"
#include "signing/certs/select_cert_dlg.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"
#include "tests/service/client_frames.h"
#include "tests/service/raw_client.h"
#include "tests/support/cert_fixture.h"
#include "tests/support/support.h"
#include "tests/support/tools.h"

using namespace service;
using platform::ui::SetScriptedAnswerer;

namespace {

const std::string kClients = std::string(KETRAVO_SOURCE_DIR) + "/tests/service/clients/";

Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) ADD_FAILURE() << errors << text;
  return value;
}

class Clients : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::UseFixtureStores(home_);
    sablin::ResetStateForTest();
    InstallOriginPrompt(std::chrono::milliseconds(0));  // the answerers click at once
    SetScriptedAnswerer(kOriginQuestionKind, [this](QDialog& dialog) {
      auto& box = static_cast<OriginQuestionDialog&>(dialog);
      std::string question = box.question().toStdString();
      {
        std::lock_guard lock(mutex_);
        questions_.push_back(question);
      }
      // The named origin, or else the first one asked about, is allowed.
      bool allow = allowed_.empty() ? Questions().size() == 1 : question.find(allowed_) != std::string::npos;
      (allow ? box.allowButton() : box.denyButton())->click();
    });
    SetScriptedAnswerer(sablin::certs::kSelectCertKind, [this](QDialog& dialog) {
      ++choices_;
      static_cast<sablin::certs::CSelectCertDlg&>(dialog).OkButton()->click();
    });
    ASSERT_TRUE(server_.StartServer("127.0.0.1", 0));
    port_ = std::to_string(server_.Port());
  }
  void TearDown() override {
    server_.Stop();
    SetScriptedAnswerer(kOriginQuestionKind, nullptr);
    SetScriptedAnswerer(sablin::certs::kSelectCertKind, nullptr);
    SetOriginAsker(nullptr);
    sablin::ResetStateForTest();
  }
  std::vector<std::string> Questions() {
    std::lock_guard lock(mutex_);
    return questions_;
  }

  testsupport::TempDir home_;
  CSocketTcpS server_;
  std::string port_;
  std::mutex mutex_;
  std::vector<std::string> questions_;
  std::string allowed_;
  std::atomic<int> choices_{0};
};

bool IsHex(const std::string& text) { return text.find_first_not_of("0123456789ABCDEF") == std::string::npos; }

}  // namespace

TEST_F(Clients, PythonWebsockets) {
  allowed_ = "http://127.0.0.1:1111";
  ASSERT_TRUE(RememberOrigin("http://127.0.0.1:1111", true));
  auto run = testsupport::RunCommand("/usr/bin/python3 " + kClients + "python_client.py " + port_ +
                                     " http://127.0.0.1:1111 https://undecided.example");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  Json::Value r = ParseJson(run.output);
  for (const char* step :
       {"random", "random_fragments", "large", "not_found", "localhost", "bad_length", "error_code", "error_message",
        "allowed_origin", "choose_always", "choose", "subject", "serial", "sign", "verify", "source"}) {
    EXPECT_EQ(r[step]["close"].asInt(), 1000) << step;
  }
  std::string random = r["random"]["reply"].asString();
  EXPECT_EQ(random.size(), 32u);
  EXPECT_TRUE(IsHex(random)) << random;
  EXPECT_EQ(r["random_fragments"]["reply"].asString().size(), 16u);  // Base64 of 12 bytes
  EXPECT_EQ(r["large"]["reply"].asString().size(), 16u);
  EXPECT_EQ(r["not_found"]["reply"].asString(), "Not Found");
  EXPECT_EQ(r["localhost"]["reply"].asString().size(), 4u);
  EXPECT_EQ(r["bad_length"]["reply"].asString(), "");
  EXPECT_EQ(r["error_code"]["reply"].asString(), "-10101001");
  EXPECT_EQ(r["error_message"]["reply"].asString(), "参数错误");
  EXPECT_EQ(r["allowed_origin"]["reply"].asString().size(), 8u);
  // The undecided origin was asked about once, refused, and is refused from then on.
  EXPECT_EQ(r["undecided_origin"]["status"].asInt(), 403);
  EXPECT_EQ(r["undecided_origin_again"]["status"].asInt(), 403);
  EXPECT_EQ(Questions(), std::vector<std::string>{"网站 https://undecided.example 请求使用本机的证书服务，是否允许？"});
  EXPECT_EQ(LookupOrigin("https://undecided.example"), OriginDecision::Deny);
  // The certificate chosen in the dialog serves later requests.
  EXPECT_EQ(r["choose_always"]["reply"].asString(), "0");
  EXPECT_EQ(r["choose"]["reply"].asString(), "0");
  EXPECT_EQ(choices_, 1);
  EXPECT_NE(r["subject"]["reply"].asString().find("CN=张三"), std::string::npos) << r["subject"]["reply"];
  EXPECT_EQ(r["serial"]["reply"].asString(), "0a0201");  // the first signing certificate, rsa-sign
  // The attached signature carries the data in CP936, as sent; OpenSSL reads it back.
  std::string data = r["data"].asString();
  EXPECT_EQ(r["sign"]["close"].asInt(), 1000);
  EXPECT_EQ(r["verify"]["reply"].asString(), "0");
  EXPECT_EQ(r["source"]["reply"].asString(), data);
  std::string signature;
  ASSERT_TRUE(base64::Decode(r["sign"]["reply"].asString(), signature));
  testsupport::WriteFile(home_ / "signature.p7", signature);
  auto content = testsupport::RunCommand("openssl smime -verify -noverify -inform DER -in " +
                                         testsupport::ShellQuote((home_ / "signature.p7").string()) + " 2>/dev/null");
  EXPECT_EQ(content.exitCode, 0);
  EXPECT_EQ(content.output, platform::Gbk(data));
}

TEST_F(Clients, HeadlessChromium) {
  if (!std::filesystem::exists("/usr/bin/chromium"))
    KETRAVO_SKIP_WITHOUT_TOOL("chromium is not installed: run scripts/setup");
  auto run =
      testsupport::RunCommand("/usr/bin/python3 " + kClients + "browser_harness.py " + port_ + " /usr/bin/chromium");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  Json::Value r = ParseJson(run.output);
  ASSERT_FALSE(r.isMember("timeout")) << run.output;
  const Json::Value& page = r["allowed"];
  EXPECT_EQ(page["origin"].asString(), r["allowed_origin"].asString());
  for (const char* step : {"random", "message", "choose_always", "choose", "subject"}) {
    EXPECT_EQ(page[step]["code"].asInt(), 1000) << step;
    EXPECT_TRUE(page[step]["clean"].asBool()) << step;
  }
  EXPECT_TRUE(page["random_shown"].asBool()) << run.output;
  EXPECT_EQ(page["message_shown"].asString(), "参数错误");
  EXPECT_EQ(page["choose"]["reply"].asString(), "0");
  EXPECT_NE(page["subject_shown"].asString().find("CN=张三"), std::string::npos) << run.output;
  EXPECT_GT(page["signature"]["reply"].asString().size(), 100u) << run.output;
  EXPECT_EQ(page["verify"]["reply"].asString(), "0");
  EXPECT_TRUE(page["source_matches"].asBool()) << run.output;
  // The page on the other origin was refused, having been asked about once.
  const Json::Value& refused = r["refused"];
  EXPECT_EQ(refused["origin"].asString(), r["refused_origin"].asString());
  for (const char* step : {"first", "second"}) {
    EXPECT_TRUE(refused[step]["reply"].isNull()) << step;
    EXPECT_EQ(refused[step]["code"].asInt(), 1006) << step;
  }
  EXPECT_EQ(Questions().size(), 2u);
  EXPECT_EQ(LookupOrigin(r["allowed_origin"].asString()), OriginDecision::Allow);
  EXPECT_EQ(LookupOrigin(r["refused_origin"].asString()), OriginDecision::Deny);
}

// Two pages in turn, each as it would work alone: neither sees or steers the other's settings,
// certificate, content file, verified content or errors.
TEST_F(Clients, TwoOriginsInTurnEachAsIfAlone) {
  // Origins of their own in every run of the test: the service keeps each origin's state while
  // the process lives.
  static int round = 0;
  ++round;
  const std::string a = "http://127.0.0.1:" + std::to_string(2000 + 2 * round - 1),
                    b = "http://127.0.0.1:" + std::to_string(2000 + 2 * round);
  ASSERT_TRUE(RememberOrigin(a, true));
  ASSERT_TRUE(RememberOrigin(b, true));
  std::vector<uint8_t> recipient = testsupport::FixtureDer("rsa-enc");
  auto run = testsupport::RunCommand("/usr/bin/python3 " + kClients + "origins_client.py " + port_ + " " + a + " " + b +
                                     " " + base64::Encode(recipient) + " " + testsupport::ShellQuote(home_.path()));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  Json::Value r = ParseJson(run.output);
  auto reply = [&](const char* step) { return r[step].asString(); };
  // The content cipher of each envelope, as openssl reads it.
  auto cipher = [&](const char* step) {
    std::string der;
    if (!base64::Decode(reply(step), der)) return std::string("not Base64");
    testsupport::WriteFile(home_ / "envelope.der", der);
    auto parsed = testsupport::RunCommand("openssl asn1parse -inform DER -in " +
                                          testsupport::ShellQuote((home_ / "envelope.der").string()));
    for (const char* name : {"des-ede3-cbc", "des-cbc"})
      if (parsed.output.find(std::string(":") + name) != std::string::npos) return std::string(name);
    return parsed.output;
  };
  EXPECT_EQ(reply("a_algorithm"), "0");
  EXPECT_EQ(cipher("b_envelope"), "des-ede3-cbc");
  EXPECT_EQ(cipher("a_envelope"), "des-cbc");
  // B's certificate is B's: A has none, and A's choose type never asked the user.
  EXPECT_EQ(reply("b_choose"), "0");
  EXPECT_EQ(choices_, 1);
  EXPECT_EQ(reply("a_subject"), "");
  EXPECT_EQ(reply("a_error_code"), "-10101018");
  // B verified from a file with no content path of its own, then with one: A's path got nothing.
  EXPECT_EQ(reply("b_verify_file"), "0");
  EXPECT_EQ(reply("b_verify_file_again"), "0");
  EXPECT_EQ(testsupport::ReadFile(home_ / "b-content.txt"), platform::Gbk("B 的原文"));
  EXPECT_FALSE(std::filesystem::exists(home_ / "a-content.txt"));
  EXPECT_EQ(reply("b_verify"), "0");
  EXPECT_EQ(reply("b_source"), "B 的原文");
  EXPECT_EQ(reply("a_source"), "");
  // Each its own last error.
  EXPECT_EQ(reply("b_fail"), "");
  EXPECT_EQ(reply("a_error_code_again"), "-10101018");
  EXPECT_EQ(reply("a_error_message"), "找不到证书");
  EXPECT_EQ(reply("b_error_code"), "-10101001");
  EXPECT_EQ(reply("b_error_message"), "参数错误");
  EXPECT_EQ(reply("a_fail_alike"), "");
  EXPECT_EQ(reply("a_error_code_alike"), "-10101001");
}

// A local program tries files that are no files and paths that CP936 cannot hold: each is refused
// at once with the file code, nothing else is read or written, and others are served meanwhile.
TEST_F(Clients, FilesThatAreNoFilesAndPathsThatDoNotConvert) {
  namespace fs = std::filesystem;
  fs::path dir = home_ / "files";
  fs::create_directories(dir);
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  testsupport::WriteFile(dir / "data", "数据 data");
  std::string recipient = base64::Encode(testsupport::FixtureDer("rsa-enc"));
  std::string unused;
  EncryptEnvelopEx(platform::Gbk((dir / "data").string()).c_str(), recipient.c_str(),
                   platform::Gbk((dir / "data.env").string()).c_str(), unused);
  ASSERT_EQ(GetErrorCode(), 0);
  fs::copy_file(dir / "data.env", dir / "r?.txt");  // what the lossy path used to reach
  testsupport::WriteFile(dir / "secret", "old secret");
  ::chmod((dir / "secret").c_str(), 0600);

  auto run = testsupport::RunCommand("/usr/bin/python3 " + kClients + "files_client.py " + port_ + " " +
                                     testsupport::ShellQuote(dir.string()) + " " + recipient);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  Json::Value r = ParseJson(run.output);
  auto reply = [&](const char* step) { return r[step].asString(); };
  EXPECT_EQ(reply("fifo_check"), "-1");
  EXPECT_EQ(reply("fifo_decrypt"), "-1");
  EXPECT_EQ(reply("fifo_error"), "-10101025");
  EXPECT_EQ(reply("random").size(), 16u);
  EXPECT_FALSE(fs::exists(dir / "out"));
  EXPECT_EQ(reply("emoji_check"), "-1");
  EXPECT_EQ(reply("emoji_error"), "-10101066");
  EXPECT_EQ(reply("emoji_decrypt"), "-1");
  EXPECT_EQ(reply("emoji_encrypt"), "");
  EXPECT_EQ(reply("emoji_legacy_check"), "-1");
  EXPECT_EQ(testsupport::ReadFile(dir / "r?.txt"), testsupport::ReadFile(dir / "data.env")) << "left as it was";
  EXPECT_EQ(reply("chinese_decrypt"), "0");
  EXPECT_EQ(testsupport::ReadFile(dir / "中文.txt"), "数据 data");
  EXPECT_EQ(reply("secret_decrypt"), "0");
  EXPECT_EQ(testsupport::ReadFile(dir / "secret"), "数据 data");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "secret").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  // Nothing else was made in the folder: no file under another name, no temporary file.
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{"fifo", "data", "data.env", "r?.txt", "secret", "中文.txt"}));
}

// What is signed is the text sent, as openssl reads it from the signature: half of a cut emoji is
// refused, a JSON request is never read the old way, and the old form keeps CP936 characters whole.
TEST_F(Clients, TextsAreSignedAsSent) {
  auto run = testsupport::RunCommand("/usr/bin/python3 " + kClients + "texts_client.py " + port_);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  Json::Value r = ParseJson(run.output);
  EXPECT_EQ(r["choose"].asString(), "0");
  EXPECT_EQ(r["half"].asString(), "");
  EXPECT_EQ(r["half_error"].asString(), "-10101066");
  EXPECT_EQ(r["broken"].asString(), "Not Found");
  for (const char* step : {"json", "old"}) {
    SCOPED_TRACE(step);
    std::string signature;
    ASSERT_TRUE(base64::Decode(r[step].asString(), signature) && !signature.empty()) << r[step];
    testsupport::WriteFile(home_ / "signature.p7", signature);
    auto content = testsupport::RunCommand("openssl smime -verify -noverify -inform DER -in " +
                                           testsupport::ShellQuote((home_ / "signature.p7").string()) + " 2>/dev/null");
    EXPECT_EQ(content.exitCode, 0);
    EXPECT_EQ(content.output, platform::Gbk(r[std::string(step) + "_text"].asString()));
  }
}

// The question box itself: its buttons decide and are kept; Esc and the close box put the
// question off. The connection waits for it without holding the service.
TEST_F(Clients, EscAndTheCloseBoxMeanNotNow) {
  enum class Act { Escape, CloseBox, Deny, Allow };
  std::atomic<Act> act{Act::Escape};
  SetScriptedAnswerer(kOriginQuestionKind, [&](QDialog& dialog) {
    if (act == Act::Allow) {
      dialog.grab().save(
          QString::fromStdString(std::string(KETRAVO_BINARY_DIR) + "/tests/artifacts/origin_question.png"));
    }
    switch (act.load()) {
      case Act::Escape: {
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QCoreApplication::sendEvent(&dialog, &escape);
        break;
      }
      case Act::CloseBox: dialog.close(); break;
      case Act::Deny: static_cast<OriginQuestionDialog&>(dialog).denyButton()->click(); break;
      case Act::Allow: static_cast<OriginQuestionDialog&>(dialog).allowButton()->click(); break;
    }
  });
  std::filesystem::create_directories(std::string(KETRAVO_BINARY_DIR) + "/tests/artifacts");
  auto status = [&](const std::string& origin) {
    servicetest::RawClient client(server_.Port());
    client.Send(servicetest::UpgradeRequest("127.0.0.1:" + port_, "Origin: " + origin + "\r\n"));
    return client.Read(12, std::chrono::seconds(30));
  };
  struct Case {
    Act act;
    const char* origin;
    const char* status;
    OriginDecision kept;
  } cases[] = {
      {Act::Escape, "https://later.example", "HTTP/1.1 403", OriginDecision::Undecided},
      {Act::CloseBox, "https://later.example", "HTTP/1.1 403", OriginDecision::Undecided},
      {Act::Deny, "https://later.example", "HTTP/1.1 403", OriginDecision::Deny},
      {Act::Allow, "https://welcome.example", "HTTP/1.1 101", OriginDecision::Allow},
  };
  for (const Case& c : cases) {
    act = c.act;
    EXPECT_EQ(status(c.origin), c.status) << c.origin << " " << static_cast<int>(c.act);
    EXPECT_EQ(LookupOrigin(c.origin), c.kept) << c.origin << " " << static_cast<int>(c.act);
  }
}

// A page that asks for ten certificate dialogs at once does not keep another page waiting for
// them: the other page's request is served after at most one more of the first page's.
TEST_F(Clients, TenDialogsOfOnePageBesideAnotherPage) {
  const std::string busy = "http://127.0.0.1:3001", other = "http://127.0.0.1:3002";
  ASSERT_TRUE(RememberOrigin(busy, true));
  ASSERT_TRUE(RememberOrigin(other, true));
  // The user takes a moment over each dialog.
  SetScriptedAnswerer(sablin::certs::kSelectCertKind, [this](QDialog& dialog) {
    ++choices_;
    auto* ok = static_cast<sablin::certs::CSelectCertDlg&>(dialog).OkButton();
    QTimer::singleShot(150, ok, [ok] { ok->click(); });
  });
  auto run = testsupport::RunCommand("/usr/bin/python3 " + kClients + "turns_client.py " + port_ + " " + busy + " " +
                                     other + " 2>&1");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  Json::Value r = ParseJson(run.output);
  std::vector<std::string> order;
  for (const Json::Value& name : r["order"]) order.push_back(name.asString());
  ASSERT_EQ(order.size(), 11u) << run.output;
  // The first dialog was open when the other page came; one more request of the busy page was
  // queued before it.
  size_t at = std::find(order.begin(), order.end(), "other") - order.begin();
  EXPECT_LE(at, 2u) << run.output;
  EXPECT_EQ(r["replies"]["other"].asString().size(), 16u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(r["replies"]["busy" + std::to_string(i)].asString(), "0") << i;
  EXPECT_EQ(choices_, 10);
}

// [::1] is served as 127.0.0.1 is, to a local program and to an allowed page alike, with the Host
// checked as there: browsers try localhost as ::1 first.
TEST_F(Clients, Ipv6LoopbackIsServedAsTheIpv4One) {
  int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in6 loopback{};
  loopback.sin6_family = AF_INET6;
  loopback.sin6_addr = in6addr_loopback;
  bool six = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
  if (probe >= 0) ::close(probe);
  if (!six) GTEST_SKIP() << "this machine has no IPv6 loopback";
  allowed_ = "http://[::1]:1111";
  ASSERT_TRUE(RememberOrigin(allowed_, true));
  auto run = testsupport::RunCommand("/usr/bin/python3 " + kClients + "loopback_client.py " + port_ + " " + allowed_);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  Json::Value r = ParseJson(run.output);
  for (const char* step : {"program", "localhost", "page"}) {
    std::string reply = r[step]["reply"].asString();
    EXPECT_EQ(reply.size(), 16u) << step << ": " << run.output;
    EXPECT_TRUE(IsHex(reply)) << step;
  }
  EXPECT_EQ(r["foreign_host"]["status"].asInt(), 403) << run.output;
  EXPECT_TRUE(Questions().empty());
}

// A page that leaves while its certificate dialog is open (it closes its socket, resets it, or
// ends its data) takes the dialog down as its 取消 would: the local program waiting behind it is
// answered, and the page's origin is served again afterwards.
TEST_F(Clients, APageThatLeavesTakesItsDialogDown) {
  const std::string page = "http://127.0.0.1:4001";
  ASSERT_TRUE(RememberOrigin(page, true));
  std::mutex mutex;
  std::vector<QPointer<QDialog>> shown;
  SetScriptedAnswerer(sablin::certs::kSelectCertKind, [&](QDialog& dialog) {
    std::lock_guard lock(mutex);
    shown.emplace_back(&dialog);  // nobody answers
  });
  auto count = [&] {
    std::lock_guard lock(mutex);
    return shown.size();
  };
  auto steps = [&](const std::string& name, const std::string& json) {
    testsupport::WriteFile(home_ / name, json);
    return "/usr/bin/python3 " + kClients + "origin_steps.py " + port_ + " " +
           testsupport::ShellQuote((home_ / name).string());
  };
  const std::string choose =
      R"({"FuncCode":1,"param0":"SC","param1":"","param2":"","param3":"","param4":"","param5":"","param6":"RSA"})";
  // The page has the dialog shown at every choice.
  auto always =
      testsupport::RunCommand(steps("always.json", "[[\"always\", \"" + page + R"(", {"FuncCode": 0, "param0": 0}]])"));
  ASSERT_EQ(always.exitCode, 0) << always.output;
  const std::string local = steps("local.json", R"([["local", null, {"FuncCode": 5, "param0": 8}]])");
  enum class Leave { Close, Reset, EndOfData };
  for (Leave leave : {Leave::Close, Leave::Reset, Leave::EndOfData}) {
    size_t before = count();
    servicetest::RawClient client(server_.Port());
    client.Send(servicetest::UpgradeRequest("127.0.0.1:" + port_, "Origin: " + page + "\r\n") +
                servicetest::TextFrame(choose));
    ASSERT_TRUE(testsupport::WaitUntil([&] { return count() == before + 1; })) << static_cast<int>(leave);
    testsupport::CommandResult program;
    std::thread waiting([&] { program = testsupport::RunCommand(local); });
    switch (leave) {
      case Leave::Close: client.Close(); break;
      case Leave::Reset: {
        linger reset{1, 0};
        ::setsockopt(client.fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        client.Close();
        break;
      }
      case Leave::EndOfData: client.ShutdownWrite(); break;
    }
    waiting.join();
    ASSERT_EQ(program.exitCode, 0) << program.output;
    EXPECT_EQ(ParseJson(program.output)["local"].asString().size(), 16u) << program.output;
    bool open = true;
    ASSERT_TRUE(platform::ui::RunOnGuiThread([&] {
      std::lock_guard lock(mutex);
      open = shown.back() && shown.back()->isVisible();
    }));
    EXPECT_FALSE(open) << static_cast<int>(leave);
  }
  // The origin's next request is served as usual, its dialog answered this time.
  SetScriptedAnswerer(sablin::certs::kSelectCertKind,
                      [](QDialog& dialog) { static_cast<sablin::certs::CSelectCertDlg&>(dialog).OkButton()->click(); });
  auto again = testsupport::RunCommand(steps("page.json", "[[\"choose\", \"" + page + "\", " + choose + "]]"));
  ASSERT_EQ(again.exitCode, 0) << again.output;
  EXPECT_EQ(ParseJson(again.output)["choose"].asString(), "0") << again.output;
}
