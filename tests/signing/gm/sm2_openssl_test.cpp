// Our SM2 against OpenSSL 3's own, both ways, with the default distinguishing identifier.
#include <algorithm>

#include <gtest/gtest.h>

#include "signing/gm/asn1/sm2_der.h"
#include "signing/gm/sm2/sm2.h"
#include "signing/gm/sm3/sm3.h"
#include "tests/signing/gm/sm2_support.h"
#include "tests/support/support.h"

#include <openssl/pem.h>

namespace {

using gm::Sm2Curve;
using gm::Sm2Value;
using gmtest::Pkey;
using gmtest::ToHex;

// Throws rather than asserting, so it can initialise a const in any test; an exception escaping a
// test body fails that test.
Sm2Curve DefaultCurve() {
  Sm2Curve curve;
  if (!curve.InitDefault()) throw std::runtime_error("default curve");
  return curve;
}

// Keys: one at random and two fixed scalars whose public x (327) or y (107) has a leading zero
// byte, which must stay in ZA.
std::vector<std::pair<std::string, Pkey>> Keys() {
  // The order is relied on: FixturesHaveTheirLeadingZeros reads index 1 for the zero x byte and
  // index 2 for the zero y byte.
  std::vector<std::pair<std::string, Pkey>> keys;
  keys.emplace_back("random", gmtest::NewSm2Key());
  keys.emplace_back("d = 327", gmtest::Sm2KeyFromScalar("0147"));
  keys.emplace_back("d = 107", gmtest::Sm2KeyFromScalar("6B"));
  return keys;
}

// Fills only the message and public key; each test then sets r and s, or e through SignDigest.
gm::Sm2SignRecord RecordFor(EVP_PKEY* key, const std::vector<uint8_t>& message) {
  gm::Sm2SignRecord record;
  record.message = message;
  std::tie(record.x, record.y) = gmtest::PublicKey(key);
  return record;
}

// Parameterised on a bool from Sm2ArithmeticTest, so every TEST_P below runs twice; ArithmeticName
// names the two runs.
class Sm2Openssl : public gmtest::Sm2ArithmeticTest {};
INSTANTIATE_TEST_SUITE_P(Arithmetic, Sm2Openssl, ::testing::Bool(), gmtest::ArithmeticName);

}  // namespace

// Checks the fixtures themselves: without these zero bytes, the other tests would no longer cover
// leading zeros in ZA.
TEST(Sm2OpensslKeys, FixturesHaveTheirLeadingZeros) {
  const auto keys = Keys();
  EXPECT_EQ(gmtest::PublicKey(keys[1].second.get()).first[0], 0);
  EXPECT_EQ(gmtest::PublicKey(keys[2].second.get()).second[0], 0);
}

TEST_P(Sm2Openssl, OpensslSignaturesVerifyWithOurs) {
  const Sm2Curve curve = DefaultCurve();
  for (const auto& [name, key] : Keys()) {
    // Empty, short and 1000-byte messages; each signature must then fail on the same text with "!"
    // appended, which shows that Verify depends on the message.
    for (const std::string& text : {std::string(), std::string("abc"), std::string(1000, 'x')}) {
      const std::vector<uint8_t> message = gmtest::Bytes(text);
      const auto signature = gm::DecodeSm2Signature(gmtest::OpensslSignMessage(key.get(), message));
      ASSERT_TRUE(signature) << name;
      gm::Sm2SignRecord record = RecordFor(key.get(), message);
      record.r = signature->r;
      record.s = signature->s;
      EXPECT_TRUE(curve.Verify(record)) << name << ", " << text.size() << " bytes";
      const std::vector<uint8_t> other = gmtest::Bytes(text + "!");
      record.message = other;
      EXPECT_FALSE(curve.Verify(record)) << name;
    }
  }
}

TEST_P(Sm2Openssl, OurDigestSignedByOpensslVerifiesThere) {
  // The USB key signs the e that SignDigest computes; OpenSSL plays the key here.
  const Sm2Curve curve = DefaultCurve();
  for (const auto& [name, key] : Keys()) {
    const std::vector<uint8_t> message = gmtest::Bytes("contract text, 合同");
    gm::Sm2SignRecord record = RecordFor(key.get(), message);
    // SignDigest fills record.e, and OpenSSL signs that e as a bare digest. OpensslVerifyMessage
    // hashes the message itself with the identifier, so its success ties our e to OpenSSL's.
    ASSERT_TRUE(curve.SignDigest(record));
    const std::vector<uint8_t> der = gmtest::OpensslSignDigest(key.get(), record.e);
    EXPECT_TRUE(gmtest::OpensslVerifyMessage(key.get(), message, der)) << name;
    const auto signature = gm::DecodeSm2Signature(der);
    ASSERT_TRUE(signature) << name;
    // Re-encoding the decoded r and s must give OpenSSL's DER byte for byte.
    EXPECT_EQ(ToHex(gm::EncodeSm2Signature(signature->r, signature->s)), ToHex(der)) << name;
    record.r = signature->r;
    record.s = signature->s;
    EXPECT_TRUE(curve.Verify(record)) << name;
  }
}

