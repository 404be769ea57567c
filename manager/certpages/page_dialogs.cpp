#include "manager/certpages/page_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>
#include <QPushButton>

#include "manager/look/look.h"
#include "platform/files.h"
#include "platform/text.h"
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
        dialog->setFont(look::SongFont());
        return dialog;
      },
      [](QDialog& dialog, int result) {
        auto& files = static_cast<QFileDialog&>(dialog);
        return result == QDialog::Accepted ? files.selectedFiles().value(0) : QString();
      });
  if (!path || path->isEmpty()) return std::nullopt;
  return path;
}

bool AskYesNo(QWidget* parent, const QString& text) {
  auto yes = platform::ui::ExecDialog<bool>(
      kConfirmKind,
      [parent, text] {
        auto box = std::make_unique<QMessageBox>(QMessageBox::Question, QStringLiteral("Ketravo"), text,
                                                 QMessageBox::Yes | QMessageBox::No, parent);
        box->setFont(look::SongFont());
        box->setTextFormat(Qt::PlainText);
        box->button(QMessageBox::Yes)->setText(QStringLiteral("是"));
        box->button(QMessageBox::No)->setText(QStringLiteral("否"));
        box->setDefaultButton(QMessageBox::No);
        box->setEscapeButton(QMessageBox::No);
        return box;
      },
      [](QDialog& dialog, int) {
        auto& box = static_cast<QMessageBox&>(dialog);
        return box.clickedButton() == box.button(QMessageBox::Yes);
      });
  return yes.value_or(false);
}

bool WriteCertificateFile(const QString& path, std::string_view text, std::string& reason) {
  if (!platform::ui::IsGbkText(path)) {
    reason = platform::Gbk("文件路径含有无法使用的字符");
    return false;
  }
  std::string ansiPath = platform::ui::ToGbk(path);
  platform::AtomicFileWriter writer(ansiPath, 0644);
  if (!writer.ok() || !writer.Write(text) || !writer.Commit()) {
    reason = platform::Gbk("无法写入文件 ") + ansiPath;
    return false;
  }
  return true;
}

}  // namespace ketravo
