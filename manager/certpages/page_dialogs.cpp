/*
 * Runs the certificate pages' save-file question and yes/no question through the UI bridge, each
 * under its kind constant, and writes an exported certificate to disk. The save dialog is built
 * fresh by a factory lambda. A second lambda turns the dialog's result code into the chosen path,
 * so the bridge decides how each dialog is answered.
 */
#include "manager/certpages/page_dialogs.h"

#include <QFileDialog>
#include <QHeaderView>
#include <QTreeView>

#include "manager/look/look.h"
#include "platform/files.h"
#include "platform/text.h"
#include "platform/ui/message_box.h"
#include "platform/ui/screen_text.h"
#include "platform/ui/ui_bridge.h"

namespace ketravo {

std::optional<QString> AskCertificateFile(QWidget* parent) {
  auto path = platform::ui::ExecDialog<QString>(
      kSaveCertificateKind,
      [parent] {
        auto dialog = std::make_unique<QFileDialog>(parent, QString(), QString(), QStringLiteral("证书文件 (*.cer)"));
        dialog->setAcceptMode(QFileDialog::AcceptSave);
        dialog->setFileMode(QFileDialog::AnyFile);
        dialog->setDefaultSuffix(QStringLiteral("cer"));
        // Qt's own dialog, in the pages' look and the program's language, on every desktop.
        dialog->setOption(QFileDialog::DontUseNativeDialog);
        dialog->setFont(look::SongFont());
        look::SetBlueColours(dialog.get());
        // The detail view's size, type and date are shown whole; the name takes the rest.
        if (auto* view = dialog->findChild<QTreeView*>()) {
          QHeaderView* header = view->header();
          header->setStretchLastSection(false);
          header->setSectionResizeMode(QHeaderView::ResizeToContents);
          header->setSectionResizeMode(0, QHeaderView::Stretch);
        }
        return dialog;
      },
      [](QDialog& dialog, int result) {
        auto& files = static_cast<QFileDialog&>(dialog);
        // A rejected dialog, or an accepted one with no selection, gives an empty string. The
        // caller below turns that into nullopt, as it does when the bridge returns no value.
        return result == QDialog::Accepted ? files.selectedFiles().value(0) : QString();
      });
  if (!path || path->isEmpty()) return std::nullopt;
  return path;
}

bool AskYesNo(QWidget* parent, const QString& text) {
  return platform::ui::AskYesNo(kConfirmKind, parent, QStringLiteral("Ketravo"), text, QMessageBox::No);
}

bool WriteCertificateFile(const QString& path, std::string_view text, std::string& reason) {
  // Checked first because the writer takes the path only in its CP936 form.
  if (!platform::ui::IsGbkText(path)) {
    reason = platform::Gbk("文件路径含有无法使用的字符");
    return false;
  }
  std::string ansiPath = platform::ui::ToGbk(path);
  platform::AtomicFileWriter writer(ansiPath, 0644);
  // If any of the three steps fails, the same reason is given, naming the CP936 path. Commit is
  // reached only after the write succeeded.
  if (!writer.ok() || !writer.Write(text) || !writer.Commit()) {
    reason = platform::Gbk("无法写入文件 ") + ansiPath;
    return false;
  }
  return true;
}

}  // namespace ketravo
