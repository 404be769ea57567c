// The certificate viewer: what it shows of a certificate, in Chinese, against certificates that the
// openssl command line makes, and how its list reads on screen.
#include "platform/ui/cert_viewer.h"

#include <cctype>
#include <filesystem>
#include <map>

#include <gtest/gtest.h>
#include <QDialog>
#include <QHeaderView>
#include <QPlainTextEdit>
#include <QTreeWidget>

#include "platform/ui/cert_details.h"
#include "platform/ui/ui_bridge.h"
#include "tests/platform/ui/cell_tooltip.h"
#include "tests/platform/ui/row_ink.h"
#include "tests/support/cert_fixture.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using namespace platform::ui;

namespace {

// A path under the build directory's tests/artifacts. The directory is made first, so a caller can
// write there at once. ListReadsWhole saves its screenshot here.
fs::path Artifact(const std::string& name) {
  fs::path dir = fs::path(KETRAVO_BINARY_DIR) / "tests/artifacts";
  fs::create_directories(dir);
  return dir / name;
}

// Fields keyed by their shown name, so tests look one up by its Chinese label. emplace keeps the
// first field of a name, so a second field with the same name is not in the map.
std::map<std::string, CertField> FieldsOf(const CertDetails& details) {
  std::map<std::string, CertField> fields;
  for (const CertField& field : details.fields) fields.emplace(field.name, field);
  return fields;
}

// Certificates that openssl makes with the extensions of a config section, self-signed by one EC key.
class OpensslCertificates {
 public:
  // One P-256 key, made once in the temporary directory, signs every certificate that Make
  // returns. A failing genpkey is recorded as a test failure, with openssl's messages (stderr
  // folded in by 2>&1), but construction goes on.
  OpensslCertificates() {
    auto made = testsupport::RunCommand("openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " +
                                        testsupport::ShellQuote((dir_ / "key.pem").string()) + " 2>&1");
    EXPECT_EQ(made.exitCode, 0) << made.output;
  }

  // The DER of a certificate with serial 1234 (hexadecimal), subject and issuer "CN=Ketravo", and
  // the extensions that `section` (config lines, further sections after them) describes.
  std::vector<uint8_t> Make(const std::string& section) {
    // Both files are rewritten by each call, so each result comes only from the section passed to
    // that call.
    const fs::path config = dir_ / "cert.cnf", der = dir_ / "cert.der";
    // The config asks for no prompts and UTF-8 strings. The section goes after "[ext]", so its
    // first lines are the extension lines. Any "[name]" lines it carries start further sections
    // that those lines point to, as "@policy" does.
    testsupport::WriteFile(config,
                           "[req]\ndistinguished_name=dn\nprompt=no\nstring_mask=utf8only\nutf8=yes\n"
                           "[dn]\nCN=Ketravo\n[ext]\n" +
                               section + "\n");
    // "-x509 -new" with the same key as signer makes the certificate self-signed. "-set_serial
    // 0x1234" gives the serial that the viewer writes as "证书序列号=1234". "-extensions ext" picks the
    // section written above.
    auto made = testsupport::RunCommand("openssl req -x509 -new -days 1 -set_serial 0x1234 -outform DER -key " +
                                        testsupport::ShellQuote((dir_ / "key.pem").string()) + " -config " +
                                        testsupport::ShellQuote(config.string()) + " -extensions ext -out " +
                                        testsupport::ShellQuote(der.string()) + " 2>&1");
    // The section is printed beside openssl's output, so a failure names its case.
    EXPECT_EQ(made.exitCode, 0) << section << "\n" << made.output;
    // The DER file is read as one byte string and copied into the vector that DescribeCertificate
    // takes.
    std::string bytes = testsupport::ReadFile(der);
    return {bytes.begin(), bytes.end()};
  }

  // The temporary directory holding the key, for tests that write further files beside it.
  const fs::path& dir() const { return dir_.path(); }

 private:
  // Lives as long as the object; the key, the config and the last certificate are in it.
  testsupport::TempDir dir_;
};

}  // namespace

