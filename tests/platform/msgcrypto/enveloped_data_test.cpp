/*
 * Tests the msgcrypto envelope code: EncryptMessage and DecryptMessage for enveloped data under
 * DES or triple DES, their streaming MessageEncryptor and MessageDecryptor, and sign-then-encrypt
 * through SignAndEncryptMessage, DecryptAndVerifyMessage and their streaming counterparts. Output
 * is checked against the openssl command-line tool, run on files in a scratch folder, and against
 * OpenSSL's PKCS7 API, in both directions. Decryption finds recipient keys through a
 * RecipientLookup called with an issuer name and serial number. Errors are compared as Failure
 * codes.
 */
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include "platform/msgcrypto/enveloped_data.h"
#include "platform/msgcrypto/signed_data.h"
#include "tests/platform/msgcrypto/identities.h"
#include "tests/support/support.h"

using namespace platform::msgcrypto;
using msgtest::Get;
using msgtest::Identity;
using msgtest::Openssl;
using msgtest::ToBytes;
using platform::EvpPkeyPtr;
using platform::X509Ptr;
using testsupport::ShellQuote;

namespace {

// Each openssl command is passed as one string, so every path is shell-quoted.
std::string Q(const std::filesystem::path& p) { return ShellQuote(p.string()); }

// NUL, 0xff, 0x80 and mixed CR/LF bytes would be altered by any text-mode conversion or C-string
// truncation. For the same reason, every command uses -binary.
const Bytes kBinary = {'a', 0, 'b', 0xff, 0, 0x80, '\n', '\r', '\n'};

Bytes Large() {
  Bytes b(100000);
  // Adding i/251 shifts the 256-byte cycle of i*7, so the content does not repeat every 256 bytes.
  for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 7 + i / 251);
  return b;
}

// A lookup that knows the keys of `known`; it records what it was asked.
struct Keys {
  std::vector<const Identity*> known;
  int asked = 0;
  // The lambda captures this, so the Keys object must outlive every use of the lookup. The
  // matching identity's certificate and key are up-ref'd because the returned smart pointers free
  // them, while Get keeps its own references. Every call counts toward asked, whether or not it
  // finds a key.
  RecipientLookup lookup() {
    return [this](const X509_NAME* issuer, const ASN1_INTEGER* serial) -> std::optional<RecipientKey> {
      ++asked;
      for (const Identity* id : known) {
        if (X509_NAME_cmp(issuer, X509_get_issuer_name(id->cert.get())) == 0 &&
            ASN1_INTEGER_cmp(serial, X509_get0_serialNumber(id->cert.get())) == 0) {
          X509_up_ref(id->cert.get());
          EVP_PKEY_up_ref(id->key.get());
          return RecipientKey{X509Ptr(id->cert.get()), EvpPkeyPtr(id->key.get())};
        }
      }
      return std::nullopt;
    };
  }
};

// Holds pointers to the identities that Get returns.
Keys Knows(std::initializer_list<const char*> names) {
  Keys keys;
  for (const char* n : names) keys.known.push_back(&Get(n));
  return keys;
}

// Enveloped for alice unless another name is given.
Bytes Envelope(ContentCipher cipher, const Bytes& data, const char* to = "alice") {
  Result<Bytes> message = EncryptMessage(Get(to).cert.get(), cipher, data);
  EXPECT_TRUE(message.ok());
  return message.value();
}

// OpenSSL 3 keeps single DES in its legacy provider, and naming it replaces the default provider,
// so both are listed.
const char* kLegacy = " -provider legacy -provider default";

// PKCS #7 signed-and-enveloped data of `data` as OpenSSL makes it, signed by alice for bob; empty
// when it cannot be made.
Bytes SignedAndEnveloped(const Bytes& data) {
  // Signs with SHA-1 as alice, adds bob as recipient and encrypts with triple DES. Data written
  // through the BIO from PKCS7_dataInit is encrypted and digested, and PKCS7_dataFinal stores the
  // signature. The BIO chain is freed whatever happened, and any failure yields empty bytes, which
  // callers assert against.
  const auto& alice = Get("alice");
  Pkcs7Ptr p7(PKCS7_new());
  if (!p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_signedAndEnveloped) ||
      !PKCS7_add_signature(p7.get(), alice.cert.get(), alice.key.get(), EVP_sha1()) ||
      !PKCS7_add_certificate(p7.get(), alice.cert.get()) || !PKCS7_add_recipient(p7.get(), Get("bob").cert.get()) ||
      !PKCS7_set_cipher(p7.get(), EVP_des_ede3_cbc())) {
    return {};
  }
  BIO* bio = PKCS7_dataInit(p7.get(), nullptr);
  bool written = bio && BIO_write(bio, data.data(), static_cast<int>(data.size())) == static_cast<int>(data.size()) &&
                 BIO_flush(bio) > 0 && PKCS7_dataFinal(p7.get(), bio);
  BIO_free_all(bio);
  Result<Bytes> der = EncodePkcs7(p7.get());
  return written && der.ok() ? der.value() : Bytes{};
}

}  // namespace

