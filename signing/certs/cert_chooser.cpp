/*
 * Holds the chooser that certificate searches ask. A chooser set through SetCertChooserForTest
 * wins over the one the dialog installs, and with neither set, a chooser that always returns
 * nothing is used. The pointers are atomic and not owned, and setting null falls back to the next
 * choice.
 */
#include "signing/certs/cert_chooser.h"

#include <atomic>

namespace sablin::certs {
namespace {

class CancellingChooser : public CertChooser {
 public:
  std::optional<CertInfoRecord> Choose(const ChooseRequest&) override { return std::nullopt; }
};

std::atomic<CertChooser*> dialogChooser{nullptr};
std::atomic<CertChooser*> testChooser{nullptr};

}  // namespace

CertChooser& CurrentCertChooser() {
  static CancellingChooser cancelling;
  if (CertChooser* chooser = testChooser.load()) return *chooser;
  if (CertChooser* chooser = dialogChooser.load()) return *chooser;
  return cancelling;
}

void SetDialogCertChooser(CertChooser* chooser) { dialogChooser = chooser; }
void SetCertChooserForTest(CertChooser* chooser) { testChooser = chooser; }

}  // namespace sablin::certs
