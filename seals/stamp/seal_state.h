#pragma once
// The seal state of the library (SelectedSeal and SealSignerRecord in LibraryState): the seal chosen
// by SealInitClient, as Base64 of its DER, and its signer.
#include <cstdint>

namespace seals {

// Empties the chosen seal and zeroes its signer.
void ResetSealClient();

// The code an export left behind: 0 when it returned 0, else the code it set.
[[nodiscard]] int32_t CodeOf(int exportResult);

}  // namespace seals
