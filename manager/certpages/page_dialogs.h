#pragma once
// The small dialogs that the certificate pages open, each run through the UI bridge
// (platform/ui/ui_bridge.h) so that tests answer them by their kind, and the export's file writer.
#include <optional>
#include <string>
#include <string_view>

#include <QString>

class QWidget;

namespace ketravo {

inline constexpr char kVerifyPinKind[] = "verify-pin";
inline constexpr char kChangePinKind[] = "change-pin";
inline constexpr char kSaveCertificateKind[] = "save-certificate";
inline constexpr char kConfirmKind[] = "confirm";

// Save As for a certificate: default extension "cer", the filter "证书文件 (*.cer)", no file
// name given, a question before overwriting. The chosen path; nothing on cancel.
std::optional<QString> AskCertificateFile(QWidget* parent);

// A Yes/No question, "否" the default; true on "是".
bool AskYesNo(QWidget* parent, const QString& text);

// Writes the certificate text exactly as it is (no NUL, no conversion) to a temporary file beside
// `path` that then replaces it, so an existing file is never left cut short. False, with the reason
// in CP936, when it cannot.
[[nodiscard]] bool WriteCertificateFile(const QString& path, std::string_view text, std::string& reason);

}  // namespace ketravo
