/*
 * Clears both halves of the seal client state kept in LibraryState.
 */
#include "seals/stamp/seal_state.h"

#include "signing/frame/state.h"

namespace seals {

void ResetSealClient() {
  sablin::State().selectedSeal.clear();
  sablin::State().sealSignerRecord = CertInfoRecord{};
}

}  // namespace seals
