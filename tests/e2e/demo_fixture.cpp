#include "tests/e2e/demo_fixture.h"

#include <QDialog>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>
#include <cstdlib>

#include "platform/base64.h"
#include "platform/text.h"
#include "platform/ui/ui_bridge.h"
#include "service/peer_policy.h"
#include "service/ui/origin_dialog.h"
#include "service/ui/origin_prompt.h"
#include "signing/certs/select_cert_dlg.h"
#include "signing/skf/input_pin_dlg.h"

namespace e2etest {

namespace fs = std::filesystem;
using platform::ui::SetScriptedAnswerer;
using testsupport::ReadFile;
using testsupport::RunCommand;
using testsupport::ShellQuote;

namespace {

// Text that JSON escapes, a line break, and a character that only the traditional script has.
const char kData[] = "签名原文：中文 \"引号\" 反斜杠\\ 誠\n第二行";
const char kPin[] = "12345678";
const char kHash[] = "qZk+NkcGgWq6PiVxeFDCbJzQ2J0=";  // SHA-1 of "abc"
const char kAddress[] = "http://127.0.0.1:9/演示?a=1&b=2";
// The input file of the file variants: text and a NUL byte.
const std::string kFileContent("\xe6\x96\x87\xe4\xbb\xb6\xe5\x86\x85\xe5\xae\xb9\0binary", 19);

std::string Q(const fs::path& path) { return ShellQuote(path.string()); }

std::string FromBase64(const std::string& text) {
  std::string bytes;
  EXPECT_TRUE(base64::Decode(text, bytes)) << text;
  return bytes;
}

// `openssl ARGS`, standard error dropped: exit code and output.
testsupport::CommandResult Openssl(const std::string& arguments) {
  return RunCommand("openssl " + arguments + " 2>/dev/null");
}

bool IsUpperHex(const std::string& text) {
  return !text.empty() && text.find_first_not_of("0123456789ABCDEF") == std::string::npos;
}

}  // namespace

void DemoService::SetUp() {
  for (const char* dir : {"home", "softkey", "bin", "work"}) fs::create_directories(root_ / dir);
  work_ = root_ / "work";
  ::setenv("KETRAVO_HOME", (root_ / "home").c_str(), 1);
  ::setenv("SOFTKEY_HOME", (root_ / "softkey/keys").c_str(), 1);
  ::setenv("SEALPROVIDER_HOME", (root_ / "seals").c_str(), 1);
  ::setenv("KETRAVO_WINDIR", Windir().c_str(), 1);
  auto made = RunCommand(Q(Source("scripts/make-demo")) + " " + Q(KETRAVO_BINARY_DIR) + " 2>&1");
  ASSERT_EQ(made.exitCode, 0) << made.output;
  // The desktop's opener, in front of the real one: it notes its argument.
  testsupport::WriteFile(root_ / "bin/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> " + Q(root_ / "opened") + "\n");
  fs::permissions(root_ / "bin/xdg-open", fs::perms::owner_all);
  oldPath_ = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", ((root_ / "bin").string() + ":" + oldPath_).c_str(), 1);
  testsupport::WriteFile(work_ / "in.bin", kFileContent);

  service::InstallOriginPrompt(std::chrono::milliseconds(0));  // the answerer clicks at once
  SetScriptedAnswerer(service::kOriginQuestionKind, [this](QDialog& dialog) {
    auto& box = static_cast<service::OriginQuestionDialog&>(dialog);
    {
      std::lock_guard lock(mutex_);
      questions_.push_back(box.question().toStdString());
    }
    // Once its buttons wake (Ketravo's window asks with the real delay).
    auto allow = [&box](bool armed) {
      if (armed) box.allowButton()->click();
    };
    if (box.armed()) allow(true);
    else box.setArmedChanged(allow);
  });
  SetScriptedAnswerer(sablin::certs::kSelectCertKind, [this](QDialog& dialog) {
    ++choices_;
    // By its caption: the dialog's class lives inside libSablin.so for the program.
    for (QPushButton* button : dialog.findChildren<QPushButton*>())
      if (button->text() == QStringLiteral("确定")) button->click();
  });
  SetScriptedAnswerer(sablin::skf::kPinDialogKind, [this](QDialog& dialog) {
    ++pins_;
    dialog.findChild<QLineEdit*>(QStringLiteral("pin"))->setText(QString::fromUtf8(kPin));
    dialog.accept();
  });
}

void DemoService::TearDown() {
  for (const char* kind : {service::kOriginQuestionKind, sablin::certs::kSelectCertKind, sablin::skf::kPinDialogKind})
    SetScriptedAnswerer(kind, nullptr);
  service::SetOriginAsker(nullptr);
  ::setenv("PATH", oldPath_.c_str(), 1);
}

std::vector<std::string> DemoService::Questions() {
  std::lock_guard lock(mutex_);
  return questions_;
}

std::string DemoService::CertBase64(const std::string& name) const {
  auto der = Openssl("x509 -outform DER -in " + Q(Demo(name + ".pem")));
  EXPECT_EQ(der.exitCode, 0) << name;
  return base64::Encode(der.output);
}

std::string DemoService::WriteInput() const {
  Json::Value input;
  input["dir"] = work_.string();
  input["data"] = kData;
  input["hash"] = kHash;
  input["pin"] = kPin;
  input["address"] = kAddress;
  // The software signing certificate, by its subject as the library writes it (the key's RSA
  // certificate has the same name).
  input["rsaSubject"] = "CN=演示用户,OU=签名部门,O=Ketravo 演示,C=CN";
  input["rsaRecipient"] = CertBase64("rsa-encrypt");
  input["sm2Recipient"] = CertBase64("key-SM2-encrypt");
  fs::path path = root_ / "input.json";
  testsupport::WriteFile(path, Json::writeString(Json::StreamWriterBuilder(), input));
  return path.string();
}

Json::Value DemoService::ParseJson(const std::string& text) {
  Json::Value value;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &value, &errors)) ADD_FAILURE() << errors << text;
  return value;
}

