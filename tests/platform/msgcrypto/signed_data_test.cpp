/*
 * Tests PKCS #7 signedData messages: making them with SignMessage and checking them with
 * VerifyMessage, VerifyMessageInPlace and VerifyDetachedMessage. Messages flow both ways between
 * this code and `openssl cms` or `smime`. Ours are also compared byte for byte with PKCS7_sign and
 * checked against `cms -print`. Tampered, malformed, multi-signer and non-RSA messages must give
 * the expected Failure. Last, der::SignedDataAround and SignedDataApart must rebuild an attached
 * message from its detached form and split it again. Every file goes into the shared scratch
 * folder under fixed names, which each loop pass overwrites.
 */
#include <algorithm>
#include <string>

#include <gtest/gtest.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>

#include "platform/msgcrypto/der.h"
#include "platform/msgcrypto/digest.h"
#include "platform/msgcrypto/rsa_signature.h"
#include "platform/msgcrypto/signed_data.h"
#include "tests/platform/msgcrypto/identities.h"
#include "tests/support/support.h"

using namespace platform::msgcrypto;
using msgtest::FromHex;
using msgtest::Get;
using msgtest::Openssl;
using msgtest::ToBytes;
using platform::EvpPkeyPtr;
using platform::X509Ptr;
using testsupport::ShellQuote;

namespace {

// Ends in a bare newline and in CR LF, so any line-ending conversion, which -binary turns off,
// would change the content.
const Bytes kBinary = {'a', 0, 'b', 0xff, 0, 0x80, '\n', '\r', '\n'};

// Quotes a path for the shell command lines built below.
std::string Q(const std::filesystem::path& p) { return ShellQuote(p.string()); }

// Signs as alice unless another identity is named; the signer certificate comes from the same
// identity as the key.
Bytes Sign(DigestAlgorithm algorithm, const Bytes& data, bool detached, const std::string& who = "alice") {
  const auto& id = Get(who);
  Result<Bytes> message = SignMessage(id.cert.get(), id.key.get(), algorithm, data, detached);
  EXPECT_TRUE(message.ok());
  return message.value();
}

// The first signer's encryptedDigest of a DER message.
Bytes EncryptedDigest(const Bytes& der) {
  Pkcs7Ptr p7 = ParsePkcs7(der);
  // Takes signer info 0 without checks, so der must parse as signedData with at least one signer.
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(p7->d.sign->signer_info, 0);
  return Bytes(si->enc_digest->data, si->enc_digest->data + si->enc_digest->length);
}

// False for a null a, which keeps a null out of X509_cmp.
bool SameCert(const X509Ptr& a, X509* b) { return a && X509_cmp(a.get(), b) == 0; }

// Replaces the first occurrence of `what` in `der` with `with` (same length).
bool Patch(Bytes& der, const Bytes& what, const Bytes& with) {
  // Changes only the first match, so callers must pick bytes that occur first where they mean to
  // patch; with no match, der is left as it was.
  auto at = std::search(der.begin(), der.end(), what.begin(), what.end());
  if (at == der.end()) return false;
  // Writes all of `with` from the match, so it must be exactly as long as `what`.
  std::copy(with.begin(), with.end(), at);
  return true;
}

// VerifyMessage, checked against its in-place form over the same DER (which reads a DER message's
// content where it lies, and parses any other whole): both must give one answer.
Result<VerifiedMessage> VerifyBothWays(const Bytes& der) {
  Result<VerifiedMessage> copied = VerifyMessage(der);
  Result<VerifiedInPlace> inPlace = VerifyMessageInPlace(ByteView(der));
  // Either both succeed or both fail; then the content, the signer or the failure must agree as
  // well.
  EXPECT_EQ(copied.ok(), inPlace.ok());
  if (copied.ok() && inPlace.ok()) {
    // The in-place content is a view into der, so it is compared by value with the copied content.
    EXPECT_TRUE(std::ranges::equal(copied.value().content, inPlace.value().content));
    EXPECT_EQ(X509_cmp(copied.value().signer.get(), inPlace.value().signer.get()), 0);
  } else if (!copied.ok() && !inPlace.ok()) {
    EXPECT_EQ(copied.failure(), inPlace.failure());
  }
  // Only the copied result is returned; the in-place one served only for the comparison.
  return copied;
}

const char* DigestName(DigestAlgorithm a) {
  // Any value other than Sha1 or Md5 is named "md2"; the names match both the openssl flags and
  // the printed algorithm names.
  return a == DigestAlgorithm::Sha1 ? "sha1" : a == DigestAlgorithm::Md5 ? "md5" : "md2";
}

}  // namespace

