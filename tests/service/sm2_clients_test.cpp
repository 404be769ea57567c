// The SM2 rows of the service with the real library and the software keys, called by Debian's
// python3-websockets: signatures, signed data and envelopes made on the keys, each checked on
// this side, signatures also with the openssl command line over the CP936 bytes of the text.
#include <json/json.h>

#include <filesystem>
#include <fstream>
#include <optional>

#include "platform/base64.h"
#include "platform/text.h"
#include "service/peer_policy.h"
#include "service/socket_server.h"
#include "tests/signing/sm2ops/sm2_fixture.h"

using namespace sm2test;

namespace {

const std::string kClient = std::string(KETRAVO_SOURCE_DIR) + "/tests/service/clients/sm2_client.py";
const std::string kStepsClient = std::string(KETRAVO_SOURCE_DIR) + "/tests/service/clients/origin_steps.py";

Json::Value ParseJson(const std::string& text) {
  Json::Value value;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &value, nullptr)) << text;
  return value;
}

// One request of a page (an origin) or, without one, of a local program.
struct Step {
  std::string name;
  std::optional<std::string> origin;
  Json::Value request;
};

Json::Value Request(int code, std::vector<std::string> params = {}) {
  Json::Value request(Json::objectValue);
  request["FuncCode"] = code;
  for (size_t n = 0; n < params.size(); ++n) request["param" + std::to_string(n)] = params[n];
  return request;
}

class Sm2Clients : public Sm2Ops {
 protected:
  void SetUp() override {
    Sm2Ops::SetUp();
    // One PIN for both keys, so that the scripted user need not know which key asks.
    ASSERT_EQ(keys.Tool("set-pin SoftKey-B APP --pin 12345678"), 0);
    typed = kPinA;
    ASSERT_TRUE(server_.StartServer("127.0.0.1", 0));
  }
  void TearDown() override {
    server_.Stop();
    Sm2Ops::TearDown();
  }
  // Sends the steps in turn with the Python client: each step's reply by its name.
  Json::Value Send(const std::vector<Step>& steps) {
    Json::Value list(Json::arrayValue);
    for (const Step& step : steps) {
      Json::Value item(Json::arrayValue);
      item.append(step.name);
      item.append(step.origin ? Json::Value(*step.origin) : Json::Value());
      item.append(step.request);
      list.append(item);
    }
    testsupport::WriteFile(dir / "steps.json", Json::writeString(Json::StreamWriterBuilder(), list));
    auto run = testsupport::RunCommand("/usr/bin/python3 " + kStepsClient + " " + std::to_string(server_.Port()) + " " +
                                       testsupport::ShellQuote((dir / "steps.json").string()));
    EXPECT_EQ(run.exitCode, 0) << run.output;
    return ParseJson(run.output);
  }
  // The user PIN retries that key A has left, as its folder holds them.
  int RetriesLeftOnKeyA() {
    std::ifstream in(keys.home() / "softkey.json");
    Json::Value state;
    in >> state;
    for (const Json::Value& device : state["devices"])
      if (device["name"].asString() == "SoftKey-A") return device["applications"][0]["userPin"]["retriesLeft"].asInt();
    ADD_FAILURE() << "no key A";
    return -1;
  }
  service::CSocketTcpS server_;
};

const std::string kPageA = "http://a.example";
const std::string kPageB = "https://b.example:8443";

}  // namespace