// Every cipher with empty, binary and large content must open both in openssl and in
// DecryptMessage.
TEST(EnvelopedData, OpensslOpensOurEnvelopes) {
  const auto& alice = Get("alice");
  for (ContentCipher cipher : {ContentCipher::TripleDesCbc, ContentCipher::DesCbc}) {
    for (const Bytes& data : {Bytes{}, kBinary, Large()}) {
      SCOPED_TRACE((cipher == ContentCipher::DesCbc ? "DES, " : "3DES, ") + std::to_string(data.size()) + " bytes");
      auto env = msgtest::Save("ours.env", Envelope(cipher, data));
      auto out = msgtest::Scratch() / "ours.out";
      ASSERT_EQ(Openssl("cms -decrypt -binary -inform DER -in " + Q(env) + " -recip " + Q(alice.certPem) + " -inkey " +
                        Q(alice.keyPem) + " -out " + Q(out) + kLegacy)
                    .exitCode,
                0);
      EXPECT_EQ(msgtest::Load(out), data);
      Keys keys = Knows({"alice"});
      Result<Bytes> opened = DecryptMessage(msgtest::Load(env), keys.lookup());
      ASSERT_TRUE(opened.ok());
      EXPECT_EQ(opened.value(), data);
    }
  }
}

// Re-encoded by OpenSSL, our envelopes come out byte for byte the same: their lengths are DER's.
TEST(EnvelopedData, AssembledDerIsCanonical) {
  // This overload writes into reused. Triple-DES padding always adds 1 to 8 bytes, so 119 bytes
  // encrypt to 120 and 120 to 128. The sizes therefore push the encoded lengths across the
  // 127/128, 255/256 and 65535/65536 form boundaries.
  Bytes reused;
  for (size_t size : {0u, 1u, 7u, 8u, 111u, 119u, 120u, 127u, 128u, 255u, 256u, 65535u, 65536u, 70000u}) {
    Failure failure = EncryptMessage(Get("alice").cert.get(), ContentCipher::TripleDesCbc, Bytes(size, 'c'), reused);
    ASSERT_EQ(failure, Failure::None);
    Pkcs7Ptr p7 = ParsePkcs7(reused);
    ASSERT_TRUE(p7) << size;
    Result<Bytes> again = EncodePkcs7(p7.get());
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value(), reused) << size;
    Keys keys = Knows({"alice"});
    // content starts non-empty so the test shows that DecryptMessage replaces the output rather
    // than appending to it.
    Bytes content(3, 'x');
    ASSERT_EQ(DecryptMessage(reused, keys.lookup(), content), Failure::None);
    EXPECT_EQ(content, Bytes(size, 'c'));
  }
}

TEST(EnvelopedData, StructureAsCmsPrintsIt) {
  struct Case {
    ContentCipher cipher;
    const char* algorithm;
  } cases[] = {{ContentCipher::TripleDesCbc, "des-ede3-cbc"}, {ContentCipher::DesCbc, "des-cbc"}};
  for (const Case& c : cases) {
    auto env = msgtest::Save("print.env", Envelope(c.cipher, ToBytes("abc")));
    // The printed structure must show version 0, RSA key transport, the chosen content cipher and
    // pkcs7-data as the inner content type.
    auto r = Openssl("cms -cmsout -print -inform DER -in " + Q(env));
    ASSERT_EQ(r.exitCode, 0);
    SCOPED_TRACE(r.output);
    EXPECT_NE(r.output.find("contentType: pkcs7-envelopedData"), std::string::npos);
    EXPECT_NE(r.output.find("version: 0"), std::string::npos);
    EXPECT_NE(r.output.find("algorithm: rsaEncryption"), std::string::npos);
    EXPECT_NE(r.output.find(std::string("contentEncryptionAlgorithm: \n        algorithm: ") + c.algorithm),
              std::string::npos);
    EXPECT_NE(r.output.find("contentType: pkcs7-data"), std::string::npos);
  }
}

