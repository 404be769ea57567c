/*
 * Picks the SM4 engine and wraps it in a cipher with checked buffers and padding helpers. Encrypt
 * and Decrypt both validate their spans with Usable, then pass the whole blocks to the active
 * engine with the forward or reversed round keys. Sm4Pad and Sm4UnpaddedLength are inverse helpers
 * for callers of those two.
 */
#include "signing/gm/sm4/sm4.h"

#include <algorithm>
#include <functional>
#include <vector>

#include <openssl/crypto.h>

#include "platform/kernels.h"
#include "signing/gm/sm4/sm4_engine.h"

namespace gm {
namespace sm4 {

platform::KernelChoice<Engine>& Engines() {
  // A function-local static, so the list is built once even with concurrent first calls; push
  // order sets preference, GFNI before AES-NI before portable.
  static platform::KernelChoice<Engine> engines([] {
    std::vector<Engine> found;
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("gfni")) {
      found.push_back({"gfni-avx2", CryptBlocksGfniAvx2});
    }
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("aes")) {
      found.push_back({"aesni-avx2", CryptBlocksAesniAvx2});
    }
#endif
    found.push_back({"portable", CryptBlocksPortable});
    return found;
  }());
  return engines;
}

}  // namespace sm4

namespace {

constexpr size_t kBlock = Sm4Cipher::kBlockSize;

// Whole blocks, room for them, and `out` either `in` itself or apart from it.
bool Usable(std::span<uint8_t> out, std::span<const uint8_t> in) {
  if (in.size() % kBlock != 0 || out.size() < in.size()) return false;
  if (in.empty() || out.data() == in.data()) return true;
  const std::less<const uint8_t*> before;
  // Disjoint when `out` starts at or past the end of `in`, or `in` starts at or past `out`'s first
  // in.size() bytes; std::less orders pointers into unrelated arrays.
  return !before(out.data(), in.data() + in.size()) || !before(in.data(), out.data() + in.size());
}

}  // namespace

Sm4Cipher::Sm4Cipher(std::span<const uint8_t, kKeySize> key) {
  sm4::ExpandKey(key.data(), encryptKeys_.data());
  // Decryption is the same rounds with the keys reversed.
  std::reverse_copy(encryptKeys_.begin(), encryptKeys_.end(), decryptKeys_.begin());
}

Sm4Cipher::~Sm4Cipher() {
  OPENSSL_cleanse(encryptKeys_.data(), sizeof encryptKeys_);
  OPENSSL_cleanse(decryptKeys_.data(), sizeof decryptKeys_);
}

bool Sm4Cipher::Encrypt(std::span<uint8_t> out, std::span<const uint8_t> in) const {
  if (!Usable(out, in)) return false;
  sm4::Engines().Active().crypt(encryptKeys_.data(), in.data(), out.data(), in.size() / kBlock);
  return true;
}

bool Sm4Cipher::Decrypt(std::span<uint8_t> out, std::span<const uint8_t> in) const {
  if (!Usable(out, in)) return false;
  sm4::Engines().Active().crypt(decryptKeys_.data(), in.data(), out.data(), in.size() / kBlock);
  return true;
}

std::vector<uint8_t> Sm4Pad(std::span<const uint8_t> data) {
  // Always 1 to 16: a 20-byte input gets pad 12 (32 bytes out), a 32-byte input gets 16 (48 out).
  const size_t pad = kBlock - data.size() % kBlock;
  std::vector<uint8_t> out(data.size() + pad, static_cast<uint8_t>(pad));
  std::copy(data.begin(), data.end(), out.begin());
  return out;
}

std::optional<size_t> Sm4UnpaddedLength(std::span<const uint8_t> data) {
  if (data.empty() || data.size() % kBlock != 0) return std::nullopt;
  // Looks at the whole last block whatever the pad, so the time taken does not tell the pad.
  const uint8_t pad = data.back();
  uint8_t bad = static_cast<uint8_t>((pad == 0) | (pad > kBlock));
  // All 16 bytes are read even when the pad is small; only those within the pad can set `bad`.
  for (size_t i = 1; i <= kBlock; ++i) {
    const uint8_t inPad = static_cast<uint8_t>(i <= pad);
    bad |= static_cast<uint8_t>(inPad & (data[data.size() - i] != pad));
  }
  if (bad) return std::nullopt;
  // Cannot underflow: pad is at most 16 and the data holds at least one block.
  return data.size() - pad;
}

}  // namespace gm
