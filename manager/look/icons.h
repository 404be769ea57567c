#pragma once
// The pictures of Ketravo's buttons and lists, drawn in code.
#include <QPixmap>
#include <QSize>
#include <QString>

namespace ketravo::look {

// What a button's picture shows.
enum class Glyph {
  // USB-key page
  VerifyPin, ChangePin, Unlock, Register, Remove, Export,
  // store page
  View, Delete,
  // dialogs
  Ok, Cancel,
  // main window tool buttons
  Refresh, Settings, Minimise, Close,
  // main window page buttons
  UsbKeyPage, StorePage, CheckPage,
  // check page, update dialog
  Check, Repair, Upgrade,
};

// The pictures of one button, one per state.
struct IconSet {
  QPixmap normal;    // the pointer away
  QPixmap hover;     // the pointer over it
  QPixmap disabled;
  QPixmap selected;  // a page button whose page is shown
};

// The pictures of a button of `size` pixels. With a label, the picture is a button face carrying the
// glyph and the label (the label under a large glyph when the button is 40 px high or more); without
// one, the glyph alone, for small tool buttons on the window's own background.
IconSet ButtonIcons(Glyph glyph, const QString& label, QSize size);

// 16 x 16 list and tree images.
QPixmap KeyImage();             // a USB key
QPixmap Sm2CertificateImage();  // a certificate with a green seal
QPixmap RsaCertificateImage();  // a certificate with a red seal
QPixmap StoreCertificateImage();
QPixmap TickImage();   // a result that is in order
QPixmap CrossImage();  // a result that is not

// Larger pictures: the check page's shield (46 x 44) and the update dialog's arrow (30 x 30).
QPixmap CheckPageImage();
QPixmap UpdateImage();

}  // namespace ketravo::look