void DemoService::CheckFamilies(const Json::Value& r) {
  auto reply = [&](const char* step) {
    EXPECT_TRUE(r.isMember(step)) << step;
    return r[step]["reply"].asString();
  };
  auto error = [&](const char* step) {
    return r[step]["errorCode"].asString() + " " + r[step]["errorMessage"].asString();
  };
  // Every step succeeded but those meant to fail, which carry their error.
  const std::vector<std::string> failing = {"random_none", "rsa_verify_tampered", "check_other_file", "pin_wrong",
                                            "sm2_detach_missing_file"};
  for (const std::string& step : r.getMemberNames()) {
    bool expected = std::find(failing.begin(), failing.end(), step) != failing.end();
    EXPECT_EQ(r[step]["failed"].asBool(), expected) << step << ": " << r[step].toStyledString();
  }
  const std::string data = kData, gbk = platform::Gbk(kData);
  const fs::path dataFile = work_ / "data.gbk", inFile = work_ / "in.bin", scratch = work_ / "scratch.der";
  testsupport::WriteFile(dataFile, gbk);
  // A Base64 reply, or a file holding Base64 text, as DER in the scratch file.
  auto der = [&](const std::string& base64Text) {
    testsupport::WriteFile(scratch, FromBase64(base64Text));
    return Q(scratch);
  };
  auto pubkey = [&](const std::string& name) {
    fs::path pem = work_ / (name + ".pub.pem");
    EXPECT_EQ(Openssl("x509 -noout -pubkey -in " + Q(Demo(name + ".pem")) + " -out " + Q(pem)).exitCode, 0);
    return pem;
  };

  // Settings, random numbers, errors.
  EXPECT_EQ(reply("random").size(), 32u);
  EXPECT_TRUE(IsUpperHex(reply("random"))) << reply("random");
  EXPECT_EQ(FromBase64(reply("random_base64")).size(), 12u);
  EXPECT_EQ(error("random_none"), "-10101001 参数错误");
  EXPECT_EQ(reply("algorithm"), "0");

  // RSA: the chosen certificate and its fields.
  EXPECT_EQ(reply("rsa_choose"), "0");
  EXPECT_NE(reply("rsa_subject").find("签名部门"), std::string::npos) << reply("rsa_subject");
  // The serial in lower case, the bytes of the DER integer (a sign byte included).
  std::string serial = Openssl("x509 -noout -serial -in " + Q(Demo("rsa-sign.pem"))).output;
  serial = serial.substr(serial.find('=') + 1, serial.find_last_not_of("\n") - serial.find('='));
  std::transform(serial.begin(), serial.end(), serial.begin(), [](unsigned char c) { return std::tolower(c); });
  EXPECT_EQ(reply("rsa_serial"), (serial[0] >= '8' ? "00" : "") + serial);
  EXPECT_NE(reply("rsa_key_usage"), "");
  EXPECT_EQ(reply("rsa_signer"), CertBase64("rsa-sign"));
  // PKCS #7 signatures, checked against the demo CA over the GBK bytes of the text.
  const std::string cms = "cms -verify -binary -inform DER -purpose any -CAfile " + Q(Demo("rsa-ca.pem")) + " -in ";
  EXPECT_EQ(Openssl(cms + der(reply("rsa_detach")) + " -content " + Q(dataFile)).exitCode, 0);
  auto attached = Openssl(cms + der(reply("rsa_attach")));
  EXPECT_EQ(attached.exitCode, 0);
  EXPECT_EQ(attached.output, gbk);
  EXPECT_EQ(reply("rsa_source"), data);
  // Raw signatures: PKCS #1 v1.5 with SHA-1, least significant byte first.
  auto rawVerifies = [&](const std::string& signature, const std::string& how) {
    std::string bytes = signature;
    std::reverse(bytes.begin(), bytes.end());
    testsupport::WriteFile(work_ / "raw.sig", bytes);
    return Openssl(how + " -sigfile " + Q(work_ / "raw.sig")).exitCode == 0;
  };
  const std::string rsaKey = " -pubin -inkey " + Q(pubkey("rsa-sign"));
  EXPECT_TRUE(rawVerifies(FromBase64(reply("rsa_sign")),
                          "pkeyutl -verify -rawin -digest sha1" + rsaKey + " -in " + Q(dataFile)));
  testsupport::WriteFile(work_ / "hash.bin", FromBase64(kHash));
  EXPECT_TRUE(rawVerifies(FromBase64(reply("rsa_sign_hash")),
                          "pkeyutl -verify -pkeyopt digest:sha1" + rsaKey + " -in " + Q(work_ / "hash.bin")));
  EXPECT_NE(r["rsa_verify_tampered"]["errorCode"].asString(), "0");
  // The file variants.
  EXPECT_EQ(Openssl(cms + der(ReadFile(work_ / "rsa.p7s")) + " -content " + Q(inFile)).exitCode, 0);
  attached = Openssl(cms + der(ReadFile(work_ / "rsa.p7")));
  EXPECT_EQ(attached.output, kFileContent);
  EXPECT_EQ(ReadFile(work_ / "rsa.p7.content"), kFileContent);
  EXPECT_TRUE(rawVerifies(FromBase64(ReadFile(work_ / "rsa.sig")),
                          "pkeyutl -verify -rawin -digest sha1" + rsaKey + " -in " + Q(inFile)));
  // Envelopes: openssl opens them with the recipient's key.
  const std::string decrypt = "cms -decrypt -binary -inform DER -inkey " + Q(Demo("rsa-encrypt.key")) + " -in ";
  EXPECT_EQ(Openssl(decrypt + der(reply("rsa_envelope"))).output, gbk);
  EXPECT_EQ(reply("rsa_open"), data);
  // The signed envelope: an envelope holding the signed data.
  testsupport::WriteFile(work_ / "inner.der", Openssl(decrypt + der(reply("rsa_signed_envelope"))).output);
  EXPECT_EQ(Openssl(cms + Q(work_ / "inner.der")).output, gbk);
  EXPECT_EQ(reply("rsa_open_signed"), data);
  // The envelope file: its first message (the trailer gives its length) is an envelope of the file.
  std::string blocks = ReadFile(work_ / "rsa.env");
  ASSERT_GT(blocks.size(), 8u);
  size_t first = std::strtoul(blocks.substr(blocks.size() - 8).c_str(), nullptr, 10);
  ASSERT_LE(first, blocks.size() - 8);
  EXPECT_EQ(Openssl(decrypt + der(blocks.substr(0, first))).output, kFileContent);
  for (const char* opened : {"rsa.env.out", "rsa.senv.out"})
    EXPECT_EQ(ReadFile(work_ / opened), kFileContent) << opened;
  EXPECT_EQ(r["check_other_file"]["errorCode"].asString(), "-10101025");

  // SM2 on the key: signatures over the GBK bytes of the text (or the bytes given in Base64).
  EXPECT_EQ(reply("sm2_algorithm"), "SM2");
  EXPECT_EQ(reply("sm2_signer"), CertBase64("key-SM2-sign"));
  const std::string sm2 =
      "pkeyutl -verify -rawin -digest sm3 -pkeyopt distid:1234567812345678 -pubin -inkey " + Q(pubkey("key-SM2-sign"));
  auto sm2Verifies = [&](const std::string& signatureDer, const fs::path& content) {
    testsupport::WriteFile(work_ / "sm2.der", signatureDer);
    return Openssl(sm2 + " -in " + Q(content) + " -sigfile " + Q(work_ / "sm2.der")).exitCode == 0;
  };
  EXPECT_TRUE(sm2Verifies(FromBase64(reply("sm2_sign")), dataFile));
  EXPECT_TRUE(sm2Verifies(FromBase64(reply("sm2_sign_again")), dataFile));
  testsupport::WriteFile(work_ / "data.utf8", data);
  EXPECT_TRUE(sm2Verifies(FromBase64(reply("sm2_sign_base64")), work_ / "data.utf8"));
  EXPECT_TRUE(sm2Verifies(FromBase64(ReadFile(work_ / "sm2.sig")), inFile));
  EXPECT_EQ(reply("sm2_source"), data);
  EXPECT_EQ(ReadFile(work_ / "sm2.p7.content"), kFileContent);
  // Envelopes opened on the key.
  EXPECT_EQ(reply("sm2_open"), data);
  EXPECT_EQ(reply("sm2_open_signed"), data);
  for (const char* opened : {"sm2.env.out", "sm2.senv.out"})
    EXPECT_EQ(ReadFile(work_ / opened), kFileContent) << opened;

  // The PIN: a wrong one is refused; after ClearPin the key asked for it again.
  EXPECT_EQ(reply("pin_wrong"), "-1");
  EXPECT_EQ(reply("sm2_detach_missing_file"), "");
  EXPECT_EQ(error("sm2_detach_missing_file"), "-10101025 打开文件失败");
  EXPECT_EQ(reply("pin_right"), "0");
  EXPECT_GE(pins_, 2);
  EXPECT_EQ(choices_, 2);  // "always ask": both choices went through the dialog

  // The address went to the desktop's opener, as it was sent.
  EXPECT_TRUE(testsupport::WaitUntil([&] { return fs::exists(root_ / "opened"); }));
  EXPECT_EQ(ReadFile(root_ / "opened"), std::string(kAddress) + "\n");
}

}  // namespace e2etest
