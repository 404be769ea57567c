#pragma once
// The icons of the system's dialogs, drawn by us.
#include <QIcon>
#include <QPixmap>
#include <QPushButton>

namespace platform::ui {

// 16 x 16: a certificate with its seal and ribbons, for list rows.
QPixmap CertificateIcon(const QColor& seal = QColor(220, 170, 30), const QColor& ribbons = QColor(200, 40, 40));

enum class ButtonGlyph { Ok, Cancel, View, Refresh };
enum class ButtonState { Normal, Hover, Disabled };

// 16 x 16 button icons, one per state.
QPixmap ButtonIcon(ButtonGlyph glyph, ButtonState state);

// A push button with our icon beside its text, lit while the pointer is over it.
class IconButton : public QPushButton {
 public:
  IconButton(const QString& text, ButtonGlyph glyph, QWidget* parent = nullptr);

 protected:
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void changeEvent(QEvent* event) override;

 private:
  void ShowState(ButtonState state);
  ButtonGlyph glyph_;
  bool hovered_ = false;
};

}  // namespace platform::ui