TEST(EnvelopedData, OpensOpensslEnvelopes) {
  const auto& alice = Get("alice");
  auto in = msgtest::Save("theirs.data", kBinary);
  // DER with the content in one piece, and BER with it in pieces (-stream), which OpenSSL's own
  // reader takes.
  for (std::string command : {std::string("cms -encrypt -des3"), std::string("cms -encrypt -des") + kLegacy,
                              std::string("cms -encrypt -aes256"), std::string("smime -encrypt -des3"),
                              std::string("cms -encrypt -des3 -stream"), std::string("cms -encrypt -aes128 -stream")}) {
    SCOPED_TRACE(command);
    auto env = msgtest::Scratch() / "theirs.env";
    ASSERT_EQ(
        Openssl(command + " -binary -outform DER -in " + Q(in) + " -out " + Q(env) + " " + Q(alice.certPem)).exitCode,
        0);
    Keys keys = Knows({"alice"});
    Result<Bytes> opened = DecryptMessage(msgtest::Load(env), keys.lookup());
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.value(), kBinary);
  }
}

TEST(EnvelopedData, OpensWithTheFirstRecipientThatHasAKey) {
  auto in = msgtest::Save("two.data", kBinary);
  auto env = msgtest::Scratch() / "two.env";
  // Bob's RecipientInfo comes first and alice's second. Two lookups therefore show that bob's
  // missed, alice's was found, and the search stopped there.
  ASSERT_EQ(Openssl("cms -encrypt -binary -des3 -outform DER -in " + Q(in) + " -out " + Q(env) + " " +
                    Q(Get("bob").certPem) + " " + Q(Get("alice").certPem))
                .exitCode,
            0);
  Keys alice = Knows({"alice"});
  Result<Bytes> opened = DecryptMessage(msgtest::Load(env), alice.lookup());
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened.value(), kBinary);
  EXPECT_EQ(alice.asked, 2);

  Keys carol = Knows({"carol"});
  EXPECT_EQ(DecryptMessage(msgtest::Load(env), carol.lookup()).failure(), Failure::NoRecipientKey);
}

TEST(EnvelopedData, WrongKeyDoesNotOpen) {
  Bytes env = Envelope(ContentCipher::TripleDesCbc, kBinary);
  // Pairs alice's certificate with bob's key, so the key transport cannot recover the real content
  // key.
  RecipientLookup mismatched = [](const X509_NAME*, const ASN1_INTEGER*) -> std::optional<RecipientKey> {
    X509_up_ref(Get("alice").cert.get());
    EVP_PKEY_up_ref(Get("bob").key.get());
    return RecipientKey{X509Ptr(Get("alice").cert.get()), EvpPkeyPtr(Get("bob").key.get())};
  };
  // The content key comes out wrong (a random one, as OpenSSL does it): the padding almost
  // always fails, and the content never comes out.
  Result<Bytes> opened = DecryptMessage(env, mismatched);
  if (opened.ok()) {
    EXPECT_NE(opened.value(), kBinary);
  } else {
    EXPECT_EQ(opened.failure(), Failure::Failed);
  }
}

TEST(EnvelopedData, DamagedEnvelopes) {
  Keys keys = Knows({"alice"});
  Bytes good = Envelope(ContentCipher::TripleDesCbc, Bytes(64, 'd'));
  // The last byte of the ciphertext changed: the padding no longer checks out.
  Bytes lastByte = good;
  lastByte.back() ^= 0x5a;
  Result<Bytes> opened = DecryptMessage(lastByte, keys.lookup());
  EXPECT_TRUE(!opened.ok() || opened.value() != Bytes(64, 'd'));
  // A byte of the RecipientInfo changed into something that is no RecipientInfo.
  Bytes recipient = good;
  // at[3] is the SEQUENCE tag 0x30 of issuerAndSerialNumber. Turning it into the SET tag 0x31 must
  // make the message Malformed rather than a lookup miss.
  Bytes version0 = {0x02, 0x01, 0x00, 0x30};  // RecipientInfo: version 0, then issuerAndSerialNumber
  auto at = std::search(recipient.begin() + 20, recipient.end(), version0.begin(), version0.end());
  ASSERT_NE(at, recipient.end());
  at[3] = 0x31;
  EXPECT_EQ(DecryptMessage(recipient, keys.lookup()).failure(), Failure::Malformed);
}

