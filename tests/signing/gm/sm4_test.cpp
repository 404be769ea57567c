/*
 * Tests the SM4 block cipher in ECB form: known answers, a repeated-encryption vector, agreement
 * with OpenSSL on random data, the equal-block property of ECB, refusal of partial blocks and bad
 * buffers, and padding that matches OpenSSL's. Ciphers are built through MakeCipher from a 16-byte
 * key. Encrypt and Decrypt take output before input and report success as a bool. The known-answer
 * and random-data tests run once per block-function engine via ForEachEngine.
 */
#include "signing/gm/sm4/sm4.h"

#include <cstring>
#include <random>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "signing/gm/sm4/sm4_engine.h"
#include "tests/signing/gm/vectors.h"
#include "tests/support/engines.h"

namespace {

using gm::Sm4Cipher;
using gmtest::ToHex;
using Bytes = std::vector<uint8_t>;

Sm4Cipher MakeCipher(const Bytes& key) {
  // Checking the size first keeps the fixed-extent span from reading past a short key, so a vector
  // with a wrong key length fails the test by exception.
  if (key.size() != Sm4Cipher::kKeySize) throw std::runtime_error("bad key length");
  return Sm4Cipher(std::span<const uint8_t, Sm4Cipher::kKeySize>(key.data(), Sm4Cipher::kKeySize));
}

// Runs a test body once with each form of the block function this processor has.
template <class Body>
void ForEachEngine(Body body) {
  testsupport::ForEachEngine(gm::sm4::Engines(), body);
}

Bytes Random(std::mt19937& rng, size_t size) {
  Bytes b(size);
  for (auto& x : b) x = static_cast<uint8_t>(rng());
  return b;
}

// OpenSSL's SM4-ECB encryption without padding.
Bytes OpensslEcb(const Bytes& key, const Bytes& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  // Padding is turned off below, so callers must pass whole blocks. The extra block of room covers
  // whatever EncryptFinal_ex may write, and the resize keeps only the n + m bytes produced.
  Bytes out(in.size() + 16);
  int n = 0, m = 0;
  EXPECT_EQ(EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr), 1);
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EXPECT_EQ(EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())), 1);
  EXPECT_EQ(EVP_EncryptFinal_ex(ctx, out.data() + n, &m), 1);
  EVP_CIPHER_CTX_free(ctx);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

}  // namespace

TEST(Sm4, KnownAnswers) {
  const auto cases = gmtest::ReadVectors("sm4.vec");
  // sm4.vec holds two cases: a plain known answer and one with an Iterations count. The second is
  // handled by MillionEncryptionsAndBack, outside the per-engine loop.
  ASSERT_EQ(cases.size(), 2u);
  ForEachEngine([&] {
    for (const auto& c : cases) {
      if (c.Has("Iterations")) continue;  // below, once
      const Sm4Cipher cipher = MakeCipher(c.Bytes("Key"));
      const Bytes plain = c.Bytes("Plain");
      Bytes out(plain.size()), back(plain.size());
      ASSERT_TRUE(cipher.Encrypt(out, plain));
      ASSERT_TRUE(cipher.Decrypt(back, out));
      EXPECT_EQ(ToHex(out), c.Text("Cipher")) << c.Where();
      EXPECT_EQ(back, plain) << c.Where();
    }
  });
}

TEST(Sm4, MillionEncryptionsAndBack) {
  for (const auto& c : gmtest::ReadVectors("sm4.vec")) {
    if (!c.Has("Iterations")) continue;
    const Sm4Cipher cipher = MakeCipher(c.Bytes("Key"));
    Bytes block = c.Bytes("Plain");
    const int iterations = std::stoi(c.Text("Iterations"));
    // Output and input are the same buffer, so each call encrypts the previous result. Iterations
    // rounds of encryption followed by as many decryptions must return the original block.
    for (int i = 0; i < iterations; ++i) ASSERT_TRUE(cipher.Encrypt(block, block));
    EXPECT_EQ(ToHex(block), c.Text("Cipher")) << c.Where();
    for (int i = 0; i < iterations; ++i) ASSERT_TRUE(cipher.Decrypt(block, block));
    EXPECT_EQ(block, c.Bytes("Plain")) << c.Where();
  }
}

TEST(Sm4, AgreesWithOpensslOnRandomData) {
  // Seeded outside the engine loop, so each engine draws different keys and data from the shared
  // generator.
  std::mt19937 rng(11);
  ForEachEngine([&] {
    // Block counts include zero and the neighbours of 8, 16 and 64, for example 15, 16 and 17.
    for (size_t blocks : {0, 1, 2, 7, 8, 9, 15, 16, 17, 63, 64, 65, 130, 1000}) {
      const Bytes key = Random(rng, 16), plain = Random(rng, blocks * 16);
      const Sm4Cipher cipher = MakeCipher(key);
      const Bytes ecb = OpensslEcb(key, plain);

      // Out of place.
      Bytes out(plain.size()), back(plain.size());
      ASSERT_TRUE(cipher.Encrypt(out, plain));
      EXPECT_EQ(out, ecb) << blocks;
      ASSERT_TRUE(cipher.Decrypt(back, out));
      EXPECT_EQ(back, plain) << blocks;

      // In place.
      Bytes buffer = plain;
      // Exact aliasing of output and input is accepted, unlike the partial overlap refused in a
      // later test.
      ASSERT_TRUE(cipher.Encrypt(buffer, buffer));
      EXPECT_EQ(buffer, ecb) << blocks;
      ASSERT_TRUE(cipher.Decrypt(buffer, buffer));
      EXPECT_EQ(buffer, plain) << blocks;
    }
  });
}

