/*
 * Provides the fixture for the SM2 tests and the helpers that drive the openssl command line.
 * SetUp activates the soft keys, resets the global state, starts the key call log, and installs a
 * scripted PIN dialog answerer. The answerer counts each dialog in `dialogs` and answers with
 * `typed`, or cancels when `typed` is empty. TearDown finishes any open signing, removes the
 * answerer and resets the state again. The other helpers build certificate records, key PEM files
 * and test certificates, and turn asn1parse output into items with offset, depth, header and
 * length. Tests use those items to cut pieces out of DER files.
 */
#include "tests/signing/sm2ops/sm2_fixture.h"

#include <QDialog>
#include <QLineEdit>

#include <json/json.h>
#include <openssl/core_names.h>
#include <openssl/pem.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "platform/base64.h"
#include "platform/openssl_ptr.h"
#include "platform/ui/ui_bridge.h"
#include "signing/certs/cert_record.h"
#include "signing/frame/state.h"
#include "signing/skf/input_pin_dlg.h"

namespace sm2test {

namespace fs = std::filesystem;

void Sm2Ops::SetUp() {
  // The keys are put in use before the state is reset, and the call log starts here, so
  // CloseProblems sees every device call of the test.
  keys.Use();
  sablin::ResetStateForTest();
  keys.StartCallLog();
  platform::ui::SetScriptedAnswerer(sablin::skf::kPinDialogKind, [this](QDialog& d) {
    ++dialogs;
    if (typed.empty()) {
      d.reject();
      return;
    }
    // The answer goes into the dialog's line edit named "pin", and the dialog is then accepted.
    d.findChild<QLineEdit*>(QStringLiteral("pin"))->setText(QString::fromStdString(typed));
    d.accept();
  });
}

void Sm2Ops::TearDown() {
  // Ends any signing a test left open before the answerer, which captures `this`, is removed.
  SM2SignFinal();
  platform::ui::SetScriptedAnswerer(sablin::skf::kPinDialogKind, nullptr);
  sablin::ResetStateForTest();
}

CertInfoRecord Sm2Ops::Record(const std::string& name) const {
  std::string der = keys.Der(name);
  CertInfoRecord record{};
  // FillCertInfoRecord must report Filled. On any other result the test fails, but the record is
  // still returned.
  EXPECT_EQ(sablin::certs::FillCertInfoRecord(std::span(reinterpret_cast<const uint8_t*>(der.data()), der.size()),
                                              testsupport::SoftKeys::kProvider, record),
            sablin::certs::FillResult::Filled);
  return record;
}

bool Sm2Ops::OpenSigning(const std::string& name) {
  CertInfoRecord record = Record(name);
  // Names starting with 'A' answer with A's PIN; every other name takes B's.
  typed = name[0] == 'A' ? kPinA : kPinB;
  return SM2SignInit("", &record) == 0;
}

fs::path Sm2Ops::PrivateKeyPem(const std::string& name) const {
  std::ifstream in(keys.home() / "softkey.json");
  Json::Value state;
  in >> state;
  // The device is picked by the name's first letter: for example, "A-sign" gives "SoftKey-A".
  const std::string device = "SoftKey-" + name.substr(0, 1);
  const bool rsa = name.find("-rsa-") != std::string::npos;  // the RSA container's, "A-rsa-sign"
  // Names ending in "sign" take the signing pair, and all others take the encryption pair.
  const std::string pair = name.ends_with("sign") ? "sign" : "encrypt";
  for (const Json::Value& d : state["devices"]) {
    if (d["name"].asString() != device) continue;
    for (const Json::Value& container : d["applications"][0]["containers"]) {
      std::string pem = container[pair]["privateKey"].asString();
      // Containers with no PEM are skipped, and a container counts only if its "RSA-" prefix
      // matches whether the name asks for an RSA key.
      if (pem.empty() || container["name"].asString().starts_with("RSA-") != rsa) continue;
      fs::path path = dir / (name + ".key.pem");
      // The PEM is written into the test directory, so callers that count files must remove it.
      testsupport::WriteFile(path, pem);
      return path;
    }
  }
  ADD_FAILURE() << "no private key for " << name;
  return {};
}

std::string Sm2Ops::RsaCertificateBase64() const {
  // A throwaway self-signed RSA certificate. Its key and DER files are deleted so the directory is
  // left as it was.
  auto made = Openssl("req -x509 -newkey rsa:2048 -nodes -keyout " + Q(dir / "rsa.key") +
                      " -subj /CN=rsa -days 2 -outform DER -out " + Q(dir / "rsa.der"));
  EXPECT_EQ(made.exitCode, 0);
  std::string der = testsupport::ReadFile(dir / "rsa.der");
  fs::remove(dir / "rsa.key");
  fs::remove(dir / "rsa.der");
  return ToBase64(der);
}

std::string Sm2Ops::CompressedKeyCertificateBase64(const std::string& name) const {
  std::string der = keys.Der(name);
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  platform::X509Ptr cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  FILE* f = std::fopen(keys.PublicKeyPem(name).c_str(), "r");
  platform::EvpPkeyPtr key(f ? PEM_read_PUBKEY(f, nullptr, nullptr, nullptr) : nullptr);
  if (f) std::fclose(f);
  // A throwaway P-256 issuer key re-signs the certificate. Its signature is never checked; it only
  // makes the certificate encode the compressed key.
  platform::EvpPkeyPtr issuer(EVP_EC_gen("P-256"));
  // Signing again makes OpenSSL encode the new key.
  if (!cert || !key ||
      !EVP_PKEY_set_utf8_string_param(key.get(), OSSL_PKEY_PARAM_EC_POINT_CONVERSION_FORMAT, "compressed") ||
      !X509_set_pubkey(cert.get(), key.get()) || X509_sign(cert.get(), issuer.get(), EVP_sha256()) <= 0) {
    ADD_FAILURE() << "cannot make a certificate with a compressed key";
    return {};
  }
  // A compressed point on a 256-bit curve takes 33 bytes: one prefix byte and the 32-byte x
  // coordinate.
  EXPECT_EQ(ASN1_STRING_length(X509_get0_pubkey_bitstr(cert.get())), 33);
  unsigned char* out = nullptr;
  int length = i2d_X509(cert.get(), &out);
  // A failed encoding, with length zero or below, gives an empty string.
  std::string bytes(reinterpret_cast<char*>(out), length > 0 ? length : 0);
  OPENSSL_free(out);
  return ToBase64(bytes);
}

size_t Sm2Ops::FileCount() const {
  size_t count = 0;
  // Counts only the top-level entries of the test directory.
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.path())) ++count;
  return count;
}

