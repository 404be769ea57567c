/*
 * Shows the certificate manager's store entries in a report list and runs view, delete and export
 * on the selected row. Each rebuild bumps generation_ and stores the manager's index in every row,
 * because entries of unknown kind are skipped and rows need not match manager indexes. A command
 * snapshots its row as a Target when it starts. Locate then returns that index unchanged if no
 * rebuild happened, or finds the entry again by certificate text and store type. Deletion marks
 * the manager's store data stale, rebuilds the list and emits certificateDeleted.
 */
#include "manager/certpages/store_page.h"

#include <QHeaderView>
#include <QTreeWidget>

#include "manager/certpages/cert_texts.h"
#include "manager/certpages/page_dialogs.h"
#include "manager/look/icon_button.h"
#include "manager/look/icons.h"
#include "manager/look/look.h"
#include "manager/look/report_list.h"
#include "platform/ui/screen_text.h"

namespace ketravo {
namespace {

using platform::ui::FromGbk;

const QString kNoCertificate = QStringLiteral("请先选择一张证书！");
// The seventh column holds the manager index as text and is hidden.
constexpr int kIndexColumn = 6;

// The date of a validity text ("date time"): up to its first blank; empty without one.
QString DateOf(const std::string& validity) {
  // Without a blank the result is empty, not the whole text.
  size_t blank = validity.find(' ');
  return blank == std::string::npos ? QString() : FromGbk(validity.substr(0, blank));
}

// Only these two certType values make a delete ask first; every other kind is deleted without a
// question.
bool HoldsSoftwareKey(int certType) { return certType == 13 || certType == 23; }

}  // namespace

StorePage::StorePage(CertManager& manager, QWidget* parent) : CertPage(manager, 178, parent) {
  look::AddGroupBox(this, QStringLiteral("IE证书列表"), 1, 0, 395, 160);

  list_ = look::AddReportList(
      this, "certList", 1001,
      {QStringLiteral("证书类型"), QStringLiteral("存储区域"), QStringLiteral("颁发给"), QStringLiteral("颁发者"),
       QStringLiteral("起始日期"), QStringLiteral("截止日期"), QStringLiteral("下标")},
      2, 10, 393, 148);
  for (int column = 0; column < kIndexColumn; ++column) {
    // The six visible columns share the client width equally, each getting a sixth of it, rounded
    // down.
    list_->header()->resizeSection(column, look::ClientWidth(list_) / 6);
  }
  list_->setColumnHidden(kIndexColumn, true);

  struct Button {
    const char* name;
    int id;
    look::Glyph glyph;
    const char* label;
    int x;
    void (StorePage::*handler)();
  };
  const Button buttons[] = {
      {"btnView", 1005, look::Glyph::View, "查看证书", 224, &StorePage::OnView},
      {"btnDelete", 1003, look::Glyph::Delete, "删除证书", 283, &StorePage::OnDelete},
      {"btnExport", 1004, look::Glyph::Export, "导出证书", 342, &StorePage::OnExport},
  };
  for (const Button& b : buttons) {
    auto* button = look::AddIconButton(this, b.name, b.id, b.glyph, QString::fromUtf8(b.label), b.x, 161, 53, 14);
    connect(button, &QPushButton::clicked, this, b.handler);
  }
  connect(list_, &QTreeWidget::itemDoubleClicked, this, &StorePage::OnDoubleClick);

  RefreshIECertList();
}

void StorePage::RefreshIECertList() {
  list_->clear();
  // Any Target taken before this now has an older generation, so Locate searches for it instead of
  // trusting its index.
  ++generation_;
  const QPixmap image = look::StoreCertificateImage();
  QList<QTreeWidgetItem*> rows;
  for (long i = 0; i < manager_.GetIECertNumber(); ++i) {
    StoreCertInfo info;
    manager_.GetIECertInfo(i, info);
    std::string kind = StoreCertKindName(info.certType);
    // Entries whose kind has no name get no row, so row position and manager index can differ;
    // with entry 1 skipped, the rows hold 0, 2 and 3.
    if (kind.empty()) continue;
    QString texts[] = {
        FromGbk(kind),
        FromGbk(StoreTypeName(info.storeType)),
        FromGbk(GetDNItem(manager_.GetCertInfo(CertManager::kSubject, info.cert), "CN=")),
        FromGbk(GetDNItem(manager_.GetCertInfo(CertManager::kIssuer, info.cert), "CN=")),
        DateOf(manager_.GetCertInfo(CertManager::kValidFrom, info.cert)),
        DateOf(manager_.GetCertInfo(CertManager::kValidTo, info.cert)),
        QString::number(i),
    };
    auto* row = new QTreeWidgetItem(QStringList(std::begin(texts), std::end(texts)));
    row->setData(0, Qt::DecorationRole, image);
    // The manager index travels with the row in the user role, and TakeTarget reads it from there
    // rather than from the row position.
    row->setData(0, Qt::UserRole, static_cast<qlonglong>(i));
    rows.append(row);
  }
  list_->addTopLevelItems(rows);
  ShowListProblems(manager_.StoreListProblems());
}

std::optional<StorePage::Target> StorePage::TakeTarget() {
  QList<QTreeWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) return std::nullopt;
  Target target;
  target.index = selected.first()->data(0, Qt::UserRole).toLongLong();
  target.generation = generation_;
  // The info is read again from the manager at that index, giving the certificate text and store
  // type that Locate compares later.
  manager_.GetIECertInfo(target.index, target.info);
  return target;
}

