#pragma once
// The store page: the certificates of the user's stores ("MY" personal, "ADDRESSBOOK" other
// people) as the certificate manager lists them, one row each with kind, store, holder, issuer and
// validity; view, delete and export the selected one; a double click views it.
//
// The main window calls RefreshIECertList after it had the manager read the store again, and
// connects certificateDeleted to the USB-key page's RefreshCertDetail.
#include <cstdint>
#include <optional>
#include <string>

#include "manager/certpages/cert_page.h"

class QTreeWidget;

namespace ketravo {

class StorePage : public CertPage {
  Q_OBJECT

 public:
  // The manager is borrowed; it must outlive the page.
  explicit StorePage(CertManager& manager, QWidget* parent = nullptr);

  // Rebuilds the list from the manager's store list. What the list could not read is shown in
  // the message line.
  void RefreshIECertList();

 signals:
  // A certificate was deleted and the manager has read the store again.
  void certificateDeleted();

 private:
  // The certificate a command acts on, taken when the command starts.
  struct Target {
    long index = -1;
    StoreCertInfo info;
    uint64_t generation = 0;
  };

  void OnDelete();
  void OnView();
  void OnDoubleClick();
  void OnExport();
  std::optional<Target> TakeTarget();
  std::optional<long> Locate(const Target& target);

  QTreeWidget* list_;
  uint64_t generation_ = 0;  // counts the rebuilds of the list
};

}  // namespace ketravo