TEST(SignedData, OurMessagesVerifyWithOpensslCms) {
  const auto& alice = Get("alice");
  for (DigestAlgorithm algorithm : {DigestAlgorithm::Sha1, DigestAlgorithm::Md5}) {
    for (bool detached : {false, true}) {
      for (const Bytes& data : {ToBytes("abc"), kBinary}) {
        // Gtest adds the trace to every failure within the scope, so failures show the digest and
        // form.
        SCOPED_TRACE(std::string(DigestName(algorithm)) + (detached ? " detached" : " attached"));
        auto sig = msgtest::Save("ours.p7", Sign(algorithm, data, detached));
        auto in = msgtest::Save("ours.data", data);
        auto out = msgtest::Scratch() / "ours.out";
        // -noverify skips checking alice's self-signed certificate chain but still checks the
        // signature; -out receives the content openssl recovered.
        std::string command = "cms -verify -binary -noverify -inform DER -in " + Q(sig) + " -out " + Q(out);
        // A detached message carries no content, so openssl must be given the data file too.
        if (detached) command += " -content " + Q(in);
        ASSERT_EQ(Openssl(command).exitCode, 0);
        EXPECT_EQ(msgtest::Load(out), data);
        // The same message is also what our verifier accepts.
        if (detached) {
          // For a detached message our verifier takes the content as an argument and returns only
          // the signer's certificate.
          Result<X509Ptr> signer = VerifyDetachedMessage(msgtest::Load(sig), data);
          ASSERT_TRUE(signer.ok());
          EXPECT_TRUE(SameCert(signer.value(), alice.cert.get()));
        } else {
          Result<VerifiedMessage> verified = VerifyMessage(msgtest::Load(sig));
          ASSERT_TRUE(verified.ok());
          EXPECT_EQ(verified.value().content, data);
          EXPECT_TRUE(SameCert(verified.value().signer, alice.cert.get()));
        }
      }
    }
  }
}

// What OpenSSL's own PKCS7_sign makes without attributes, byte for byte.
TEST(SignedData, EqualsPkcs7SignByteForByte) {
  const auto& alice = Get("alice");
  for (DigestAlgorithm algorithm : {DigestAlgorithm::Sha1, DigestAlgorithm::Md5}) {
    for (bool detached : {false, true}) {
      // NOATTR leaves out signed attributes, as SignMessage does. PARTIAL makes PKCS7_sign return
      // an empty structure so that the signer and the content can be added in separate calls.
      int flags = PKCS7_BINARY | PKCS7_NOATTR | PKCS7_PARTIAL | (detached ? PKCS7_DETACHED : 0);
      Pkcs7Ptr p7(PKCS7_sign(nullptr, nullptr, nullptr, nullptr, flags));
      ASSERT_TRUE(p7);
      const EVP_MD* md = algorithm == DigestAlgorithm::Sha1 ? EVP_sha1() : EVP_md5();
      ASSERT_TRUE(PKCS7_sign_add_signer(p7.get(), alice.cert.get(), alice.key.get(), md, flags));
      platform::BioPtr in(BIO_new_mem_buf(kBinary.data(), static_cast<int>(kBinary.size())));
      // PKCS7_final reads the content from the memory BIO, digests it and computes the signature.
      ASSERT_TRUE(PKCS7_final(p7.get(), in.get(), flags));
      Result<Bytes> reference = EncodePkcs7(p7.get());
      ASSERT_TRUE(reference.ok());
      // Compared as hex so a mismatch shows the two messages in readable form.
      EXPECT_EQ(msgtest::Hex(Sign(algorithm, kBinary, detached)), msgtest::Hex(reference.value()))
          << DigestName(algorithm) << (detached ? " detached" : " attached");
    }
  }
}

