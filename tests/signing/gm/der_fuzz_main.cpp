// The libFuzzer entry point over FuzzGmDer (scripts/fuzz).
#include "tests/signing/gm/der_fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) { return FuzzGmDer(data, size); }