TEST_P(Sm2Openssl, ShortRAndSKeepTheirPlace) {
  // Signatures whose r or s has a leading zero byte (about one in 256): both sides agree.
  const Sm2Curve curve = DefaultCurve();
  const Pkey key = gmtest::NewSm2Key();
  const std::vector<uint8_t> message = gmtest::Bytes("short values");
  gm::Sm2SignRecord record = RecordFor(key.get(), message);
  ASSERT_TRUE(curve.SignDigest(record));
  bool shortR = false, shortS = false;
  // Each random signature has about a 1 in 256 chance of a zero first byte in r, and the same in
  // s. Over 20000 tries, missing either is very unlikely, and the loop stops once both have been
  // seen.
  for (int attempt = 0; attempt < 20000 && !(shortR && shortS); ++attempt) {
    const std::vector<uint8_t> der = gmtest::OpensslSignDigest(key.get(), record.e);
    const auto signature = gm::DecodeSm2Signature(der);
    ASSERT_TRUE(signature);
    // r and s are fixed 32-byte values, so a short integer shows up as a zero first byte.
    const bool thisR = signature->r[0] == 0, thisS = signature->s[0] == 0;
    // Only the first signature of each kind is verified and compared; the other tries just sign
    // and decode.
    if ((thisR && !shortR) || (thisS && !shortS)) {
      record.r = signature->r;
      record.s = signature->s;
      EXPECT_TRUE(curve.Verify(record));
      EXPECT_EQ(ToHex(gm::EncodeSm2Signature(signature->r, signature->s)), ToHex(der));
      shortR |= thisR, shortS |= thisS;
    }
  }
  EXPECT_TRUE(shortR && shortS);
}

TEST_P(Sm2Openssl, OurCiphertextsDecryptInOpenssl) {
  const Sm2Curve curve = DefaultCurve();
  for (const auto& [name, key] : Keys()) {
    // Sizes around the 32-byte SM3 output that the key stream is built from: 31, 32 and 33 cross
    // one block boundary, and 200 spans several.
    for (size_t size : {1, 16, 31, 32, 33, 200}) {
      std::vector<uint8_t> message(size);
      for (size_t i = 0; i < size; ++i) message[i] = static_cast<uint8_t>(i * 7 + 1);
      gm::Sm2CipherRecord record;
      record.message = message;
      std::tie(record.x, record.y) = gmtest::PublicKey(key.get());
      ASSERT_TRUE(curve.Encrypt(record));
      const std::vector<uint8_t> der = gm::EncodeSm2Cipher(record);
      EXPECT_EQ(gmtest::OpensslDecrypt(key.get(), der), message) << name << ", " << size << " bytes";
      // A changed C3 makes OpenSSL refuse.
      record.c3[5] ^= 1;
      // OpensslDecrypt reports any OpenSSL failure as an empty vector, so empty here means
      // refused.
      EXPECT_TRUE(gmtest::OpensslDecrypt(key.get(), gm::EncodeSm2Cipher(record)).empty()) << name;
    }
  }
}

// Opens OpenSSL's ciphertext by hand with the private scalar, which checks both KeyStream and our
// Sm3Hash against what OpenSSL produced.
TEST_P(Sm2Openssl, OpensslCiphertextsOpenWithTheKdfAndOurHash) {
  const Sm2Curve curve = DefaultCurve();
  for (const auto& [name, key] : Keys()) {
    const std::vector<uint8_t> message = gmtest::Bytes("0123456789abcdef and more");
    const auto value = gm::DecodeSm2Cipher(gmtest::OpensslEncrypt(key.get(), message));
    ASSERT_TRUE(value) << name;
    // (x2, y2) = d·C1; M = C2 XOR KDF(x2 ‖ y2); C3 = SM3(x2 ‖ M ‖ y2).
    const auto [x2, y2] = gmtest::Mul(curve, gmtest::PrivateScalar(key.get()).get(), value->x, value->y);
    std::vector<uint8_t> z(x2.size() + y2.size());
    // The inner copy writes x2 and returns where it ended, which is where y2 starts, so z is x2 ‖
    // y2.
    std::copy(y2.begin(), y2.end(), std::copy(x2.begin(), x2.end(), z.begin()));
    const std::vector<uint8_t> t = gmtest::KeyStream(z, value->cipherText.size());
    std::vector<uint8_t> opened(value->cipherText.size());
    for (size_t i = 0; i < opened.size(); ++i) opened[i] = value->cipherText[i] ^ t[i];
    EXPECT_EQ(opened, message) << name;
    gm::Sm3Hash hash;
    hash.Update(x2);
    hash.Update(opened);
    hash.Update(y2);
    // C3 is recomputed over x2, the opened text and y2, in that order, and must equal the hash
    // field that OpenSSL wrote.
    EXPECT_EQ(ToHex(hash.Final()), ToHex(value->hash)) << name;
  }
}