TEST(Sm4, EqualBlocksGiveEqualBlocksInEcb) {
  const Sm4Cipher cipher = MakeCipher(Bytes(16, 0x42));
  const Bytes plain(64, 0x07);
  Bytes out(64);
  ASSERT_TRUE(cipher.Encrypt(out, plain));
  // ECB encrypts each 16-byte block alone, so four equal plaintext blocks must give equal
  // ciphertext blocks, compared at offsets 16, 32 and 48 against the first.
  for (size_t i = 16; i < 64; i += 16) EXPECT_EQ(std::memcmp(out.data(), out.data() + i, 16), 0);
}

TEST(Sm4, RefusesWhatIsNotWholeBlocksAndWritesNothing) {
  const Sm4Cipher cipher = MakeCipher(Bytes(16, 1));
  struct Case {
    const char* name;
    // in and out are byte counts. An input that is not a multiple of 16, or an output shorter than
    // the input, must be refused.
    size_t in, out;
  } const cases[] = {{"1 byte", 1, 16},
                     {"15 bytes", 15, 16},
                     {"17 bytes", 17, 32},
                     {"output too short", 32, 31},
                     {"no output", 16, 0}};
  for (const auto& c : cases) {
    const Bytes in(c.in, 0x11);
    Bytes out(c.out, 0xEE);
    EXPECT_FALSE(cipher.Encrypt(out, in)) << c.name;
    EXPECT_FALSE(cipher.Decrypt(out, in)) << c.name;
    // The 0xEE fill shows that a refused call leaves the output untouched.
    EXPECT_EQ(out, Bytes(c.out, 0xEE)) << c.name;
  }
  // Output that overlaps the input without being the input.
  Bytes buffer(64, 0x11);
  // Output bytes 16 to 47 overlap input bytes 0 to 31 without coinciding, and both directions must
  // refuse them.
  EXPECT_FALSE(cipher.Encrypt(std::span(buffer).subspan(16, 32), std::span(buffer).first(32)));
  EXPECT_FALSE(cipher.Decrypt(std::span(buffer).first(32), std::span(buffer).subspan(16, 32)));
  EXPECT_EQ(buffer, Bytes(64, 0x11));
  // Nothing to do is fine.
  Bytes none;
  // Zero bytes is a whole number of blocks, so the call succeeds.
  EXPECT_TRUE(cipher.Encrypt(none, none));
}

TEST(Sm4, PaddingMatchesOpensslAndComesOffOnlyWhenSound) {
  const Bytes key(16, 3);
  const Sm4Cipher cipher = MakeCipher(key);
  for (size_t size : {0, 1, 15, 16, 17, 31, 32, 100}) {
    const Bytes data(size, 0x5A);
    const Bytes padded = gm::Sm4Pad(data);
    // The pad adds 1 to 16 bytes: 0 becomes 16, 15 becomes 16, 16 becomes 32 and 17 becomes 32, so
    // whole-block input still gains a full block.
    EXPECT_EQ(padded.size(), (size / 16 + 1) * 16) << size;
    Bytes ours(padded.size());
    ASSERT_TRUE(cipher.Encrypt(ours, padded));
    // OpenSSL's own padding gives the same ciphertext.
    EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
    // OpenSSL pads by default here, so its output is up to one block longer than the input, and
    // size + 32 leaves room for that.
    Bytes theirs(size + 32);
    int n = 0, m = 0;
    ASSERT_EQ(EVP_EncryptInit_ex(ctx, EVP_sm4_ecb(), nullptr, key.data(), nullptr), 1);
    ASSERT_EQ(EVP_EncryptUpdate(ctx, theirs.data(), &n, data.data(), static_cast<int>(size)), 1);
    ASSERT_EQ(EVP_EncryptFinal_ex(ctx, theirs.data() + n, &m), 1);
    EVP_CIPHER_CTX_free(ctx);
    theirs.resize(static_cast<size_t>(n + m));
    EXPECT_EQ(ours, theirs) << size;
    // Removing the pad must give back the original length, 0 included.
    EXPECT_EQ(gm::Sm4UnpaddedLength(padded), std::optional<size_t>(size)) << size;
  }

  // Builds 32 bytes of 0x61, then overwrites bytes counted from the end, where fromEnd 1 is the
  // last byte.
  auto block = [](std::initializer_list<std::pair<size_t, uint8_t>> tail) {
    Bytes b(32, 0x61);
    for (auto [fromEnd, value] : tail) b[b.size() - fromEnd] = value;
    return b;
  };
  struct Case {
    const char* name;
    Bytes data;
  } const bad[] = {
      {"empty", {}},
      {"not whole blocks", Bytes(17, 1)},
      {"pad of zero", block({{1, 0}})},
      {"pad above a block", block({{1, 17}})},
      {"pad bytes differ", block({{1, 3}, {2, 3}, {3, 4}})},
      {"pad byte missing", block({{1, 2}})},
      {"sixteen claimed, fifteen present",
       [] {
         Bytes b(16, 16);
         b[0] = 15;
         return b;
       }()},
  };
  // Each bad case breaks one rule: a pad byte of 0 or above 16, or pad bytes that disagree (the
  // last three read 4, 3, 3 for a claimed 3). Others have too few pad bytes (a claim of 2 with
  // 0x61 before it) or claim 16 in a block whose first byte is 15. Empty input and partial blocks
  // are refused too.
  for (const auto& c : bad) EXPECT_FALSE(gm::Sm4UnpaddedLength(c.data)) << c.name;
  EXPECT_EQ(gm::Sm4UnpaddedLength(block({{1, 1}})), std::optional<size_t>(31));
  // A whole block of sixteen 16s is pure padding and unpads to length 0.
  EXPECT_EQ(gm::Sm4UnpaddedLength(Bytes(16, 16)), std::optional<size_t>(0));
}
