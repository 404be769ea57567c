// The store page driven as a user drives it, against a scripted certificate manager.
#include "manager/certpages/store_page.h"

#include <QHeaderView>

#include "manager/certpages/ukey_page.h"
#include "manager/look/gradient_header.h"
#include "manager/look/icons.h"
#include "manager/look/look.h"
#include "platform/text.h"
#include "tests/manager/certpages/fake_cert_manager.h"
#include "tests/manager/certpages/page_test_support.h"
#include "tests/manager/gui_support.h"
#include "tests/platform/ui/cell_tooltip.h"
#include "tests/support/support.h"

using ketravo::StoreCertInfo;
using ketravo::StorePage;
using namespace pagetest;
using platform::Gbk;

namespace {

// Shared expected texts: the no-selection message and the question asked before a deletion.
const QString kNoCertificate = Utf8("请先选择一张证书！");
const QString kConfirm = Utf8("删除该证书将同时删除其私钥，且无法恢复。是否继续？");

// Seven certificates, one of a kind the page does not know in the middle.
class StorePageTest : public ::testing::Test {
 protected:
  // The fake's list keeps all seven certificates, while the page lists six; indexes sent to the
  // manager count all seven.
  void SetUp() override {
    fake.certs = {{"c11", 1, 11}, {"c12", 2, 12}, {"c13", 1, 13}, {"c99", 1, 99},
                  {"c21", 3, 21}, {"c22", 1, 22}, {"c23", 1, 23}};
    for (const auto& cert : fake.certs) {
      // Every certificate gets a subject with CN, an issuer, a serial and dated validity bounds
      // with times, which the rows are expected to cut to the date.
      fake.fields[cert.cert] = {"CN=Holder " + cert.cert + ",O=Org", "CN=CA " + cert.cert + ",C=CN", "01",
                                "2025-01-02 03:04:05", "2030-01-02 03:04:05"};
    }
    // A subject without CN leaves the holder column empty.
    fake.fields["c21"].subject = "O=No Common Name";
    // A validity end that is not a date shows as an empty cell.
    fake.fields["c22"].validTo = "undated";
    page = std::make_unique<StorePage>(fake);
    page->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(page.get()));
    // The log is cleared after the first build, so each test sees only the calls it causes.
    fake.log.clear();
  }
  QTreeWidget* List() { return Child<QTreeWidget>(*page, "certList"); }
  void SelectRow(int row) { List()->setCurrentItem(List()->topLevelItem(row)); }
  // Reads seven columns, the hidden index column included.
  QStringList Row(int row) {
    QStringList cells;
    for (int column = 0; column < 7; ++column) cells << List()->topLevelItem(row)->text(column);
    return cells;
  }

  pagetest::FakeCertManager fake;
  std::unique_ptr<StorePage> page;
};

}  // namespace

TEST_F(StorePageTest, RowsOfTheKnownKinds) {
  ASSERT_EQ(List()->topLevelItemCount(), 6);
  const char* rows[][7] = {
      {"RSA签名证书", "个人证书存储区", "Holder c11", "CA c11", "2025-01-02", "2030-01-02", "0"},
      {"RSA加密证书", "其他人证书存储区", "Holder c12", "CA c12", "2025-01-02", "2030-01-02", "1"},
      {"RSA软证书", "个人证书存储区", "Holder c13", "CA c13", "2025-01-02", "2030-01-02", "2"},
      {"SM2签名证书", "", "", "CA c21", "2025-01-02", "2030-01-02", "4"},  // after the unknown kind: its own index
      {"SM2加密证书", "个人证书存储区", "Holder c22", "CA c22", "2025-01-02", "", "5"},
      {"SM2软证书", "个人证书存储区", "Holder c23", "CA c23", "2025-01-02", "2030-01-02", "6"},
  };
  for (int row = 0; row < 6; ++row) {
    QStringList expected;
    for (const char* cell : rows[row]) expected << Utf8(cell);
    EXPECT_EQ(Row(row), expected) << row;
    // The row's user data and its hidden column hold the same index into the fake's full list; the
    // row after c99 carries 4, not 3.
    EXPECT_EQ(List()->topLevelItem(row)->data(0, Qt::UserRole).toLongLong(), QString(rows[row][6]).toLongLong());
  }
  // The commands on the row after the unknown kind reach its own certificate.
  SelectRow(3);
  Click(*page, "btnView");
  // The command is addressed by the row's stored index, so it reaches c21 and not c99.
  EXPECT_EQ(fake.Commands(), std::vector<std::string>{"ViewCert(c21)"});
}

