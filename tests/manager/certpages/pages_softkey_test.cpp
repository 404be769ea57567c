// The certificate pages over libMorvane.so against the software keys and a store of their own:
// a key's certificates registered on the page sign through Sablin's exports.
#include <filesystem>

#include <QLineEdit>

#include "manager/certpages/page_dialogs.h"
#include "manager/certpages/store_page.h"
#include "manager/certpages/ukey_page.h"
#include "platform/certstore/cert_store.h"
#include "signing/certs/cert_record.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"
#include "signing/skf/input_pin_dlg.h"
#include "tests/manager/certpages/page_test_support.h"
#include "tests/manager/gui_support.h"
#include "tests/support/cert_fixture.h"
#include "tests/support/softkeys.h"
#include "tests/support/support.h"

using namespace pagetest;
namespace fs = std::filesystem;

namespace {

using testsupport::kPinA;

// Each test gets fresh copies of the software keys in dir and an empty store under home. Sablin's
// state is reset before the pages are built and again after the test.
class PagesOnSoftKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    keys.Use();
    ::setenv("KETRAVO_HOME", home.path().c_str(), 1);  // an empty store
    sablin::ResetStateForTest();
    Start();
  }
  void TearDown() override {
    // Ends any signing session a test left open before the state is reset.
    SM2SignFinal();
    sablin::ResetStateForTest();
  }
  // The pages as the main window makes them: the manager has read both lists, the pages are connected.
  void Start() {
    ukey.reset();
    store.reset();
    manager = ketravo::MakeMorvaneCertManager();
    // Both lists are marked stale so the pages read them afresh from the keys and the store.
    manager->InvalidDev();
    manager->InvalidIECert();
    ukey = std::make_unique<ketravo::UKeyPage>(*manager);
    store = std::make_unique<ketravo::StorePage>(*manager);
    // Registering or removing on the key page refreshes the store list, and deleting on the store
    // page refreshes the key page's details.
    QObject::connect(ukey.get(), &ketravo::UKeyPage::storeChanged, store.get(), &ketravo::StorePage::RefreshIECertList);
    QObject::connect(store.get(), &ketravo::StorePage::certificateDeleted, ukey.get(),
                     &ketravo::UKeyPage::RefreshCertDetail);
    ukey->show();
    store->show();
    // Clicks and item geometry need the page on screen.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(ukey.get()));
  }
  QTreeWidget* Tree() { return Child<QTreeWidget>(*ukey, "devTree"); }
  QTreeWidget* StoreList() { return Child<QTreeWidget>(*store, "certList"); }
  // Row 7, column 1 of the detail list holds the registration status; row 6 holds the certificate
  // kind.
  QString Status() { return Child<QTreeWidget>(*ukey, "detailList")->topLevelItem(7)->text(1); }
  void Select(int key, int child = -1) {
    QTreeWidgetItem* item = Tree()->topLevelItem(key);
    // A negative child selects the key row itself.
    Tree()->setCurrentItem(child < 0 ? item : item->child(child));
  }

  testsupport::TempDir dir;
  // Members are built in order of declaration, so dir exists before the keys are copied into it.
  testsupport::SoftKeys keys = testsupport::CopySoftKeys(dir.path());
  testsupport::TempDir home;
  std::unique_ptr<ketravo::CertManager> manager;
  std::unique_ptr<ketravo::UKeyPage> ukey;
  std::unique_ptr<ketravo::StorePage> store;
};

// Goes through a file, so any bytes can be encoded. -w0 keeps the output on one line.
std::string ToBase64(const std::string& bytes) {
  testsupport::TempDir tmp;
  testsupport::WriteFile(tmp / "b", bytes);
  return testsupport::RunCommand("base64 -w0 " + testsupport::ShellQuote((tmp / "b").string())).output;
}

}  // namespace

// SoftKey-A lists four certificates, all with the same subject, and SoftKey-B two. Each of A's
// shows its kind and starts unregistered, and the empty store lists nothing.
TEST_F(PagesOnSoftKeys, ListsTheKeysWithTheirRsaAndSm2Certificates) {
  ASSERT_EQ(Tree()->topLevelItemCount(), 2);
  QTreeWidgetItem* a = Tree()->topLevelItem(0);
  EXPECT_EQ(a->text(0), "SoftKey-A");
  ASSERT_EQ(a->childCount(), 4);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a->child(i)->text(0), "Soft User A");
  EXPECT_EQ(Tree()->topLevelItem(1)->childCount(), 2);
  const char* kinds[] = {"RSA加密证书", "RSA签名证书", "SM2加密证书", "SM2签名证书"};
  for (int i = 0; i < 4; ++i) {
    Select(0, i);
    EXPECT_EQ(Child<QTreeWidget>(*ukey, "detailList")->topLevelItem(6)->text(1), Utf8(kinds[i]));
    EXPECT_EQ(Status(), Utf8("证书未注册"));
  }
  EXPECT_EQ(StoreList()->topLevelItemCount(), 0);
}