TEST(CertViewer, ShowsTheFieldsOfTheFixtures) {
  auto der = testsupport::FixtureDer("rsa-sign");
  auto details = DescribeCertificate(der);
  ASSERT_TRUE(details);
  EXPECT_EQ(details->issuedTo, "张三");
  EXPECT_EQ(details->issuedBy, "Ketravo RSA CA");
  auto pem = (testsupport::CertFixtureFiles() / "rsa-sign.pem").string();
  // Keeps the hex digits after the first '=', upper-cased, so the viewer's value and openssl's
  // "...Fingerprint=..." line compare alike. For example, "x=0a:1b\n" gives "0A1B". The caller
  // puts "=" before the field value so the find lands there. With no '=', npos + 1 wraps to 0 and
  // the whole text is kept.
  auto hexOnly = [](std::string text) {
    std::string hex;
    for (char c : text.substr(text.find('=') + 1)) {
      if (std::isxdigit(static_cast<unsigned char>(c))) hex += static_cast<char>(std::toupper(c));
    }
    return hex;
  };
  auto fields = FieldsOf(*details);
  for (const char* digest : {"sha1", "sha256"}) {
    auto openssl = testsupport::RunCommand(std::string("openssl x509 -noout -fingerprint -") + digest + " -in " +
                                           testsupport::ShellQuote(pem));
    // The field's label as the viewer writes it: "sha1" looks up "指纹 (SHA-1)", and "sha256" looks
    // up "指纹 (SHA-256)".
    std::string name = std::string("指纹 (") + (digest == std::string("sha1") ? "SHA-1" : "SHA-256") + ")";
    ASSERT_TRUE(fields.contains(name));
    EXPECT_EQ(hexOnly("=" + fields.at(name).value), hexOnly(openssl.output)) << digest;
  }
  EXPECT_NE(fields.at("使用者").value.find("CN = 张三"), std::string::npos) << fields.at("使用者").value;
  // Line() of the public key is its first line only.
  EXPECT_EQ(fields.at("公钥").Line(), "RSA (2048 位)");
  // rfind from position 0 is a starts-with test: the full value begins with that line and a line
  // break, then goes on with more.
  EXPECT_EQ(fields.at("公钥").value.rfind("RSA (2048 位)\n", 0), 0u);
  ASSERT_TRUE(fields.contains("密钥用法 [关键]"));
  // Key usage names its bits in Chinese, then gives the bit string's bytes in hex in parentheses.
  EXPECT_EQ(fields.at("密钥用法 [关键]").value, "数字签名, 不可否认 (c0)");
  EXPECT_EQ(fields.at("签名算法").value, "sha256WithRSAEncryption (1.2.840.113549.1.1.11)");
  EXPECT_NE(fields.at("公钥参数").value, "");

  // The SM2 fixture: its signature algorithm is named with its OID, and its key parameters by
  // curve name alone.
  auto sm2 = DescribeCertificate(testsupport::FixtureDer("sm2-sign"));
  ASSERT_TRUE(sm2);
  auto sm2Fields = FieldsOf(*sm2);
  EXPECT_EQ(sm2Fields.at("签名算法").value, "SM2-with-SM3 (1.2.156.10197.1.501)");
  EXPECT_EQ(sm2Fields.at("公钥").Line(), "ECC (256 位)");
  EXPECT_EQ(sm2Fields.at("公钥参数").value, "SM2");
  // No English of OpenSSL's printing is left in any field's name or value.
  for (const auto* all : {&details->fields, &sm2->fields}) {
    for (const CertField& field : *all) {
      for (const char* english : {"X509v3", "Bits", "Digital Signature", "CA:", "keyid"}) {
        EXPECT_EQ((field.name + field.value).find(english), std::string::npos) << field.name << ": " << field.value;
      }
    }
  }

  // Two bytes that are no certificate, and no bytes at all, both give no details.
  // ShowCertificateViewer refuses the first, so no dialog is shown for it.
  EXPECT_FALSE(DescribeCertificate(std::vector<uint8_t>{0x30, 0x00}));
  EXPECT_FALSE(DescribeCertificate(std::vector<uint8_t>{}));
  EXPECT_FALSE(ShowCertificateViewer(std::vector<uint8_t>{0x30, 0x00}));
}

