// The SM2 rows of the service with the real library and the software keys, called by Debian's
// python3-websockets: signatures, signed data and envelopes made on the keys, each checked on
// this side, signatures also with the openssl command line over the CP936 bytes of the text.
#include <json/json.h>

#include "platform/text.h"
#include "service/socket_server.h"
#include "platform/base64.h"
#include "tests/signing/sm2ops/sm2_fixture.h"

using namespace sm2test;

namespace {

const std::string kClient = std::string(KETRAVO_SOURCE_DIR) + "/tests/service/clients/sm2_client.py";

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
  service::CSocketTcpS server_;
};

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
  EXPECT_TRUE(OpensslVerifies(reply("sign_base64"), std::string("\0\1 bytes", 8), keys.PublicKeyPem("A-sign"), dir.path()));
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