// Runs the openssl command line, so that binary must be on PATH; stderr is merged into the output
// so a failing command shows its message.
TEST_P(Sm2Openssl, CommandLineAgrees) {
  testsupport::TempDir dir;
  const auto run = [](const std::string& command) { return testsupport::RunCommand(command + " 2>&1"); };
  ASSERT_EQ(run("openssl genpkey -algorithm SM2 -out " + (dir / "key.pem").string()).exitCode, 0);
  ASSERT_EQ(
      run("openssl pkey -in " + (dir / "key.pem").string() + " -pubout -out " + (dir / "pub.pem").string()).exitCode,
      0);
  // The key made by genpkey is read back, so our code and the command line use the same key.
  BIO* bio = BIO_new_file((dir / "key.pem").c_str(), "r");
  ASSERT_NE(bio, nullptr);
  const Pkey key(PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  ASSERT_TRUE(key);
  const Sm2Curve curve = DefaultCurve();

  // Our envelope of a content key opens with pkeyutl -decrypt.
  const std::vector<uint8_t> contentKey = gmtest::Bytes("sixteen byte key");
  gm::Sm2CipherRecord cipher;
  cipher.message = contentKey;
  std::tie(cipher.x, cipher.y) = gmtest::PublicKey(key.get());
  // Encrypted under the public key; pkeyutl -decrypt must print exactly the 16 plain bytes.
  ASSERT_TRUE(curve.Encrypt(cipher));
  const std::vector<uint8_t> der = gm::EncodeSm2Cipher(cipher);
  testsupport::WriteFile(dir / "wrapped.der", std::string(der.begin(), der.end()));
  const auto opened =
      run("openssl pkeyutl -decrypt -inkey " + (dir / "key.pem").string() + " -in " + (dir / "wrapped.der").string());
  EXPECT_EQ(opened.exitCode, 0);
  EXPECT_EQ(opened.output, "sixteen byte key");

  // Our e, signed as a bare digest by pkeyutl, verifies over the message with the identifier.
  const std::string message = "the signed text";
  const std::vector<uint8_t> messageBytes = gmtest::Bytes(message);
  gm::Sm2SignRecord record = RecordFor(key.get(), messageBytes);
  // Without -rawin, pkeyutl -sign signs the 32 bytes of e as they are. With -rawin, -digest sm3
  // and distid, -verify hashes the message itself, so a pass means our e equals OpenSSL's digest
  // with that identifier.
  ASSERT_TRUE(curve.SignDigest(record));
  testsupport::WriteFile(dir / "e.bin", std::string(record.e.begin(), record.e.end()));
  testsupport::WriteFile(dir / "msg.bin", message);
  ASSERT_EQ(run("openssl pkeyutl -sign -inkey " + (dir / "key.pem").string() + " -in " + (dir / "e.bin").string() +
                " -out " + (dir / "sig.der").string())
                .exitCode,
            0);
  const auto verified = run("openssl pkeyutl -verify -pubin -inkey " + (dir / "pub.pem").string() +
                            " -rawin -digest sm3 -pkeyopt distid:1234567812345678 -in " + (dir / "msg.bin").string() +
                            " -sigfile " + (dir / "sig.der").string());
  EXPECT_EQ(verified.exitCode, 0) << verified.output;
  const std::string sig = testsupport::ReadFile(dir / "sig.der");
  const auto signature = gm::DecodeSm2Signature(std::vector<uint8_t>(sig.begin(), sig.end()));
  ASSERT_TRUE(signature);
  record.r = signature->r;
  record.s = signature->s;
  // The command-line signature must also verify with our code.
  EXPECT_TRUE(curve.Verify(record));
}
