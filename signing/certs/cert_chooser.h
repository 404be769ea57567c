#pragma once
// How a search with more than one candidate (or with the dialog always asked for) lets the user
// choose: the selection dialog, or what a test puts in its place.
#include <functional>
#include <optional>
#include <vector>

#include "signing/certs/cert_search.h"
#include "signing/sablin.h"

namespace sablin::certs {

struct ChooseRequest {
  std::vector<CertInfoRecord> candidates;  // in search order
  int usage = 0;                           // the usage class searched
  std::function<SearchResult()> refresh;   // reruns the caller's search, filters and all
};

class CertChooser {
 public:
  virtual ~CertChooser() = default;
  // The chosen record; nothing when the user cancels or no dialog can be shown.
  virtual std::optional<CertInfoRecord> Choose(const ChooseRequest& request) = 0;
};

// The chooser in use: the one set for a test, else the one installed by the dialog code, else
// one that always cancels.
CertChooser& CurrentCertChooser();

// The selection dialog installs itself here; tests put a scripted chooser in place (null restores).
void SetDialogCertChooser(CertChooser* chooser);
void SetCertChooserForTest(CertChooser* chooser);

}  // namespace sablin::certs
