#pragma once
// Helpers of the page tests: controls by name, clicks, and answers to the pages' dialogs.
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <QApplication>
#include <QDialog>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "manager/certpages/page_dialogs.h"
#include "platform/ui/ui_bridge.h"

namespace pagetest {

template <typename T = QWidget>
T* Child(QWidget& parent, const char* name) {
  T* child = parent.findChild<T*>(QString::fromUtf8(name));
  EXPECT_TRUE(child) << "no " << name;
  return child;
}

inline void Click(QWidget& page, const char* button) {
  QTest::mouseClick(Child<QPushButton>(page, button), Qt::LeftButton);
}

inline QString Message(QWidget& page) { return Child<QLabel>(page, "messageLine")->text(); }

inline QString Utf8(const char* text) { return QString::fromUtf8(text); }

// Answers the pages' dialogs of one kind while it lives, then lets them be.
class Answer {
 public:
  Answer(const char* kind, platform::ui::Answerer answerer) : kind_(kind) {
    platform::ui::SetScriptedAnswerer(kind_, std::move(answerer));
  }
  ~Answer() { platform::ui::SetScriptedAnswerer(kind_, nullptr); }
  Answer(const Answer&) = delete;
  Answer& operator=(const Answer&) = delete;

 private:
  std::string kind_;
};

// Fills a PIN dialog's edits by name and presses OK (or cancels when `ok` is false).
inline void TypeInto(QDialog& dialog, std::initializer_list<std::pair<const char*, QString>> edits, bool ok = true) {
  for (const auto& [name, text] : edits) dialog.findChild<QLineEdit*>(QString::fromUtf8(name))->setText(text);
  QTest::mouseClick(dialog.findChild<QPushButton*>(ok ? QStringLiteral("ok") : QStringLiteral("cancel")),
                    Qt::LeftButton);
}

// Chooses `path` in the Save As dialog; an overwrite question that follows is answered "yes".
inline void ChooseFile(QDialog& dialog, const QString& path) {
  auto& files = static_cast<QFileDialog&>(dialog);
  QTimer::singleShot(0, [] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      box->button(QMessageBox::Yes)->click();
    }
  });
  files.selectFile(path);
  dialog.accept();  // QFileDialog::accept, with its checks
}

}  // namespace pagetest