std::string Sm2Ops::CloseProblems() const { return testsupport::CloseProblems(testsupport::ReadCallLog(keys)); }

testsupport::CommandResult Openssl(const std::string& arguments) {
  // stderr is discarded, so `output` holds only what openssl wrote to stdout.
  return testsupport::RunCommand("openssl " + arguments + " 2>/dev/null");
}

std::string Q(const fs::path& path) { return testsupport::ShellQuote(path.string()); }

std::string FromBase64(const std::string& text) {
  std::string bytes;
  EXPECT_TRUE(base64::Decode(text, bytes)) << text;
  return bytes;
}

std::string ToBase64(const std::string& bytes) { return base64::Encode(bytes); }

bool OpensslVerifies(const std::string& signatureBase64, const std::string& data, const fs::path& publicKeyPem,
                     const fs::path& workDir) {
  // The signature and data go into temporary files, which are removed before returning. Success is
  // openssl's exit code of 0.
  testsupport::WriteFile(workDir / "openssl.sig", FromBase64(signatureBase64));
  testsupport::WriteFile(workDir / "openssl.data", data);
  auto result = Openssl("pkeyutl -verify -pubin -inkey " + Q(publicKeyPem) + " -rawin -digest sm3 " +
                        "-pkeyopt distid:1234567812345678 -in " + Q(workDir / "openssl.data") + " -sigfile " +
                        Q(workDir / "openssl.sig"));
  fs::remove(workDir / "openssl.sig");
  fs::remove(workDir / "openssl.data");
  return result.exitCode == 0;
}

std::vector<Asn1Item> Asn1Parse(const fs::path& der) {
  auto result = Openssl("asn1parse -inform DER -i -in " + Q(der));
  EXPECT_EQ(result.exitCode, 0) << der;
  // Matches asn1parse -i lines of the form "offset:d=depth hl=header l=length kind" and captures
  // the four numbers and the rest.
  static const std::regex line(R"(^\s*(\d+):d=(\d+)\s+hl=(\d+)\s+l=\s*(\d+)\s+(.*)$)");
  std::vector<Asn1Item> items;
  std::istringstream lines(result.output);
  std::string text;
  while (std::getline(lines, text)) {
    text.resize(std::min<size_t>(text.size(), 512));  // long hex dumps would exhaust std::regex's stack
    std::smatch m;
    // Lines not in that form, such as continuation lines of a dump, are skipped.
    if (!std::regex_match(text, m, line)) continue;
    // The indentation and column padding collapsed: "prim: cont [ 0 ]", "prim: OBJECT :sm3".
    std::string kind = std::regex_replace(std::string(m[5]), std::regex(R"(\s+)"), " ");
    while (!kind.empty() && kind.back() == ' ') kind.pop_back();
    items.push_back({std::stoul(m[1]), std::stoi(m[2]), std::stoul(m[3]), std::stoul(m[4]), kind});
  }
  return items;
}

std::vector<std::string> Asn1Objects(const std::vector<Asn1Item>& items) {
  std::vector<std::string> objects;
  for (const Asn1Item& item : items) {
    // The text after the last colon is the object's name or dotted number: "prim: OBJECT :sm3"
    // gives "sm3".
    size_t colon = item.text.rfind(':');
    if (item.Is("prim:") && item.Is("OBJECT")) objects.push_back(item.text.substr(colon + 1));
  }
  return objects;
}

std::string ContentOf(const fs::path& der, const Asn1Item& item) {
  // Skips the element's header and returns its content octets only.
  return testsupport::ReadFile(der).substr(item.offset + item.header, item.length);
}

}  // namespace sm2test