TEST(EnvelopedData, EnvelopesOfOneSizeDifferButHaveOneLength) {
  Bytes a = Envelope(ContentCipher::TripleDesCbc, Bytes(1000, 'x'));
  Bytes b = Envelope(ContentCipher::TripleDesCbc, Bytes(1000, 'x'));
  // Each envelope gets a fresh content key and IV, so the bytes differ. The length depends only on
  // the content size and the recipient.
  EXPECT_NE(a, b);
  EXPECT_EQ(a.size(), b.size());
}

TEST(EnvelopedData, MalformedAndUnusable) {
  Keys keys = Knows({"alice"});
  Bytes good = Envelope(ContentCipher::TripleDesCbc, kBinary);
  // Cutting the last 3 bytes leaves the outer lengths pointing past the end.
  Bytes truncated(good.begin(), good.end() - 3);
  const auto& alice = Get("alice");
  Bytes signedMessage = SignMessage(alice.cert.get(), alice.key.get(), DigestAlgorithm::Sha1, kBinary, false).value();
  for (const Bytes& der : {Bytes{}, ToBytes("garbage"), truncated, signedMessage}) {
    EXPECT_EQ(DecryptMessage(der, keys.lookup()).failure(), Failure::Malformed);
    EXPECT_EQ(DecryptAndVerifyMessage(der, keys.lookup()).failure(), Failure::Malformed);
  }
  // None of the inputs got far enough to ask for a key.
  EXPECT_EQ(keys.asked, 0);
  // An EC certificate cannot receive an RSA-transported key, so the result is BadKey.
  EXPECT_EQ(EncryptMessage(Get("ec").cert.get(), ContentCipher::TripleDesCbc, kBinary).failure(), Failure::BadKey);
}

// Made piece by piece (a file's blocks are): the message of the whole, which OpenSSL opens.
TEST(EnvelopedData, MadePieceByPiece) {
  const Bytes data = Large();
  for (size_t pieceSize : {size_t{1}, size_t{7}, size_t{4096}, data.size()}) {
    SCOPED_TRACE(pieceSize);
    MessageEncryptor encryptor(Get("alice").cert.get(), ContentCipher::TripleDesCbc);
    Bytes der;
    // Begin takes the total size up front, and Update and End append output to der. The result
    // must have the same length as the one-shot envelope.
    ASSERT_EQ(encryptor.Begin(data.size(), der), Failure::None);
    for (size_t at = 0; at < data.size(); at += pieceSize) {
      ASSERT_EQ(encryptor.Update(ByteView(data).subspan(at, std::min(pieceSize, data.size() - at)), der),
                Failure::None);
    }
    ASSERT_EQ(encryptor.End(der), Failure::None);
    EXPECT_EQ(der.size(), Envelope(ContentCipher::TripleDesCbc, data).size());
    auto env = msgtest::Save("pieces.env", der);
    auto out = msgtest::Scratch() / "pieces.out";
    ASSERT_EQ(Openssl("cms -decrypt -binary -inform DER -in " + Q(env) + " -recip " + Q(Get("alice").certPem) +
                      " -inkey " + Q(Get("alice").keyPem) + " -out " + Q(out))
                  .exitCode,
              0);
    EXPECT_EQ(msgtest::Load(out), data);
  }
  // Content that is not as long as announced.
  MessageEncryptor short_(Get("alice").cert.get(), ContentCipher::TripleDesCbc);
  Bytes der;
  ASSERT_EQ(short_.Begin(10, der), Failure::None);
  ASSERT_EQ(short_.Update(Bytes(20, 'x'), der), Failure::None);
  // 20 bytes arrive where 10 were announced, and End reports the mismatch as Failed.
  EXPECT_EQ(short_.End(der), Failure::Failed);
}

