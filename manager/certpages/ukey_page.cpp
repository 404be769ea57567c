/*
 * Shows the inserted keys as a tree, each key with its certificates as children, and the selected
 * certificate's fields in an eight-row detail list. A selected detail row is copied into the
 * read-only line below. Selection sets three shared fields, devIndex_, certKind_ and cert_, which
 * the commands read and RefreshDevTree resets. The PIN commands snapshot the selected key, run
 * their dialog through the UI bridge, turn the typed PINs into secret CP936 strings, then find the
 * key again with Locate before asking the manager. Register and remove change the store and emit
 * storeChanged; export writes cert_ through the shared file dialog.
 */
#include "manager/certpages/ukey_page.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QSignalBlocker>
#include <QTreeWidget>

#include "manager/certpages/cert_texts.h"
#include "manager/certpages/page_dialogs.h"
#include "manager/certpages/pin_dialogs.h"
#include "manager/look/icon_button.h"
#include "manager/look/look.h"
#include "manager/look/report_list.h"
#include "platform/ui/lined_tree.h"
#include "platform/ui/screen_text.h"
#include "platform/ui/ui_bridge.h"

namespace ketravo {
namespace {

using platform::ui::FromGbk;

const QString kNoDevice = QStringLiteral("未选择设备，请先在设备信息栏中点击选择一个设备或证书！");
const QString kNoCertificate = QStringLiteral("未选择证书，请先在设备信息栏中点击选择一张证书！");
const QString kKeyGone = QStringLiteral("所选设备已拔出或已更换，请重新选择设备！");

// The certificates of a key in the tree's order, with their page kind and image.
struct CertSlot {
  // Points at the DevInfo field that holds this slot's certificate text.
  std::string DevInfo::*cert;
  // Kept to one digit, since Select decodes a tree item's value as ten times the key index plus
  // this kind.
  int kind;
  bool rsa;
};
// The tree lists a key's certificates in this order: RSA encryption, RSA signing, SM2 encryption,
// SM2 signing.
constexpr CertSlot kSlots[] = {
    {&DevInfo::rsaEncCert, 4, true},
    {&DevInfo::rsaSignCert, 3, true},
    {&DevInfo::sm2EncCert, 2, false},
    {&DevInfo::sm2SignCert, 1, false},
};

const std::string& CertOfKind(const DevInfo& info, int kind) {
  for (const CertSlot& slot : kSlots) {
    if (slot.kind == kind) return info.*slot.cert;
  }
  // An unknown kind yields an empty certificate, which the commands treat as no certificate
  // selected.
  static const std::string none;
  return none;
}

// What the user typed into a PIN dialog that was confirmed.
struct TypedPins {
  bool usable = false;  // every character has a CP936 form
  // Held as secret strings from the moment the dialog is read; newPin stays empty for a
  // verification.
  platform::SecretString pin, newPin;
};

}  // namespace

UKeyPage::UKeyPage(CertManager& manager, QWidget* parent) : CertPage(manager, 177, parent) {
  look::AddGroupBox(this, QStringLiteral("设备信息"), 1, 0, 148, 123);
  look::AddGroupBox(this, QStringLiteral("证书信息"), 148, 0, 248, 123);

  tree_ = new platform::ui::LinedTree(this);
  look::Name(tree_, "devTree", 1000);
  tree_->setHeaderHidden(true);
  tree_->setIconSize(QSize(16, 16));
  // Columns fit their content without stretching, so a long key name brings up the horizontal
  // scroll bar rather than being cut off.
  tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
  tree_->header()->setStretchLastSection(false);
  tree_->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  look::KeepSelectionShown(tree_);
  look::Place(tree_, 2, 12, 146, 110);

  detail_ = look::AddReportList(this, "detailList", 1001, {QStringLiteral("数据域"), QStringLiteral("值")}, 149, 12,
                                246, 110);
  detail_->header()->resizeSection(0, 95);
  // The value column takes whatever width the 95-wide field column leaves.
  detail_->header()->resizeSection(1, look::ClientWidth(detail_) - 95);

  rowText_ = new QLineEdit(this);
  look::Name(rowText_, "rowText", 1002);
  look::MakeBlueReadOnly(rowText_);
  look::Place(rowText_, 1, 126, 396, 14);

  look::AddGroupBox(this, QStringLiteral("密码管理"), 1, 143, 198, 30);
  look::AddGroupBox(this, QStringLiteral("证书管理"), 198, 143, 198, 30);
  struct Button {
    const char* name;
    int id;
    look::Glyph glyph;
    const char* label;
    int x;
    void (UKeyPage::*handler)();
  };
  const Button buttons[] = {
      {"btnVerifyPin", 1003, look::Glyph::VerifyPin, "校验密码", 6, &UKeyPage::OnVerifyPin},
      {"btnChangePin", 1004, look::Glyph::ChangePin, "修改密码", 72, &UKeyPage::OnChangePin},
      {"btnUnlock", 1005, look::Glyph::Unlock, "设备解锁", 138, &UKeyPage::OnUnlock},
      {"btnRegister", 1006, look::Glyph::Register, "注册证书", 205, nullptr},
      {"btnRemove", 1007, look::Glyph::Remove, "卸载证书", 271, nullptr},
      {"btnExport", 1008, look::Glyph::Export, "导出证书", 337, &UKeyPage::OnExport},
  };
  for (const Button& b : buttons) {
    auto* button = look::AddIconButton(this, b.name, b.id, b.glyph, QString::fromUtf8(b.label), b.x, 154, 53, 14);
    if (b.handler) {
      connect(button, &QPushButton::clicked, this, b.handler);
    } else {
      // Only the two buttons without a handler reach this branch: id 1006 registers and 1007
      // removes.
      bool install = b.id == 1006;
      connect(button, &QPushButton::clicked, this, [this, install] { OnRegister(install); });
    }
  }

  connect(tree_, &QTreeWidget::itemSelectionChanged, this, &UKeyPage::OnTreeSelection);
  connect(tree_, &QTreeWidget::itemDoubleClicked, this, &UKeyPage::OnTreeDoubleClick);
  connect(detail_, &QTreeWidget::itemSelectionChanged, this, &UKeyPage::OnDetailSelection);

  // The tree is built first. The detail list then shows its eight titles with empty values, since
  // nothing is selected yet.
  RefreshDevTree();
  RefreshCertDetail();
}

void UKeyPage::RefreshDevTree() {
  {
    // Signals are held back while the items are deleted, so OnTreeSelection does not run against
    // items being removed.
    QSignalBlocker blocker(tree_);
    tree_->clear();
  }
  // After a rebuild the old indexes may point at other keys. The selection state is therefore
  // dropped, and any pending Target must be located again.
  ++generation_;
  cert_.clear();
  certKind_ = -1;
  devIndex_ = -1;
  rowText_->clear();
  const QIcon keyImage(look::KeyImage()), rsaImage(look::RsaCertificateImage()), sm2Image(look::Sm2CertificateImage());
  long count = manager_.GetDevNumber();
  for (long i = 0; i < count; ++i) {
    DevInfo info;
    manager_.GetDevInfo(i, info);
    auto* key = new QTreeWidgetItem(QStringList{FromGbk(info.devName)});
    key->setIcon(0, keyImage);
    key->setData(0, Qt::UserRole, static_cast<qlonglong>(i));
    key->setToolTip(0, platform::ui::PlainToolTip(key->text(0)));
    for (const CertSlot& slot : kSlots) {
      const std::string& cert = info.*slot.cert;
      // Slots with no certificate, or whose subject the manager returns empty, get no child item.
      std::string subject = cert.empty() ? std::string() : manager_.GetCertInfo(CertManager::kSubject, cert);
      if (subject.empty()) continue;
      std::string name = GetDNItem(subject, "CN=");
      // The tree shows the holder's CN; a subject without one is shown in full.
      auto* item = new QTreeWidgetItem(key, QStringList{FromGbk(name.empty() ? subject : name)});
      item->setIcon(0, slot.rsa ? rsaImage : sm2Image);
      // Encodes key and slot in one number: key 2's RSA signing certificate, kind 3, stores 23.
      item->setData(0, Qt::UserRole, static_cast<qlonglong>(10 * i + slot.kind));
      item->setToolTip(0, platform::ui::PlainToolTip(FromGbk(subject)));
    }
    tree_->addTopLevelItem(key);
    key->setExpanded(true);
  }
  ShowListProblems(manager_.DevListProblems());
}

void UKeyPage::RefreshCertDetail() {
  // Blocked so that clearing and refilling the list does not run OnDetailSelection.
  QSignalBlocker blocker(detail_);
  detail_->clear();
  rowText_->clear();
  static const char* const kTitles[] = {"证书持有者", "单位名称",   "证书主题", "证书颁发者",
                                        "证书序列号", "证书有效期", "证书类型", "证书状态"};
  QString values[8];
  if (!cert_.empty()) {
    std::string subject = manager_.GetCertInfo(CertManager::kSubject, cert_);
    values[0] = FromGbk(GetDNItem(subject, "CN="));
    values[1] = FromGbk(GetDNItem(subject, "OU="));
    values[2] = FromGbk(subject);
    values[3] = FromGbk(manager_.GetCertInfo(CertManager::kIssuer, cert_));
    values[4] = FromGbk(manager_.GetCertInfo(CertManager::kSerial, cert_));
    values[5] = FromGbk(manager_.GetCertInfo(CertManager::kValidFrom, cert_)) + QStringLiteral(" 至 ") +
                FromGbk(manager_.GetCertInfo(CertManager::kValidTo, cert_));
    values[6] = FromGbk(GetCertKindName(certKind_));
    QString status;
    // Each problem is prefixed with a one-character separator and the first character is dropped.
    // An expired, unregistered certificate gives "证书不在有效期内;证书未注册", and an unregistered one alone
    // gives "证书未注册".
    if (manager_.IsCertExpried(cert_)) status += QStringLiteral(" 证书不在有效期内");
    if (!manager_.IsCertInIE(cert_)) status += QStringLiteral(";证书未注册");
    values[7] = status.isEmpty() ? QStringLiteral("正常") : status.mid(1);
  }
  for (int row = 0; row < 8; ++row) {
    detail_->addTopLevelItem(new QTreeWidgetItem(QStringList{QString::fromUtf8(kTitles[row]), values[row]}));
  }
}

void UKeyPage::Select(QTreeWidgetItem* item) {
  long place = item->data(0, Qt::UserRole).toLongLong();
  if (item->parent()) {
    // Undoes the encoding of RefreshDevTree: 23 gives key 2 and kind 3.
    devIndex_ = place / 10;
    certKind_ = static_cast<int>(place % 10);
    DevInfo info;
    manager_.GetDevInfo(devIndex_, info);
    // The certificate is read again from the manager rather than taken from the tree item's text.
    cert_ = CertOfKind(info, certKind_);
  } else {
    devIndex_ = place;
    certKind_ = -1;
    cert_.clear();
  }
}

void UKeyPage::OnTreeSelection() {
  QList<QTreeWidgetItem*> selected = tree_->selectedItems();
  // An empty selection keeps the last selected key and certificate.
  if (selected.isEmpty()) return;
  Select(selected.first());
  RefreshCertDetail();
}

void UKeyPage::OnTreeDoubleClick(QTreeWidgetItem* item) {
  if (!item) return;
  Select(item);
  // A key item is only selected; only certificate items open the viewer.
  if (item->parent()) manager_.ViewCert(this, cert_);
}

void UKeyPage::OnDetailSelection() {
  QList<QTreeWidgetItem*> selected = detail_->selectedItems();
  if (selected.isEmpty()) return;
  QTreeWidgetItem* row = selected.first();
  // A field without a value clears the line instead of showing a title with nothing after it.
  rowText_->setText(row->text(1).isEmpty() ? QString() : row->text(0) + QStringLiteral(" : ") + row->text(1));
}

std::optional<UKeyPage::Target> UKeyPage::TakeTarget() {
  if (devIndex_ < 0) return std::nullopt;
  Target target;
  target.index = devIndex_;
  target.generation = generation_;
  // The whole DevInfo is kept so Locate can recognise the key by equality after a rebuild.
  manager_.GetDevInfo(devIndex_, target.key);
  return target;
}

std::optional<long> UKeyPage::Locate(const Target& target) {
  if (target.generation == generation_) return target.index;
  // The tree was rebuilt meanwhile: the key is looked for as it was, wherever it is now.
  long count = manager_.GetDevNumber();
  for (long i = 0; i < count; ++i) {
    DevInfo info;
    // Only a key equal to the snapshot counts. A changed key gives nullopt, and the commands
    // report kKeyGone.
    if (manager_.GetDevInfo(i, info) && info == target.key) return i;
  }
  return std::nullopt;
}

void UKeyPage::ShowPinResult(const PinResult& result, const QString& success, const QString& failure) {
  if (result.ok) {
    SetMessage(success);
  } else if (!result.error.empty()) {
    SetMessage(failure + FromGbk(result.error));
  } else if (result.retries < 0) {
    SetMessage(failure + QStringLiteral("设备已经锁住，请联系系统服务商进行解锁！"));
  } else {
    SetMessage(failure + QStringLiteral("您还有") + QString::number(result.retries) +
               QStringLiteral("次重试机会，之后设备将锁死！"));
  }
}

void UKeyPage::OnVerifyPin() {
  std::optional<Target> target = TakeTarget();
  if (!target) {
    SetMessage(kNoDevice);
    return;
  }
  // The outer optional is empty when the bridge yields nothing, the inner one when the dialog was
  // cancelled; either way the command ends silently.
  auto typed = platform::ui::ExecDialog<std::optional<TypedPins>>(
      kVerifyPinKind, [this] { return std::make_unique<VerifyPinDialog>(this); },
      [](QDialog& dialog, int result) -> std::optional<TypedPins> {
        if (result != QDialog::Accepted) return std::nullopt;
        QString pin = static_cast<VerifyPinDialog&>(dialog).pin();
        // The usability test is done here, before the text is wiped, because VerifyPinDialog
        // itself accepts any non-empty text.
        TypedPins entered{platform::ui::IsGbkText(pin), platform::ui::SecretGbk(pin), {}};
        platform::ui::Wipe(pin);
        return entered;
      });
  const QString failure = QStringLiteral("校验密码失败！");
  if (!typed || !*typed) {
    SetMessage(QString());
    return;
  }
  // Rejected here rather than sent to the key, since such a PIN has no CP936 form to pass on.
  if (!(*typed)->usable) {
    SetMessage(failure + QStringLiteral("密码中含有无法使用的字符！"));
    return;
  }
  // The key is looked up only now, after the dialog, because the tree may have been rebuilt while
  // it was open.
  std::optional<long> index = Locate(*target);
  if (!index) {
    SetMessage(failure + kKeyGone);
    return;
  }
  ShowPinResult(manager_.VerifyPin(*index, (*typed)->pin), QStringLiteral("校验密码成功！"), failure);
}

void UKeyPage::OnChangePin() {
  std::optional<Target> target = TakeTarget();
  if (!target) {
    SetMessage(kNoDevice);
    return;
  }
  auto typed = platform::ui::ExecDialog<std::optional<TypedPins>>(
      kChangePinKind, [this] { return std::make_unique<ChangePinDialog>(this); },
      [](QDialog& dialog, int result) -> std::optional<TypedPins> {
        if (result != QDialog::Accepted) return std::nullopt;
        auto& pins = static_cast<ChangePinDialog&>(dialog);
        // The confirmation is not taken along; it was already compared inside the dialog.
        QString oldPin = pins.oldPin(), newPin = pins.newPin();
        TypedPins entered{true, platform::ui::SecretGbk(oldPin), platform::ui::SecretGbk(newPin)};
        platform::ui::Wipe(oldPin);
        platform::ui::Wipe(newPin);
        return entered;  // the dialog accepts only PINs that CP936 holds
      });
  if (!typed || !*typed) {
    SetMessage(QString());
    return;
  }
  const QString failure = QStringLiteral("修改密码失败！");
  std::optional<long> index = Locate(*target);
  if (!index) {
    SetMessage(failure + kKeyGone);
    return;
  }
  ShowPinResult(manager_.ChangePin(*index, (*typed)->pin, (*typed)->newPin), QStringLiteral("修改密码成功！"), failure);
}

void UKeyPage::OnUnlock() { SetMessage(QStringLiteral("请致电系统服务商进行设备解锁！")); }

void UKeyPage::OnRegister(bool install) {
  // Needs only a selected key; a selected certificate also counts, since selecting it sets
  // devIndex_ too.
  if (devIndex_ < 0) {
    SetMessage(kNoDevice);
    return;
  }
  bool done = install ? manager_.InstallDevCert(devIndex_) : manager_.DeleteDevCert(devIndex_);
  // The manager's error text is taken right after the failed call, before the manager calls that
  // follow.
  std::string error = done ? std::string() : manager_.ErrorText();
  // The store is marked stale and storeChanged is emitted before the detail refresh. That way the
  // status row, which asks IsCertInIE, is rebuilt after the change.
  manager_.InvalidIECert();
  emit storeChanged();
  RefreshCertDetail();
  if (done) SetMessage(install ? QStringLiteral("证书注册成功！") : QStringLiteral("证书卸载成功！"));
  else SetMessage((install ? QStringLiteral("证书注册失败！") : QStringLiteral("证书卸载失败！")) + FromGbk(error));
}

void UKeyPage::OnExport() {
  // An empty cert_ means that only a key, or nothing, is selected.
  if (cert_.empty()) {
    SetMessage(kNoCertificate);
    return;
  }
  std::string cert = cert_;  // the certificate of this command, whatever happens while the dialog is open
  std::optional<QString> path = AskCertificateFile(this);
  std::string reason;
  // A cancelled file dialog yields no path and ends with the message line cleared, as a successful
  // export does.
  if (path && !WriteCertificateFile(*path, cert, reason)) {
    SetMessage(QStringLiteral("证书导出失败！") + FromGbk(reason));
    return;
  }
  SetMessage(QString());
}

}  // namespace ketravo