TEST(SignedData, StructureAsCmsPrintsIt) {
  // MD2 is included: openssl cannot compute MD2, but it can still print a message that names it.
  struct Case {
    DigestAlgorithm algorithm;
    bool detached;
  } cases[] = {{DigestAlgorithm::Sha1, true}, {DigestAlgorithm::Md5, false}, {DigestAlgorithm::Md2, true}};
  for (const Case& c : cases) {
    auto sig = msgtest::Save("print.p7", Sign(c.algorithm, ToBytes("abc"), c.detached));
    auto r = Openssl("cms -cmsout -print -inform DER -in " + Q(sig));
    ASSERT_EQ(r.exitCode, 0);
    const std::string& text = r.output;
    SCOPED_TRACE(text);
    EXPECT_NE(text.find("contentType: pkcs7-signedData"), std::string::npos);
    EXPECT_NE(text.find("version: 1"), std::string::npos);
    EXPECT_NE(text.find(std::string("algorithm: ") + DigestName(c.algorithm)), std::string::npos);
    // The newline and the indentation follow cms -print's layout exactly, so any change in that
    // layout breaks this test.
    EXPECT_NE(text.find("signedAttrs:\n          <ABSENT>"), std::string::npos);
    EXPECT_NE(text.find("signatureAlgorithm: \n          algorithm: rsaEncryption"), std::string::npos);
    // eContent must show as absent exactly for the detached cases.
    EXPECT_EQ(text.find("eContent: <ABSENT>") != std::string::npos, c.detached);
    EXPECT_NE(text.find("d.certificate:"), std::string::npos);
    // A second search starting just after the first match must find nothing, so the message
    // carries exactly one certificate.
    EXPECT_EQ(text.find("d.certificate:", text.find("d.certificate:") + 1), std::string::npos) << "one certificate";
  }
}

// MD2 is ours alone: its signature is the plain PKCS #1 signature of the MD2 DigestInfo.
TEST(SignedData, Md2SignatureIsPkeyutlOverTheDigestInfo) {
  const auto& alice = Get("alice");
  // Signs "abc", so the MD2 digest inside the DigestInfo below is the one from RSA's MD2 test.
  Bytes message = Sign(DigestAlgorithm::Md2, ToBytes("abc"), false);
  auto info =
      msgtest::Save("md2p7.info", FromHex("3020300c06082a864886f70d020205000410da853b0d3f88d99b30283a69e6ded6bb"));
  auto sig = msgtest::Scratch() / "md2p7.sig";
  ASSERT_EQ(Openssl("pkeyutl -sign -inkey " + Q(alice.keyPem) + " -in " + Q(info) + " -out " + Q(sig)).exitCode, 0);
  // The file pkeyutl writes is in openssl's byte order, the same order the message stores.
  EXPECT_EQ(EncryptedDigest(message), msgtest::Load(sig));
  Result<VerifiedMessage> verified = VerifyMessage(message);
  ASSERT_TRUE(verified.ok());
  EXPECT_EQ(verified.value().content, ToBytes("abc"));
}

// The signature inside a message without attributes is the raw value, in PKCS #1's byte order.
TEST(SignedData, EncryptedDigestIsTheRawValueReversed) {
  const auto& alice = Get("alice");
  Bytes message = Sign(DigestAlgorithm::Sha1, kBinary, true);
  // Without attributes the message signs the content digest directly, so its encryptedDigest must
  // be our raw value for that digest, reversed.
  Bytes raw = SignHashValue(alice.key.get(), DigestAlgorithm::Sha1, ComputeDigest(NID_sha1, kBinary).value()).value();
  std::reverse(raw.begin(), raw.end());
  EXPECT_EQ(EncryptedDigest(message), raw);
}

