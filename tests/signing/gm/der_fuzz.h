#pragma once
// One fuzz input through every reader of outside bytes in signing/gm and seals: the DER readers, the
// SM2 checks of what they read (on the curve's own arithmetic and on OpenSSL's, which must agree), the
// own field and point arithmetic against OpenSSL on the input's bytes, SM4 decryption and the padding
// check, the seal signature readers and the time texts. Crashes, sanitizer reports and broken
// invariants (a trap) are the findings. Used by the libFuzzer target and by a test that replays the
// known-answer values and their damaged forms.
#include <cstddef>
#include <cstdint>

int FuzzGmDer(const uint8_t* data, size_t size);