// Each extension as openssl writes it, and the field that the viewer shows: its name, its value in
// full and on one line.
TEST(CertViewer, ShowsExtensionsInChinese) {
  // config is the text after "[ext]". name is the field's label, with " [关键]" appended for a
  // critical extension. detail is the full value, and line is the one-line form.
  struct Case {
    const char* config;
    const char* name;
    const char* detail;
    const char* line;  // null: the detail itself
  } cases[] = {
      {"basicConstraints=critical,CA:FALSE", "基本约束 [关键]", "主题类型=最终实体\n路径长度限制=无",
       "主题类型=最终实体, 路径长度限制=无"},
      {"basicConstraints=CA:TRUE,pathlen:0", "基本约束", "主题类型=CA\n路径长度限制=0", "主题类型=CA, 路径长度限制=0"},
      {"keyUsage=digitalSignature,nonRepudiation", "密钥用法", "数字签名, 不可否认 (c0)", nullptr},
      {"keyUsage=keyEncipherment,dataEncipherment,keyAgreement", "密钥用法", "密钥加密, 数据加密, 密钥协商 (38)",
       nullptr},
      {"keyUsage=keyCertSign,cRLSign", "密钥用法", "证书签名, CRL 签名 (06)", nullptr},
      {"keyUsage=keyAgreement,encipherOnly,decipherOnly", "密钥用法", "密钥协商, 仅加密, 仅解密 (09 80)", nullptr},
      {"extendedKeyUsage=serverAuth,clientAuth,codeSigning,emailProtection,timeStamping,1.2.3.4", "增强型密钥用法",
       "服务器身份验证 (1.3.6.1.5.5.7.3.1)\n客户端身份验证 (1.3.6.1.5.5.7.3.2)\n代码签名 (1.3.6.1.5.5.7.3.3)\n"
       "安全电子邮件 (1.3.6.1.5.5.7.3.4)\n时间戳 (1.3.6.1.5.5.7.3.8)\n未知密钥用法 (1.2.3.4)",
       "服务器身份验证 (1.3.6.1.5.5.7.3.1), 客户端身份验证 (1.3.6.1.5.5.7.3.2), 代码签名 (1.3.6.1.5.5.7.3.3), "
       "安全电子邮件 (1.3.6.1.5.5.7.3.4), 时间戳 (1.3.6.1.5.5.7.3.8), 未知密钥用法 (1.2.3.4)"},
      {"subjectKeyIdentifier=0102030405abcdef", "使用者密钥标识符", "0102030405abcdef", nullptr},
      {"subjectKeyIdentifier=0102030405\nauthorityKeyIdentifier=keyid:always,issuer:always", "授权密钥标识符",
       "密钥 ID=0102030405\n证书颁发者:\n     目录地址:\n          CN = Ketravo\n证书序列号=1234",
       "密钥 ID=0102030405, 证书颁发者: 目录地址: CN = Ketravo, 证书序列号=1234"},
      {"crlDistributionPoints=URI:http://crl.example.com/ca.crl,URI:ldap://ldap.example.com/cn=CA", "CRL 分发点",
       "[1]CRL 分发点\n     分发点名称:\n          完整名称:\n               URL=http://crl.example.com/ca.crl\n"
       "[2]CRL 分发点\n     分发点名称:\n          完整名称:\n               URL=ldap://ldap.example.com/cn=CA",
       "[1]CRL 分发点: 分发点名称: 完整名称: URL=http://crl.example.com/ca.crl, "
       "[2]CRL 分发点: 分发点名称: 完整名称: URL=ldap://ldap.example.com/cn=CA"},
      {"certificatePolicies=@policy,2.5.29.32.0\n[policy]\npolicyIdentifier=1.2.3.4.5\nCPS.1=http://cps.example.com\n"
       "userNotice.1=@notice\n[notice]\nexplicitText=UTF8:演示文本\norganization=Ketravo\nnoticeNumbers=1,2",
       "证书策略",
       "[1]证书策略:\n     策略标识符=1.2.3.4.5\n     [1,1]策略限定符信息:\n          策略限定符 ID=CPS\n"
       "          限定符:\n               http://cps.example.com\n     [1,2]策略限定符信息:\n"
       "          策略限定符 ID=用户通知\n          限定符:\n               通知引用:\n"
       "                    组织=Ketravo\n                    通知编号=1, 2\n               通知文本=演示文本\n"
       "[2]证书策略:\n     策略标识符=所有颁发策略",
       "[1]证书策略: 策略标识符=1.2.3.4.5, [1,1]策略限定符信息: 策略限定符 ID=CPS, 限定符: http://cps.example.com, "
       "[1,2]策略限定符信息: 策略限定符 ID=用户通知, 限定符: 通知引用: 组织=Ketravo, 通知编号=1, 2, 通知文本=演示文本, "
       "[2]证书策略: 策略标识符=所有颁发策略"},
      {"subjectAltName=DNS:www.example.com,email:user@example.com,IP:192.0.2.1,IP:2001:db8::1,"
       "URI:https://example.com/,dirName:directory,RID:1.2.3.4\n[directory]\nO=Demo\nCN=Ketravo",
       "使用者可选名称",
       "DNS 名称=www.example.com\nRFC822 名称=user@example.com\nIP 地址=192.0.2.1\nIP 地址=2001:db8:0:0:0:0:0:1\n"
       "URL=https://example.com/\n目录地址:\n     CN = Ketravo, O = Demo\n注册的 ID=1.2.3.4",
       "DNS 名称=www.example.com, RFC822 名称=user@example.com, IP 地址=192.0.2.1, IP 地址=2001:db8:0:0:0:0:0:1, "
       "URL=https://example.com/, 目录地址: CN = Ketravo, O = Demo, 注册的 ID=1.2.3.4"},
      {"issuerAltName=email:ca@example.com", "颁发者可选名称", "RFC822 名称=ca@example.com", nullptr},
      {"authorityInfoAccess=OCSP;URI:http://ocsp.example.com,caIssuers;URI:http://ca.example.com/ca.cer,"
       "1.2.3.4;URI:http://other.example.com",
       "颁发机构信息访问",
       "[1]颁发机构信息访问\n     访问方法=联机证书状态协议 (1.3.6.1.5.5.7.48.1)\n     备用名称:\n"
       "          URL=http://ocsp.example.com\n[2]颁发机构信息访问\n"
       "     访问方法=证书颁发机构颁发者 (1.3.6.1.5.5.7.48.2)\n     备用名称:\n"
       "          URL=http://ca.example.com/ca.cer\n[3]颁发机构信息访问\n     访问方法=1.2.3.4\n     备用名称:\n"
       "          URL=http://other.example.com",
       "[1]颁发机构信息访问: 访问方法=联机证书状态协议 (1.3.6.1.5.5.7.48.1), 备用名称: URL=http://ocsp.example.com, "
       "[2]颁发机构信息访问: 访问方法=证书颁发机构颁发者 (1.3.6.1.5.5.7.48.2), 备用名称: "
       "URL=http://ca.example.com/ca.cer, [3]颁发机构信息访问: 访问方法=1.2.3.4, 备用名称: "
       "URL=http://other.example.com"},
      // Unknown to the viewer: by its OID, its value's bytes in hexadecimal.
      {"1.2.3.4.5.6=critical,ASN1:UTF8String:hello", "1.2.3.4.5.6 [关键]", "0c 05 68 65 6c 6c 6f", nullptr},
      {"2.16.840.1.113730.1.13=ASN1:IA5String:hi", "2.16.840.1.113730.1.13", "16 02 68 69", nullptr},
      // A known extension whose value is not what its kind holds: its bytes.
      {"keyUsage=DER:05:00", "密钥用法", "05 00", nullptr},
  };
  // One key for every case; each Make replaces the config and DER of the case before it.
  OpensslCertificates openssl;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.config);
    auto details = DescribeCertificate(openssl.Make(c.config));
    ASSERT_TRUE(details);
    auto fields = FieldsOf(*details);
    // An ASSERT inside the loop returns from the whole test, so once one case's field is missing,
    // the later cases go unchecked.
    ASSERT_TRUE(fields.contains(c.name)) << c.name;
    const CertField& field = fields.at(c.name);
    EXPECT_EQ(field.value, c.detail);
    // The one-line form joins lines with ", " and folds the indentation after a ':' to one space.
    // For example, "证书颁发者:\n     目录地址:" becomes "证书颁发者: 目录地址:". A value with no line breaks reads
    // the same both ways.
    EXPECT_EQ(field.Line(), c.line ? c.line : c.detail);
  }
}

