#pragma once
// The pictures of Ketravo's buttons and lists, drawn in code with the kit's glyphs
// (platform/ui/glyphs.h).
#include <QPixmap>
#include <QSize>
#include <QString>

#include "platform/ui/icons.h"

namespace ketravo::look {

using platform::ui::Glyph;
using platform::ui::IconSet;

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
