// The fuzz body on every DER value of the known-answer files, cut short at every length and with
// each byte changed in turn: what the fuzzer starts from, run in every ordinary test run.
#include <gtest/gtest.h>

#include "tests/signing/gm/der_fuzz.h"
#include "tests/signing/gm/vectors.h"

TEST(DerFuzz, SeedsCutAndChanged) {
  size_t seeds = 0;
  for (const char* file : {"asn1.vec", "sm2.vec", "seals.vec"}) {
    for (const auto& c : gmtest::ReadVectors(file)) {
      if (!c.Has("Der")) continue;
      ++seeds;
      const std::vector<uint8_t> der = c.Bytes("Der");
      for (size_t size = 0; size <= der.size(); ++size) FuzzGmDer(der.data(), size);
      for (size_t i = 0; i < der.size(); ++i) {
        std::vector<uint8_t> changed = der;
        changed[i] ^= 0x81;
        FuzzGmDer(changed.data(), changed.size());
      }
    }
  }
  EXPECT_GT(seeds, 20u);
}
