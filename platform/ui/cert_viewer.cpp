/*
 * Builds the certificate dialog from a CertDetails: a summary grid of subject, issuer and
 * validity, a two-column list of every field, and a read-only pane with the selected field's full
 * value. Each row shows the field's one-line text and keeps the full value under Qt::UserRole in
 * the value column. The currentItemChanged handler copies that value into the pane.
 * ShowCertificateViewer describes the bytes first and only then hands ExecDialog a factory that
 * builds the dialog.
 */
#include "platform/ui/cert_viewer.h"

#include <algorithm>

#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/ui/font_rows.h"
#include "platform/ui/icons.h"
#include "platform/ui/look.h"
#include "platform/ui/ui_bridge.h"

namespace platform::ui {
namespace {

constexpr int kWidth = 520;
constexpr int kNamesWidth = 170;  // the narrowest the names column is

// Converts by explicit length, not up to a terminator.
QString Utf8(const std::string& text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

}  // namespace

CertViewerDialog::CertViewerDialog(const CertDetails& details, QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("证书"));
  setFont(DialogFont());
  setWindowModality(Qt::ApplicationModal);
  resize(kWidth, 560);

  auto* summary = new QGridLayout;
  auto* icon = new QLabel;
  icon->setPixmap(CertificateIcon().scaled(32, 32));
  // The icon spans rows 0 to 3 of column 0, beside the title and the three summary rows.
  summary->addWidget(icon, 0, 0, 4, 1, Qt::AlignTop);
  auto* title = new QLabel(QStringLiteral("证书信息"));
  QFont bold = font();
  bold.setBold(true);
  title->setFont(bold);
  summary->addWidget(title, 0, 1, 1, 2);
  const std::pair<const char*, std::string> rows[] = {{"颁发给:", details.issuedTo},
                                                      {"颁发者:", details.issuedBy},
                                                      {"有效期:", details.validFrom + " 到 " + details.validTo}};
  int row = 1;
  for (const auto& [label, value] : rows) {
    summary->addWidget(new QLabel(QString::fromUtf8(label)), row, 1);
    auto* text = new QLabel(Utf8(value));
    // Plain text, so a name containing markup characters is shown literally instead of as rich
    // text.
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    summary->addWidget(text, row++, 2);
  }
  summary->setColumnStretch(2, 1);

  auto* fields = new QTreeWidget;
  fields->setObjectName(QStringLiteral("fields"));
  fields->setColumnCount(2);
  fields->setHeaderLabels({QStringLiteral("字段"), QStringLiteral("值")});
  fields->setRootIsDecorated(false);
  SizeRowsToFont(fields);
  for (const CertField& field : details.fields) {
    // A name or value wider than its column is read whole in its tooltip (the rows' delegate).
    auto* item = new QTreeWidgetItem({Utf8(field.name), Utf8(field.Line())});
    // The full value is stored on the row itself, so the pane's handler needs nothing from details
    // after construction.
    item->setData(1, Qt::UserRole, Utf8(field.value));
    fields->addTopLevelItem(item);
  }
  auto* value = new QPlainTextEdit;
  value->setReadOnly(true);
  value->setMaximumHeight(130);
  connect(fields, &QTreeWidget::currentItemChanged, value, [value](QTreeWidgetItem* item) {
    value->setPlainText(item ? item->data(1, Qt::UserRole).toString() : QString());
  });
  // Selecting the first row after the connection is made fills the pane at once. With no fields,
  // the item is null and the pane stays empty.
  fields->setCurrentItem(fields->topLevelItem(0));

  auto* buttons = new QDialogButtonBox;
  buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(summary);
  layout->addWidget(fields, 1);
  layout->addWidget(value);
  layout->addWidget(buttons);
  // The names column as wide as the widest name (in the dialog's font, now that the list has it),
  // within half the list.
  fields->resizeColumnToContents(0);
  // Adds 8 pixels to the contents width, then clamps it between 170 and 260 (half of 520). A
  // contents width of 150 becomes 170, and one of 300 is held at 260.
  fields->header()->resizeSection(0, std::clamp(fields->header()->sectionSize(0) + 8, kNamesWidth, kWidth / 2));
}

bool ShowCertificateViewer(std::span<const uint8_t> der, QWidget* parent) {
  auto details = DescribeCertificate(der);
  if (!details) return false;
  // The factory captures its own copy of the details. The result callback returns true whatever
  // the dialog returned, so only whether ExecDialog produced a value is reported.
  auto shown = ExecDialog<bool>(
      kCertViewerKind, [details = *details, parent] { return std::make_unique<CertViewerDialog>(details, parent); },
      [](QDialog&, int) { return true; });
  return shown.has_value();
}

}  // namespace platform::ui