// The key identifier as openssl reads it from a key of its own making.
TEST(CertViewer, SubjectKeyIdentifierAsOpensslReadsIt) {
  OpensslCertificates openssl;
  // "hash" lets openssl derive the identifier from the key, so the expected value has to come from
  // openssl itself.
  auto der = openssl.Make("subjectKeyIdentifier=hash");
  testsupport::WriteFile(openssl.dir() / "hash.der", std::string(der.begin(), der.end()));
  auto text = testsupport::RunCommand("openssl x509 -inform DER -noout -ext subjectKeyIdentifier -in " +
                                      testsupport::ShellQuote((openssl.dir() / "hash.der").string()));
  std::string expected;
  // openssl prints a heading line and then the identifier. Skipping past the first line break
  // drops the heading, and the rest is kept as lower-case hex with no separators, as the viewer
  // writes it.
  for (char c : text.output.substr(text.output.find('\n') + 1)) {
    if (std::isxdigit(static_cast<unsigned char>(c))) expected += static_cast<char>(std::tolower(c));
  }
  // 40 hex digits are 20 bytes. Any other count means the output read here was not the bare
  // identifier.
  ASSERT_EQ(expected.size(), 40u) << text.output;
  auto details = DescribeCertificate(der);
  ASSERT_TRUE(details);
  EXPECT_EQ(FieldsOf(*details).at("使用者密钥标识符").value, expected);
}