TEST_F(PagesOnSoftKeys, ACertificateRegisteredOnThePageSignsThroughSablin) {
  Select(0, 3);  // SoftKey-A's SM2 signing certificate
  Click(*ukey, "btnRegister");
  EXPECT_EQ(Message(*ukey), Utf8("证书注册成功！"));
  EXPECT_EQ(Status(), Utf8("正常"));
  // Registering one certificate puts all four of the key's certificates into the store.
  ASSERT_EQ(StoreList()->topLevelItemCount(), 4);  // all four of the key
  QStringList kinds;
  for (int row = 0; row < 4; ++row) kinds << StoreList()->topLevelItem(row)->text(0);
  kinds.sort();
  EXPECT_EQ(kinds, (QStringList{"RSA加密证书", "RSA签名证书", "SM2加密证书", "SM2签名证书"}));

  // Sablin finds the certificate in the store with the key's provider, and signs on the key.
  std::string cert = keys.Base64("A-sign");
  CertInfoRecord record{};
  // With empty filters, only the certificate text chooses the record. Its provider name must be
  // the software keys' provider for signing to reach the key.
  ASSERT_EQ(SetCertEx("", "", "", "", "", cert.c_str(), "SM2", &record), 0) << GetErrorCode();
  EXPECT_EQ(sablin::certs::FieldText(record.cspName), testsupport::SoftKeys::kProvider);
  // Signing on the key asks for its PIN; this answers it with key A's PIN.
  Answer pin(sablin::skf::kPinDialogKind, [](QDialog& d) {
    d.findChild<QLineEdit*>(QStringLiteral("pin"))->setText(kPinA);
    QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("ok")), Qt::LeftButton);
  });
  ASSERT_EQ(SM2SignInit("", &record), 0) << GetErrorCode();
  std::string data = "signed on the page's key";
  std::string signature;
  // The data is passed base64-encoded.
  SM2SignBase64(ToBase64(data).c_str(), signature);
  SM2SignFinal();
  ASSERT_FALSE(signature.empty()) << GetErrorCode();
  EXPECT_EQ(SM2VerifySignBase64(signature.c_str(), ToBase64(data).c_str(), cert.c_str()), 0);
  // openssl agrees, with the key's public key.
  testsupport::WriteFile(
      dir / "sig.der",
      testsupport::RunCommand("printf %s " + testsupport::ShellQuote(signature) + " | base64 -d").output);
  testsupport::WriteFile(dir / "data", data);
  // Checks the DER signature against key A's public key with an SM3 digest and the distinguishing
  // ID given in the command.
  auto verified = testsupport::RunCommand(
      "openssl pkeyutl -verify -pubin -inkey " + testsupport::ShellQuote(keys.PublicKeyPem("A-sign").string()) +
      " -rawin -digest sm3 -pkeyopt distid:1234567812345678 -in " + testsupport::ShellQuote((dir / "data").string()) +
      " -sigfile " + testsupport::ShellQuote((dir / "sig.der").string()));
  EXPECT_EQ(verified.exitCode, 0);

  // Removed on the page, the certificate is no longer found for signing.
  Click(*ukey, "btnRemove");
  EXPECT_EQ(Message(*ukey), Utf8("证书卸载成功！"));
  EXPECT_EQ(Status(), Utf8("证书未注册"));
  EXPECT_EQ(StoreList()->topLevelItemCount(), 0);
}

