#pragma once
// Our certificate viewer (in place of the system's): a summary, every field, and the selected
// field's full value.
#include <cstdint>
#include <span>

#include <QDialog>

#include "platform/ui/cert_details.h"

class QWidget;

namespace platform::ui {

// The viewer's dialog kind for scripted answerers.
inline constexpr char kCertViewerKind[] = "certificate-viewer";

class CertViewerDialog : public QDialog {
 public:
  CertViewerDialog(const CertDetails& details, QWidget* parent);
};

// Shows the viewer modally through the UI bridge. False, and no viewer, when the bytes are not a
// certificate or no dialog can be shown.
bool ShowCertificateViewer(std::span<const uint8_t> der, QWidget* parent = nullptr);

}  // namespace platform::ui
