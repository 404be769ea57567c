/*
 * Checks the MD2 implementation and the digest helpers. MD2 is tested against known answers read
 * from a vector file, both through the Md2 class and through ComputeDigest by NID. It is also
 * tested with input fed in arbitrary pieces and for a reset after Final. The digest helpers are
 * tested for DigestInfo encoding, for agreement with `openssl dgst` on the digests OpenSSL
 * provides, and for refusing NIDs that are not digests.
 */
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/objects.h>

#include "platform/msgcrypto/digest.h"
#include "platform/msgcrypto/md2.h"
#include "tests/platform/msgcrypto/identities.h"

using namespace platform::msgcrypto;
using msgtest::Hex;
using msgtest::ToBytes;

namespace {

// One known answer: the message as plain text and its expected digest as lowercase hex.
struct Vector {
  std::string message;
  std::string digest;
};

// Blocks of "Message = ..." and "Digest = ..." lines.
std::vector<Vector> ReadVectors(const std::string& path) {
  std::ifstream in(path);
  std::vector<Vector> vectors;
  std::string line;
  while (std::getline(in, line)) {
    // rfind at position 0 is a prefix test; "Message =" is matched without its space so that a
    // line holding only that gives the empty message.
    if (line.rfind("Message =", 0) == 0) vectors.push_back({line.size() > 10 ? line.substr(10) : "", ""});
    // A Digest line fills in the most recent Message, so each digest must follow its message in
    // the file.
    if (line.rfind("Digest = ", 0) == 0) vectors.back().digest = line.substr(9);
  }
  return vectors;
}

// Copies the fixed-size digest into Bytes so it can be printed with Hex.
std::string Md2Hex(const std::string& message) {
  Md2::Digest d = Md2::Of(ToBytes(message));
  return Hex(Bytes(d.begin(), d.end()));
}

}  // namespace

TEST(Md2, KnownAnswersOfRfc1319) {
  auto vectors = ReadVectors(KETRAVO_SOURCE_DIR "/tests/platform/msgcrypto/data/md2.vec");
  // The file must hold exactly seven vectors; adding or removing one means changing this count.
  ASSERT_EQ(vectors.size(), 7u);
  for (const Vector& v : vectors) {
    EXPECT_EQ(Md2Hex(v.message), v.digest) << "message \"" << v.message << "\"";
    // The same answer must also come through the NID lookup.
    Result<Bytes> viaNid = ComputeDigest(NID_md2, ToBytes(v.message));
    ASSERT_TRUE(viaNid.ok());
    EXPECT_EQ(Hex(viaNid.value()), v.digest);
  }
}

TEST(Md2, PiecesGiveTheDigestOfTheWhole) {
  std::string message;
  // 100 bytes cycling "ABC...Z", long enough to span several 16-byte MD2 blocks.
  for (int i = 0; i < 100; ++i) message += static_cast<char>('A' + i % 26);
  std::string whole = Md2Hex(message);
  // First-piece lengths sit around the block edges 16 and 32. At 0 the first update is empty, and
  // at 99 or 100 the rest is one byte or nothing.
  for (size_t first : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 33u, 99u, 100u}) {
    Md2 md;
    Bytes bytes = ToBytes(message);
    md.Update(ByteView(bytes).first(first));
    // The rest in pieces of 7 bytes, so that pieces straddle blocks.
    for (size_t at = first; at < bytes.size(); at += 7) {
      // The last piece is shortened to what remains: with first 15 the pieces start at 15, 22, ...
      // 92, 99 and the last is one byte.
      md.Update(ByteView(bytes).subspan(at, std::min<size_t>(7, bytes.size() - at)));
    }
    Md2::Digest d = md.Final();
    EXPECT_EQ(Hex(Bytes(d.begin(), d.end())), whole) << "first piece " << first;
  }
}

TEST(Md2, StartsOverAfterFinal) {
  Md2 md;
  md.Update(ToBytes("abc"));
  // The first digest is discarded; the second must equal a fresh MD2("abc"), which shows that
  // Final resets the state.
  md.Final();
  md.Update(ToBytes("abc"));
  Md2::Digest d = md.Final();
  EXPECT_EQ(Hex(Bytes(d.begin(), d.end())), "da853b0d3f88d99b30283a69e6ded6bb");
}

TEST(Digest, DigestInfoPrefixesOfRfc8017) {
  struct Case {
    DigestAlgorithm algorithm;
    const char* prefix;
  } cases[] = {
      {DigestAlgorithm::Md2, "3020300c06082a864886f70d020205000410"},
      {DigestAlgorithm::Md5, "3020300c06082a864886f70d020505000410"},
      {DigestAlgorithm::Sha1, "3021300906052b0e03021a05000414"},
  };
  for (const Case& c : cases) {
    // The digest is the algorithm's size filled with 0xAB (16 bytes for MD2 and MD5, 20 for
    // SHA-1), so the encoding must be the prefix followed by exactly these bytes.
    Bytes digest(DigestSize(c.algorithm), 0xAB);
    Result<Bytes> info = EncodeDigestInfo(DigestNid(c.algorithm), digest);
    ASSERT_TRUE(info.ok());
    EXPECT_EQ(Hex(info.value()), c.prefix + Hex(digest));
  }
}

TEST(Digest, OpensslDigestsAgreeWithTheCommandLine) {
  Bytes data = ToBytes("The quick brown fox");
  auto path = msgtest::Save("fox.txt", data);
  for (const char* name : {"md5", "sha1", "sha256"}) {
    msgtest::Run r = msgtest::Openssl(std::string("dgst -") + name + " -r " + path.string());
    ASSERT_EQ(r.exitCode, 0);
    // OBJ_txt2nid maps the same short names given to the command line onto NIDs.
    Result<Bytes> ours = ComputeDigest(OBJ_txt2nid(name), data);
    ASSERT_TRUE(ours.ok()) << name;
    // With -r, openssl prints the hex digest, a space and the file name, so the text before the
    // first space is the digest.
    EXPECT_EQ(Hex(ours.value()), r.output.substr(0, r.output.find(' '))) << name;
  }
}

TEST(Digest, UnknownAlgorithmIsUnsupported) {
  // Both NIDs are known to OpenSSL but neither is a digest, so each must be Unsupported.
  EXPECT_EQ(ComputeDigest(NID_undef, ToBytes("x")).failure(), Failure::Unsupported);
  EXPECT_EQ(ComputeDigest(NID_rsaEncryption, ToBytes("x")).failure(), Failure::Unsupported);
}