TEST_F(StorePageTest, ColumnsOfASixthOfTheListAndTheIndexHidden) {
  // The columns share the list's inner width, its frame taken off both sides: a 600-pixel inner
  // width gives six 100-pixel sections (integer division).
  int width = List()->width() - 2 * List()->frameWidth();
  for (int column = 0; column < 6; ++column) EXPECT_EQ(List()->header()->sectionSize(column), width / 6) << column;
  EXPECT_TRUE(List()->isColumnHidden(6));
  EXPECT_FALSE(List()->header()->sectionsClickable());
}

TEST_F(StorePageTest, NothingSelected) {
  for (const char* button : {"btnDelete", "btnExport", "btnView"}) {
    // Rebuilding the list before each click leaves nothing selected.
    page->RefreshIECertList();
    Click(*page, button);
    EXPECT_EQ(Message(*page), kNoCertificate) << button;
  }
  // A double click beside the rows does nothing, and leaves the line.
  fake.certs.clear();
  page->RefreshIECertList();
  QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, QPoint(50, 50));
  QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_EQ(Message(*page), kNoCertificate);
  EXPECT_EQ(fake.Commands(), std::vector<std::string>{});
}

TEST_F(StorePageTest, ViewAndDoubleClick) {
  SelectRow(0);
  // The line is set first, to show that a successful View clears it.
  Child<QLabel>(*page, "messageLine")->setText("x");
  Click(*page, "btnView");
  EXPECT_EQ(Message(*page), "");
  Child<QLabel>(*page, "messageLine")->setText("x");
  QPoint at = List()->visualItemRect(List()->topLevelItem(1)).center();
  QTest::mouseClick(List()->viewport(), Qt::LeftButton, {}, at);  // a double click starts with a press
  QTest::mouseDClick(List()->viewport(), Qt::LeftButton, {}, at);
  EXPECT_EQ(Message(*page), "x") << "a double click leaves the line";
  // The button views the selected c11; the double click views the row under the pointer, c12.
  EXPECT_EQ(fake.Commands(), (std::vector<std::string>{"ViewCert(c11)", "ViewCert(c12)"}));
}

TEST_F(StorePageTest, DeleteRebuildsBothPages) {
  // A USB-key page over the same fake, connected so a deletion on the store page rebuilds its
  // certificate detail.
  ketravo::UKeyPage keys(fake);
  QObject::connect(page.get(), &StorePage::certificateDeleted, &keys, &ketravo::UKeyPage::RefreshCertDetail);
  // The key's certificate text is c22, so the key page's status row reads the store for the
  // certificate being deleted.
  fake.keys = {{"UKey-1", "", "", "", "SM2-1", "c22", ""}};
  keys.RefreshDevTree();
  // With a certificate selected on the key page, its detail rebuild reaches the store status
  // query.
  Child<QTreeWidget>(keys, "devTree")->setCurrentItem(Child<QTreeWidget>(keys, "devTree")->topLevelItem(0)->child(0));
  fake.log.clear();
  Child<QLabel>(*page, "messageLine")->setText("x");
  SelectRow(4);  // c22
  Click(*page, "btnDelete");
  // Commands holds only the manager's commands: the deletion by c22's full-list index 5, then
  // InvalidIECert.
  EXPECT_EQ(fake.Commands(), (std::vector<std::string>{"DeleteIECert(5)", "InvalidIECert"}));
  size_t deleted = 0, listed = 0, status = 0;
  // Keeps the position of the last occurrence of each call.
  for (size_t i = 0; i < fake.log.size(); ++i) {
    if (fake.log[i] == "DeleteIECert(5)") deleted = i;
    if (fake.log[i] == "GetIECertNumber") listed = i;
    if (fake.log[i] == "IsCertInIE") status = i;
  }
  EXPECT_LT(deleted, listed);
  // The store page's list is read again before the key page asks for its status, so the status
  // sees the deletion.
  EXPECT_LT(listed, status) << "the USB-key page's status row after the list";
  EXPECT_EQ(Message(*page), "");

  // The manager's failure is told.
  fake.commandResult = false;
  // The manager's error text comes as CP936 and must appear after the failure prefix, in Unicode.
  fake.errorText = Gbk("证书存储区无法写入");
  SelectRow(0);
  Click(*page, "btnDelete");
  EXPECT_EQ(Message(*page), Utf8("证书删除失败！证书存储区无法写入"));

  // Deleting the only certificate leaves an empty list.
  fake.commandResult = true;
  fake.certs = {{"c11", 1, 11}};
  page->RefreshIECertList();
  SelectRow(0);
  Click(*page, "btnDelete");
  // The fake still lists the deleted certificate, so the store is emptied here by hand before the
  // rebuild.
  fake.certs.clear();
  page->RefreshIECertList();
  EXPECT_EQ(List()->topLevelItemCount(), 0);
  EXPECT_EQ(Message(*page), "");
}