TEST_F(PagesOnSoftKeys, PinsOnTheKey) {
  Select(1);  // SoftKey-B
  // Each step clicks a button, fills that dialog's edits, presses OK and expects the page's
  // message. After the change, the old PIN fails and the new one passes.
  struct Step {
    const char* button;
    std::vector<std::pair<const char*, QString>> edits;
    const char* message;
  } steps[] = {
      {"btnVerifyPin", {{"pin", "00000000"}}, "校验密码失败！您还有5次重试机会，之后设备将锁死！"},
      {"btnVerifyPin", {{"pin", "87654321"}}, "校验密码成功！"},
      {"btnChangePin", {{"oldPin", "87654321"}, {"newPin", "13572468"}, {"confirmPin", "13572468"}}, "修改密码成功！"},
      {"btnVerifyPin", {{"pin", "87654321"}}, "校验密码失败！您还有5次重试机会，之后设备将锁死！"},
      {"btnVerifyPin", {{"pin", "13572468"}}, "校验密码成功！"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.message);
    // The answerer lives only for this step, so each dialog kind is answered by the current step
    // alone.
    Answer answer(std::string(step.button) == "btnVerifyPin" ? ketravo::kVerifyPinKind : ketravo::kChangePinKind,
                  [&](QDialog& d) {
                    for (const auto& [name, text] : step.edits) d.findChild<QLineEdit*>(name)->setText(text);
                    QTest::mouseClick(d.findChild<QPushButton*>(QStringLiteral("ok")), Qt::LeftButton);
                  });
    Click(*ukey, step.button);
    EXPECT_EQ(Message(*ukey), Utf8(step.message));
  }
  // Pulled out without a refresh: told, and no other key is asked.
  ASSERT_EQ(keys.Tool("unplug SoftKey-B"), 0);
  Answer answer(ketravo::kVerifyPinKind, [](QDialog& d) { TypeInto(d, {{"pin", "00000000"}}); });
  Click(*ukey, "btnVerifyPin");
  EXPECT_TRUE(Message(*ukey).contains(Utf8("已拔出"))) << Message(*ukey).toStdString();
}

TEST_F(PagesOnSoftKeys, Screenshots) {
  // Fills home with the fixture stores, and Start rebuilds the pages to read them.
  testsupport::UseFixtureStores(home);
  Start();
  Select(0, 3);
  Child<QTreeWidget>(*ukey, "detailList")->setCurrentItem(Child<QTreeWidget>(*ukey, "detailList")->topLevelItem(3));
  Click(*ukey, "btnUnlock");
  guitest::SaveScreenshot(*ukey, "ukey_page_softkeys");
  StoreList()->setCurrentItem(StoreList()->topLevelItem(0));
  guitest::SaveScreenshot(*store, "store_page_fixture");
  // The fixture store has more than six certificates.
  EXPECT_GT(StoreList()->topLevelItemCount(), 6);
}

// A software key that cannot be removed (a folder in its place stops root too): the page says the
// deletion failed and the certificate stays listed; once it can be removed, deleting again works.
TEST_F(PagesOnSoftKeys, AKeyThatCannotBeRemovedFailsTheDeletionAndItsCertificateStays) {
  testsupport::UseFixtureStores(home);
  Start();
  auto my = platform::CertStore::Open("MY");
  ASSERT_TRUE(my && !my->Entries().empty() && my->Entries().front().hasPrivateKeyFile);
  // The private key file of the first MY entry, named by its thumbprint.
  const fs::path key = home / "certstore" / "MY" / (my->Entries().front().thumbprint + ".key");
  // The real key is moved aside into dir.
  fs::rename(key, dir / "saved.key");
  // A non-empty folder at the key's path cannot be removed as a file.
  fs::create_directories(key / "inside");
  const int rows = StoreList()->topLevelItemCount();
  // The delete question is answered Yes, so the deletion is attempted.
  Answer yes(ketravo::kConfirmKind, [](QDialog& d) { static_cast<QMessageBox&>(d).button(QMessageBox::Yes)->click(); });
  StoreList()->setCurrentItem(StoreList()->topLevelItem(0));
  Click(*store, "btnDelete");
  EXPECT_EQ(Message(*store), Utf8("证书删除失败！证书的文件无法删除，证书仍在证书存储区中"));
  EXPECT_EQ(StoreList()->topLevelItemCount(), rows);
  guitest::SaveScreenshot(*store, "store_page_key_not_removed");

  // With the folder gone, nothing blocks the deletion.
  fs::remove_all(key);
  StoreList()->setCurrentItem(StoreList()->topLevelItem(0));
  Click(*store, "btnDelete");
  // A successful delete leaves the message line empty and one row fewer.
  EXPECT_EQ(Message(*store), QString());
  EXPECT_EQ(StoreList()->topLevelItemCount(), rows - 1);
}
