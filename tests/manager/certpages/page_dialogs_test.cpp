// The pages' own dialogs as a user meets them: the Save As dialog and its overwrite question, the
// store page's Yes/No question, all in Chinese and in the pages' look.
#include "manager/certpages/page_dialogs.h"

#include <QDialogButtonBox>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QTreeView>

#include "manager/look/look.h"
#include "tests/manager/certpages/page_test_support.h"
#include "tests/manager/gui_support.h"
#include "tests/support/support.h"

using namespace pagetest;

namespace {

// Collects the text of every button in every QDialogButtonBox under parent. The Save As dialog's
// save and cancel buttons sit in such boxes, so they cannot be found as direct children.
QStringList ButtonTexts(QWidget& parent) {
  QStringList texts;
  for (auto* box : parent.findChildren<QDialogButtonBox*>()) {
    for (auto* button : box->buttons()) texts << button->text();
  }
  return texts;
}

}  // namespace

TEST(PageDialogs, SaveAsInChineseWithReadableDates) {
  testsupport::TempDir dir;
  // The existing file makes choosing it raise the overwrite question. Its content is checked at
  // the end to show nothing was written.
  testsupport::WriteFile(dir / "old.cer", "old");
  QWidget page;
  // The dialog is later expected to carry this page's blue palette.
  ketravo::look::SetUpBlueWindow(&page, 397, 189);
  bool shown = false, asked = false;
  QStringList questionButtons;
  QString question;
  // While save lives, the scripted answerer takes the user's place whenever the save-certificate
  // dialog opens. It is given the dialog itself.
  Answer save(ketravo::kSaveCertificateKind, [&](QDialog& d) {
    shown = true;
    auto& files = static_cast<QFileDialog&>(d);
    // Only the non-native dialog has the child widgets, such as treeView and the button boxes,
    // that this test finds by name.
    EXPECT_TRUE(files.testOption(QFileDialog::DontUseNativeDialog));
    EXPECT_EQ(files.windowTitle(), Utf8("另存为"));
    EXPECT_EQ(files.palette().color(QPalette::Window), ketravo::look::PageBlue());
    QStringList buttons = ButtonTexts(files);
    EXPECT_TRUE(buttons.contains(Utf8("保存(&S)"))) << buttons.join(' ').toStdString();
    EXPECT_TRUE(buttons.contains(Utf8("取消"))) << buttons.join(' ').toStdString();
    files.setDirectory(QString::fromStdString(dir.path().string()));
    // Detail mode shows the columns, including the date in column 3, that the checks below read.
    files.setViewMode(QFileDialog::Detail);

    // The file is listed once the folder was read; its date is shown whole, inside the view.
    auto* view = files.findChild<QTreeView*>(QStringLiteral("treeView"));
    ASSERT_TRUE(view);
    auto* model = qobject_cast<QFileSystemModel*>(view->model());
    ASSERT_TRUE(model);
    QModelIndex file;
    // QFileSystemModel reads the folder in the background. The test waits up to 30 s until the
    // date cell of old.cer has text and an on-screen rectangle.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
          file = model->index(QString::fromStdString((dir / "old.cer").string()), 3);
          return file.isValid() && !model->data(file).toString().isEmpty() && view->visualRect(file).isValid();
        },
        30000));
    EXPECT_EQ(model->headerData(3, Qt::Horizontal).toString(), Utf8("修改日期"));
    QString date = model->data(file).toString();
    QRect cell = view->visualRect(file);
    // The cell must be at least as wide as the date text, so the date is not cut short.
    EXPECT_GE(cell.width(), view->fontMetrics().horizontalAdvance(date)) << date.toStdString();
    EXPECT_LE(cell.right(), view->viewport()->width()) << "the date column lies inside the view";
    guitest::SaveScreenshot(files, "save_certificate_dialog");

    // Overwriting asks first, in Chinese; "否" keeps the dialog open.
    QTimer::singleShot(0, [&] {
      auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
      ASSERT_TRUE(box);
      asked = true;
      question = box->text();
      for (auto* button : box->buttons()) questionButtons << button->text();
      guitest::SaveScreenshot(*box, "save_certificate_overwrite");
      // Answering No returns to the file dialog instead of closing it, which the isVisible check
      // below confirms.
      box->button(QMessageBox::No)->click();
    });
    files.selectFile(QString::fromStdString((dir / "old.cer").string()));
    // This is QFileDialog's own accept, whose checks raise the overwrite question.
    d.accept();
    EXPECT_TRUE(d.isVisible());
    // Rejecting ends the dialog, so AskCertificateFile returns no file.
    d.reject();
  });
  EXPECT_EQ(ketravo::AskCertificateFile(&page), std::nullopt);
  EXPECT_TRUE(shown);
  EXPECT_TRUE(asked);
  EXPECT_TRUE(question.contains(Utf8("已存在"))) << question.toStdString();
  EXPECT_EQ(questionButtons, (QStringList{Utf8("是(&Y)"), Utf8("否(&N)")}));
  EXPECT_EQ(testsupport::ReadFile(dir / "old.cer"), "old");
}

TEST(PageDialogs, YesNoQuestion) {
  QWidget page;
  // Runs twice, clicking Yes and then No, and expects AskYesNo to return the button that was
  // clicked.
  for (bool yes : {true, false}) {
    Answer answer(ketravo::kConfirmKind, [&](QDialog& d) {
      auto& box = static_cast<QMessageBox&>(d);
      EXPECT_EQ(box.windowTitle(), QStringLiteral("Ketravo"));
      EXPECT_EQ(box.icon(), QMessageBox::Question);
      EXPECT_EQ(box.button(QMessageBox::Yes)->text(), Utf8("是(&Y)"));
      EXPECT_EQ(box.button(QMessageBox::No)->text(), Utf8("否(&N)"));
      // No is the default button, so the safe answer is the one preselected.
      EXPECT_EQ(box.defaultButton(), box.button(QMessageBox::No));
      if (yes) guitest::SaveScreenshot(box, "store_delete_question");
      box.button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    EXPECT_EQ(ketravo::AskYesNo(&page, Utf8("删除该证书将同时删除其私钥，且无法恢复。是否继续？")), yes) << yes;
  }
}
