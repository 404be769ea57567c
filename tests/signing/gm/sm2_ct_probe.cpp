// The multiplications by a secret scalar, run with the scalar marked undefined for Valgrind's
// memcheck: memcheck then reports every branch and every memory index that depends on the scalar
// (or on anything computed from it) until the results are marked defined again.
//
//   valgrind --error-exitcode=3 sm2_ct_probe           no report expected
//   valgrind --error-exitcode=3 sm2_ct_probe --leaky   a branch on the scalar, which must be reported
#include <valgrind/memcheck.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "signing/gm/sm2/sm2p256.h"

namespace {

namespace p256 = gm::sm2p256;

struct Result {
  p256::Affine c1, shared;
  uint64_t finite;
};

// As the SM2 encryption runs it: the scalar from bytes, reduced, k·G and k·P, both made affine.
Result Run(const uint8_t bytes[32], const p256::Affine& p) {
  p256::Scalar k;
  p256::LimbsFromBytes(k.v, bytes);
  k = p256::ReduceModOrder(k);
  p256::Jacobian c1, shared;
  p256::MulBaseSecret(c1, k);
  p256::MulSecret(shared, k, p);
  Result r;
  r.finite = p256::ToAffine(r.c1, r.shared, c1, shared);
  return r;
}

}  // namespace

volatile int leaked = 0;

int main(int argc, char** argv) {
  const bool leaky = argc > 1 && std::string(argv[1]) == "--leaky";
  // Public set-up: the table of G and a point to multiply.
  p256::Affine point;
  {
    p256::Jacobian j;
    p256::Scalar seven{{7, 0, 0, 0}};
    p256::MulBaseSecret(j, seven);
    p256::ToAffine(point, j);
  }
  const char* scalars[] = {
      "0000000000000000000000000000000000000000000000000000000000000001",
      "FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFF7203DF6B21C6052B53BBF40939D54122",  // n - 1
      "8888888888888888888888888888888888888888888888888888888888888888",
      "3A5F0C9D27B14E86F3D0A59C1E7B2486C5D3F09A1B2C3D4E5F60718293A4B5C6",
  };
  for (const char* hex : scalars) {
    uint8_t secret[32];
    for (int i = 0; i < 32; ++i) secret[i] = static_cast<uint8_t>(std::stoi(std::string(hex + 2 * i, 2), nullptr, 16));
    const Result expected = Run(secret, point);

    VALGRIND_MAKE_MEM_UNDEFINED(secret, sizeof secret);
    Result got = Run(secret, point);
    if (leaky && (secret[31] & 1)) leaked = 1;  // a branch on the secret
    VALGRIND_MAKE_MEM_DEFINED(&got, sizeof got);
    VALGRIND_MAKE_MEM_DEFINED(secret, sizeof secret);

    if (!got.finite || std::memcmp(&got, &expected, sizeof got) != 0) {
      std::fprintf(stderr, "wrong result for %s\n", hex);
      return 1;
    }
  }
  std::puts("sm2_ct_probe: done");
  return 0;
}