// Rows 2 and 5 are the two software-key kinds; each is asked about once per pass, with No as
// default, and deleted only on Yes.
TEST_F(StorePageTest, ACertificateWithItsSoftwareKeyIsDeletedOnlyWhenConfirmed) {
  QString asked;
  for (bool yes : {false, true}) {
    Answer answer(ketravo::kConfirmKind, [&](QDialog& d) {
      auto& box = static_cast<QMessageBox&>(d);
      asked = box.text();
      EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::No));
      (yes ? box.button(QMessageBox::Yes) : box.button(QMessageBox::No))->click();
    });
    for (int row : {2, 5}) {  // c13 and c23
      fake.log.clear();
      page->RefreshIECertList();
      SelectRow(row);
      // Clearing again after selecting leaves only the Delete click's calls to count.
      fake.log.clear();
      Click(*page, "btnDelete");
      EXPECT_EQ(asked, kConfirm);
      // Row 5 deletes index 6, because c99 sits before it in the full list.
      EXPECT_EQ(fake.Count("DeleteIECert(" + std::to_string(row == 2 ? 2 : 6) + ")"), yes ? 1u : 0u) << row;
    }
  }
  // Other kinds are deleted without a question.
  Answer never(ketravo::kConfirmKind, [](QDialog& d) {
    ADD_FAILURE() << "asked";
    d.reject();
  });
  SelectRow(0);
  Click(*page, "btnDelete");
  EXPECT_EQ(fake.Count("DeleteIECert(0)"), 1u);
}

// The question is answered after a rebuild that moved c13 from index 2 to 1; the deletion must
// follow c13 to its new index, not reuse the old one.
TEST_F(StorePageTest, AListRebuiltDuringTheQuestionDoesNotRedirectTheDeletion) {
  SelectRow(2);  // c13, index 2
  Answer answer(ketravo::kConfirmKind, [&](QDialog& d) {
    fake.certs.erase(fake.certs.begin());  // c11 went: c13 is now index 1
    page->RefreshIECertList();
    static_cast<QMessageBox&>(d).button(QMessageBox::Yes)->click();
  });
  Click(*page, "btnDelete");
  EXPECT_EQ(fake.Commands(), (std::vector<std::string>{"DeleteIECert(1)", "InvalidIECert"}));
  // And when it went meanwhile, nothing else is deleted.
  SelectRow(1);  // c13 again
  Answer gone(ketravo::kConfirmKind, [&](QDialog& d) {
    // This time c13 itself goes while the question is open: no deletion is sent, only
    // InvalidIECert, and the page reports the certificate gone.
    fake.certs.erase(fake.certs.begin() + 1);
    page->RefreshIECertList();
    static_cast<QMessageBox&>(d).button(QMessageBox::Yes)->click();
  });
  fake.log.clear();
  Click(*page, "btnDelete");
  EXPECT_EQ(fake.Commands(), std::vector<std::string>{"InvalidIECert"});
  EXPECT_EQ(Message(*page), Utf8("证书删除失败！该证书已不在证书存储区中"));
}

TEST_F(StorePageTest, ExportWritesTheRowsCertificate) {
  testsupport::TempDir dir;
  SelectRow(3);  // c21
  Answer save(ketravo::kSaveCertificateKind, [&](QDialog& d) {
    // The rebuild empties the list while the dialog is open; the export must still write the row's
    // certificate.
    fake.certs.clear();  // the list is rebuilt while the dialog is open: the row's certificate stays
    page->RefreshIECertList();
    ChooseFile(d, QString::fromStdString((dir / "c.cer").string()));
  });
  Child<QLabel>(*page, "messageLine")->setText("x");
  Click(*page, "btnExport");
  // The fake's certificate text is its name, so the file holds exactly c21.
  EXPECT_EQ(testsupport::ReadFile(dir / "c.cer"), "c21");
  EXPECT_EQ(Message(*page), "");
}

