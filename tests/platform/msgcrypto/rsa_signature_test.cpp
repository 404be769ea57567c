/*
 * Tests SignHashValue and VerifyHashValue, which sign and verify a precomputed digest with an RSA
 * key under PKCS #1 type 1 padding. The values they exchange hold the signature with its bytes in
 * the reverse order of what the openssl command line reads and writes. So every comparison with
 * openssl goes through Reversed, in both directions. A table of verification cases and a test of
 * which keys may sign follow.
 */
#include <algorithm>

#include <gtest/gtest.h>
#include <openssl/objects.h>

#include "platform/msgcrypto/digest.h"
#include "platform/msgcrypto/rsa_signature.h"
#include "tests/platform/msgcrypto/identities.h"
#include "tests/support/support.h"

using namespace platform::msgcrypto;
using msgtest::FromHex;
using msgtest::Get;
using msgtest::Openssl;
using msgtest::ToBytes;
using testsupport::ShellQuote;

namespace {

// Takes its argument by value, so the caller's bytes stay in their own order.
Bytes Reversed(Bytes b) {
  std::reverse(b.begin(), b.end());
  return b;
}

Bytes DigestOf(DigestAlgorithm algorithm, const Bytes& data) {
  Result<Bytes> d = ComputeDigest(DigestNid(algorithm), data);
  // EXPECT rather than ASSERT, since gtest's ASSERT macros can only be used in functions returning
  // void.
  EXPECT_TRUE(d.ok());
  return d.value();
}

// Holds zero bytes, 0xff, 0x80 and a newline, so any handling as C strings or as text would change
// it.
const Bytes kBinary = {'a', 0, 'b', 0xff, 0, 0x80, '\n'};

}  // namespace

// RSASSA-PKCS1-v1_5 is deterministic: our value, reversed, is what `openssl dgst -sign` makes.
TEST(RawSignature, ReversedEqualsOpensslDgstSign) {
  const auto& alice = Get("alice");
  struct Case {
    DigestAlgorithm algorithm;
    const char* flag;
  } cases[] = {{DigestAlgorithm::Sha1, "-sha1"}, {DigestAlgorithm::Md5, "-md5"}};
  for (const Case& c : cases) {
    // The empty input is included; its digest is still a full-size value to sign.
    for (const Bytes& data : {Bytes{}, ToBytes("abc"), kBinary}) {
      auto in = msgtest::Save("dgst.in", data);
      auto sig = msgtest::Scratch() / "dgst.sig";
      ASSERT_EQ(Openssl(std::string("dgst ") + c.flag + " -sign " + ShellQuote(alice.keyPem) + " -out " +
                        ShellQuote(sig) + " " + ShellQuote(in))
                    .exitCode,
                0);
      // Our side signs only the digest, computed here from the same bytes the command line read
      // from the file.
      Result<Bytes> ours = SignHashValue(alice.key.get(), c.algorithm, DigestOf(c.algorithm, data));
      ASSERT_TRUE(ours.ok());
      EXPECT_EQ(Reversed(ours.value()), msgtest::Load(sig)) << c.flag << " over " << data.size() << " bytes";
    }
  }
}

// OpenSSL has no MD2: sign the DigestInfo of RFC 1319's MD2("abc") with plain PKCS #1 type 1.
TEST(RawSignature, Md2MatchesPkeyutlOverTheDigestInfo) {
  const auto& alice = Get("alice");
  Bytes md2 = FromHex("da853b0d3f88d99b30283a69e6ded6bb");
  // The MD2 digest above preceded by the same MD2 prefix that Digest.DigestInfoPrefixesOfRfc8017
  // checks.
  Bytes info = FromHex("3020300c06082a864886f70d020205000410da853b0d3f88d99b30283a69e6ded6bb");
  auto in = msgtest::Save("md2.info", info);
  auto sig = msgtest::Scratch() / "md2.sig";
  // Without a digest option, pkeyutl pads and signs its input as given, so the input file must
  // already be the whole DigestInfo.
  ASSERT_EQ(Openssl("pkeyutl -sign -inkey " + ShellQuote(alice.keyPem) + " -in " + ShellQuote(in) + " -out " +
                    ShellQuote(sig))
                .exitCode,
            0);
  Result<Bytes> ours = SignHashValue(alice.key.get(), DigestAlgorithm::Md2, md2);
  ASSERT_TRUE(ours.ok());
  EXPECT_EQ(Reversed(ours.value()), msgtest::Load(sig));
  // Our own verifier must accept the MD2 value in our byte order.
  EXPECT_EQ(VerifyHashValue(alice.key.get(), DigestAlgorithm::Md2, md2, ours.value()), Failure::None);
}