TEST(SignedData, VerifiesOpensslMessages) {
  const auto& alice = Get("alice");
  auto in = msgtest::Save("theirs.data", kBinary);
  // Covers cms and smime, with and without signed attributes, digests from MD5 to SHA-512,
  // attached (-nodetach) and detached, and one streamed message.
  struct Case {
    std::string command;
    bool detached;
  } cases[] = {
      {"cms -sign -binary -noattr -md sha1 -nodetach", false},
      {"cms -sign -binary -noattr -md sha1", true},
      {"cms -sign -binary -md sha1 -nodetach", false},
      {"cms -sign -binary -md sha256 -nodetach", false},
      {"cms -sign -binary -md sha384", true},
      {"cms -sign -binary -md md5", true},
      {"smime -sign -binary -nodetach -md sha512", false},
      {"smime -sign -binary -noattr -md sha1 -nodetach", false},
      {"smime -sign -binary -md sha256", true},
      {"cms -sign -binary -md sha1 -nodetach -stream", false},  // indefinite lengths
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    auto out = msgtest::Scratch() / "theirs.p7";
    // Even with -outform DER, -stream gives BER with indefinite lengths, which the verifier must
    // accept too.
    ASSERT_EQ(Openssl(c.command + " -outform DER -signer " + Q(alice.certPem) + " -inkey " + Q(alice.keyPem) + " -in " +
                      Q(in) + " -out " + Q(out))
                  .exitCode,
              0);
    Bytes message = msgtest::Load(out);
    if (c.detached) {
      Result<X509Ptr> signer = VerifyDetachedMessage(message, kBinary);
      ASSERT_TRUE(signer.ok());
      EXPECT_TRUE(SameCert(signer.value(), alice.cert.get()));
      // Without its content, a detached message is NoContent for the attached verifier rather than
      // Malformed.
      EXPECT_EQ(VerifyMessage(message).failure(), Failure::NoContent);
      EXPECT_EQ(VerifyDetachedMessage(message, ToBytes("other")).failure(), Failure::BadSignature);
    } else {
      // Attached messages also go through the in-place verifier.
      Result<VerifiedMessage> verified = VerifyBothWays(message);
      ASSERT_TRUE(verified.ok());
      EXPECT_EQ(verified.value().content, kBinary);
      EXPECT_TRUE(SameCert(verified.value().signer, alice.cert.get()));
    }
  }
}

TEST(SignedData, RejectsTampering) {
  Bytes content = ToBytes("pay 100 to bob");
  Bytes attached = Sign(DigestAlgorithm::Sha1, content, false);
  Bytes otherContent = attached;
  // The first "100" in the DER is taken to be the one in the content; the signature over the
  // original content must then fail.
  ASSERT_TRUE(Patch(otherContent, ToBytes("100"), ToBytes("900")));
  EXPECT_EQ(VerifyBothWays(otherContent).failure(), Failure::BadSignature);

  Bytes signature = EncryptedDigest(attached);
  Bytes flipped = signature;
  // Flips bit 0x40 of the sixth signature byte.
  flipped[5] ^= 0x40;
  Bytes badSignature = attached;
  // The signature is found by searching the DER, which assumes its bytes occur first where the
  // signature is stored.
  ASSERT_TRUE(Patch(badSignature, signature, flipped));
  EXPECT_EQ(VerifyBothWays(badSignature).failure(), Failure::BadSignature);

  Bytes detached = Sign(DigestAlgorithm::Md5, content, true);
  EXPECT_EQ(VerifyDetachedMessage(detached, ToBytes("pay 900 to bob")).failure(), Failure::BadSignature);
  // Empty content is a wrong content like any other: BadSignature, not NoContent.
  EXPECT_EQ(VerifyDetachedMessage(detached, Bytes{}).failure(), Failure::BadSignature);
  EXPECT_TRUE(VerifyDetachedMessage(detached, content).ok());
}

