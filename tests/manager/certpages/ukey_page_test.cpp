// The USB-key page driven as a user drives it, against a scripted certificate manager.
#include "manager/certpages/ukey_page.h"

#include <filesystem>

#include <QGroupBox>
#include <QHeaderView>
#include <QTextDocument>

#include "manager/certpages/cert_texts.h"
#include "manager/certpages/store_page.h"
#include "manager/look/icons.h"
#include "manager/look/look.h"
#include "platform/text.h"
#include "tests/manager/certpages/fake_cert_manager.h"
#include "tests/manager/certpages/page_test_support.h"
#include "tests/manager/gui_support.h"
#include "tests/platform/ui/cell_tooltip.h"
#include "tests/support/support.h"

using ketravo::DevInfo;
using ketravo::UKeyPage;
using namespace pagetest;
using platform::Gbk;

namespace {

const QString kNoDevice = Utf8("未选择设备，请先在设备信息栏中点击选择一个设备或证书！");
const QString kNoCertificate = Utf8("未选择证书，请先在设备信息栏中点击选择一张证书！");
const QString kUnlock = Utf8("请致电系统服务商进行设备解锁！");

// Two keys: "UKey-1" with all four certificates, "UKey-2" with an SM2 pair.
class UKeyPageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.keys = {
        {"UKey-1", "RSA-1", "rsaSign1", "rsaEnc1", "SM2-1", "sm2Sign1", "sm2Enc1"},
        {"UKey-2", "", "", "", "SM2-2", "sm2Sign2", "sm2Enc2"},
    };
    for (const char* cert : {"rsaSign1", "rsaEnc1", "sm2Sign1", "sm2Enc1", "sm2Sign2", "sm2Enc2"}) {
      fake.fields[cert] = {std::string("CN=") + cert + ",OU=Unit " + cert + ",O=Org,C=CN",
                           "CN=Test CA,O=Org,C=CN",
                           "0A0201",
                           "2025-01-02 03:04:05",
                           "2030-01-02 03:04:05",
                           false,
                           true};
    }
    page = std::make_unique<UKeyPage>(fake);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    fake.log.clear();
  }

  QTreeWidget* Tree() { return Child<QTreeWidget>(*page, "devTree"); }
  QTreeWidget* Detail() { return Child<QTreeWidget>(*page, "detailList"); }
  QString RowText() { return Child<QLineEdit>(*page, "rowText")->text(); }
  // Selects key `key`'s item, or its child `child`, as a click does.
  void Select(int key, int child = -1) {
    QTreeWidgetItem* item = Tree()->topLevelItem(key);
    if (child >= 0) item = item->child(child);
    Tree()->setCurrentItem(item);
  }
  QString Value(int row) { return Detail()->topLevelItem(row)->text(1); }

  pagetest::FakeCertManager fake;
  std::unique_ptr<UKeyPage> page;
};

bool SameImage(const QIcon& icon, const QPixmap& pixmap) {
  return icon.pixmap(16, 16).toImage().convertToFormat(QImage::Format_ARGB32) ==
         pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
}

}  // namespace

