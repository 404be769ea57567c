// The RSA rows of the service with the real library, signing on a software key's RSA container:
// Debian's python3-websockets calls them, and the openssl command line checks every signature over
// the CP936 bytes of the text.
#include <json/json.h>
#include <openssl/pem.h>

#include "platform/certstore/cert_store.h"
#include "platform/text.h"
#include "service/socket_server.h"
#include "tests/signing/sm2ops/sm2_fixture.h"
#include "tests/support/cert_fixture.h"

using namespace sm2test;

namespace {

const std::string kClient = std::string(KETRAVO_SOURCE_DIR) + "/tests/service/clients/rsa_key_client.py";

class RsaKeyClients : public Sm2Ops {
 protected:
  void SetUp() override {
    Sm2Ops::SetUp();
    // The recipient of the signed envelopes: a software key in "MY".
    std::vector<uint8_t> der = testsupport::FixtureDer("rsa-enc");
    std::string pem = testsupport::ReadFile(testsupport::CertFixtureFiles() / "rsa-enc.key");
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    platform::EvpPkeyPtr key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
    BIO_free(bio);
    ASSERT_EQ(platform::CertStore::Open("MY")->Add(der, std::nullopt, key.get()), platform::StoreError::None);
    ASSERT_TRUE(server_.StartServer("127.0.0.1", 0));
  }
  void TearDown() override {
    server_.Stop();
    Sm2Ops::TearDown();
  }
  // openssl's verdict on a raw value (least significant byte first, in Base64) over `data`.
  bool RawVerifies(const std::string& signature, const std::string& data, const char* digest) {
    std::string value = FromBase64(signature);
    Write("raw.sig", std::string(value.rbegin(), value.rend()));
    Write("raw.data", data);
    return Openssl(std::string("dgst -") + digest + " -verify " + Q(keys.PublicKeyPem("A-rsa-sign")) + " -signature " +
                   Q(dir / "raw.sig") + " " + Q(dir / "raw.data"))
               .output == "Verified OK\n";
  }
  // What `openssl cms -verify` delivers of a Base64 message (with `content` for a detached one).
  testsupport::CommandResult CmsVerify(const std::string& message, const std::string& content = "") {
    Write("message.p7", FromBase64(message));
    std::string detached = content.empty() ? "" : " -content " + Q(dir / "content.bin");
    if (!content.empty()) Write("content.bin", content);
    return Openssl("cms -verify -noverify -binary -inform DER -in " + Q(dir / "message.p7") + detached);
  }

  service::CSocketTcpS server_;
};

}  // namespace

TEST_F(RsaKeyClients, PythonWebsockets) {
  auto run = testsupport::RunCommand("/usr/bin/python3 " + kClient + " " + std::to_string(server_.Port()) + " " +
                                     keys.Base64("A-rsa-sign") + " " +
                                     ToBase64(testsupport::ReadFile(testsupport::CertFixtureFiles() / "rsa-enc.der")) +
                                     " " + testsupport::ShellQuote(dir.path().string()));
  ASSERT_EQ(run.exitCode, 0) << run.output;
  Json::Value r;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  ASSERT_TRUE(reader->parse(run.output.data(), run.output.data() + run.output.size(), &r, nullptr)) << run.output;
  const std::string data = r["data"].asString();
  const std::string gbk = platform::Gbk(data);
  const std::string fileContent("\xe6\x96\x87\xe4\xbb\xb6\xe5\x86\x85\xe5\xae\xb9\0binary", 19);
  auto reply = [&](const char* step) { return r[step].asString(); };

  EXPECT_EQ(reply("choose"), "0");
  EXPECT_TRUE(RawVerifies(reply("sign"), gbk, "sha1"));
  EXPECT_EQ(reply("verify"), "0");
  EXPECT_EQ(reply("sign_hash"), reply("sign"));
  EXPECT_EQ(reply("verify_hash"), "0");
  EXPECT_EQ(reply("sign_file"), "");  // written to the file
  EXPECT_TRUE(RawVerifies(Read("in.sig"), fileContent, "sha1"));
  EXPECT_EQ(reply("verify_file"), "0");
  EXPECT_TRUE(RawVerifies(reply("sign_md5"), gbk, "md5"));

  EXPECT_EQ(CmsVerify(reply("detach"), gbk).exitCode, 0);
  EXPECT_EQ(reply("verify_detach"), "0");
  EXPECT_EQ(CmsVerify(reply("detach_file"), fileContent).exitCode, 0);
  EXPECT_EQ(reply("verify_detach_file"), "0");
  testsupport::CommandResult attached = CmsVerify(reply("attach"));
  EXPECT_EQ(attached.exitCode, 0);
  EXPECT_EQ(attached.output, gbk);
  EXPECT_EQ(reply("verify_attach"), "0");
  EXPECT_EQ(reply("source"), data);
  EXPECT_EQ(reply("attach_file"), "");
  EXPECT_EQ(reply("verify_attach_file"), "0");
  EXPECT_EQ(Read("content.out"), fileContent);

  EXPECT_EQ(reply("open_signed"), data);
  EXPECT_EQ(reply("signed_envelope_file"), "");
  EXPECT_EQ(reply("open_signed_file"), "0");
  EXPECT_EQ(Read("in.senv.out"), fileContent);
  EXPECT_EQ(reply("error_code"), "0");  // nothing failed
  // One PIN for the whole run; every connection closed.
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(CloseProblems(), "");
}
