#pragma once
// The USB-key page: the plugged-in keys and their certificates as a tree, the selected
// certificate's details in eight rows, and the buttons verify PIN, change PIN, unlock hint,
// register, remove and export. Results and errors go to the message line.
//
// The main window calls RefreshDevTree and RefreshCertDetail after it had the manager read the
// keys again (refresh, a key plugged in or pulled out), and connects storeChanged to the store
// page's list refresh and the store page's deletions to RefreshCertDetail.
#include <cstdint>
#include <optional>
#include <string>

#include "manager/certpages/cert_page.h"
#include "manager/look/icon_button.h"

class QLineEdit;
class QTreeWidget;
class QTreeWidgetItem;

namespace ketravo {

class UKeyPage : public CertPage {
  Q_OBJECT

 public:
  // The manager is borrowed; it must outlive the page.
  explicit UKeyPage(CertManager& manager, QWidget* parent = nullptr);

  // Rebuilds the tree from the manager's key list; nothing is selected afterwards. What the list
  // could not read is shown in the message line.
  void RefreshDevTree();
  // Refills the detail list from the selection.
  void RefreshCertDetail();

 signals:
  // A key's certificates were registered or removed and the manager has read the store again.
  void storeChanged();

 private:
  // The key a command acts on, taken when the command starts.
  struct Target {
    long index = -1;
    DevInfo key;
    uint64_t generation = 0;
  };

  void OnTreeSelection();
  void OnTreeDoubleClick(QTreeWidgetItem* item);
  void OnDetailSelection();
  void OnVerifyPin();
  void OnChangePin();
  void OnUnlock();
  void OnRegister(bool install);
  void OnExport();

  // The key and certificate of an item into the selection.
  void Select(QTreeWidgetItem* item);
  std::optional<Target> TakeTarget();
  // The target's index now: the same key in the current list, even after a refresh; nothing when
  // it has gone.
  std::optional<long> Locate(const Target& target);
  void ShowPinResult(const PinResult& result, const QString& success, const QString& failure);

  QTreeWidget* tree_;
  QTreeWidget* detail_;
  QLineEdit* rowText_;

  std::string cert_;         // the selected certificate; empty when none
  int certKind_ = -1;        // 1 SM2 signing, 2 SM2 encryption, 3 RSA signing, 4 RSA encryption
  long devIndex_ = -1;       // the selected key; -1 when none
  uint64_t generation_ = 0;  // counts the rebuilds of the tree
};

}  // namespace ketravo
