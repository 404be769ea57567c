#pragma once
// The bulk of Base64 in one of several forms: the portable code alone, or, on x86-64 processors
// that have the instructions, vector forms that take 24 bytes to 32 characters and back per step.
// A vector form does the whole groups it can and leaves the rest (and any character outside the
// alphabet, with the strict rules about it) to the portable code. The fastest form this
// processor runs is chosen once.
// Kept free of the standard library: the x86 forms are compiled with their own instruction sets.
#include <cstddef>
#include <cstdint>

namespace platform {
template <class Kernel>
class KernelChoice;
}  // namespace platform

namespace base64 {

// Encodes a leading part of `in` (a multiple of 3 bytes) into 4/3 as many characters at `out`;
// returns its length.
using EncodeFn = size_t (*)(const uint8_t* in, size_t length, char* out);
// Decodes leading groups of four alphabet characters (no "=", no white space) into 3/4 as many
// bytes at `out`, stopping before a step that holds any other character; returns the number of
// characters taken.
using DecodeFn = size_t (*)(const char* in, size_t length, uint8_t* out);

struct Engine {
  const char* name;
  EncodeFn encode;
  DecodeFn decode;
};

#if defined(__x86_64__)
size_t EncodeAvx2(const uint8_t* in, size_t length, char* out);
size_t DecodeAvx2(const char* in, size_t length, uint8_t* out);
#endif

// The forms this processor runs, fastest first (the portable one, which takes nothing in bulk,
// always there, last), and the one in use.
platform::KernelChoice<Engine>& Engines();

}  // namespace base64
