// The selection dialog on Qt's offscreen platform, driven through the UI bridge while SetCertEx
// waits for it on another thread.
#include "signing/certs/select_cert_dlg.h"

#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTest>

#include "platform/certstore/cert_store.h"
#include "platform/ui/cert_viewer.h"
#include "platform/ui/message_box.h"
#include "platform/ui/ui_bridge.h"
#include "signing/certs/cert_record.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"
#include "tests/platform/ui/cell_tooltip.h"
#include "tests/support/cert_fixture.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using namespace sablin::certs;
using platform::ui::SetScriptedAnswerer;

namespace {

// Every cell of the column must have an item; a missing one would be dereferenced as null.
std::vector<std::string> Column(QTableWidget* list, int column) {
  std::vector<std::string> texts;
  for (int row = 0; row < list->rowCount(); ++row) texts.push_back(list->item(row, column)->text().toStdString());
  return texts;
}

class SelectCertDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    testsupport::UseFixtureStores(home_);
    sablin::ResetStateForTest();
    SetCertChooseType(0);
    // Each message box opened while the dialog runs is answered here: its text is kept in
    // messages_ for the tests to compare, and accepting it lets the waiting code go on.
    SetScriptedAnswerer(platform::ui::kMessageKind, [this](QDialog& box) {
      auto& message = static_cast<QMessageBox&>(box);
      messages_.push_back(message.text().toStdString());
      // The library's box: its name as the caption, no icon, one button "确定".
      EXPECT_EQ(message.windowTitle().toStdString(), "Sablin");
      EXPECT_EQ(message.icon(), QMessageBox::NoIcon);
      EXPECT_EQ(message.buttons().size(), 1);
      EXPECT_EQ(message.button(QMessageBox::Ok)->text().toStdString(), "确定");
      box.accept();
    });
  }
  void TearDown() override {
    // The answerers capture this or local variables, so each is removed before those go out of
    // scope.
    for (const char* kind : {kSelectCertKind, platform::ui::kMessageKind, platform::ui::kCertViewerKind}) {
      SetScriptedAnswerer(kind, nullptr);
    }
    sablin::ResetStateForTest();
  }

  // SetCertEx from a thread of its own, as the service calls it.
  int ChooseOnWorker(CertInfoRecord& record, const char* usage = "") {
    int rc = 99;
    // join blocks until SetCertEx returns; meanwhile the scripted answerers drive the dialog, so
    // rc is set before it is read.
    std::thread worker([&] { rc = SetCertEx(usage, "", "", "", "", "", "", &record); });
    worker.join();
    return rc;
  }

  testsupport::TempDir home_;
  std::vector<std::string> messages_;
};

}  // namespace

TEST_F(SelectCertDialog, ChoosesFiltersRefreshesAndViews) {
  int viewed = 0;
  SetScriptedAnswerer(platform::ui::kCertViewerKind, [&viewed](QDialog& viewer) {
    ++viewed;
    viewer.accept();
  });
  SetScriptedAnswerer(kSelectCertKind, [this](QDialog& dialog) {
    auto& dlg = static_cast<CSelectCertDlg&>(dialog);
    QTableWidget* list = dlg.List();
    EXPECT_EQ(dlg.windowTitle().toStdString(), "证书选择");
    EXPECT_TRUE(dlg.windowFlags() & Qt::WindowStaysOnTopHint);
    EXPECT_EQ(dlg.windowModality(), Qt::ApplicationModal);
    // No kind is chosen at first, so all nine fixture certificates are listed.
    EXPECT_EQ(dlg.KindBox()->currentIndex(), -1);
    EXPECT_EQ(list->rowCount(), 9);
    EXPECT_EQ(list->currentRow(), 0);
    EXPECT_EQ(Column(list, 1)[0], "张三");
    EXPECT_EQ(Column(list, 0)[0], "签名证书");
    // The hidden column 5 holds the numbers that the kind filters below are checked against.
    EXPECT_TRUE(list->isColumnHidden(5));
    EXPECT_FALSE(list->horizontalScrollBar()->isVisible()) << "the columns' five extra pixels are cut off";
    fs::path artifacts = fs::path(KETRAVO_BINARY_DIR) / "tests/artifacts";
    fs::create_directories(artifacts);
    // A picture of the dialog is saved under the build tree's tests/artifacts for people to look
    // at; nothing compares it.
    dlg.grab().save(QString::fromStdString((artifacts / "select_certificate.png").string()));

    dlg.KindBox()->setCurrentIndex(1);  // software certificates
    EXPECT_EQ(Column(list, 5), (std::vector<std::string>{"0", "1"}));
    dlg.KindBox()->setCurrentIndex(0);  // USB keys, and those without a provider
    EXPECT_EQ(Column(list, 5), (std::vector<std::string>{"2", "3", "4", "5", "6", "7", "8"}));

    // Refresh reruns the search: a certificate added since appears, of its kind.
    auto my = platform::CertStore::Open("MY");
    EXPECT_EQ(my->Add(testsupport::FixtureDer("rsa-ca")), platform::StoreError::None);
    QTest::mouseClick(dlg.RefreshButton(), Qt::LeftButton);
    // The refresh keeps kind 0, which had seven rows and now lists eight, the added certificate
    // among them.
    EXPECT_EQ(list->rowCount(), 8);
    EXPECT_EQ(Column(list, 1)[3], "Ketravo RSA CA");  // the end of MY, before ADDRESSBOOK
    EXPECT_EQ(list->currentRow(), 0);

    // The view button opens the viewer once, which the viewer answerer counts and accepts.
    QTest::mouseClick(dlg.ViewButton(), Qt::LeftButton);

    // Row 4 of this kind, by a double click beside the rows: the selected row counts.
    list->selectRow(4);
    QRect last = list->visualRect(list->model()->index(list->rowCount() - 1, 0));
    // The double click lands on empty viewport below the last row, yet it accepts with row 4, the
    // selected one.
    QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, QPoint(5, last.bottom() + 20));
    EXPECT_EQ(list->currentRow(), 4);
  });
  CertInfoRecord record{};
  ASSERT_EQ(ChooseOnWorker(record), 0);
  EXPECT_EQ(viewed, 1);
  EXPECT_TRUE(messages_.empty());
  CertInfoRecord expected{};
  // The row accepted above is the rsa-bmp fixture, so the returned record must equal one filled
  // from it with an empty provider name.
  ASSERT_EQ(FillCertInfoRecord(testsupport::FixtureDer("rsa-bmp"), "", expected), FillResult::Filled);
  EXPECT_EQ(std::memcmp(&record, &expected, sizeof record), 0);
}