std::optional<long> StorePage::Locate(const Target& target) {
  if (target.generation == generation_) return target.index;
  // The list was rebuilt meanwhile: the certificate is looked for in its store, wherever it is now.
  for (long i = 0; i < manager_.GetIECertNumber(); ++i) {
    StoreCertInfo info;
    // A match needs the same certificate text and the same store type, so the same certificate in
    // the other store is not taken for it.
    if (manager_.GetIECertInfo(i, info) && info.cert == target.info.cert && info.storeType == target.info.storeType) {
      return i;
    }
  }
  return std::nullopt;
}

void StorePage::OnDelete() {
  std::optional<Target> target = TakeTarget();
  if (!target) {
    SetMessage(kNoCertificate);
    return;
  }
  // One click must not destroy a key: a certificate with a software key is deleted with it.
  if (HoldsSoftwareKey(target->info.certType) &&
      !AskYesNo(this, QStringLiteral("删除该证书将同时删除其私钥，且无法恢复。是否继续？"))) {
    return;
  }
  // Located after the question, because the list may have been rebuilt while it was open.
  std::optional<long> index = Locate(*target);
  bool done = index && manager_.DeleteIECert(*index);
  // The manager's error text is read only for a failed delete; when the entry was not found there
  // is no manager error to show.
  std::string error = done ? std::string() : index ? manager_.ErrorText() : std::string();
  // Marked stale and rebuilt even when the delete failed, so the list and the listeners of
  // certificateDeleted start from a fresh read.
  manager_.InvalidIECert();
  RefreshIECertList();
  emit certificateDeleted();
  if (done) SetMessage(QString());
  else if (!index) SetMessage(QStringLiteral("证书删除失败！该证书已不在证书存储区中"));
  else SetMessage(QStringLiteral("证书删除失败！") + FromGbk(error));
}

void StorePage::OnView() {
  std::optional<Target> target = TakeTarget();
  if (!target) {
    SetMessage(kNoCertificate);
    return;
  }
  manager_.ViewCert(this, target->info.cert);
  SetMessage(QString());
}

void StorePage::OnDoubleClick() {
  // Unlike the View button, a double click with nothing selected leaves the message line alone.
  if (std::optional<Target> target = TakeTarget()) manager_.ViewCert(this, target->info.cert);
}

void StorePage::OnExport() {
  std::optional<Target> target = TakeTarget();
  if (!target) {
    SetMessage(kNoCertificate);
    return;
  }
  std::optional<QString> path = AskCertificateFile(this);
  std::string reason;
  // Cancelling the file dialog gives no path and ends like a success, clearing the message line.
  if (path && !WriteCertificateFile(*path, target->info.cert, reason)) {
    SetMessage(QStringLiteral("证书导出失败！") + FromGbk(reason));
    return;
  }
  SetMessage(QString());
}

}  // namespace ketravo
