/*
 * Converts between QString and CP936 through UTF-8 using the platform text helpers. UTF-8 and
 * CP936 copies of typed text are overwritten with OPENSSL_cleanse before they are released.
 */
#include "platform/ui/screen_text.h"

#include <openssl/crypto.h>
#include <QTextDocument>

#include "platform/text.h"

namespace platform::ui {
namespace {

std::string_view View(const QByteArray& bytes) {
  // A non-owning view, valid only while `bytes` lives.
  return std::string_view(bytes.constData(), static_cast<size_t>(bytes.size()));
}

}  // namespace

QString FromGbk(std::string_view gbk) { return QString::fromStdString(GbkToUtf8(gbk)); }

std::string ToGbk(const QString& text) { return Utf8ToGbk(View(text.toUtf8())); }

bool IsGbkText(const QString& text) {
  QByteArray utf8 = text.toUtf8();
  bool representable = IsGbkRepresentable(View(utf8));
  // The UTF-8 copy may hold a PIN, so it is wiped before it is freed.
  OPENSSL_cleanse(utf8.data(), static_cast<size_t>(utf8.size()));
  return representable;
}

QString PlainToolTip(const QString& text) {
  // Only text that might be read as markup is converted; it is escaped and wrapped in markup that
  // keeps it on one line.
  return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}

SecretString SecretGbk(const QString& text) {
  QByteArray utf8 = text.toUtf8();
  std::string gbk = Utf8ToGbk(View(utf8));
  SecretString secret(gbk);
  // Both intermediate buffers are wiped after the secret is built and before return.
  OPENSSL_cleanse(gbk.data(), gbk.size());
  OPENSSL_cleanse(utf8.data(), static_cast<size_t>(utf8.size()));
  return secret;
}

void Wipe(QString& text) {
  // Overwrites size() UTF-16 units, sizeof(QChar) bytes each.
  if (!text.isEmpty()) OPENSSL_cleanse(text.data(), static_cast<size_t>(text.size()) * sizeof(QChar));
  text.clear();
}

}  // namespace platform::ui