TEST(SignedData, EmptyAttachedContentIsCarried) {
  // Empty content must still travel as attached content and come back empty, not be taken for a
  // detached message.
  Result<VerifiedMessage> verified = VerifyBothWays(Sign(DigestAlgorithm::Sha1, Bytes{}, false));
  ASSERT_TRUE(verified.ok());
  EXPECT_TRUE(verified.value().content.empty());
}

TEST(SignedData, MalformedMessages) {
  const auto& alice = Get("alice");
  Bytes good = Sign(DigestAlgorithm::Sha1, ToBytes("abc"), false);
  // One byte beyond the end of the DER.
  Bytes trailing = good;
  trailing.push_back(0);
  // Loses the final byte, so the outer length no longer fits.
  Bytes truncated(good.begin(), good.end() - 1);

  auto noSigners = msgtest::Scratch() / "nosigners.p7";
  // crl2pkcs7 makes a signedData that carries the certificate but has no signer.
  ASSERT_EQ(Openssl("crl2pkcs7 -nocrl -certfile " + Q(alice.certPem) + " -outform DER -out " + Q(noSigners)).exitCode,
            0);
  auto in = msgtest::Save("nocerts.data", ToBytes("abc"));
  auto noCerts = msgtest::Scratch() / "nocerts.p7";
  // -nocerts leaves the signer's certificate out, so no key can be found to check the signature.
  ASSERT_EQ(Openssl("cms -sign -binary -nocerts -nodetach -outform DER -signer " + Q(alice.certPem) + " -inkey " +
                    Q(alice.keyPem) + " -in " + Q(in) + " -out " + Q(noCerts))
                .exitCode,
            0);
  auto enveloped = msgtest::Scratch() / "env.p7";
  // Enveloped data is well-formed PKCS #7 but not signedData.
  ASSERT_EQ(
      Openssl("cms -encrypt -binary -des3 -outform DER -in " + Q(in) + " -out " + Q(enveloped) + " " + Q(alice.certPem))
          .exitCode,
      0);

  struct Case {
    const char* what;
    Bytes der;
  } cases[] = {
      {"empty", {}},
      {"not DER", ToBytes("this is not a message")},
      {"trailing byte", trailing},
      {"truncated", truncated},
      {"no signer", msgtest::Load(noSigners)},
      {"signer certificate missing", msgtest::Load(noCerts)},
      {"enveloped data", msgtest::Load(enveloped)},
  };
  for (const Case& c : cases) {
    // Every case must be Malformed on all three verifiers, never BadSignature or NoContent.
    EXPECT_EQ(VerifyBothWays(c.der).failure(), Failure::Malformed) << c.what;
    EXPECT_EQ(VerifyDetachedMessage(c.der, ToBytes("abc")).failure(), Failure::Malformed) << c.what;
  }
}

TEST(SignedData, OnlyTheFirstSignerIsJudged) {
  const auto& alice = Get("alice");
  const auto& bob = Get("bob");
  Bytes content = ToBytes("two signers");
  auto in = msgtest::Save("two.data", content);
  auto out = msgtest::Scratch() / "two.p7";
  // Two signer and key pairs give one message with two signer infos over the same content.
  ASSERT_EQ(Openssl("cms -sign -binary -noattr -md sha1 -nodetach -outform DER -signer " + Q(alice.certPem) +
                    " -inkey " + Q(alice.keyPem) + " -signer " + Q(bob.certPem) + " -inkey " + Q(bob.keyPem) + " -in " +
                    Q(in) + " -out " + Q(out))
                .exitCode,
            0);
  Bytes message = msgtest::Load(out);
  Result<VerifiedMessage> verified = VerifyMessage(message);
  ASSERT_TRUE(verified.ok());
  // The signer infos are a DER SET OF, so the first is the first in encoded order.
  bool aliceFirst = SameCert(verified.value().signer, alice.cert.get());
  EXPECT_TRUE(aliceFirst || SameCert(verified.value().signer, bob.cert.get()));
  const msgtest::Identity& first = aliceFirst ? alice : bob;
  const msgtest::Identity& second = aliceFirst ? bob : alice;

  Bytes digest = ComputeDigest(NID_sha1, content).value();
  // Rebuilds one signer's signature over the content digest, finds it in the message and flips its
  // lowest bit; EXPECT_TRUE reports the case where the signature is not found.
  auto corrupt = [&](const msgtest::Identity& who) {
    Bytes signature = RsaSignDigest(who.key.get(), NID_sha1, digest).value();
    Bytes flipped = signature;
    flipped[0] ^= 1;
    Bytes copy = message;
    EXPECT_TRUE(Patch(copy, signature, flipped));
    return copy;
  };
  // Spoiling the second signer must not matter, because only the first is checked.
  EXPECT_TRUE(VerifyMessage(corrupt(second)).ok()) << "the second signer is not judged";
  EXPECT_EQ(VerifyMessage(corrupt(first)).failure(), Failure::BadSignature);
}

