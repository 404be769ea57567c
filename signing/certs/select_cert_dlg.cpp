/*
 * Shows a certificate selection dialog whose state lives in SelectCertPresenter. The constructor
 * builds the controls, and each handler forwards to the presenter, then redraws or shows the
 * message it returns. ShowRows rebuilds the table from the presenter's rows with signals blocked,
 * so refilling does not feed selection changes back. The selection-changed lambda passes the
 * user's row choice to the presenter, which OnOk and OnView then read. DialogCertChooser runs the
 * dialog through the UI bridge and returns the chosen record, and a static initializer installs it
 * as the dialog chooser.
 */
#include "signing/certs/select_cert_dlg.h"

#include <QComboBox>
#include <QFontMetrics>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QTableWidget>

#include "platform/text.h"
#include "platform/ui/cert_viewer.h"
#include "platform/ui/cut_text.h"
#include "platform/ui/icon_button.h"
#include "platform/ui/look.h"
#include "platform/ui/message_box.h"
#include "platform/ui/screen_text.h"
#include "platform/ui/ui_bridge.h"

namespace sablin::certs {
namespace {

using platform::ui::Glyph;

using platform::ui::FromGbk;

// One column per header label; the last one is hidden and holds the candidate index.
constexpr int kColumns = 6;
constexpr int kIndexColumn = 5;

}  // namespace

CSelectCertDlg::CSelectCertDlg(const ChooseRequest& request, QWidget* parent)
    : QDialog(parent, platform::ui::DialogFlags()), presenter_(request.candidates, request.refresh) {
  platform::ui::SetUpDialog(*this, QStringLiteral("证书选择"), 316, 241);
  const auto place = platform::ui::PlaceInDialogUnits;

  kindBox_ = new QComboBox(this);
  kindBox_->addItems({QStringLiteral("UKey证书"), QStringLiteral("数字证书")});
  // The connect comes later, so this reset does not reach OnKindChanged. The presenter's
  // unfiltered list stays shown until a kind is picked.
  kindBox_->setCurrentIndex(-1);
  place(kindBox_, 233, 15, 62, 14);
  refresh_ = new platform::ui::IconButton(QStringLiteral("刷新"), Glyph::Refresh, this);
  place(refresh_, 233, 32, 62, 14);

  list_ = new QTableWidget(0, kColumns, this);
  list_->setHorizontalHeaderLabels({QStringLiteral("证书类型"), QStringLiteral("颁发给"), QStringLiteral("颁发者"),
                                    QStringLiteral("开始时间"), QStringLiteral("结束时间"), QStringLiteral("下标")});
  list_->setItemDelegate(new platform::ui::CutTextDelegate(list_));  // a cut cell's text in its tooltip
  list_->setShowGrid(true);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list_->setIconSize(QSize(16, 16));
  list_->verticalHeader()->hide();
  // Rows are a little taller than one line of the dialog's font.
  list_->verticalHeader()->setDefaultSectionSize(QFontMetrics(font()).height() + 6);
  list_->horizontalHeader()->setSectionsClickable(false);
  list_->horizontalHeader()->setDefaultAlignment(Qt::AlignCenter);
  list_->horizontalHeader()->setHighlightSections(false);
  list_->setColumnHidden(kIndexColumn, true);
  // No horizontal scrolling: the last column's five extra pixels are cut off.
  list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  // The filter sees mouse events on the viewport before the table does.
  list_->viewport()->installEventFilter(this);
  place(list_, 0, 57, 316, 151);

  ok_ = new platform::ui::IconButton(QStringLiteral("确定"), Glyph::Ok, this);
  ok_->setDefault(true);
  place(ok_, 153, 218, 50, 14);
  cancel_ = new platform::ui::IconButton(QStringLiteral("取消"), Glyph::Cancel, this);
  place(cancel_, 208, 218, 50, 14);
  view_ = new platform::ui::IconButton(QStringLiteral("查看"), Glyph::View, this);
  place(view_, 263, 218, 50, 14);

  connect(kindBox_, &QComboBox::currentIndexChanged, this, &CSelectCertDlg::OnKindChanged);
  connect(refresh_, &QPushButton::clicked, this, &CSelectCertDlg::OnRefresh);
  connect(ok_, &QPushButton::clicked, this, &CSelectCertDlg::OnOk);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);
  connect(view_, &QPushButton::clicked, this, &CSelectCertDlg::OnView);
  // Hands the table's selected row, or none, to the presenter; ShowRows blocks these signals while
  // it refills.
  connect(list_, &QTableWidget::itemSelectionChanged, this, [this] {
    auto rows = list_->selectionModel()->selectedRows();
    presenter_.SelectRow(rows.isEmpty() ? std::nullopt
                                        : std::optional<size_t>(static_cast<size_t>(rows.first().row())));
  });
  // Fills the table before the dialog is shown, with the first row selected.
  ShowRows();
}

void CSelectCertDlg::showEvent(QShowEvent* event) {
  // Sized once at the first show, when the viewport has its width; for example, a 600-pixel
  // viewport gives 120 to columns 0 to 3 and 125 to column 4.
  if (!columnsSized_) {
    // Widths as the dialog opens: a fifth of the list each, the last five pixels wider.
    int w = list_->viewport()->width();
    for (int column = 0; column < 4; ++column) list_->setColumnWidth(column, w / 5);
    list_->setColumnWidth(4, w / 5 + 5);
    columnsSized_ = true;
  }
  QDialog::showEvent(event);
}