TEST(RawSignature, OpensslVerifiesOurValueReversed) {
  const auto& alice = Get("alice");
  Bytes digest = DigestOf(DigestAlgorithm::Sha1, kBinary);
  Result<Bytes> ours = SignHashValue(alice.key.get(), DigestAlgorithm::Sha1, digest);
  ASSERT_TRUE(ours.ok());
  auto in = msgtest::Save("verify.digest", digest);
  auto sig = msgtest::Save("verify.sig", Reversed(ours.value()));
  // With -pkeyopt digest:sha1, pkeyutl builds the SHA-1 DigestInfo itself, so the input file holds
  // the bare 20-byte digest.
  auto r = Openssl("pkeyutl -verify -pubin -inkey " + ShellQuote(alice.pubPem) + " -in " + ShellQuote(in) +
                   " -sigfile " + ShellQuote(sig) + " -pkeyopt digest:sha1");
  EXPECT_EQ(r.exitCode, 0) << r.output;
}

TEST(RawSignature, VerificationTable) {
  const auto& alice = Get("alice");
  const auto& bob = Get("bob");
  Bytes data = ToBytes("signed text");
  Bytes sha1 = DigestOf(DigestAlgorithm::Sha1, data);
  Bytes md5 = DigestOf(DigestAlgorithm::Md5, data);
  Bytes value = SignHashValue(alice.key.get(), DigestAlgorithm::Sha1, sha1).value();
  Bytes md5Value = SignHashValue(alice.key.get(), DigestAlgorithm::Md5, md5).value();
  Bytes flipped = value;
  // Flips the lowest bit of byte 10.
  flipped[10] ^= 1;
  // Drops the last byte, which in our order is the most significant one.
  Bytes shorter(value.begin(), value.end() - 1);
  Bytes longer = value;
  longer.push_back(0);  // a zero at the most significant end: same number, wrong length
  Bytes otherDigest = DigestOf(DigestAlgorithm::Sha1, ToBytes("other text"));
  // The same bytes in openssl's order; the verifier must refuse them, so only our order is
  // accepted.
  Bytes bigEndian = Reversed(value);
  Bytes empty;

  // The reference fields bind to the locals above, which outlive the array.
  struct Case {
    const char* what;
    EVP_PKEY* key;
    DigestAlgorithm algorithm;
    const Bytes& digest;
    const Bytes& signature;
    Failure expected;
  } cases[] = {
      {"own value", alice.key.get(), DigestAlgorithm::Sha1, sha1, value, Failure::None},
      {"big-endian form", alice.key.get(), DigestAlgorithm::Sha1, sha1, bigEndian, Failure::BadSignature},
      {"MD5 value under SHA-1", alice.key.get(), DigestAlgorithm::Sha1, sha1, md5Value, Failure::BadSignature},
      {"MD5 value under MD5", alice.key.get(), DigestAlgorithm::Md5, md5, md5Value, Failure::None},
      {"one bit changed", alice.key.get(), DigestAlgorithm::Sha1, sha1, flipped, Failure::BadSignature},
      {"one byte short", alice.key.get(), DigestAlgorithm::Sha1, sha1, shorter, Failure::BadSignature},
      {"one byte long", alice.key.get(), DigestAlgorithm::Sha1, sha1, longer, Failure::BadSignature},
      {"other content", alice.key.get(), DigestAlgorithm::Sha1, otherDigest, value, Failure::BadSignature},
      {"other key", bob.key.get(), DigestAlgorithm::Sha1, sha1, value, Failure::BadSignature},
      {"empty value", alice.key.get(), DigestAlgorithm::Sha1, sha1, empty, Failure::BadSignature},
      {"not an RSA key", Get("ec").key.get(), DigestAlgorithm::Sha1, sha1, value, Failure::BadKey},
  };
  // Each case names its row in the failure message.
  for (const Case& c : cases) {
    EXPECT_EQ(VerifyHashValue(c.key, c.algorithm, c.digest, c.signature), c.expected) << c.what;
  }
}

TEST(RawSignature, SignsWithRsaKeysOnly) {
  // 20 bytes, the SHA-1 digest size; the contents do not matter for signing.
  Bytes digest(20, 1);
  EXPECT_EQ(SignHashValue(Get("ec").key.get(), DigestAlgorithm::Sha1, digest).failure(), Failure::BadKey);
  // A null key fails as BadKey, the same as a key that is not RSA.
  EXPECT_EQ(SignHashValue(nullptr, DigestAlgorithm::Sha1, digest).failure(), Failure::BadKey);
  Result<Bytes> small = SignHashValue(Get("carol").key.get(), DigestAlgorithm::Sha1, digest);
  ASSERT_TRUE(small.ok());
  // carol's modulus is 1024 bits, and a PKCS #1 signature is as long as the modulus: 1024 / 8 =
  // 128 bytes.
  EXPECT_EQ(small.value().size(), 128u);
}
