/*
 * Implements the shared look. Colours, fonts and dialog-unit layout are forwarded to the platform
 * kit. Each colour change copies a widget's palette, changes roles and sets it back. The Add
 * helpers create a child of the given parent, colour it and place it in dialog units. AddGroupBox
 * uses a local QGroupBox subclass that paints its own etched frame.
 */
#include "manager/look/look.h"

#include <utility>

#include <QAbstractItemView>
#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QStyleFactory>

#include "platform/ui/look.h"

namespace ketravo::look {
namespace {

// Copying the palette and setting one role keeps every other role the widget had.
void SetColour(QWidget* widget, QPalette::ColorRole role, const QColor& colour) {
  QPalette palette = widget->palette();
  palette.setColor(role, colour);
  widget->setPalette(palette);
}

// A group box drawn as the system draws one: the caption near the top left, an etched frame (a
// shadow line and a white one) around the rest, its top line through the caption's middle. Fusion's
// own frame is a translucent picture that vanishes on page blue.
class EtchedGroupBox : public QGroupBox {
 public:
  using QGroupBox::QGroupBox;

 protected:
  // Each frame line is drawn twice: first in the shadow colour, then in white one pixel lower and
  // to the right, which gives the etched look. right and bottom stop 2 px short of the edges so
  // that the white pass still lands inside the widget.
  void paintEvent(QPaintEvent*) override {
    constexpr int kCaptionX = 6;
    QPainter painter(this);
    QFontMetrics metrics(font());
    // The +4 gives the centred caption 2 px of clearance on each side. Without a title, the gap in
    // the top line is only the 2 px from kCaptionX - 2 to kCaptionX.
    const int captionWidth = title().isEmpty() ? 0 : metrics.horizontalAdvance(title()) + 4;
    // Half the font height puts the top line level with the middle of the caption.
    const int top = metrics.height() / 2;
    const int right = width() - 2, bottom = height() - 2;
    const QColor shadow = palette().color(QPalette::Window).darker(160);
    for (auto [colour, d] : {std::pair{shadow, 0}, std::pair{QColor(Qt::white), 1}}) {
      painter.setPen(colour);
      painter.drawLine(d, top + d, d, bottom + d);                              // left
      painter.drawLine(d, bottom + d, right + d, bottom + d);                   // bottom
      painter.drawLine(right + d, top + d, right + d, bottom + d);              // right
      painter.drawLine(d, top + d, kCaptionX - 2, top + d);                     // top, before the caption
      painter.drawLine(kCaptionX + captionWidth, top + d, right + d, top + d);  // and after it
    }
    painter.setPen(palette().color(QPalette::WindowText));
    painter.drawText(QRect(kCaptionX, 0, captionWidth, metrics.height()), Qt::AlignCenter, title());
  }
};

}  // namespace

QColor PageBlue() { return platform::ui::DialogBlue(); }
QColor MessageOrange() { return QColor(255, 200, 100); }

void InstallLook() {
  platform::ui::InstallFontAliases();
  // If Fusion cannot be created, the application keeps the style it has.
  if (QStyle* fusion = QStyleFactory::create(QStringLiteral("Fusion"))) QApplication::setStyle(fusion);
}

QFont SongFont(int points) { return platform::ui::DialogFont(points); }

QFont ShellDlgFont(int points) { return platform::ui::ShellDialogFont(points); }

QFont SongPixelFont(int pixels) {
  QFont font = SongFont();
  font.setPixelSize(pixels);
  return font;
}

QSize Pixels(int widthUnits, int heightUnits) {
  // Converting a rectangle at the origin and keeping its size gives the pixel size alone.
  return platform::ui::DialogUnitsToPixels(0, 0, widthUnits, heightUnits).size();
}

void Place(QWidget* widget, int x, int y, int width, int height) {
  platform::ui::PlaceInDialogUnits(widget, x, y, width, height);
}

void Name(QWidget* widget, const char* objectName, int controlId) {
  widget->setObjectName(QString::fromUtf8(objectName));
  widget->setProperty("controlId", controlId);
}

void SetBlueColours(QWidget* window) {
  QPalette palette = window->palette();
  palette.setColor(QPalette::Window, PageBlue());
  palette.setColor(QPalette::WindowText, Qt::white);
  window->setPalette(palette);
  // A child widget does not paint its Window colour unless it fills its background itself, so
  // without this the blue would not show.
  window->setAutoFillBackground(true);
}

void SetUpBlueWindow(QWidget* window, int widthUnits, int heightUnits, const QFont& font) {
  window->setFont(font);
  SetBlueColours(window);
  window->setFixedSize(Pixels(widthUnits, heightUnits));
}

QLabel* AddLabel(QWidget* parent, const QString& text, const QColor& colour, int x, int y, int width, int height) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  SetColour(label, QPalette::WindowText, colour);
  Place(label, x, y, width, height);
  return label;
}

QLabel* AddMessageLine(QWidget* parent, const QColor& colour, int x, int y, int width, int height) {
  QLabel* line = AddLabel(parent, QString(), colour, x, y, width, height);
  Name(line, "messageLine", 1012);
  return line;
}

QGroupBox* AddGroupBox(QWidget* parent, const QString& title, int x, int y, int width, int height) {
  auto* box = new EtchedGroupBox(title, parent);
  SetColour(box, QPalette::WindowText, Qt::black);
  Place(box, x, y, width, height);
  box->lower();  // behind the controls that lie on it, as a group box is
  return box;
}

void MakeBlueReadOnly(QLineEdit* edit) {
  edit->setReadOnly(true);
  QPalette palette = edit->palette();
  palette.setColor(QPalette::Base, PageBlue());
  palette.setColor(QPalette::Text, Qt::white);
  edit->setPalette(palette);
}

bool IsEscapeOrEnter(int key) { return key == Qt::Key_Escape || key == Qt::Key_Return || key == Qt::Key_Enter; }

void KeepSelectionShown(QAbstractItemView* view) {
  QPalette palette = view->palette();
  // Copying the active Highlight and HighlightedText colours into the inactive group makes the
  // selection look the same with or without the focus.
  for (QPalette::ColorRole role : {QPalette::Highlight, QPalette::HighlightedText}) {
    palette.setColor(QPalette::Inactive, role, palette.color(QPalette::Active, role));
  }
  view->setPalette(palette);
}

}  // namespace ketravo::look
