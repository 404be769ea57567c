// The UI bridge in a process without a Qt application: it runs its own on a GUI thread.
#include "platform/ui/ui_bridge.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontInfo>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QThread>

#include "platform/ui/cert_viewer.h"
#include "platform/ui/look.h"
#include "platform/ui/message_box.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
using namespace platform::ui;

namespace {

std::unique_ptr<QDialog> MakeDialog() {
  auto dialog = std::make_unique<QDialog>();
  new QLabel(QStringLiteral("对话框"), dialog.get());
  return dialog;
}

fs::path Artifact(const std::string& name) {
  fs::path dir = fs::path(KETRAVO_BINARY_DIR) / "tests/artifacts";
  fs::create_directories(dir);
  return dir / name;
}

class UiBridge : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const char* kind : {"test", kCertViewerKind, kMessageKind}) SetScriptedAnswerer(kind, nullptr);
    ResetCancellationForTest();
  }
};

}  // namespace

TEST_F(UiBridge, RunsTasksOnItsOwnGuiThread) {
  QThread* gui = nullptr;
  std::thread::id guiId;
  ASSERT_TRUE(RunOnGuiThread([&] {
    gui = QThread::currentThread();
    guiId = std::this_thread::get_id();
  }));
  ASSERT_TRUE(QCoreApplication::instance());
  EXPECT_EQ(gui, QCoreApplication::instance()->thread());
  EXPECT_NE(guiId, std::this_thread::get_id());
  // A task that runs a task: on the GUI thread at once.
  bool inner = false;
  ASSERT_TRUE(RunOnGuiThread([&inner] { inner = RunOnGuiThread([] {}); }));
  EXPECT_TRUE(inner);
}

TEST_F(UiBridge, ScriptedAnswerersCloseDialogs) {
  int answered = 0;
  SetScriptedAnswerer("test", [&answered](QDialog& dialog) {
    ++answered;
    EXPECT_TRUE(dialog.isVisible());
    answered % 2 ? dialog.accept() : dialog.reject();
  });
  auto collect = [](QDialog&, int result) { return result; };
  EXPECT_EQ(ExecDialog<int>("test", MakeDialog, collect), QDialog::Accepted);
  EXPECT_EQ(ExecDialog<int>("test", MakeDialog, collect), QDialog::Rejected);
  EXPECT_EQ(answered, 2);
}

TEST_F(UiBridge, CancellingReleasesTheWaitingCaller) {
  std::atomic<bool> shown = false;
  SetScriptedAnswerer("test", [&shown](QDialog&) { shown = true; });  // leaves the dialog open
  std::optional<int> result = 42;
  std::thread caller([&] { result = ExecDialog<int>("test", MakeDialog, [](QDialog&, int r) { return r; }); });
  EXPECT_TRUE(testsupport::WaitUntil([&] { return shown.load(); })) << "the dialog was never shown";
  CancelAllDialogs();
  caller.join();
  EXPECT_EQ(result, std::nullopt);
  // Refused from now on, at once.
  EXPECT_FALSE(RunOnGuiThread([] { ADD_FAILURE() << "ran after cancellation"; }));
  ResetCancellationForTest();
  EXPECT_TRUE(RunOnGuiThread([] {}));
}

TEST_F(UiBridge, DialogFontIsTheSongFontAndUnitsHaveItsFixedSize) {
  QString family, shellFamily;
  ASSERT_TRUE(RunOnGuiThread([&] {
    family = QFontInfo(DialogFont()).family();
    shellFamily = QFontInfo(QFont(QStringLiteral("MS Shell Dlg"), 8)).family();
  }));
  EXPECT_EQ(family.toStdString(), "AR PL UMing CN");
  EXPECT_EQ(shellFamily.toStdString(), "AR PL UMing CN");
  // "宋体" 9 has base units of 6 x 12 px; the system rounds (units * base + half) / (4 or 8).
  EXPECT_EQ(DialogUnitsToPixels(0, 0, 316, 241), QRect(0, 0, 474, 362));
  EXPECT_EQ(DialogUnitsToPixels(1, 1, 3, 3), QRect(2, 2, 5, 5));
}

// The library's boxes in its own application speak Chinese: Qt's translation is loaded there.
TEST_F(UiBridge, MessagesGoThroughTheBridgeInChinese) {
  QString seen, caption, ok;
  QMessageBox::Icon icon = QMessageBox::Warning;
  SetScriptedAnswerer(kMessageKind, [&](QDialog& dialog) {
    auto& box = static_cast<QMessageBox&>(dialog);
    seen = box.text();
    caption = box.windowTitle();
    icon = box.icon();
    ASSERT_EQ(box.buttons().size(), 1);
    ok = box.buttons()[0]->text();
    EXPECT_TRUE(box.grab().save(QString::fromStdString(Artifact("library_message_box.png").string())));
    dialog.accept();
  });
  ShowMessage(nullptr, QString::fromUtf8(kLibraryCaption), QStringLiteral("请选择一个证书!"));
  EXPECT_EQ(seen, QStringLiteral("请选择一个证书!"));
  EXPECT_EQ(caption, QStringLiteral("Sablin"));
  EXPECT_EQ(icon, QMessageBox::NoIcon);
  EXPECT_EQ(ok, QStringLiteral("确定"));

  // Qt's standard buttons elsewhere too.
  std::map<std::string, QString> texts;
  ASSERT_TRUE(RunOnGuiThread([&texts] {
    QDialogButtonBox buttons(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    texts["ok"] = buttons.button(QDialogButtonBox::Ok)->text();
    texts["cancel"] = buttons.button(QDialogButtonBox::Cancel)->text();
    QMessageBox question(QMessageBox::Question, QString(), QString(), QMessageBox::Yes | QMessageBox::No);
    texts["yes"] = question.button(QMessageBox::Yes)->text();
    texts["no"] = question.button(QMessageBox::No)->text();
  }));
  EXPECT_EQ(texts["ok"], QStringLiteral("确定"));
  EXPECT_EQ(texts["cancel"], QStringLiteral("取消"));
  EXPECT_EQ(texts["yes"], QStringLiteral("是(&Y)"));
  EXPECT_EQ(texts["no"], QStringLiteral("否(&N)"));
}

// A host program that used a dialog ends cleanly: the bridge's GUI thread and its objects end on
// their own thread before the process's static objects go, so Qt has nothing to say at exit.
TEST(UiBridgeHostProgram, ExitsCleanlyAfterADialog) {
  for (int run = 0; run < 3; ++run) {
    auto host = testsupport::RunCommand(std::string(KETRAVO_DIALOG_HOST) + " 2>&1");
    EXPECT_EQ(host.exitCode, 0) << host.output;
    EXPECT_NE(host.output.find("accepted\n"), std::string::npos) << host.output;
    EXPECT_EQ(host.output.find("not accepted"), std::string::npos) << host.output;
    EXPECT_EQ(host.output.find("Timers"), std::string::npos) << host.output;
    EXPECT_EQ(host.output.find("QObject"), std::string::npos) << host.output;
  }
}
