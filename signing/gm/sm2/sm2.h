#pragma once
// SM2 (GM/T 0003-2012): the signer's digest ZA and e = SM3(ZA ‖ M), signature verification, the
// key derivation function and public-key encryption. Signing and decryption need the private key
// and run on the USB key instead. The recommended curve runs on its own field arithmetic
// (sm2p256.h); any other curve on OpenSSL's big numbers and curves.
//
// Values cross this interface as big-endian bytes right-aligned in 32 (leading zero bytes where
// a value is shorter). Verify and Encrypt refuse a public key that is not a point of the curve.
#include <openssl/ec.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace gm {

using Sm2Value = std::array<uint8_t, 32>;

// The distinguishing identifier that enters ZA in every signature of the library.
inline constexpr std::string_view kSm2DefaultUserId = "1234567812345678";
// ZA holds the identifier's length in bits in 16 bits.
inline constexpr size_t kSm2MaxUserIdSize = 8191;

// The curve table: p, a, b, Gx, Gy, n in hexadecimal.
using Sm2CurveTable = std::array<std::string_view, 6>;
// The recommended curve of GM/T 0003.5 ("SM2", sm2p256v1).
extern const Sm2CurveTable kSm2CurveTable;

// The working record of Sm2Curve::SignDigest and Sm2Curve::Verify.
struct Sm2SignRecord {
  std::span<const uint8_t> message;             // M
  std::string_view userId = kSm2DefaultUserId;  // at most kSm2MaxUserIdSize bytes
  Sm2Value x{}, y{};                            // the signer's public key
  Sm2Value za{}, e{};                           // results of SignDigest
  Sm2Value r{}, s{};                            // the signature that Verify checks
};

// The working record of Sm2Curve::Encrypt. The GM/T 0009 ciphertext (SM2Cipher) carries x1 and
// y1 of C1, C3 as HASH and C2 as CipherText.
struct Sm2CipherRecord {
  std::span<const uint8_t> message;  // M, at least one byte
  Sm2Value x{}, y{};                 // the recipient's public key
  std::array<uint8_t, 65> c1{};      // 04 ‖ x1 ‖ y1
  std::vector<uint8_t> c2;           // M XOR the key stream, as long as M
  Sm2Value c3{};                     // SM3(x2 ‖ M ‖ y2)
};

// A curve context: the group (with its generator, order and cofactor, so that OpenSSL multiplies
// secret scalars in constant time) and the curve's numbers. Secret scalars are multiplied in
// constant time on either arithmetic. Its operations are const and may run on several threads at
// once.
class Sm2Curve {
 public:
  Sm2Curve();
  ~Sm2Curve();
  Sm2Curve(Sm2Curve&&) noexcept;
  Sm2Curve& operator=(Sm2Curve&&) noexcept;

  // The recommended curve; built once per process and shared.
  bool InitDefault();
  // A curve over a prime field (field type 0) of 256 bits from its table. False, and the
  // context empty, for another field type or size, numbers that do not form a curve of prime
  // order n with G on it, or text that is not hexadecimal.
  [[nodiscard]] bool SetParams(const Sm2CurveTable& table, int fieldType, int bits);
  bool Ready() const { return params_ != nullptr; }

  // ZA from the record's user ID and public key (hashed as given), then e = SM3(ZA ‖ M). False
  // when the context is empty or the user ID too long.
  [[nodiscard]] bool SignDigest(Sm2SignRecord& record) const;
  // True only for a valid signature (r, s) over the record's message, user ID and public key.
  [[nodiscard]] bool Verify(const Sm2SignRecord& record) const;
  // The same over the record's e as SignDigest gives it (for a message hashed piece by piece).
  [[nodiscard]] bool VerifyDigest(const Sm2SignRecord& record) const;
  // True when (x, y) is a point of the curve whose coordinates are field elements (below p).
  [[nodiscard]] bool HasPoint(std::span<const uint8_t> x, std::span<const uint8_t> y) const;
  // Encrypts the record's message to its public key; false (no output) when the context is
  // empty, the message is empty, the key is not a point of the curve or no random number came.
  [[nodiscard]] bool Encrypt(Sm2CipherRecord& record) const;

  const EC_GROUP* Group() const;
  const BIGNUM* Order() const;

  struct Params;

 private:
  std::shared_ptr<const Params> params_;
};

// Test hook: Encrypt uses this k (in [1, n - 1]) instead of a random one until it is reset with
// nothing.
void SetSm2NonceForTest(std::optional<Sm2Value> k);

// Test hook: false runs the recommended curve on OpenSSL's curve code too, true (the default) on
// its own arithmetic.
void UseOwnSm2ArithmeticForTest(bool own);

}  // namespace gm