TEST_F(StorePageTest, WhatTheListCouldNotReadIsShown) {
  // Problems reported by the store's listing are shown after a rebuild, and a clean rebuild clears
  // them.
  fake.storeProblems = Gbk("1 张证书过大，未能列出");
  page->RefreshIECertList();
  EXPECT_EQ(Message(*page), Utf8("1 张证书过大，未能列出"));
  fake.storeProblems.clear();
  page->RefreshIECertList();
  EXPECT_EQ(Message(*page), "");
}

TEST_F(StorePageTest, LookAndScreenshot) {
  fake.fields["c11"].subject = Gbk("CN=张三,O=测试单位");
  fake.fields["c13"].subject = Gbk("CN=一个很长很长的证书持有者名称的测试用例,O=测试单位");
  fake.fields["c13"].issuer = "CN=A Certification Authority With A Very Long Name,C=CN";
  page->RefreshIECertList();
  // Row 1 selected, so the long row 2 is drawn unselected on the base colour.
  SelectRow(1);
  QImage image = guitest::Grab(*List()->viewport());
  // A long cell ends short of the next column.
  const QColor base = List()->palette().color(QPalette::Base);
  for (int column : {2, 3}) {
    QRect cell = List()->visualRect(List()->model()->index(2, column));
    // The cell has drawn text, but its last three pixel columns are pure base: the long text stops
    // short of the next column.
    EXPECT_NE(guitest::FirstColumnNotOf(image, cell, base), -1) << column;
    EXPECT_EQ(guitest::FirstColumnNotOf(image, QRect(cell.right() - 2, cell.top(), 3, cell.height()), base), -1)
        << "column " << column << " runs into the next";
  }
  QImage rowImage = ketravo::look::StoreCertificateImage().toImage();
  for (int row = 0; row < List()->topLevelItemCount(); ++row) {
    QRect rect = List()->visualItemRect(List()->topLevelItem(row));
    // Each row's icon pixel at (4, 6) must match the store certificate image at the same offset.
    EXPECT_EQ(image.pixelColor(rect.left() + 4, rect.top() + 6), rowImage.pixelColor(4, 6)) << row;
  }
  // The cast assumes the list's header is a GradientHeader.
  auto* header = static_cast<ketravo::look::GradientHeader*>(List()->header());
  QImage headerImage = guitest::Grab(*header);
  EXPECT_EQ(headerImage.pixelColor(1, 0), ketravo::look::PageBlue());
  EXPECT_EQ(headerImage.pixelColor(1, 5), QColor(75, 135, 176));
  // Text in the message line, so its orange can be found on the page.
  Child<QLabel>(*page, "messageLine")->setText(kNoCertificate);
  QImage pageImage = guitest::Grab(*page);
  EXPECT_TRUE(
      guitest::HasPixel(pageImage, Child<QLabel>(*page, "messageLine")->geometry(), ketravo::look::MessageOrange()));
  guitest::SaveScreenshot(*page, "store_page");
}

// Issuers that differ only past the width of the 颁发者 column read the same in it: a cut cell
// shows its whole text in a tooltip, a cell shown whole none.
TEST_F(StorePageTest, CutIssuersShowWholeInTheirTooltips) {
  // The two issuers share their start and differ only past the column width, so their cut cells
  // read alike.
  fake.fields["c11"].issuer = Gbk("CN=Ketravo 演示 SM2 CA 签发中心,C=CN");
  fake.fields["c12"].issuer = Gbk("CN=Ketravo 演示 RSA CA 签发中心,C=CN");
  page->RefreshIECertList();
  const int issuer = 3;
  const QFontMetrics metrics(ketravo::look::SongPixelFont(12));
  for (int row : {0, 1}) {
    QModelIndex cell = List()->model()->index(row, issuer);
    // Ensures each cell really is cut in the list's font, or the tooltip check would prove
    // nothing.
    ASSERT_GT(metrics.horizontalAdvance(cell.data().toString()), List()->columnWidth(issuer));
    // The tooltip carries the whole CN value shown in the cell, without its CN= or the other
    // items.
    EXPECT_EQ(uitest::CellToolTip(*List(), cell),
              Utf8(row == 0 ? "Ketravo 演示 SM2 CA 签发中心" : "Ketravo 演示 RSA CA 签发中心"));
  }
  // A value that fits has no tooltip.
  EXPECT_EQ(uitest::CellToolTip(*List(), List()->model()->index(2, issuer)), QString());  // "CA c13"
}
