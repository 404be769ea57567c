#include "signing/gm/sm4/sm4.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <vector>

#include <openssl/crypto.h>

#include "platform/kernels.h"
#include "signing/gm/sm4/sm4_engine.h"

namespace gm {
namespace sm4 {

platform::KernelChoice<Engine>& Engines() {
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
  return !before(out.data(), in.data() + in.size()) || !before(in.data(), out.data() + in.size());
}

void XorBlock(uint8_t* out, const uint8_t* a, const uint8_t* b) {
  for (size_t i = 0; i < kBlock; ++i) out[i] = a[i] ^ b[i];
}

}  // namespace

Sm4Cipher::Sm4Cipher(std::span<const uint8_t, kKeySize> key) {
  sm4::ExpandKey(key.data(), encryptKeys_.data());
  std::reverse_copy(encryptKeys_.begin(), encryptKeys_.end(), decryptKeys_.begin());
}

std::optional<Sm4Cipher> Sm4Cipher::FromKey(std::span<const uint8_t> key) {
  if (key.size() != kKeySize) return std::nullopt;
  return Sm4Cipher(key.first<kKeySize>());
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

bool Sm4Cipher::EncryptCbc(std::span<const uint8_t, kBlockSize> iv, std::span<uint8_t> out,
                           std::span<const uint8_t> in) const {
  if (!Usable(out, in)) return false;
  sm4::EncryptCbcPortable(encryptKeys_.data(), iv.data(), in.data(), out.data(), in.size() / kBlock);
  return true;
}

bool Sm4Cipher::DecryptCbc(std::span<const uint8_t, kBlockSize> iv, std::span<uint8_t> out,
                           std::span<const uint8_t> in) const {
  if (!Usable(out, in)) return false;
  // Decrypt a run of blocks at once into scratch, then XOR each with the ciphertext before it,
  // last first, so that writing over `in` never destroys a block still needed.
  constexpr size_t kRun = 64;
  uint8_t scratch[kRun * kBlock];
  uint8_t previous[kBlock];
  std::memcpy(previous, iv.data(), kBlock);
  for (size_t at = 0; at < in.size(); at += kRun * kBlock) {
    const size_t bytes = std::min(kRun * kBlock, in.size() - at);
    const uint8_t* c = in.data() + at;
    uint8_t* p = out.data() + at;
    sm4::Engines().Active().crypt(decryptKeys_.data(), c, scratch, bytes / kBlock);
    uint8_t nextPrevious[kBlock];
    std::memcpy(nextPrevious, c + bytes - kBlock, kBlock);
    for (size_t i = bytes; i > kBlock; i -= kBlock) {
      XorBlock(p + i - kBlock, scratch + i - kBlock, c + i - 2 * kBlock);
    }
    XorBlock(p, scratch, previous);
    std::memcpy(previous, nextPrevious, kBlock);
  }
  OPENSSL_cleanse(scratch, sizeof scratch);
  return true;
}

std::vector<uint8_t> Sm4Pad(std::span<const uint8_t> data) {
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
  for (size_t i = 1; i <= kBlock; ++i) {
    const uint8_t inPad = static_cast<uint8_t>(i <= pad);
    bad |= static_cast<uint8_t>(inPad & (data[data.size() - i] != pad));
  }
  if (bad) return std::nullopt;
  return data.size() - pad;
}

}  // namespace gm
