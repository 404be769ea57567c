#pragma once
// The glyphs of the system's buttons, drawn in code on a 16-unit grid: one set for the library's
// dialogs and Ketravo's windows.
#include <QColor>
#include <QRectF>

class QPainter;

namespace platform::ui {

enum class Glyph {
  // USB-key page
  VerifyPin,
  ChangePin,
  Unlock,
  Register,
  Remove,
  Export,
  // store page
  View,
  Delete,
  // dialogs
  Ok,
  Cancel,
  // main window tool buttons, the certificate selection dialog's refresh
  Refresh,
  Settings,
  Minimise,
  Close,
  // main window page buttons
  UsbKeyPage,
  StorePage,
  CheckPage,
  // check page, update dialog
  Check,
  Repair,
  Upgrade,
};

// Draws `glyph` into the square `box` in `colour`, its lines `lineWidth` units of the grid wide.
void DrawGlyph(QPainter& painter, Glyph glyph, const QRectF& box, const QColor& colour, double lineWidth = 1.8);

}  // namespace platform::ui
