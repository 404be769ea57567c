/*
 * Computes MD2 digests in pieces. Update cuts its input into 16-byte blocks and keeps a partial
 * block in pending_ between calls. Compress folds each block into a running checksum and mixes it
 * through the 48-byte state. Final pads the message, compresses the checksum last, and takes the
 * first 16 state bytes.
 */
#include "platform/msgcrypto/md2.h"

#include <algorithm>
#include <cstring>

namespace platform::msgcrypto {
namespace {

// The permutation built from the digits of pi (RFC 1319).
constexpr uint8_t kPi[256] = {
    41,  46,  67,  201, 162, 216, 124, 1,   61,  54,  84,  161, 236, 240, 6,   19,  98,  167, 5,   243, 192, 199,
    115, 140, 152, 147, 43,  217, 188, 76,  130, 202, 30,  155, 87,  60,  253, 212, 224, 22,  103, 66,  111, 24,
    138, 23,  229, 18,  190, 78,  196, 214, 218, 158, 222, 73,  160, 251, 245, 142, 187, 47,  238, 122, 169, 104,
    121, 145, 21,  178, 7,   63,  148, 194, 16,  137, 11,  34,  95,  33,  128, 127, 93,  154, 90,  144, 50,  39,
    53,  62,  204, 231, 191, 247, 151, 3,   255, 25,  48,  179, 72,  165, 181, 209, 215, 94,  146, 42,  172, 86,
    170, 198, 79,  184, 56,  210, 150, 164, 125, 182, 118, 252, 107, 226, 156, 116, 4,   241, 69,  157, 112, 89,
    100, 113, 135, 32,  134, 91,  207, 101, 230, 45,  168, 2,   27,  96,  37,  173, 174, 176, 185, 246, 28,  70,
    97,  105, 52,  64,  126, 15,  85,  71,  163, 35,  221, 81,  175, 58,  195, 92,  249, 206, 186, 197, 234, 38,
    44,  83,  13,  110, 133, 40,  132, 9,   211, 223, 205, 244, 65,  129, 77,  82,  106, 220, 55,  200, 108, 193,
    171, 250, 36,  225, 123, 8,   12,  189, 177, 74,  120, 136, 149, 139, 227, 99,  232, 109, 233, 203, 213, 254,
    59,  0,   29,  57,  242, 239, 183, 14,  102, 88,  208, 228, 166, 119, 114, 248, 235, 117, 75,  10,  49,  68,
    80,  180, 143, 237, 31,  26,  219, 153, 141, 51,  159, 17,  131, 20,
};

}  // namespace

void Md2::Compress(const uint8_t* block) {
  // Checksum, as corrected in the RFC's errata: C[j] ^= S[M[j] ^ L].
  uint8_t last = checksum_[kBlock - 1];
  // last starts as the checksum's final byte from the previous block, then follows each byte just
  // updated.
  for (size_t j = 0; j < kBlock; ++j) {
    checksum_[j] ^= kPi[block[j] ^ last];
    last = checksum_[j];
  }
  // The state becomes the previous hash, the block, and their XOR, 16 bytes each.
  for (size_t j = 0; j < kBlock; ++j) {
    state_[kBlock + j] = block[j];
    state_[2 * kBlock + j] = static_cast<uint8_t>(block[j] ^ state_[j]);
  }
  uint8_t t = 0;
  // t runs across all 48 bytes and on into the next round, where the round number is added to it
  // mod 256.
  for (unsigned round = 0; round < 18; ++round) {
    for (uint8_t& x : state_) t = x ^= kPi[t];
    t = static_cast<uint8_t>(t + round);
  }
}

void Md2::Update(std::span<const uint8_t> data) {
  const uint8_t* p = data.data();
  size_t left = data.size();
  // A partial block from an earlier call is filled first. If the input still cannot complete it,
  // the input is only stored.
  if (pendingSize_ > 0) {
    size_t take = std::min(left, kBlock - pendingSize_);
    std::memcpy(pending_.data() + pendingSize_, p, take);
    pendingSize_ += take;
    p += take;
    left -= take;
    if (pendingSize_ < kBlock) return;
    Compress(pending_.data());
    pendingSize_ = 0;
  }
  for (; left >= kBlock; p += kBlock, left -= kBlock) Compress(p);
  // The tail waits in pending_, so pendingSize_ is 0 to 15 between calls.
  if (left > 0) std::memcpy(pending_.data(), p, left);
  pendingSize_ = left;
}

Md2::Digest Md2::Final() {
  // Padding: i bytes of value i, 1 to 16 of them; then the checksum as the last block.
  uint8_t pad = static_cast<uint8_t>(kBlock - pendingSize_);
  std::memset(pending_.data() + pendingSize_, pad, pad);
  Compress(pending_.data());
  // This is copied because Compress rewrites checksum_ while it reads the block.
  std::array<uint8_t, kBlock> checksum = checksum_;
  Compress(checksum.data());
  Digest digest;
  std::memcpy(digest.data(), state_.data(), kDigestSize);
  *this = Md2();
  return digest;
}

}  // namespace platform::msgcrypto