TEST_F(Sm2Clients, PythonWebsockets) {
  auto run = testsupport::RunCommand("/usr/bin/python3 " + kClient + " " + std::to_string(server_.Port()) + " " +
                                     keys.Base64("A-sign") + " " + keys.Base64("B-encrypt") + " " +
                                     testsupport::ShellQuote(dir.path().string()));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  Json::Value r;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  ASSERT_TRUE(reader->parse(run.output.data(), run.output.data() + run.output.size(), &r, nullptr)) << run.output;
  const std::string data = r["data"].asString();
  const std::string fileContent("\xe6\x96\x87\xe4\xbb\xb6\xe5\x86\x85\xe5\xae\xb9\0binary", 19);
  auto reply = [&](const char* step) { return r[step].asString(); };

  EXPECT_EQ(reply("choose"), "0");
  // The text was signed over its CP936 bytes: openssl agrees.
  EXPECT_TRUE(OpensslVerifies(reply("sign"), platform::Gbk(data), keys.PublicKeyPem("A-sign"), dir.path()));
  EXPECT_EQ(reply("verify"), "0");
  EXPECT_EQ(reply("verify_other"), "-1");
  EXPECT_EQ(reply("error_code"), "-10101020");
  EXPECT_TRUE(
      OpensslVerifies(reply("sign_base64"), std::string("\0\1 bytes", 8), keys.PublicKeyPem("A-sign"), dir.path()));
  EXPECT_EQ(reply("verify_base64"), "0");
  EXPECT_EQ(reply("sign_file"), "");  // written to the file
  EXPECT_TRUE(OpensslVerifies(Read("in.sig"), fileContent, keys.PublicKeyPem("A-sign"), dir.path()));
  EXPECT_EQ(reply("verify_file"), "0");
  EXPECT_EQ(reply("verify_detach"), "0");
  EXPECT_EQ(reply("verify_detach_file"), "0");
  EXPECT_EQ(reply("verify_attach"), "0");
  EXPECT_EQ(reply("source"), data);
  EXPECT_EQ(reply("attach_without_data"), "Not Found");
  EXPECT_EQ(reply("attach_file"), "");
  EXPECT_EQ(reply("content_path"), "");
  EXPECT_EQ(reply("verify_attach_file"), "0");
  EXPECT_EQ(Read("content.out"), fileContent);
  EXPECT_EQ(reply("open"), data);
  EXPECT_EQ(reply("envelope_file"), "0");
  EXPECT_EQ(reply("open_file"), "0");
  EXPECT_EQ(Read("in.env.out"), fileContent);
  std::string text = reply("envelope_text");
  ASSERT_GT(text.size(), 8u);
  EXPECT_EQ(text.substr(text.size() - 8).find_first_not_of("0123456789 "), std::string::npos);
  EXPECT_EQ(reply("open_signed"), data);
  EXPECT_EQ(reply("signed_envelope_file"), "");
  EXPECT_EQ(reply("open_signed_file"), "0");
  EXPECT_EQ(Read("in.senv.out"), fileContent);
  EXPECT_EQ(reply("pin_wrong"), "-1");
  EXPECT_EQ(reply("pin_right"), "0");
  // Every bracket closed its connection.
  EXPECT_EQ(CloseProblems(), "");
}

// A PIN typed for one page signs for that page alone: every page (and the local programs, as one
// more) asks for its own on its first signature, and ClearPin empties the asking page's cache only.
TEST_F(Sm2Clients, EachPageKeepsItsOwnPin) {
  ASSERT_TRUE(service::RememberOrigin(kPageA, true));
  ASSERT_TRUE(service::RememberOrigin(kPageB, true));
  const std::string signer = keys.Base64("A-sign");
  auto choose = [&](const char* name, std::optional<std::string> origin) {
    return Step{name, origin, Request(1, {"SC", "", "", "", "", signer, "SM2"})};
  };
  auto sign = [](const char* name, std::optional<std::string> origin) {
    return Step{name, origin, Request(31, {"", "数据"})};
  };
  struct Phase {
    std::vector<Step> steps;
    int dialogsAfter;           // PIN dialogs shown since the start
    std::string typed = kPinA;  // empty: the user cancels the dialog
  };
  const Phase phases[] = {
      {{choose("a_choose", kPageA), sign("a_sign", kPageA), sign("a_sign_again", kPageA)}, 1},
      // B signs on the same key with the same certificate: A's PIN is not B's.
      {{choose("b_choose", kPageB), sign("b_sign", kPageB), sign("b_sign_again", kPageB)}, 2},
      {{choose("local_choose", std::nullopt), sign("local_sign", std::nullopt)}, 3},
      // B forgets its PIN; A and the local programs keep theirs.
      {{Step{"b_clear", kPageB, Request(52)}, sign("a_after_clear", kPageA), sign("local_after_clear", std::nullopt),
        sign("b_after_clear", kPageB)},
       4},
      // The dialog is cancelled: B gets no signature, A still signs with its PIN.
      {{Step{"b_clear_again", kPageB, Request(52)}, sign("b_cancelled", kPageB), Step{"b_error", kPageB, Request(7)},
        sign("a_still", kPageA)},
       5,
       ""},
  };
  for (const Phase& phase : phases) {
    typed = phase.typed;
    Json::Value r = Send(phase.steps);
    for (const Step& step : phase.steps) {
      std::string reply = r[step.name].asString();
      if (step.name == "b_cancelled") EXPECT_EQ(reply, "");
      else if (step.name == "b_error") EXPECT_EQ(reply, "-10101049");
      else if (step.request["FuncCode"].asInt() == 31)
        EXPECT_TRUE(OpensslVerifies(reply, platform::Gbk("数据"), keys.PublicKeyPem("A-sign"), dir.path()))
            << step.name;
      else EXPECT_EQ(reply, "0") << step.name;
    }
    EXPECT_EQ(dialogs, phase.dialogsAfter) << phase.steps.front().name;
  }
  EXPECT_EQ(CloseProblems(), "");
}