// Opened piece by piece as the whole opens, ours and OpenSSL's (DER, and BER with the content in
// pieces, which is gathered and opened whole); what is cut short, or runs on after the content, fails.
TEST(EnvelopedData, OpenedPieceByPiece) {
  const Bytes data = Large();
  auto in = msgtest::Save("pieces.data", data);
  auto ber = msgtest::Scratch() / "pieces.ber";
  ASSERT_EQ(Openssl("cms -encrypt -binary -des3 -stream -outform DER -in " + Q(in) + " -out " + Q(ber) + " " +
                    Q(Get("alice").certPem))
                .exitCode,
            0);
  Bytes ours = Envelope(ContentCipher::TripleDesCbc, data);
  Bytes longer = ours;
  longer.push_back(0);
  Bytes shorter(ours.begin(), ours.end() - 8);
  struct Case {
    const char* name;
    Bytes der;
    Failure failure;
  } cases[] = {
      {"ours", ours, Failure::None},
      {"BER", msgtest::Load(ber), Failure::None},
      {"a byte more", longer, Failure::Malformed},
      {"cut short", shorter, Failure::Malformed},
  };
  for (const Case& c : cases) {
    for (size_t pieceSize : {size_t{1}, size_t{5}, size_t{4096}, c.der.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(pieceSize));
      Keys keys = Knows({"alice"});
      RecipientLookup lookup = keys.lookup();
      MessageDecryptor decryptor(lookup);
      Bytes content;
      Failure failure = Failure::None;
      // Feeding stops at the first failing piece, and End runs only if every piece was accepted.
      // End then rejects a trailing byte or a missing tail as Malformed.
      for (size_t at = 0; at < c.der.size() && failure == Failure::None; at += pieceSize) {
        failure = decryptor.Update(ByteView(c.der).subspan(at, std::min(pieceSize, c.der.size() - at)), content);
      }
      if (failure == Failure::None) failure = decryptor.End(content);
      EXPECT_EQ(failure, c.failure);
      if (c.failure == Failure::None) {
        EXPECT_EQ(content, data);
      }
    }
  }
}

TEST(SignedEnvelope, OpensslOpensAndVerifiesOursInTwoSteps) {
  const auto& alice = Get("alice");
  const auto& bob = Get("bob");
  for (ContentCipher cipher : {ContentCipher::TripleDesCbc, ContentCipher::DesCbc}) {
    // Alice signs with SHA-1 and bob is the recipient. openssl first decrypts to the inner
    // SignedData, then verifies it with -noverify, which checks the signature but not the
    // certificate chain.
    Result<Bytes> env = SignAndEncryptMessage(alice.cert.get(), alice.key.get(), DigestAlgorithm::Sha1, bob.cert.get(),
                                              cipher, kBinary);
    ASSERT_TRUE(env.ok());
    auto envPath = msgtest::Save("signed.env", env.value());
    auto inner = msgtest::Scratch() / "signed.inner";
    auto out = msgtest::Scratch() / "signed.out";
    ASSERT_EQ(Openssl("cms -decrypt -binary -inform DER -in " + Q(envPath) + " -recip " + Q(bob.certPem) + " -inkey " +
                      Q(bob.keyPem) + " -out " + Q(inner) + kLegacy)
                  .exitCode,
              0);
    ASSERT_EQ(Openssl("cms -verify -binary -noverify -inform DER -in " + Q(inner) + " -out " + Q(out)).exitCode, 0);
    EXPECT_EQ(msgtest::Load(out), kBinary);

    Keys keys = Knows({"bob"});
    // The result carries the content and the signer's certificate taken from the message.
    Result<VerifiedMessage> opened = DecryptAndVerifyMessage(env.value(), keys.lookup());
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.value().content, kBinary);
    EXPECT_EQ(X509_cmp(opened.value().signer.get(), alice.cert.get()), 0);
  }
}

TEST(SignedEnvelope, OpensOpensslSignThenEncrypt) {
  const auto& alice = Get("alice");
  const auto& bob = Get("bob");
  auto in = msgtest::Save("nested.data", kBinary);
  // -noattr signs without signed attributes. The second form signs with attributes and SHA-256.
  for (const char* sign : {"-noattr -md sha1", "-md sha256"}) {
    SCOPED_TRACE(sign);
    auto signedPath = msgtest::Scratch() / "nested.p7";
    auto env = msgtest::Scratch() / "nested.env";
    ASSERT_EQ(Openssl(std::string("cms -sign -binary -nodetach ") + sign + " -signer " + Q(alice.certPem) + " -inkey " +
                      Q(alice.keyPem) + " -in " + Q(in) + " -outform DER -out " + Q(signedPath))
                  .exitCode,
              0);
    ASSERT_EQ(Openssl("cms -encrypt -binary -des3 -in " + Q(signedPath) + " -outform DER -out " + Q(env) + " " +
                      Q(bob.certPem))
                  .exitCode,
              0);
    Keys keys = Knows({"bob"});
    Result<VerifiedMessage> opened = DecryptAndVerifyMessage(msgtest::Load(env), keys.lookup());
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.value().content, kBinary);
  }
}

