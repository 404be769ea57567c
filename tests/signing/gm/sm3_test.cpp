/*
 * Checks the SM3 hash against known answers and against OpenSSL's SM3. The first two tests run
 * once per compression engine the processor offers, through ForEachEngine. The others cover
 * reusing a hash object after Init, the word form of the digest, and separate hash objects on
 * several threads.
 */
#include "signing/gm/sm3/sm3.h"

#include <random>
#include <thread>

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include "signing/gm/sm3/sm3_engine.h"
#include "tests/signing/gm/vectors.h"
#include "tests/support/engines.h"

namespace {

using gm::Sm3Hash;
using gmtest::ToHex;

std::vector<uint8_t> OpensslSm3(const std::vector<uint8_t>& data) {
  std::vector<uint8_t> out(32);
  unsigned int size = 0;
  // A return other than 1 fails the current test, but the buffer is still returned and then cannot
  // match a digest.
  EXPECT_EQ(EVP_Digest(data.data(), data.size(), out.data(), &size, EVP_sm3(), nullptr), 1);
  return out;
}

// Runs a test body once with each form of the compression this processor has.
template <class Body>
void ForEachEngine(Body body) {
  testsupport::ForEachEngine(gm::sm3::Engines(), body);
}

}  // namespace

TEST(Sm3, KnownAnswers) {
  const auto cases = gmtest::ReadVectors("sm3.vec");
  ASSERT_FALSE(cases.empty());
  ForEachEngine([&] {
    for (const auto& c : cases) {
      std::vector<uint8_t> in;
      // A case may carry a decimal Repeat count, and the In bytes are appended that many times, so
      // In = 61 with Repeat = 3 hashes 61 61 61. Without Repeat the input is In once.
      const int repeat = c.Has("Repeat") ? std::stoi(c.Text("Repeat")) : 1;
      for (int i = 0; i < repeat; ++i) {
        const auto piece = c.Bytes("In");
        in.insert(in.end(), piece.begin(), piece.end());
      }
      EXPECT_EQ(ToHex(Sm3Hash::Hash(in)), c.Text("Out")) << c.Where();
    }
  });
}

TEST(Sm3, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  ForEachEngine([&] {
    // Seeded inside the body, so every engine hashes the same 300 messages of 0 to 699 bytes.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
      std::vector<uint8_t> data(rng() % 700);
      for (auto& b : data) b = static_cast<uint8_t>(rng());
      Sm3Hash hash;
      size_t at = 0;
      while (at < data.size()) {
        // A piece is 0 to 149 bytes, cut to what remains. A zero-length message makes no Update
        // call at all, so Final runs on a fresh state.
        const size_t piece = std::min<size_t>(rng() % 150, data.size() - at);  // empty pieces too
        hash.Update(std::span(data.data() + at, piece));
        at += piece;
      }
      // ASSERT ends this engine's remaining rounds at the first mismatch, and the reported length
      // helps reproduce it.
      ASSERT_EQ(ToHex(hash.Final()), ToHex(OpensslSm3(data))) << data.size() << " bytes";
    }
  });
}

// The expected value is the digest of abc alone, so any state left from the earlier message, which
// is longer than a block, would change it.
TEST(Sm3, InitAfterFinalStartsClean) {
  Sm3Hash hash;
  hash.Update("some earlier message that must not leak into the next digest, longer than a block.");
  hash.Final();
  hash.Init();
  hash.Update("abc");
  EXPECT_EQ(ToHex(hash.Final()), "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0");
}

// The eight words read the digest big-endian, so the first digest bytes 66 c7 f0 f4 give words[0]
// = 0x66c7f0f4.
TEST(Sm3, WordsAreTheDigestMostSignificantByteFirst) {
  Sm3Hash hash;
  hash.Update("abc");
  const auto words = hash.FinalWords();
  EXPECT_EQ(words[0], 0x66c7f0f4u);
  EXPECT_EQ(words[7], 0x8f4ba8e0u);
}

TEST(Sm3, ConcurrentHashesKeepTheirOwnState) {
  // Each thread feeds its own message in small pieces while the others do the same.
  std::vector<std::vector<uint8_t>> messages;
  // Four messages of 1000, 1037, 1074 and 1111 bytes, filled with 'a' to 'd', so every thread
  // expects a different digest.
  for (int t = 0; t < 4; ++t) messages.emplace_back(1000 + 37 * t, static_cast<uint8_t>('a' + t));
  std::vector<std::string> digests(messages.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < messages.size(); ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 200; ++round) {
        Sm3Hash hash;
        for (size_t at = 0; at < messages[t].size(); at += 7) {
          // Steps of 7 leave a short last piece, for example 6 bytes at the end of the 1000-byte
          // message.
          hash.Update(std::span(messages[t]).subspan(at, std::min<size_t>(7, messages[t].size() - at)));
        }
        const std::string digest = ToHex(hash.Final());
        if (round == 0) digests[t] = digest;
        // Each thread writes only its own element. A digest that ever differs from round 0 leaves
        // a marker that can never equal a hex digest.
        if (digest != digests[t]) digests[t] = "changed";
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t t = 0; t < messages.size(); ++t) EXPECT_EQ(digests[t], ToHex(OpensslSm3(messages[t]))) << t;
}