TEST(SignedData, NonRsaSignerDoesNotVerify) {
  const auto& ec = Get("ec");
  auto in = msgtest::Save("ec.data", ToBytes("abc"));
  auto out = msgtest::Scratch() / "ec.p7";
  ASSERT_EQ(Openssl("cms -sign -binary -noattr -nodetach -outform DER -signer " + Q(ec.certPem) + " -inkey " +
                    Q(ec.keyPem) + " -in " + Q(in) + " -out " + Q(out))
                .exitCode,
            0);
  // The message is well-formed, so a signer that is not RSA gives BadSignature rather than
  // Malformed; signing with the EC key is refused as BadKey.
  EXPECT_EQ(VerifyMessage(msgtest::Load(out)).failure(), Failure::BadSignature);
  EXPECT_EQ(SignMessage(ec.cert.get(), ec.key.get(), DigestAlgorithm::Sha1, ToBytes("abc"), false).failure(),
            Failure::BadKey);
}

// An attached message assembled around its content (as the file signers write it) comes apart
// into the detached message and the content again; a BER message does not.
TEST(SignedData, AttachedDerComesApartIntoDetachedAndContent) {
  // The sizes are empty, short and 70000, which is above 65535, so the DER lengths around the
  // content take the longer three-byte form.
  for (const Bytes& content : {Bytes{}, kBinary, Bytes(70000, 'x')}) {
    Bytes detached = Sign(DigestAlgorithm::Sha1, content, true);
    Bytes head, tail, apart;
    // Builds, from the detached message and the content length alone, the bytes that go before and
    // after the content in the attached message.
    ASSERT_TRUE(der::SignedDataAround(detached, content.size(), head, tail));
    Bytes attached = head;
    attached.insert(attached.end(), content.begin(), content.end());
    attached.insert(attached.end(), tail.begin(), tail.end());
    // The assembled message must be identical to one signed directly in attached form.
    EXPECT_EQ(attached, Sign(DigestAlgorithm::Sha1, content, false));
    ByteView carried;
    // The reverse step: a copy of the detached message, and a view of the content inside the
    // attached bytes.
    ASSERT_TRUE(der::SignedDataApart(attached, apart, carried));
    EXPECT_EQ(apart, detached);
    EXPECT_TRUE(std::ranges::equal(carried, content));
    EXPECT_EQ(carried.data(), attached.data() + head.size()) << "a view, not a copy";
    // A detached message has no content to take apart, so this must fail.
    EXPECT_FALSE(der::SignedDataApart(detached, apart, carried)) << "no content";
  }
  const auto& alice = Get("alice");
  auto in = msgtest::Save("ber.data", kBinary);
  auto out = msgtest::Scratch() / "ber.p7";
  // -stream again gives BER with indefinite lengths.
  ASSERT_EQ(Openssl("cms -sign -binary -nodetach -stream -outform DER -signer " + Q(alice.certPem) + " -inkey " +
                    Q(alice.keyPem) + " -in " + Q(in) + " -out " + Q(out))
                .exitCode,
            0);
  Bytes apart;
  ByteView carried;
  // SignedDataApart handles DER only, so the BER message must be refused.
  EXPECT_FALSE(der::SignedDataApart(msgtest::Load(out), apart, carried));
}