void CSelectCertDlg::ShowRows() {
  // Keeps clearing and refilling the rows from calling SelectRow on the presenter partway through.
  QSignalBlocker blocker(list_);
  list_->clearContents();
  const auto& rows = presenter_.Rows();
  list_->setRowCount(static_cast<int>(rows.size()));
  // Built on the first call and shared by every row of every rebuild.
  static const QIcon icon(platform::ui::CertificateIcon());
  for (size_t r = 0; r < rows.size(); ++r) {
    const auto& row = rows[r];
    const QString texts[kColumns] = {FromGbk(row.type),      FromGbk(row.issuedTo), FromGbk(row.issuedBy),
                                     FromGbk(row.validFrom), FromGbk(row.validTo),  QString::number(row.candidate)};
    for (int c = 0; c < kColumns; ++c) {
      auto* item = new QTableWidgetItem(texts[c]);
      item->setTextAlignment(Qt::AlignCenter);
      // Every cell of a row carries its candidate index, so any cell maps back to its record.
      item->setData(Qt::UserRole, QVariant::fromValue<qulonglong>(row.candidate));
      if (c == 0) item->setIcon(icon);
      list_->setItem(static_cast<int>(r), c, item);
    }
  }
  // Mirrors the presenter's selection onto the table while signals are still blocked.
  if (auto selected = presenter_.SelectedRow()) list_->selectRow(static_cast<int>(*selected));
}

void CSelectCertDlg::OnKindChanged(int index) {
  // -1, the combo with no entry, means no filter; 0 and 1 follow the item order, UKey then
  // software.
  presenter_.SelectKind(index < 0 ? std::nullopt : std::optional<int>(index));
  ShowRows();
}

void CSelectCertDlg::OnOk() {
  auto outcome = presenter_.Accept();
  // Without a selected row the message is shown and the dialog stays open.
  if (!outcome.chosen) {
    Message(outcome.message);
    return;
  }
  // Stored before accept() so that ChosenRecord holds it when the bridge reads the result.
  chosen_ = *outcome.chosen;
  accept();
}

void CSelectCertDlg::OnView() {
  auto outcome = presenter_.View();
  // A message means no row is selected; otherwise whatever DER was decoded goes to the viewer.
  if (!outcome.message.empty()) {
    Message(outcome.message);
    return;
  }
  platform::ui::ShowCertificateViewer(outcome.der, this);  // nothing when it does not decode
}

void CSelectCertDlg::OnRefresh() {
  // Refresh empties the candidates on failure, so the rows are redrawn before any message is
  // shown.
  std::string message = presenter_.Refresh();
  ShowRows();
  if (!message.empty()) Message(message);
}

void CSelectCertDlg::Message(const std::string& gbkText) {
  // Texts arrive as ANSI and are shown under the library caption.
  platform::ui::ShowMessage(this, QString::fromUtf8(platform::ui::kLibraryCaption), FromGbk(gbkText));
}

bool CSelectCertDlg::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_->viewport()) {
    auto type = event->type();
    if (type == QEvent::MouseButtonDblClick) {
      // A double click acts on the selected row, wherever the pointer is.
      OnOk();
      // Consumed, so the table does not also act on the double click.
      return true;
    }
    if (type == QEvent::MouseButtonPress || type == QEvent::MouseButtonRelease) {
      // A click beside the rows keeps the selection.
      auto* mouse = static_cast<QMouseEvent*>(event);
      // A press or release on a cell passes on to the table as usual.
      if (!list_->indexAt(mouse->position().toPoint()).isValid()) return true;
    }
  }
  return QDialog::eventFilter(watched, event);
}

void CSelectCertDlg::paintEvent(QPaintEvent* event) {
  QPainter painter(this);
  // The background is drawn first so that the dialog's own painting goes on top of it.
  painter.drawPixmap(0, 0, platform::ui::BlueBackground(size()));
  QDialog::paintEvent(event);
}

std::optional<CertInfoRecord> DialogCertChooser::Choose(const ChooseRequest& request) {
  // The kind lets the bridge's scripted answerers stand in for the user; the second lambda turns
  // the dialog's result into the record.
  auto chosen = platform::ui::ExecDialog<std::optional<CertInfoRecord>>(
      kSelectCertKind, [request] { return std::make_unique<CSelectCertDlg>(request); },
      [](QDialog& dialog, int result) -> std::optional<CertInfoRecord> {
        if (result != QDialog::Accepted) return std::nullopt;
        return static_cast<CSelectCertDlg&>(dialog).ChosenRecord();
      });
  // Both an empty result from ExecDialog and a rejected dialog give nothing.
  return chosen ? *chosen : std::nullopt;
}

namespace {

// The dialog is the library's chooser from the moment it is loaded.
[[maybe_unused]] const bool installed = [] {
  // Static, so the pointer handed to SetDialogCertChooser stays valid for the whole program.
  static DialogCertChooser chooser;
  SetDialogCertChooser(&chooser);
  return true;
}();

}  // namespace

}  // namespace sablin::certs
