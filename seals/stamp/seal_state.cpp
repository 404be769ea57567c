#include "seals/stamp/seal_state.h"

#include "signing/frame/errors.h"
#include "signing/frame/state.h"

namespace seals {

void ResetSealClient() {
  sablin::State().selectedSeal.clear();
  sablin::State().sealSignerRecord = CertInfoRecord{};
}

int32_t CodeOf(int exportResult) {
  return exportResult == 0 ? sablin::err::kSuccess : sablin::State().lastErrorCode;
}

}  // namespace seals
