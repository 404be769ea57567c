/*
 * Builds the shared dialog look. It installs the fontconfig aliases once per process, makes
 * unsmoothed dialog fonts, and converts dialog units to pixels with fixed base units. It then
 * applies the caption, modality, font and fixed size to a dialog. The conversion uses constants
 * rather than the served font's metrics, so sizes given to SetUpDialog and PlaceInDialogUnits come
 * out the same on every machine. The background is a gradient painted to order.
 */
#include "platform/ui/look.h"

#include <QDialog>
#include <QWidget>

#include <mutex>

#include <fontconfig/fontconfig.h>
#include <QLinearGradient>
#include <QPainter>

namespace platform::ui {

void InstallFontAliases() {
  // call_once makes repeated or concurrent calls load the aliases only once.
  static std::once_flag once;
  std::call_once(once, [] {
    static const char kAliases[] = R"(<?xml version="1.0"?>
<!DOCTYPE fontconfig SYSTEM "urn:fontconfig:fonts.dtd">
<fontconfig>
  <alias binding="same"><family>宋体</family><prefer><family>AR PL UMing CN</family></prefer></alias>
  <alias binding="same"><family>SimSun</family><prefer><family>AR PL UMing CN</family></prefer></alias>
  <alias binding="same"><family>新宋体</family><prefer><family>AR PL UMing CN</family></prefer></alias>
  <alias binding="same"><family>NSimSun</family><prefer><family>AR PL UMing CN</family></prefer></alias>
  <alias binding="same"><family>MS Shell Dlg</family><prefer><family>AR PL UMing CN</family></prefer></alias>
  <alias binding="same"><family>MS Shell Dlg 2</family><prefer><family>AR PL UMing CN</family></prefer></alias>
</fontconfig>
)";
    // With no current configuration nothing is loaded and nothing is reported; the parse result is
    // not checked either.
    FcConfig* config = FcConfigGetCurrent();
    if (config) FcConfigParseAndLoadFromMemory(config, reinterpret_cast<const FcChar8*>(kAliases), FcTrue);
  });
}

// The dialog fonts are drawn unsmoothed, crisp as the system draws its Song font at these sizes.
QFont DialogFont(int points) {
  QFont font(QString::fromUtf8("宋体"), points);
  font.setStyleHint(QFont::Serif);
  // NoAntialias asks for glyphs without smoothing.
  font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

QFont ShellDialogFont(int points) {
  QFont font(QStringLiteral("MS Shell Dlg"), points);
  font.setStyleHint(QFont::Serif);
  font.setStyleStrategy(QFont::NoAntialias);
  return font;
}

QRect DialogUnitsToPixels(int x, int y, int width, int height) {
  constexpr int baseX = 6, baseY = 12;
  // Rounds half up: 7 units give (42 + 2) / 4 = 11 px (10.5 exact); 10 units give 62 / 4 = 15 px.
  auto h = [&](int units) { return (units * baseX + 2) / 4; };
  // Vertically, 3 units give (36 + 4) / 8 = 5 px (4.5 exact); 14 units give 172 / 8 = 21 px.
  auto v = [&](int units) { return (units * baseY + 4) / 8; };
  // Each field is rounded on its own, so x + width in pixels can differ by one from converting the
  // right edge.
  return QRect(h(x), v(y), h(width), v(height));
}

Qt::WindowFlags DialogFlags() {
  return Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
         Qt::WindowStaysOnTopHint;
}

void SetUpDialog(QDialog& dialog, const QString& caption, int widthUnits, int heightUnits) {
  // Uses the default 9-point dialog font.
  SetUpDialog(dialog, caption, widthUnits, heightUnits, DialogFont());
}

void SetUpDialog(QDialog& dialog, const QString& caption, int widthUnits, int heightUnits, const QFont& font) {
  dialog.setWindowTitle(caption);
  dialog.setWindowModality(Qt::ApplicationModal);
  dialog.setFont(font);
  // Only the size of the converted rectangle is used; the origin 0, 0 keeps rounding to the width
  // and height alone.
  dialog.setFixedSize(DialogUnitsToPixels(0, 0, widthUnits, heightUnits).size());
}

void PlaceInDialogUnits(QWidget* widget, int x, int y, int width, int height) {
  widget->setGeometry(DialogUnitsToPixels(x, y, width, height));
}

QPixmap BlueBackground(QSize size) {
  QPixmap pixmap(size);
  QPainter painter(&pixmap);
  // A vertical gradient, from lighter blue at the top to darker at the bottom.
  QLinearGradient gradient(0, 0, 0, size.height());
  gradient.setColorAt(0, DialogBlue().lighter(115));
  gradient.setColorAt(1, DialogBlue().darker(110));
  painter.fillRect(pixmap.rect(), gradient);
  // Faint diagonal lines, as in a woven pattern.
  painter.setPen(QPen(QColor(255, 255, 255, 18), 1));
  for (int d = -size.height(); d < size.width(); d += 6) painter.drawLine(d, 0, d + size.height(), size.height());
  return pixmap;
}

}  // namespace platform::ui