TEST(SignedEnvelope, ReadsABareSignedDataInside) {
  const auto& alice = Get("alice");
  Bytes message = SignMessage(alice.cert.get(), alice.key.get(), DigestAlgorithm::Md5, kBinary, false).value();
  Pkcs7Ptr p7 = ParsePkcs7(message);
  unsigned char* der = nullptr;
  // i2d_PKCS7_SIGNED encodes only the SignedData, without its ContentInfo wrapper, and the buffer
  // it allocates must be released with OPENSSL_free.
  int length = i2d_PKCS7_SIGNED(p7->d.sign, &der);
  ASSERT_GT(length, 0);
  Bytes bare(der, der + length);
  OPENSSL_free(der);
  Bytes env = EncryptMessage(Get("bob").cert.get(), ContentCipher::TripleDesCbc, bare).value();
  Keys keys = Knows({"bob"});
  Result<VerifiedMessage> opened = DecryptAndVerifyMessage(env, keys.lookup());
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened.value().content, kBinary);
}

TEST(SignedEnvelope, ReadsPkcs7SignedAndEnvelopedData) {
  const auto& alice = Get("alice");
  Bytes der = SignedAndEnveloped(kBinary);
  ASSERT_FALSE(der.empty());

  Keys keys = Knows({"bob"});
  Result<VerifiedMessage> opened = DecryptAndVerifyMessage(der, keys.lookup());
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(opened.value().content, kBinary);
  EXPECT_EQ(X509_cmp(opened.value().signer.get(), alice.cert.get()), 0);
  // Not an enveloped-data message, so the plain reader refuses it.
  EXPECT_EQ(DecryptMessage(der, keys.lookup()).failure(), Failure::Malformed);
}

TEST(SignedEnvelope, RefusesWhatDoesNotVerify) {
  const auto& alice = Get("alice");
  const auto& bob = Get("bob");
  Keys keys = Knows({"bob"});
  // A plain envelope holds no signed message.
  Bytes plain = EncryptMessage(bob.cert.get(), ContentCipher::TripleDesCbc, kBinary).value();
  EXPECT_EQ(DecryptAndVerifyMessage(plain, keys.lookup()).failure(), Failure::Malformed);
  // A signed message whose content was changed before it was enveloped.
  Bytes message =
      SignMessage(alice.cert.get(), alice.key.get(), DigestAlgorithm::Sha1, ToBytes("pay 100"), false).value();
  // The - 1 drops the literal's terminating NUL. at[4] is the '1', so the signed text becomes "pay
  // 900".
  auto at = std::search(message.begin(), message.end(), std::begin("pay 100"), std::end("pay 100") - 1);
  ASSERT_NE(at, message.end());
  at[4] = '9';
  Bytes tampered = EncryptMessage(bob.cert.get(), ContentCipher::TripleDesCbc, message).value();
  EXPECT_EQ(DecryptAndVerifyMessage(tampered, keys.lookup()).failure(), Failure::BadSignature);
  // Nobody here holds the key.
  Bytes forCarol = SignAndEncryptMessage(alice.cert.get(), alice.key.get(), DigestAlgorithm::Sha1,
                                         Get("carol").cert.get(), ContentCipher::TripleDesCbc, kBinary)
                       .value();
  EXPECT_EQ(DecryptAndVerifyMessage(forCarol, keys.lookup()).failure(), Failure::NoRecipientKey);
}

namespace {

// The pieces of `data` fed to `feed` in turn, `pieceSize` bytes at a time.
template <typename Feed>
Failure InPieces(const Bytes& data, size_t pieceSize, Feed feed) {
  // The last piece may be shorter than pieceSize.
  Failure failure = Failure::None;
  for (size_t at = 0; at < data.size() && failure == Failure::None; at += pieceSize) {
    failure = feed(ByteView(data).subspan(at, std::min(pieceSize, data.size() - at)));
  }
  return failure;
}

}  // namespace