// Code 95 lets no page or local program guess away the key's last PIN retry: the PIN is not even
// presented then. The user's own PIN dialog is not limited, and its right PIN gives the retries back.
TEST_F(Sm2Clients, PagesNeverSpendTheLastPinRetry) {
  ASSERT_EQ(keys.Tool("set-pin SoftKey-A APP --pin 12345678 --retries 3"), 0);
  ASSERT_TRUE(service::RememberOrigin(kPageA, true));
  const std::string signer = keys.Base64("A-sign");
  keys.StartCallLog();
  Json::Value r = Send({
      {"choose", kPageA, Request(1, {"SC", "", "", "", "", signer, "SM2"})},
      {"wrong", kPageA, Request(95, {"00000000"})},
      {"wrong_again", kPageA, Request(95, {"00000001"})},  // 3 left, then 2: presented each time
      {"wrong_at_last", kPageA, Request(95, {"00000002"})},
      {"error", kPageA, Request(7)},
      {"right_at_last", kPageA, Request(95, {"12345678"})},
      {"local_choose", std::nullopt, Request(1, {"SC", "", "", "", "", signer, "SM2"})},
      {"local_wrong_at_last", std::nullopt, Request(95, {"00000003"})},
  });
  EXPECT_EQ(r["choose"].asString(), "0");
  for (const char* step : {"wrong", "wrong_again", "wrong_at_last", "right_at_last", "local_wrong_at_last"})
    EXPECT_EQ(r[step].asString(), "-1") << step;
  EXPECT_EQ(r["error"].asString(), "-10101049");
  EXPECT_EQ(RetriesLeftOnKeyA(), 1);
  EXPECT_EQ(testsupport::CallsOf(testsupport::ReadCallLog(keys), "SKF_VerifyPIN").size(), 2u);

  // The user types the PIN into the key's own dialog: the key takes it, and has its retries again.
  typed = kPinA;
  r = Send({{"sign", kPageA, Request(31, {"", "数据"})}, {"right", kPageA, Request(95, {"12345678"})}});
  EXPECT_TRUE(OpensslVerifies(r["sign"].asString(), platform::Gbk("数据"), keys.PublicKeyPem("A-sign"), dir.path()));
  EXPECT_EQ(r["right"].asString(), "0");
  EXPECT_EQ(RetriesLeftOnKeyA(), 3);
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(CloseProblems(), "");
}

// A text that GBK cannot hold is refused, never signed as "?": "pay 😀 100" and "pay 🙂 100" would
// otherwise both be signed as "pay ? 100". The key signs nothing for them, the page learns why
// through codes 7 and 8, and Chinese and ASCII texts are signed as before.
TEST_F(Sm2Clients, TextsGbkCannotHoldAreNeverSigned) {
  const std::string signer = keys.Base64("A-sign");
  testsupport::WriteFile(dir / "in😀.txt", "content");
  const std::string emojiPath = (dir / "in😀.txt").string(), outPath = (dir / "out.sig").string();
  const std::string chinese = "付款 100 元", ascii = "pay 100";
  ASSERT_TRUE(service::RememberOrigin(kPageA, true));
  keys.StartCallLog();
  Json::Value r = Send({
      {"choose", kPageA, Request(1, {"SC", "", "", "", "", signer, "SM2"})},
      {"grin", kPageA, Request(31, {"", "pay 😀 100"})},
      {"error", kPageA, Request(7)},
      {"message", kPageA, Request(8)},
      {"smile", kPageA, Request(31, {"", "pay 🙂 100"})},
      {"signed_data", kPageA, Request(35, {"", "pay 😀 100"})},
      {"file", kPageA, Request(32, {"", emojiPath, outPath})},
      {"envelope", kPageA, Request(43, {"pay 😀 100", keys.Base64("B-encrypt")})},
      {"chinese", kPageA, Request(31, {"", chinese})},
      {"ascii", kPageA, Request(31, {"", ascii})},
  });
  EXPECT_EQ(r["choose"].asString(), "0");
  for (const char* step : {"grin", "smile", "signed_data", "file", "envelope"})
    EXPECT_EQ(r[step].asString(), "") << step;
  EXPECT_EQ(r["error"].asString(), "-10101066");
  EXPECT_EQ(r["message"].asString(), "参数含有GBK编码不支持的字符");
  EXPECT_FALSE(std::filesystem::exists(outPath));
  // The key signed the two texts it could be given, nothing else.
  EXPECT_EQ(testsupport::CallsOf(testsupport::ReadCallLog(keys), "SKF_ECCSignData").size(), 2u);
  EXPECT_TRUE(
      OpensslVerifies(r["chinese"].asString(), platform::Gbk(chinese), keys.PublicKeyPem("A-sign"), dir.path()));
  EXPECT_TRUE(OpensslVerifies(r["ascii"].asString(), ascii, keys.PublicKeyPem("A-sign"), dir.path()));
  EXPECT_EQ(CloseProblems(), "");
}