TEST_F(SelectCertDialog, CancelAndOkWithoutASelection) {
  SetScriptedAnswerer(kSelectCertKind, [this](QDialog& dialog) {
    auto& dlg = static_cast<CSelectCertDlg&>(dialog);
    dlg.KindBox()->setCurrentIndex(1);
    // With no row selected, OK shows a message and keeps the dialog open, and View shows the same
    // message again.
    dlg.List()->clearSelection();
    QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
    EXPECT_EQ(messages_, std::vector<std::string>{"请选择一个证书!"});
    EXPECT_TRUE(dlg.isVisible());
    QTest::mouseClick(dlg.ViewButton(), Qt::LeftButton);
    EXPECT_EQ(messages_.size(), 2u);
    QTest::mouseClick(dlg.CancelButton(), Qt::LeftButton);
  });
  CertInfoRecord record{};
  record.usage = 7;
  // Cancel makes SetCertEx return -1 with the error code below and leaves the record as it was,
  // usage still 7.
  EXPECT_EQ(ChooseOnWorker(record, "SC"), -1);
  EXPECT_EQ(GetErrorCode(), -10101011);
  EXPECT_EQ(record.usage, 7);
}

TEST_F(SelectCertDialog, ARefreshThatCannotOpenTheStore) {
  SetScriptedAnswerer(kSelectCertKind, [this](QDialog& dialog) {
    auto& dlg = static_cast<CSelectCertDlg&>(dialog);
    // Opening MY fails only during this refresh: the list is emptied and a message shown, then OK
    // with no row asks for a selection.
    platform::SetStoreOpenFailureForTest("MY", true);
    QTest::mouseClick(dlg.RefreshButton(), Qt::LeftButton);
    platform::SetStoreOpenFailureForTest("MY", false);
    EXPECT_EQ(dlg.List()->rowCount(), 0);
    EXPECT_FALSE(dlg.List()->horizontalScrollBar()->isVisible());
    QTest::mouseClick(dlg.OkButton(), Qt::LeftButton);
    EXPECT_EQ(messages_, (std::vector<std::string>{"打开证书库失败!", "请选择一个证书!"}));
    dlg.reject();
  });
  CertInfoRecord record{};
  EXPECT_EQ(ChooseOnWorker(record), -1);
  EXPECT_EQ(GetErrorCode(), -10101011);
}

// A 颁发者 cut short in its column shows its whole text in a tooltip; a name shown whole, none.
TEST_F(SelectCertDialog, CutCellsShowTheirWholeTextInATooltip) {
  SetScriptedAnswerer(kSelectCertKind, [](QDialog& dialog) {
    auto& dlg = static_cast<CSelectCertDlg&>(dialog);
    QTableWidget* list = dlg.List();
    ASSERT_GT(list->rowCount(), 0);
    const QString issuer = list->item(0, 2)->text();
    // Half the issuer's pixel width forces the cell's text to be cut, so its tooltip is the whole
    // text; the name in column 1 fits and has no tooltip.
    list->setColumnWidth(2, QFontMetrics(list->font()).horizontalAdvance(issuer) / 2);
    EXPECT_EQ(uitest::CellToolTip(*list, list->model()->index(0, 2)), issuer);
    EXPECT_EQ(uitest::CellToolTip(*list, list->model()->index(0, 1)), QString());  // "张三"
    dlg.reject();
  });
  CertInfoRecord record{};
  EXPECT_EQ(ChooseOnWorker(record), -1);
}