// Made piece by piece and signed at the end: the envelope holds, byte for byte, the attached
// message that SignMessage makes of the whole (PKCS #1 v1.5 signatures are deterministic), and
// OpenSSL opens and verifies it.
TEST(SignedEnvelope, MadePieceByPieceHoldsTheMessageOfTheWhole) {
  const auto& alice = Get("alice");
  const auto& bob = Get("bob");
  struct Case {
    Bytes data;
    DigestAlgorithm digest;
    std::vector<size_t> pieceSizes;
  } cases[] = {
      {Large(), DigestAlgorithm::Sha1, {1, 7, 4096, 100000}},
      {Bytes{}, DigestAlgorithm::Sha1, {1}},
      {kBinary, DigestAlgorithm::Md5, {1, 4}},
      {kBinary, DigestAlgorithm::Md2, {3}},
  };
  for (const Case& c : cases) {
    // whole is the one-shot signed message, and every piece-wise envelope must decrypt to exactly
    // these bytes.
    Bytes whole = SignMessage(alice.cert.get(), alice.key.get(), c.digest, c.data, false).value();
    for (size_t pieceSize : c.pieceSizes) {
      SCOPED_TRACE(std::to_string(c.data.size()) + " bytes in pieces of " + std::to_string(pieceSize));
      SignedMessageEncryptor encryptor(alice.cert.get(), alice.key.get(), c.digest, bob.cert.get(),
                                       ContentCipher::TripleDesCbc);
      Bytes der;
      ASSERT_EQ(encryptor.Begin(c.data.size(), der), Failure::None);
      ASSERT_EQ(InPieces(c.data, pieceSize, [&](ByteView piece) { return encryptor.Update(piece, der); }),
                Failure::None);
      ASSERT_EQ(encryptor.End(der), Failure::None);
      auto env = msgtest::Save("signed-pieces.env", der);
      auto inner = msgtest::Scratch() / "signed-pieces.inner";
      ASSERT_EQ(Openssl("cms -decrypt -binary -inform DER -in " + Q(env) + " -recip " + Q(bob.certPem) + " -inkey " +
                        Q(bob.keyPem) + " -out " + Q(inner))
                    .exitCode,
                0);
      EXPECT_EQ(msgtest::Load(inner), whole);
    }
    if (c.digest == DigestAlgorithm::Md2) continue;  // OpenSSL has no MD2
    auto inner = msgtest::Save("signed-whole.inner", whole);
    auto out = msgtest::Scratch() / "signed-whole.out";
    ASSERT_EQ(Openssl("cms -verify -binary -noverify -inform DER -in " + Q(inner) + " -out " + Q(out)).exitCode, 0);
    EXPECT_EQ(msgtest::Load(out), c.data);
  }
  // Content that is not as long as announced is not signed.
  SignedMessageEncryptor encryptor(alice.cert.get(), alice.key.get(), DigestAlgorithm::Sha1, bob.cert.get(),
                                   ContentCipher::TripleDesCbc);
  Bytes der;
  // Announcing 10 bytes and sending 11 fails in Update itself. A new Begin restarts the same
  // encryptor, and 9 bytes then fail at End.
  ASSERT_EQ(encryptor.Begin(10, der), Failure::None);
  EXPECT_EQ(encryptor.Update(Bytes(11, 'x'), der), Failure::Failed);
  ASSERT_EQ(encryptor.Begin(10, der), Failure::None);
  ASSERT_EQ(encryptor.Update(Bytes(9, 'x'), der), Failure::None);
  EXPECT_EQ(encryptor.End(der), Failure::Failed);
  // Neither a recipient nor a signer without an RSA key.
  SignedMessageEncryptor toEc(alice.cert.get(), alice.key.get(), DigestAlgorithm::Sha1, Get("ec").cert.get(),
                              ContentCipher::TripleDesCbc);
  // A recipient without an RSA key gives BadKey, while a signer without one gives Failed.
  EXPECT_EQ(toEc.Begin(10, der), Failure::BadKey);
  SignedMessageEncryptor byEc(Get("ec").cert.get(), Get("ec").key.get(), DigestAlgorithm::Sha1, bob.cert.get(),
                              ContentCipher::TripleDesCbc);
  EXPECT_EQ(byEc.Begin(10, der), Failure::Failed);
}