// On screen: every name can be read whole, in its column or its tooltip, and every row shows its
// text whole, apart from its neighbours.
TEST(CertViewer, ListReadsWhole) {
  OpensslCertificates openssl;
  // Several extensions, plus one critical extension unknown to the viewer, named by an OID long
  // enough to be wider than the name column.
  auto der = openssl.Make(
      "basicConstraints=critical,CA:FALSE\nkeyUsage=critical,digitalSignature,nonRepudiation\n"
      "extendedKeyUsage=clientAuth,emailProtection\nauthorityKeyIdentifier=keyid:always\n"
      "subjectAltName=email:user@example.com,DNS:www.example.com\n"
      "crlDistributionPoints=URI:http://crl.example.com/ca.crl\n"
      "authorityInfoAccess=OCSP;URI:http://ocsp.example.com\n"
      "1.2.156.10197.6.1.4.2.1.99999.12345=critical,ASN1:UTF8String:演示");
  // Counts the answerer's calls, so the test can tell that the dialog came up exactly once.
  int shown = 0;
  // All checks run inside the answerer, with the dialog on screen. accept() at its end lets
  // ShowCertificateViewer return. It is removed at the end of the test so that later tests find no
  // answerer.
  SetScriptedAnswerer(kCertViewerKind, [&shown](QDialog& dialog) {
    ++shown;
    EXPECT_EQ(dialog.windowTitle(), QStringLiteral("证书"));
    auto* list = dialog.findChild<QTreeWidget*>(QStringLiteral("fields"));
    ASSERT_TRUE(list);
    const QFontMetrics metrics(list->font());
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = list->topLevelItem(i);
      SCOPED_TRACE(item->text(0).toStdString());
      // Every Chinese name whole in its column; the long OID at least in its tooltip.
      const bool oid = item->text(0).front().isDigit();
      EXPECT_TRUE(oid || metrics.horizontalAdvance(item->text(0)) < list->columnWidth(0));
      // Room of at least 4 pixels beyond one line of the font, so text fits between the row's
      // edges.
      EXPECT_GE(list->visualItemRect(item).height(), metrics.height() + 4);
    }
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      QTreeWidgetItem* item = list->topLevelItem(i);
      // Only rows wholly inside the viewport are grabbed. The loop stops at the first row reaching
      // its bottom, since a clipped row would look cut.
      if (list->visualItemRect(item).bottom() >= list->viewport()->height()) break;
      // Making the row current paints it in the selection's colours, so TextCut checks the text on
      // that background too.
      list->setCurrentItem(item);
      for (int column : {0, 1}) {
        EXPECT_EQ(uitest::TextCut(*list, list->indexFromItem(item, column)), std::nullopt);
      }
    }
    // A name cut short in its column (the long OID, in half its width) is read whole in its
    // tooltip; a name shown whole has none.
    QTreeWidgetItem* oid = nullptr;
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      if (list->topLevelItem(i)->text(0).front().isDigit()) oid = list->topLevelItem(i);
    }
    ASSERT_TRUE(oid);
    // Half the OID's width in column 0 forces its name to be cut short. Scrolling brings the
    // cell's centre into view, where CellToolTip sends the help event.
    list->header()->resizeSection(0, metrics.horizontalAdvance(oid->text(0)) / 2);
    list->scrollToItem(oid);
    EXPECT_EQ(uitest::CellToolTip(*list, list->indexFromItem(oid, 0)), oid->text(0));
    // Row 0 back in view: its name fits whole, so no tooltip comes up and the result is empty.
    list->scrollToTop();
    EXPECT_EQ(uitest::CellToolTip(*list, list->indexFromItem(list->topLevelItem(0), 0)), QString());
    // A value of several parts in full below the list.
    for (int i = 0; i < list->topLevelItemCount(); ++i) {
      // Selecting this row puts its full, several-line value in the text edit below the list.
      if (list->topLevelItem(i)->text(0) == QStringLiteral("颁发机构信息访问"))
        list->setCurrentItem(list->topLevelItem(i));
    }
    EXPECT_TRUE(dialog.findChild<QPlainTextEdit*>()->toPlainText().contains(QStringLiteral("联机证书状态协议")));
    // The dialog as it is left, saved for looking at after the run.
    dialog.grab().save(QString::fromStdString(Artifact("certificate_viewer.png").string()));
    dialog.accept();
  });
  // True here after the answerer accepted; the answerer is then cleared, and shown confirms it ran
  // once.
  EXPECT_TRUE(ShowCertificateViewer(der));
  SetScriptedAnswerer(kCertViewerKind, nullptr);
  EXPECT_EQ(shown, 1);
}