TEST(CertTexts, DnItems) {
  struct Case {
    const char* text;
    const char* key;
    std::string value;
  } cases[] = {
      {"OU=Unit A,CN=Key Holder,O=Org", "CN=", "Key Holder"},
      {"OU=Unit A,CN=Key Holder,O=Org", "OU=", "Unit A"},
      {"OU=Unit A,CN=Key Holder", "CN=", "Key Holder"},  // the last item runs to the end
      {"OU=Unit A,O=Org", "CN=", ""},
      {"XCN=Inside,CN=Real", "CN=", "Inside"},   // a plain search
      {"CN= Spaced ,O=Org", "CN=", " Spaced "},  // nothing trimmed
      {"CN=,O=Org", "CN=", ""},
      {"", "CN=", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(ketravo::GetDNItem(c.text, c.key), c.value) << c.text << " " << c.key;
  // In CP936, along characters: a double-byte character whose second byte is "C" does not start a match.
  std::string chinese = Gbk("O=单位,CN=张三,C=CN");
  EXPECT_EQ(ketravo::GetDNItem(chinese, "CN="), Gbk("张三"));
  std::string trail = std::string("\x81") + "CN=Fake,CN=Real";  // 0x81 0x43 is one character
  EXPECT_EQ(ketravo::GetDNItem(trail, "CN="), "Real");
}

TEST(CertTexts, KindNames) {
  const std::pair<int, const char*> kinds[] = {
      {1, "SM2签名证书"}, {2, "SM2加密证书"}, {3, "RSA签名证书"}, {4, "RSA加密证书"}, {0, ""}, {5, ""}, {-1, ""}};
  for (auto [kind, name] : kinds) EXPECT_EQ(ketravo::GetCertKindName(kind), Gbk(name)) << kind;
}

TEST_F(UKeyPageTest, TreeListsKeysAndTheirCertificates) {
  ASSERT_EQ(Tree()->topLevelItemCount(), 2);
  QTreeWidgetItem* first = Tree()->topLevelItem(0);
  EXPECT_EQ(first->text(0), "UKey-1");
  EXPECT_EQ(first->data(0, Qt::UserRole).toLongLong(), 0);
  EXPECT_TRUE(first->isExpanded());
  EXPECT_TRUE(SameImage(first->icon(0), ketravo::look::KeyImage()));
  // RSA before SM2, encryption before signing.
  struct Child {
    const char* text;
    int data;
    bool rsa;
  } children[] = {{"rsaEnc1", 4, true}, {"rsaSign1", 3, true}, {"sm2Enc1", 2, false}, {"sm2Sign1", 1, false}};
  ASSERT_EQ(first->childCount(), 4);
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(children[i].text);
    QTreeWidgetItem* item = first->child(i);
    EXPECT_EQ(item->text(0), children[i].text);
    EXPECT_EQ(item->data(0, Qt::UserRole).toLongLong(), children[i].data);
    EXPECT_TRUE(SameImage(
        item->icon(0), children[i].rsa ? ketravo::look::RsaCertificateImage() : ketravo::look::Sm2CertificateImage()));
  }
  // The second key has only its own two certificates, with its own index.
  QTreeWidgetItem* second = Tree()->topLevelItem(1);
  ASSERT_EQ(second->childCount(), 2);
  EXPECT_EQ(second->child(0)->text(0), "sm2Enc2");
  EXPECT_EQ(second->child(0)->data(0, Qt::UserRole).toLongLong(), 12);
  EXPECT_EQ(second->child(1)->data(0, Qt::UserRole).toLongLong(), 11);
}

TEST_F(UKeyPageTest, TreeCases) {
  struct Case {
    const char* name;
    std::vector<DevInfo> keys;
    std::map<std::string, std::string> subjects;
    QStringList texts;  // the tree, keys and their children in order
  } cases[] = {
      {"no key", {}, {}, {}},
      {"a key without certificates", {{"Bare", "", "", "", "", "", ""}}, {}, {"Bare"}},
      {"an empty subject is not listed",
       {{"K", "", "", "", "SM2", "signed", "nosubject"}},
       {{"signed", "CN=Signer"}, {"nosubject", ""}},
       {"K", "  Signer"}},
      {"a subject without CN is shown whole",
       {{"K", "", "", "", "SM2", "nocn", ""}},
       {{"nocn", "OU=Unit,O=Org"}},
       {"K", "  OU=Unit,O=Org"}},
      {"a text without a certificate is not listed", {{"K", "", "", "RSA", "", "", ""}}, {}, {"K"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake.keys = c.keys;
    fake.fields.clear();
    for (const auto& [cert, subject] : c.subjects) fake.fields[cert].subject = subject;
    page->RefreshDevTree();
    QStringList texts;
    for (int i = 0; i < Tree()->topLevelItemCount(); ++i) {
      QTreeWidgetItem* key = Tree()->topLevelItem(i);
      texts << key->text(0);
      for (int j = 0; j < key->childCount(); ++j) texts << "  " + key->child(j)->text(0);
    }
    EXPECT_EQ(texts, c.texts);
  }
}

// Certificate fields come from outside: markup in them is shown as the characters it is made of,
// in the tooltips as in the rows.
TEST_F(UKeyPageTest, MarkupInCertificateFieldsIsText) {
  // What a tooltip shows: rich text when Qt::mightBeRichText holds, else the text itself.
  auto shown = [](const QString& tip) {
    QTextDocument document;
    if (Qt::mightBeRichText(tip)) document.setHtml(tip);
    else document.setPlainText(tip);
    return document.toPlainText().replace(QChar::Nbsp, QLatin1Char(' '));
  };
  const QString subject = QStringLiteral("CN=<font color=red size=7>Bank</font>,O=<a href=\"x\">Org</a>");
  fake.keys = {{"<b>Key</b>", "", "", "", "SM2", "marked", ""}};
  fake.fields.clear();
  fake.fields["marked"].subject = subject.toStdString();
  page->RefreshDevTree();
  EXPECT_EQ(shown(Tree()->topLevelItem(0)->toolTip(0)), QStringLiteral("<b>Key</b>"));
  EXPECT_EQ(shown(Tree()->topLevelItem(0)->child(0)->toolTip(0)), subject);
  Select(0, 0);
  EXPECT_EQ(Value(2), subject);
  // The subject, cut in its row, is read whole in its tooltip; a short value has none.
  EXPECT_EQ(uitest::CellToolTip(*Detail(), Detail()->model()->index(2, 1)), subject);
  EXPECT_EQ(uitest::CellToolTip(*Detail(), Detail()->model()->index(6, 1)), QString());
}

TEST_F(UKeyPageTest, DetailRowsOfTheSelectedCertificate) {
  const char* titles[] = {"证书持有者", "单位名称",   "证书主题", "证书颁发者",
                          "证书序列号", "证书有效期", "证书类型", "证书状态"};
  ASSERT_EQ(Detail()->topLevelItemCount(), 8);
  for (int row = 0; row < 8; ++row) {
    EXPECT_EQ(Detail()->topLevelItem(row)->text(0), Utf8(titles[row]));
    EXPECT_EQ(Value(row), "");
  }
  Select(0, 3);  // UKey-1's SM2 signing certificate
  const char* values[] = {"sm2Sign1",
                          "Unit sm2Sign1",
                          "CN=sm2Sign1,OU=Unit sm2Sign1,O=Org,C=CN",
                          "CN=Test CA,O=Org,C=CN",
                          "0A0201",
                          "2025-01-02 03:04:05 至 2030-01-02 03:04:05",
                          "SM2签名证书",
                          "正常"};
  for (int row = 0; row < 8; ++row) EXPECT_EQ(Value(row), Utf8(values[row])) << row;
  Select(0, 0);
  EXPECT_EQ(Value(6), Utf8("RSA加密证书"));

  struct Status {
    bool expired, registered;
    const char* text;
  } statuses[] = {{false, true, "正常"},
                  {false, false, "证书未注册"},
                  {true, true, "证书不在有效期内"},
                  {true, false, "证书不在有效期内;证书未注册"}};
  for (const Status& s : statuses) {
    fake.fields["rsaEnc1"].expired = s.expired;
    fake.fields["rsaEnc1"].registered = s.registered;
    page->RefreshCertDetail();
    EXPECT_EQ(Value(7), Utf8(s.text));
  }
  // A key selected: titles only.
  Select(1);
  for (int row = 0; row < 8; ++row) EXPECT_EQ(Value(row), "") << row;
}

TEST_F(UKeyPageTest, TheSelectedRowInOneLine) {
  Select(0, 3);
  Detail()->setCurrentItem(Detail()->topLevelItem(4));
  EXPECT_EQ(RowText(), Utf8("证书序列号 : 0A0201"));
  Select(0);  // a key: no values
  Detail()->setCurrentItem(Detail()->topLevelItem(4));
  EXPECT_EQ(RowText(), "");
  // A refresh of the tree empties the selection and the line.
  Select(0, 3);
  Detail()->setCurrentItem(Detail()->topLevelItem(0));
  ASSERT_NE(RowText(), "");
  page->RefreshDevTree();
  EXPECT_EQ(RowText(), "");
}

TEST_F(UKeyPageTest, ButtonsWithoutWhatTheyNeed) {
  Answer cancelVerify(ketravo::kVerifyPinKind, [](QDialog& d) { d.reject(); });
  Answer cancelChange(ketravo::kChangePinKind, [](QDialog& d) { d.reject(); });
  Answer cancelSave(ketravo::kSaveCertificateKind, [](QDialog& d) { d.reject(); });
  struct Case {
    int key, child;  // -1: none
    const char* button;
    QString message;
  } cases[] = {
      {-1, -1, "btnVerifyPin", kNoDevice},
      {-1, -1, "btnChangePin", kNoDevice},
      {-1, -1, "btnRegister", kNoDevice},
      {-1, -1, "btnRemove", kNoDevice},
      {-1, -1, "btnExport", kNoCertificate},
      {-1, -1, "btnUnlock", kUnlock},
      {0, -1, "btnExport", kNoCertificate},
      {0, -1, "btnUnlock", kUnlock},
      {0, 2, "btnUnlock", kUnlock},
      {0, -1, "btnVerifyPin", ""},
      {0, 2, "btnChangePin", ""},
      {0, 2, "btnExport", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.button) + " with " + std::to_string(c.key) + "/" + std::to_string(c.child));
    page->RefreshDevTree();
    if (c.key >= 0) Select(c.key, c.child);
    Click(*page, "btnUnlock");  // something in the line, which a cancelled dialog clears
    Click(*page, c.button);
    EXPECT_EQ(Message(*page), c.message);
  }
  EXPECT_EQ(fake.Commands(), std::vector<std::string>{}) << "no call reached the manager";
}

TEST_F(UKeyPageTest, PinOutcomes) {
  struct Case {
    ketravo::PinResult result;
    const char* verify;
    const char* change;
  } cases[] = {
      {{true, 0, ""}, "校验密码成功！", "修改密码成功！"},
      {{false, -1, ""},
       "校验密码失败！设备已经锁住，请联系系统服务商进行解锁！",
       "修改密码失败！设备已经锁住，请联系系统服务商进行解锁！"},
      {{false, 0, ""},
       "校验密码失败！您还有0次重试机会，之后设备将锁死！",
       "修改密码失败！您还有0次重试机会，之后设备将锁死！"},
      {{false, 3, ""},
       "校验密码失败！您还有3次重试机会，之后设备将锁死！",
       "修改密码失败！您还有3次重试机会，之后设备将锁死！"},
      {{false, 0, Gbk("设备返回错误 0x0A000023")},
       "校验密码失败！设备返回错误 0x0A000023",
       "修改密码失败！设备返回错误 0x0A000023"},
  };
  Answer verify(ketravo::kVerifyPinKind, [](QDialog& d) { TypeInto(d, {{"pin", "12345678"}}); });
  Answer change(ketravo::kChangePinKind, [](QDialog& d) {
    TypeInto(d, {{"oldPin", "111111"}, {"newPin", "222222"}, {"confirmPin", "222222"}});
  });
  Select(1, 1);  // a certificate of the second key: the key is index 1
  for (const Case& c : cases) {
    SCOPED_TRACE(c.verify);
    fake.pinResult = c.result;
    fake.log.clear();
    Click(*page, "btnVerifyPin");
    EXPECT_EQ(Message(*page), Utf8(c.verify));
    Click(*page, "btnChangePin");
    EXPECT_EQ(Message(*page), Utf8(c.change));
    EXPECT_EQ(fake.Commands(), (std::vector<std::string>{"VerifyPin(1,12345678)", "ChangePin(1,111111,222222)"}));
  }
  // A PIN in CP936: a Chinese character is two bytes.
  Answer chinese(ketravo::kVerifyPinKind, [](QDialog& d) { TypeInto(d, {{"pin", Utf8("密码123")}}); });
  fake.log.clear();
  Click(*page, "btnVerifyPin");
  EXPECT_EQ(fake.Commands(), std::vector<std::string>{"VerifyPin(1," + Gbk("密码123") + ")"});
  // A character that CP936 cannot hold does not go to the key.
  Answer emoji(ketravo::kVerifyPinKind, [](QDialog& d) { TypeInto(d, {{"pin", Utf8("12345😀")}}); });
  fake.log.clear();
  Click(*page, "btnVerifyPin");
  EXPECT_EQ(Message(*page), Utf8("校验密码失败！密码中含有无法使用的字符！"));
  EXPECT_EQ(fake.Commands(), std::vector<std::string>{});
}

TEST_F(UKeyPageTest, RegisterAndRemoveRefreshTheStoreAndTheStatus) {
  ketravo::StorePage store(fake);
  QObject::connect(page.get(), &UKeyPage::storeChanged, &store, &ketravo::StorePage::RefreshIECertList);
  Select(0, 3);
  struct Case {
    const char* button;
    bool result;
    std::string call;
    const char* message;
  } cases[] = {
      {"btnRegister", true, "InstallDevCert(0)", "证书注册成功！"},
      {"btnRemove", true, "DeleteDevCert(0)", "证书卸载成功！"},
      {"btnRegister", false, "InstallDevCert(0)", "证书注册失败！证书存储区无法写入"},
      {"btnRemove", false, "DeleteDevCert(0)", "证书卸载失败！证书存储区无法写入"},
  };
  fake.errorText = Gbk("证书存储区无法写入");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    fake.commandResult = c.result;
    fake.log.clear();
    Click(*page, c.button);
    // The command, the store read again, the store page's list rebuilt, then the status row.
    ASSERT_GE(fake.log.size(), 4u);
    EXPECT_EQ(fake.log[0], c.call);
    EXPECT_EQ(fake.log[1], "InvalidIECert");
    EXPECT_EQ(fake.log[2], "GetIECertNumber");
    EXPECT_EQ(fake.log.back(), "IsCertInIE");
    EXPECT_EQ(Message(*page), Utf8(c.message));
  }
  // Whether a key or a certificate of it is selected, the key's certificates are meant.
  Select(1);
  fake.log.clear();
  Click(*page, "btnRegister");
  EXPECT_EQ(fake.log[0], "InstallDevCert(1)");
}

TEST_F(UKeyPageTest, ExportWritesTheCertificateTextExactly) {
  testsupport::TempDir dir;
  QString path = QString::fromStdString((dir / "cert.cer").string());
  Select(0, 1);  // rsaSign1
  {
    Answer save(ketravo::kSaveCertificateKind, [&](QDialog& d) { ChooseFile(d, path); });
    Click(*page, "btnUnlock");
    Click(*page, "btnExport");
    EXPECT_EQ(testsupport::ReadFile(dir / "cert.cer"), "rsaSign1");
    EXPECT_EQ(Message(*page), "");
    // Again over the existing file, after a longer text was there: replaced whole.
    testsupport::WriteFile(dir / "cert.cer", std::string(100, 'x'));
    Click(*page, "btnExport");
    EXPECT_EQ(testsupport::ReadFile(dir / "cert.cer"), "rsaSign1");
  }
  {
    Answer cancel(ketravo::kSaveCertificateKind, [](QDialog& d) { d.reject(); });
    Click(*page, "btnUnlock");
    Select(0, 2);
    Click(*page, "btnExport");
    EXPECT_EQ(testsupport::ReadFile(dir / "cert.cer"), "rsaSign1");
    EXPECT_EQ(Message(*page), "");
  }
  {
    // A folder that is not there: the failure is told, nothing is written.
    QString nowhere = QString::fromStdString((dir / "missing/cert.cer").string());
    Answer save(ketravo::kSaveCertificateKind, [&](QDialog& d) {
      auto& files = static_cast<QFileDialog&>(d);
      files.setFileMode(QFileDialog::AnyFile);
      // The dialog refuses a path in a missing folder itself; the page is given it all the same.
      files.selectFile(nowhere);
      d.done(QDialog::Accepted);
    });
    Click(*page, "btnExport");
    EXPECT_TRUE(Message(*page).startsWith(Utf8("证书导出失败！无法写入文件 "))) << Message(*page).toStdString();
    EXPECT_FALSE(std::filesystem::exists(dir / "missing"));
  }
}

TEST_F(UKeyPageTest, DoubleClickShowsACertificateOnly) {
  auto doubleClick = [&](QTreeWidgetItem* item) {
    QPoint at = Tree()->visualItemRect(item).center();
    QTest::mouseClick(Tree()->viewport(), Qt::LeftButton, {}, at);  // a double click starts with a press
    QTest::mouseDClick(Tree()->viewport(), Qt::LeftButton, {}, at);
  };
  Click(*page, "btnUnlock");
  doubleClick(Tree()->topLevelItem(0)->child(3));
  EXPECT_EQ(fake.Commands(), std::vector<std::string>{"ViewCert(sm2Sign1)"});
  fake.log.clear();
  doubleClick(Tree()->topLevelItem(1));
  EXPECT_EQ(fake.Commands(), std::vector<std::string>{});
  EXPECT_EQ(Message(*page), kUnlock) << "the line is left as it was";
}

TEST_F(UKeyPageTest, ADeviceNoticeDuringADialogDoesNotRedirectTheCommand) {
  Select(1, 0);  // UKey-2
  // The keys change while the PIN dialog is open, and the main window refreshes the tree.
  Answer reorder(ketravo::kVerifyPinKind, [&](QDialog& d) {
    std::swap(fake.keys[0], fake.keys[1]);
    page->RefreshDevTree();
    TypeInto(d, {{"pin", "12345678"}});
  });
  fake.pinResult = {true, 0, {}};
  Click(*page, "btnVerifyPin");
  EXPECT_EQ(fake.Commands(), std::vector<std::string>{"VerifyPin(0,12345678)"}) << "UKey-2, now first";
  EXPECT_EQ(Message(*page), Utf8("校验密码成功！"));

  // The key left meanwhile: told, and no key asked.
  Select(0, 0);  // UKey-2 again
  Answer leave(ketravo::kChangePinKind, [&](QDialog& d) {
    fake.keys.erase(fake.keys.begin());
    page->RefreshDevTree();
    TypeInto(d, {{"oldPin", "111111"}, {"newPin", "222222"}, {"confirmPin", "222222"}});
  });
  fake.log.clear();
  Click(*page, "btnChangePin");
  EXPECT_EQ(fake.Commands(), std::vector<std::string>{});
  EXPECT_EQ(Message(*page), Utf8("修改密码失败！所选设备已拔出或已更换，请重新选择设备！"));

  // The export writes the certificate it was started for, though the refresh emptied the selection.
  testsupport::TempDir dir;
  Select(0, 3);  // UKey-1's SM2 signing certificate
  Answer save(ketravo::kSaveCertificateKind, [&](QDialog& d) {
    fake.keys.clear();
    page->RefreshDevTree();
    ChooseFile(d, QString::fromStdString((dir / "a.cer").string()));
  });
  Click(*page, "btnExport");
  EXPECT_EQ(testsupport::ReadFile(dir / "a.cer"), "sm2Sign1");
}

TEST_F(UKeyPageTest, WhatTheKeyListCouldNotReadIsShownUntilItReadsAll) {
  fake.devProblems = Gbk("无法加载设备库 /opt/x.so");
  page->RefreshDevTree();
  EXPECT_EQ(Message(*page), Utf8("无法加载设备库 /opt/x.so"));
  fake.devProblems.clear();
  page->RefreshDevTree();
  EXPECT_EQ(Message(*page), "");
  Click(*page, "btnUnlock");
  page->RefreshDevTree();
  EXPECT_EQ(Message(*page), kUnlock);  // a message of a command stays
}

TEST_F(UKeyPageTest, EscapeAndEnterDoNotCloseIt) {
  QDialog window;
  UKeyPage inner(fake, &window);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  inner.setFocus();
  QTest::keyClick(&inner, Qt::Key_Escape);
  QTest::keyClick(&inner, Qt::Key_Return);
  EXPECT_TRUE(window.isVisible());
  EXPECT_EQ(window.result(), 0);
}

TEST_F(UKeyPageTest, LookAndScreenshot) {
  fake.fields["sm2Sign1"].subject = Gbk("CN=张三,OU=研发部,O=测试单位,C=CN");
  page->RefreshDevTree();
  Select(0, 3);
  Click(*page, "btnRegister");
  Detail()->setCurrentItem(Detail()->topLevelItem(4));
  QImage image = guitest::Grab(*page);
  EXPECT_EQ(image.pixelColor(0, 212), ketravo::look::PageBlue());
  for (QGroupBox* box : page->findChildren<QGroupBox*>()) {
    EXPECT_TRUE(guitest::HasPixel(image, QRect(box->x(), box->y(), 70, 14), Qt::black))
        << box->geometry().x() << "," << box->geometry().y();
  }
  auto* line = Child<QLabel>(*page, "messageLine");
  EXPECT_TRUE(guitest::HasPixel(image, line->geometry(), ketravo::look::MessageOrange()));
  auto* rowText = Child<QLineEdit>(*page, "rowText");
  EXPECT_TRUE(guitest::HasPixel(image, rowText->geometry().adjusted(2, 2, -2, -2), Qt::white));
  EXPECT_EQ(Tree()->topLevelItem(0)->child(3)->text(0), Utf8("张三"));
  EXPECT_EQ(Value(1), Utf8("研发部"));
  guitest::SaveScreenshot(*page, "ukey_page");
}

// The tree's buttons and lines show on the white of the tree whether a key is selected or not, and a
// key collapsed by a click on its button opens again by another.
TEST_F(UKeyPageTest, TreeButtonsAndLinesAreVisible) {
  QTreeWidget* tree = Tree();
  Select(1, 0);  // the second key's certificate: the first key stays unselected
  const QColor base = tree->palette().color(QPalette::Base);
  QTreeWidgetItem* key = tree->topLevelItem(0);
  auto branches = [&](QTreeWidgetItem* item) {
    QRect row = tree->visualItemRect(item);
    return QRect(row.left() - tree->indentation(), row.top(), tree->indentation(), row.height());
  };
  // The middle of the key's column, where its button is.
  auto button = [&] {
    QRect row = tree->visualItemRect(key);
    return QPoint(row.left() - tree->indentation() + tree->indentation() / 2, row.top() + row.height() / 2);
  };
  auto buttonImage = [&] {
    return guitest::Grab(*tree->viewport()).copy(QRect(button() - QPoint(5, 5), QSize(11, 11)));
  };
  QImage viewport = guitest::Grab(*tree->viewport());
  EXPECT_TRUE(guitest::HasPixel(viewport, branches(key), Qt::black)) << "the button's sign";
  EXPECT_TRUE(guitest::HasPixel(viewport, branches(key->child(0)), QColor(128, 128, 128)))
      << "the line to a certificate";
  EXPECT_NE(guitest::FirstColumnNotOf(viewport, branches(key->child(3)), base), -1);
  QImage expanded = buttonImage();
  guitest::SaveScreenshot(*page, "ukey_page_tree_expanded");

  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, button());
  ASSERT_FALSE(key->isExpanded());
  QImage collapsed = buttonImage();
  EXPECT_NE(collapsed, expanded) << "a collapsed key shows a \"+\"";
  EXPECT_TRUE(guitest::HasPixel(collapsed, collapsed.rect(), Qt::black));
  guitest::SaveScreenshot(*page, "ukey_page_tree_collapsed");

  QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, button());
  EXPECT_TRUE(key->isExpanded());
  EXPECT_EQ(buttonImage(), expanded);
}