// Opened piece by piece whatever the form: ours and OpenSSL's (with signed attributes) as they
// come; BER, PKCS #7 signed-and-enveloped data and a bare SignedData gathered and opened whole;
// and what does not hold refused, however the pieces fall.
TEST(SignedEnvelope, OpenedPieceByPiece) {
  const auto& alice = Get("alice");
  const auto& bob = Get("bob");
  const Bytes data = Large();
  // Wraps any inner bytes in a plain envelope for bob, so malformed signed messages can be
  // delivered inside a valid envelope.
  auto envelope = [&](const Bytes& inner) {
    return EncryptMessage(bob.cert.get(), ContentCipher::TripleDesCbc, inner).value();
  };
  Bytes ours = SignAndEncryptMessage(alice.cert.get(), alice.key.get(), DigestAlgorithm::Sha1, bob.cert.get(),
                                     ContentCipher::TripleDesCbc, data)
                   .value();
  Bytes empty = SignAndEncryptMessage(alice.cert.get(), alice.key.get(), DigestAlgorithm::Sha1, bob.cert.get(),
                                      ContentCipher::DesCbc, {})
                    .value();

  auto in = msgtest::Save("opened.data", data);
  auto signedPath = msgtest::Scratch() / "opened.p7";
  auto ber = msgtest::Scratch() / "opened.ber";
  ASSERT_EQ(Openssl("cms -sign -binary -nodetach -md sha256 -signer " + Q(alice.certPem) + " -inkey " +
                    Q(alice.keyPem) + " -in " + Q(in) + " -outform DER -out " + Q(signedPath))
                .exitCode,
            0);
  Bytes withAttributes = envelope(msgtest::Load(signedPath));
  ASSERT_EQ(Openssl("cms -encrypt -binary -des3 -stream -outform DER -in " + Q(signedPath) + " -out " + Q(ber) + " " +
                    Q(bob.certPem))
                .exitCode,
            0);

  Bytes type4 = SignedAndEnveloped(data);
  ASSERT_FALSE(type4.empty());

  Bytes message = SignMessage(alice.cert.get(), alice.key.get(), DigestAlgorithm::Md5, data, false).value();
  Pkcs7Ptr parsed = ParsePkcs7(message);
  // The bare SignedData without its ContentInfo, made the same way as in
  // ReadsABareSignedDataInside.
  Bytes bare = platform::EncodeDer<PKCS7_SIGNED>(parsed->d.sign, i2d_PKCS7_SIGNED);
  Bytes runOn = message;
  runOn.push_back(0);
  Bytes tampered = message;
  // The 100000 bytes of content make up most of the message, so the middle byte falls inside it.
  tampered[tampered.size() / 2] ^= 1;  // in the content
  // The digest algorithms name MD2 where the signer used MD5 (the two identifiers differ in their
  // last byte only).
  Bytes unlisted = message;
  const Bytes md5 = msgtest::FromHex("06082a864886f70d0205");
  auto at = std::search(unlisted.begin(), unlisted.end(), md5.begin(), md5.end());
  ASSERT_NE(at, unlisted.end());
  at[md5.size() - 1] = 2;
  Bytes cut(ours.begin(), ours.end() - 8);

  struct Case {
    const char* name;
    Bytes der;
    Failure failure;
    Bytes content;
  } cases[] = {
      {"ours", ours, Failure::None, data},
      {"ours, empty", empty, Failure::None, {}},
      {"OpenSSL's, signed attributes", withAttributes, Failure::None, data},
      {"BER", msgtest::Load(ber), Failure::None, data},
      {"signed and enveloped", type4, Failure::None, data},
      {"a bare SignedData", envelope(bare), Failure::None, data},
      {"a byte after the signed message", envelope(runOn), Failure::Malformed, {}},
      {"changed content", envelope(tampered), Failure::BadSignature, {}},
      {"a digest algorithm the message does not name", envelope(unlisted), Failure::Malformed, {}},
      {"cut short", cut, Failure::Malformed, {}},
      {"not signed", envelope(data), Failure::Malformed, {}},
  };
  for (const Case& c : cases) {
    for (size_t pieceSize : {size_t{1}, size_t{5}, size_t{4096}, c.der.size()}) {
      SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(pieceSize));
      Keys keys = Knows({"bob"});
      RecipientLookup lookup = keys.lookup();
      SignedMessageDecryptor decryptor(lookup);
      Bytes content;
      Failure failure = InPieces(c.der, pieceSize, [&](ByteView piece) { return decryptor.Update(piece, content); });
      // Starts from Update's failure code, so failure() reports the first error whether it came
      // from Update or from End.
      Result<X509Ptr> signer = failure;
      // End returns the signer's certificate when the signature checks out.
      if (failure == Failure::None) signer = decryptor.End(content);
      EXPECT_EQ(signer.failure(), c.failure);
      if (c.failure == Failure::None) {
        EXPECT_EQ(content, c.content);
        EXPECT_EQ(X509_cmp(signer.value().get(), alice.cert.get()), 0);
      }
    }
  }
}
