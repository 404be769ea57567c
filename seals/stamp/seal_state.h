#pragma once
// The seal state of the library (SelectedSeal and SealSignerRecord in LibraryState): the seal chosen
// by SealInitClient, as Base64 of its DER, and its signer.
namespace seals {

// Empties the chosen seal and zeroes its signer.
void ResetSealClient();

}  // namespace seals
