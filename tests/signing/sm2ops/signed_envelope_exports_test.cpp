// SM2CreateSignedEnvelop, SM2VerifySignedEnvelop and their block-file forms: signed on A's key,
// enveloped for B's, opened and verified; the pieces checked by the openssl command line; tampered
// structures; a verification that fails leaves no content anywhere.
#include "platform/certstore/cert_store.h"
#include "platform/hex.h"
#include "platform/text.h"
#include "signing/certs/cert_record.h"
#include "signing/envelope/block_file.h"
#include "signing/frame/errors.h"
#include "signing/frame/run_export.h"
#include "signing/gm/asn1/oids.h"
#include "signing/sm2ops/envelope_message.h"
#include "signing/sm2ops/envelope_opener.h"
#include "tests/signing/sm2ops/envelope_fixture.h"

using namespace sablin;
using namespace sm2test;

namespace {

class Sm2SignedEnvelopes : public Sm2Envelopes {
 protected:
  // Signed on A's key (A's PIN), for B.
  std::string Create(const std::string& content, const std::string& recipient = "B-encrypt") {
    CertInfoRecord signer = Record("A-sign");
    std::string out;
    // Create switches the scripted PIN answer to A's PIN only while signing, then back to B's, so
    // a later open on B's key is answered with the right PIN.
    typed = kPinA;
    SM2CreateSignedEnvelop("", content.c_str(), keys.Base64(recipient).c_str(), &signer, out);
    typed = kPinB;
    // An empty envelope means the export failed; the error code is printed to tell why.
    EXPECT_FALSE(out.empty()) << GetErrorCode();
    return out;
  }
  // Opened on B's key: the content, or the error code as text.
  std::string Verify(const std::string& envelope) {
    std::string out = "untouched";
    // Cleared first so that a code left by an earlier call is not taken as this call's failure.
    State().lastErrorCode = 0;
    SM2VerifySignedEnvelop(envelope.c_str(), out);
    if (GetErrorCode() != 0) {
      EXPECT_EQ(out, "untouched");
      // The error comes back as decimal text, so one string comparison covers both cases: the
      // content on success or the code on failure.
      return std::to_string(GetErrorCode());
    }
    return out;
  }
  // Decodes the Base64 DER into the signed-and-enveloped structure, lets `edit` change it in
  // place, and encodes it again. Nothing is signed again, so the result is well-formed DER whose
  // signature may no longer hold.
  std::string EditSigned(const std::string& base64, const std::function<void(PKCS7_SIGN_ENVELOPE&)>& edit) {
    std::string der = FromBase64(base64);
    auto message = gm::DecodeDer<ContentInfoSignedAndEnvelopedData>(
        std::span(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
    EXPECT_TRUE(message);
    edit(*message->signedAndEnveloped);
    auto encoded = gm::EncodeDer(*message);
    EXPECT_TRUE(encoded);
    return ToBase64(std::string(encoded->begin(), encoded->end()));
  }
  // `content` as a block file of blocks of `blockSize` for B, signed over the whole with A's key by
  // the openssl command line.
  std::string SignedFile(const std::string& content, uint64_t blockSize) {
    // openssl signs the content file with A's private key, apart from the envelope code, so the
    // envelope must carry a signature it did not make itself.
    Write("content.bin", content);
    EXPECT_EQ(Openssl("dgst -sm3 -sign " + Q(PrivateKeyPem("A-sign")) + " -sigopt distid:1234567812345678 -out " +
                      Q(dir / "content.sig") + " " + Q(dir / "content.bin"))
                  .exitCode,
              0);
    CertInfoRecord signer = Record("A-sign");
    sm2ops::SignedEnvelopeParts parts;
    // Prepare takes B's encryption certificate, A's record and the external signature in Base64,
    // and must return 0. Its writer then builds the block file.
    EXPECT_EQ(parts.Prepare(keys.Base64("B-encrypt"), &signer, ToBase64(Read("content.sig"))), 0);
    std::string unused;
    // `blockSize` sets how much content goes into each message. For example, 1007 bytes with
    // blocks of 100 make 11 messages.
    EXPECT_EQ(EnvelopeBlockFile(blockSize).Write(Path("content.bin"), Path("made.env"), unused, *parts.writer), 0);
    std::string file = Read("made.env");
    // The intermediate files and the PEM key written by PrivateKeyPem are removed, so FileCount
    // checks in the tests see only their own files.
    for (const char* name : {"content.bin", "content.sig", "made.env", "A-sign.key.pem"})
      std::filesystem::remove(dir / name);
    return file;
  }
  // SM2VerifySignedEnvelopEx reading the file `pieceSize` characters at a time: 0 or the error code.
  int32_t VerifyFile(const std::string& in, const std::string& out, size_t pieceSize) {
    State().lastErrorCode = 0;
    // The error is read back with GetErrorCode after RunExport. Because it was cleared just
    // before, 0 means this call succeeded.
    RunExport([&] {
      // The default block size is used, with `pieceSize` as the number of characters read from the
      // file at a time.
      return sm2ops::VerifySignedEnvelopeFile(Path(in), Path(out),
                                              EnvelopeBlockFile(EnvelopeBlockFile::kBlockSize, pieceSize));
    });
    return GetErrorCode();
  }
};

// The signer at index 0 of the stack. An empty stack gives null, as sk_ value does for an index
// out of range.
PKCS7_SIGNER_INFO* FirstSigner(PKCS7_SIGN_ENVELOPE& e) { return sk_PKCS7_SIGNER_INFO_value(e.signer_info, 0); }

// Fills `size` bytes, each derived only from its index and `seed`, so the same arguments always
// give the same bytes. A size of 0 gives an empty string.
std::string RandomBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 2654435761u + seed) >> 13);
  return bytes;
}

// The messages of a block file, and the file again from messages.
std::vector<std::string> Messages(const std::string& file) {
  // The last 8 characters are the trailer holding the length of each message. Every message but
  // the last has that length. For example, a body of 250 characters with length 100 splits into
  // 100, 100 and 50. The file must hold at least the 8 trailer characters.
  size_t length = static_cast<size_t>(EnvelopeBlockFile::TrailerNumber(file.substr(file.size() - 8)));
  std::vector<std::string> messages;
  for (size_t at = 0; at < file.size() - 8; at += length)
    messages.push_back(file.substr(at, std::min(length, file.size() - 8 - at)));
  return messages;
}
std::string Joined(const std::vector<std::string>& messages) {
  std::string file;
  for (const std::string& m : messages) file += m;
  // The trailer is built from the first message's length, so `messages` must not be empty and its
  // first message sets the split that Messages reads back.
  return file + EnvelopeBlockFile::Trailer(messages.front().size(), false);
}

}  // namespace

TEST_F(Sm2SignedEnvelopes, SignedOnOneKeyOpenedOnAnother) {
  const std::string content = platform::Gbk("签名信封：甲乙丙");
  const std::string envelope = Create(content);
  // After creating, no device connection is left open.
  EXPECT_FALSE(State().skfSession.connection);  // the signing connection is closed again
  // Only A's PIN was asked, once.
  EXPECT_EQ(dialogs, 1);
  // With a filter the certificate is chosen into the record first.
  CertInfoRecord chosen{};
  std::string subject;
  CertInfoRecord a = Record("A-sign");
  // GetCertInfo yields A's subject. Passed as the filter, it makes the export choose A's
  // certificate into the empty record `chosen`.
  GetCertInfo(0, "", &a, subject);
  std::string out;
  typed = kPinA;
  SM2CreateSignedEnvelop(subject.c_str(), "chosen", keys.Base64("B-encrypt").c_str(), &chosen, out);
  typed = kPinB;
  // The chosen record must now hold A's signing certificate.
  EXPECT_EQ(certs::FieldText(chosen.certificate), keys.Base64("A-sign"));
  EXPECT_EQ(Verify(out), "chosen");
  // Enveloping the same content a second time must not give the same bytes.
  EXPECT_NE(Create(content), envelope);
  // The signer's certificate travels in the message: it need not be in any store.
  auto store = platform::CertStore::Open("MY");
  std::string signer = keys.Der("A-sign");
  const platform::StoreEntry* entry =
      store->FindByDer(std::span(reinterpret_cast<const uint8_t*>(signer.data()), signer.size()));
  ASSERT_NE(entry, nullptr);
  ASSERT_EQ(store->Delete(std::string(entry->thumbprint)), platform::StoreError::None);
  EXPECT_EQ(Verify(envelope), content);
  EXPECT_EQ(dialogs, 4);  // the cache holds the PIN of one certificate: A, B, A, B
  EXPECT_EQ(CloseProblems(), "");
}

TEST_F(Sm2SignedEnvelopes, OpensslOpensAndVerifiesThePieces) {
  const std::string content = platform::Gbk("由 openssl 打开");
  Write("env.der", FromBase64(Create(content)));
  std::vector<Asn1Item> items = Asn1Parse(dir / "env.der");
  std::vector<std::string> objects = Asn1Objects(items);
  // The outermost content type of the message must be the expected object identifier.
  EXPECT_EQ(objects.front(), "1.2.156.10197.6.1.4.2.4");
  const Asn1Item *key = nullptr, *encrypted = nullptr, *certificate = nullptr, *signature = nullptr;
  bool inCertificates = false;
  for (const Asn1Item& item : items) {
    // The items are found by the depths asn1parse prints. The wrapped key is the first OCTET
    // STRING at depth 5, and the encrypted content is the primitive [0] at depth 4.
    if (item.depth == 5 && item.Is("OCTET STRING") && !key) key = &item;
    if (item.depth == 4 && item.Is("prim: cont [ 0 ]")) encrypted = &item;
    // Each depth-3 item starts or ends the certificates set, a constructed [0]. The first depth-4
    // item inside that set is the signer's certificate.
    if (item.depth == 3) inCertificates = item.Is("cons: cont [ 0 ]");
    if (inCertificates && item.depth == 4 && !certificate) certificate = &item;
    if (item.Is("OCTET STRING")) signature = &item;  // the last: the SignerInfo's encrypted digest
  }
  ASSERT_TRUE(key && encrypted && certificate && signature);
  // Writes the DER of the element at the item's offset to a file, using asn1parse -strparse.
  auto strparse = [&](const Asn1Item& item, const std::string& out) {
    return Openssl("asn1parse -inform DER -in " + Q(dir / "env.der") + " -strparse " + std::to_string(item.offset) +
                   " -noout -out " + Q(dir / out))
        .exitCode;
  };
  ASSERT_EQ(strparse(*key, "wrapped.der"), 0);
  auto opened = Openssl("pkeyutl -decrypt -inkey " + Q(PrivateKeyPem("B-encrypt")) + " -in " + Q(dir / "wrapped.der"));
  // B's private key must unwrap exactly 16 bytes, the size of an SM4 key.
  ASSERT_EQ(opened.output.size(), 16u);
  // ContentOf skips the element's header, so only the ciphertext octets are written.
  Write("content.enc", ContentOf(dir / "env.der", *encrypted));
  auto plain =
      Openssl("enc -d -sm4-ecb -K " + platform::BytesToHex(reinterpret_cast<const uint8_t*>(opened.output.data()), 16) +
              " -in " + Q(dir / "content.enc"));
  EXPECT_EQ(plain.output, content);
  // The signer's public key from the certificate in the message; the signature over the content.
  Write("signer.der",
        testsupport::ReadFile(dir / "env.der").substr(certificate->offset, certificate->header + certificate->length));
  EXPECT_EQ(Read("signer.der"), keys.Der("A-sign"));
  ASSERT_EQ(Openssl("x509 -inform DER -in " + Q(dir / "signer.der") + " -pubkey -noout -out " + Q(dir / "signer.pub"))
                .exitCode,
            0);
  ASSERT_EQ(strparse(*signature, "sig.der"), 0);
  EXPECT_TRUE(OpensslVerifies(ToBase64(Read("sig.der")), content, dir / "signer.pub", dir.path()));
}

TEST_F(Sm2SignedEnvelopes, TamperedStructures) {
  // `other` is a valid envelope of different content, used as a source of signatures and
  // ciphertext to graft into `good`.
  const std::string good = Create("abc"), other = Create("abd");
  std::string otherDer = FromBase64(other);
  auto otherMessage = gm::DecodeDer<ContentInfoSignedAndEnvelopedData>(
      std::span(reinterpret_cast<const uint8_t*>(otherDer.data()), otherDer.size()));
  struct Case {
    const char* what;
    std::string envelope;
    int32_t error;
    // Whether verification reaches the device. It is checked by the presence of "load" calls in
    // the key call log: structural faults must be refused before any key is loaded.
    bool touchesDevice;
  } cases[] = {
      {"not Base64", "%%%", err::kDataFormat, false},
      {"an envelope without signature", Encrypt("abc"), err::kDataFormat, false},
      {"the signer's certificate removed",
       EditSigned(good,
                  [](auto& e) {
                    sk_X509_pop_free(e.cert, X509_free);
                    // Reset after freeing so the structure holds no pointer to the freed stack
                    // when it is encoded again.
                    e.cert = nullptr;
                  }),
       err::kDataFormat, false},
      {"another serial in the SignerInfo",
       EditSigned(good, [](auto& e) { ASN1_INTEGER_set(FirstSigner(e)->issuer_and_serial->serial, 9); }),
       err::kDataFormat, false},
      {"SM3 with SM2 as the signature algorithm",
       EditSigned(good,
                  [](auto& e) {
                    X509_ALGOR_set0(FirstSigner(e)->digest_enc_alg, gm::ObjectFromText(gm::oid::kSm3WithSm2).release(),
                                    V_ASN1_NULL, nullptr);
                  }),
       err::kDataFormat, false},
      {"no SignerInfo",
       EditSigned(good,
                  [](auto& e) {
                    sk_PKCS7_SIGNER_INFO_pop_free(e.signer_info, PKCS7_SIGNER_INFO_free);
                    e.signer_info = sk_PKCS7_SIGNER_INFO_new_null();
                  }),
       err::kDataFormat, false},
      {"a valid signature of other content",
       EditSigned(good,
                  [&](auto& e) {
                    // The other envelope's signature is copied in. It is a genuine signature by A,
                    // but over "abd", so it fails only after the content "abc" is decrypted,
                    // giving kVerify.
                    const ASN1_OCTET_STRING* s = FirstSigner(*otherMessage->signedAndEnveloped)->enc_digest;
                    ASN1_STRING_set(FirstSigner(e)->enc_digest, ASN1_STRING_get0_data(s), ASN1_STRING_length(s));
                  }),
       err::kVerify, true},
      {"a signature that is not DER",
       EditSigned(good, [](auto& e) { ASN1_STRING_set(FirstSigner(e)->enc_digest, "not DER", 7); }), err::kDataFormat,
       true},
      {"the content of another envelope",
       EditSigned(good,
                  [&](auto& e) {
                    // The wrapped key and the ciphertext are both taken from the other envelope,
                    // while the signature stays that of "abc". Decryption succeeds, but the
                    // signature check does not.
                    auto* r = sk_PKCS7_RECIP_INFO_value(otherMessage->signedAndEnveloped->recipientinfo, 0);
                    auto* mine = sk_PKCS7_RECIP_INFO_value(e.recipientinfo, 0);
                    ASN1_STRING_copy(mine->enc_key, r->enc_key);
                    ASN1_STRING_copy(e.enc_data->enc_data, otherMessage->signedAndEnveloped->enc_data->enc_data);
                  }),
       err::kVerify, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log is restarted for each case, so the "load" calls counted belong to this case alone.
    keys.StartCallLog();
    EXPECT_EQ(Verify(c.envelope), std::to_string(c.error));
    EXPECT_EQ(testsupport::CallsOf(testsupport::ReadCallLog(keys), "load").empty(), !c.touchesDevice);
    EXPECT_EQ(CloseProblems(), "");
  }
}

TEST_F(Sm2SignedEnvelopes, WhatTheCreatingExportsRefuse) {
  CertInfoRecord signer = Record("A-sign");
  std::string out = "untouched";
  // Empty content: before any key is asked.
  SM2CreateSignedEnvelop("", "", keys.Base64("B-encrypt").c_str(), &signer, out);
  EXPECT_EQ(GetErrorCode(), err::kParameter);
  EXPECT_EQ(dialogs, 0);
  // No certificate to sign with: SM2SignInit's code.
  CertInfoRecord empty{};
  // A zeroed record holds no certificate, and the code is the one SM2SignInit reports.
  SM2CreateSignedEnvelop("", "abc", keys.Base64("B-encrypt").c_str(), &empty, out);
  EXPECT_EQ(GetErrorCode(), err::kCertNotFound);
  // The PIN dialog cancelled.
  typed = "";
  SM2CreateSignedEnvelop("", "abc", keys.Base64("B-encrypt").c_str(), &signer, out);
  EXPECT_EQ(GetErrorCode(), err::kVerifyPin);
  // A recipient certificate that is no SM2 certificate is found only after signing.
  typed = kPinA;
  SM2CreateSignedEnvelop("", "abc", ToBase64("not a certificate").c_str(), &signer, out);
  EXPECT_EQ(GetErrorCode(), err::kBase64ToBinary);
  // Two dialogs: the one cancelled above and the one answered here. The zeroed record asked none,
  // so signing really ran before the bad recipient was found.
  EXPECT_EQ(dialogs, 2);
  SM2CreateSignedEnvelop("", "abc", RsaCertificateBase64().c_str(), &signer, out);
  EXPECT_EQ(GetErrorCode(), err::kBase64ToBinary);
  EXPECT_EQ(out, "untouched");
  Write("in.txt", "abc");
  // A missing input file fails before the recipient or output path matters.
  SM2CreateSignedEnvelopEx("", Path("missing").c_str(), keys.Base64("B-encrypt").c_str(), "", &signer, out);
  EXPECT_EQ(GetErrorCode(), err::kOpenFile);
  SM2CreateSignedEnvelopEx("", Path("in.txt").c_str(), "%%%", Path("out.env").c_str(), &signer, out);
  EXPECT_EQ(GetErrorCode(), err::kBase64ToBinary);
  // An output path equal to the input path is refused as a parameter error.
  SM2CreateSignedEnvelopEx("", Path("in.txt").c_str(), keys.Base64("B-encrypt").c_str(), Path("in.txt").c_str(),
                           &signer, out);
  EXPECT_EQ(GetErrorCode(), err::kParameter);
  EXPECT_EQ(out, "untouched");
  // Only in.txt remains: none of the failures left an output or temporary file behind.
  EXPECT_EQ(FileCount(), 1u);
  EXPECT_FALSE(State().skfSession.connection);
  EXPECT_EQ(CloseProblems(), "");
}

TEST_F(Sm2SignedEnvelopes, BlockFilesRepeatTheSignerAndRecipientAndOpenOnlyWhenTheSignatureHolds) {
  // One block plus 5 bytes makes two messages. The NUL at index 7 checks that binary content
  // passes intact, and the final 'E' checks the last byte.
  std::string content(EnvelopeBlockFile::kBlockSize + 5, 'x');
  content[7] = '\0';
  content.back() = 'E';
  Write("in.bin", content);
  CertInfoRecord signer = Record("A-sign");
  std::string unused;
  typed = kPinA;
  SM2CreateSignedEnvelopEx("", Path("in.bin").c_str(), keys.Base64("B-encrypt").c_str(), Path("in.env").c_str(),
                           &signer, unused);
  typed = kPinB;
  std::string file = Read("in.env");
  ASSERT_GT(file.size(), 8u) << GetErrorCode();
  // The trailer gives the first message's length, and the second message is everything between it
  // and the trailer.
  size_t first = static_cast<size_t>(EnvelopeBlockFile::TrailerNumber(file.substr(file.size() - 8)));
  std::string one = FromBase64(file.substr(0, first)), two = FromBase64(file.substr(first, file.size() - 8 - first));
  auto a = gm::DecodeDer<ContentInfoSignedAndEnvelopedData>(
      std::span(reinterpret_cast<const uint8_t*>(one.data()), one.size()));
  auto b = gm::DecodeDer<ContentInfoSignedAndEnvelopedData>(
      std::span(reinterpret_cast<const uint8_t*>(two.data()), two.size()));
  ASSERT_TRUE(a && b);
  // Encodes a structure with the given i2d function, so parts of the two messages can be compared
  // byte for byte.
  auto der = [](auto* value, auto encode) {
    unsigned char* out = nullptr;
    int length = encode(value, &out);
    std::string bytes(reinterpret_cast<char*>(out), length);
    OPENSSL_free(out);
    return bytes;
  };
  // Both messages must carry the same SignerInfo and the same RecipientInfo.
  EXPECT_EQ(der(FirstSigner(*a->signedAndEnveloped), i2d_PKCS7_SIGNER_INFO),
            der(FirstSigner(*b->signedAndEnveloped), i2d_PKCS7_SIGNER_INFO));
  EXPECT_EQ(der(sk_PKCS7_RECIP_INFO_value(a->signedAndEnveloped->recipientinfo, 0), i2d_PKCS7_RECIP_INFO),
            der(sk_PKCS7_RECIP_INFO_value(b->signedAndEnveloped->recipientinfo, 0), i2d_PKCS7_RECIP_INFO));
  // The 5 remaining bytes, padded, make one 16-byte SM4 block.
  EXPECT_EQ(ASN1_STRING_length(b->signedAndEnveloped->enc_data->enc_data), 16);
  EXPECT_EQ(SM2VerifySignedEnvelopEx(Path("in.env").c_str(), Path("in.out").c_str()), 0) << GetErrorCode();
  EXPECT_TRUE(Read("in.out") == content);

  // Pieces of two files: different keys and signatures.
  std::string longer = Create(std::string(90, 'L')), shorter = Create("S");
  // Two separate envelopes are joined under a trailer giving the longer one's length, padded with
  // NULs to 8 characters. Their differing keys and signatures must be refused as a format error,
  // with -1 returned.
  Write("mixed.env",
        longer + shorter + std::to_string(longer.size()) + std::string(8 - std::to_string(longer.size()).size(), '\0'));
  EXPECT_EQ(SM2VerifySignedEnvelopEx(Path("mixed.env").c_str(), Path("mixed.out").c_str()), -1);
  EXPECT_EQ(GetErrorCode(), err::kDataFormat);

  // A signature that does not hold: no content, and an earlier output stays as it was.
  std::string forged = EditSigned(longer, [&](auto& e) {
    std::string otherDer = FromBase64(shorter);
    auto other = gm::DecodeDer<ContentInfoSignedAndEnvelopedData>(
        std::span(reinterpret_cast<const uint8_t*>(otherDer.data()), otherDer.size()));
    const ASN1_OCTET_STRING* s = FirstSigner(*other->signedAndEnveloped)->enc_digest;
    ASN1_STRING_set(FirstSigner(e)->enc_digest, ASN1_STRING_get0_data(s), ASN1_STRING_length(s));
  });
  Write("forged.env",
        forged + std::to_string(forged.size()) + std::string(8 - std::to_string(forged.size()).size(), ' '));
  Write("forged.out", "earlier");
  size_t files = FileCount();
  EXPECT_EQ(SM2VerifySignedEnvelopEx(Path("forged.env").c_str(), Path("forged.out").c_str()), -1);
  EXPECT_EQ(GetErrorCode(), err::kVerify);
  // The earlier output must survive the failed verify, and the file count shows no temporary file
  // was left.
  EXPECT_EQ(Read("forged.out"), "earlier");
  EXPECT_EQ(FileCount(), files);
  EXPECT_EQ(CloseProblems(), "");
}

// Files of many messages, made with small blocks and signed by openssl, open piece by piece
// whatever the size of the pieces read: the content comes out whole and the signature holds.
TEST_F(Sm2SignedEnvelopes, FilesOfManyMessagesOpenPieceByPiece) {
  // With blocks of 100, these sizes give an empty content, one byte, exactly one full block, and
  // 11 messages of which the last holds 7 bytes.
  for (size_t size : {0, 1, 100, 1007}) {
    SCOPED_TRACE(size);
    const std::string content = RandomBytes(size, static_cast<uint32_t>(size));
    Write("many.env", SignedFile(content, 100));
    // The read sizes range from 1 character up to more than the whole file, so message and trailer
    // boundaries fall inside reads as well as between them.
    for (size_t piece : {1, 3, 7, 64, 1000, 4096}) {
      SCOPED_TRACE(piece);
      EXPECT_EQ(VerifyFile("many.env", "many.out", piece), 0);
      EXPECT_EQ(Read("many.out"), content);
    }
    EXPECT_EQ(SM2VerifySignedEnvelopEx(Path("many.env").c_str(), Path("many.out").c_str()), 0) << GetErrorCode();
    EXPECT_EQ(Read("many.out"), content);
  }
  // One PIN dialog over every open, since the signing was done by openssl and B's PIN is asked
  // only once.
  EXPECT_EQ(dialogs, 1);
  EXPECT_EQ(CloseProblems(), "");
}

// Files of many messages whose messages do not belong together, whose content was changed, or that
// were cut: refused, with no output and no temporary file left, whatever the pieces read.
TEST_F(Sm2SignedEnvelopes, ManyMessagesThatDoNotHoldAreRefused) {
  const std::string content = RandomBytes(1007, 5);
  const std::vector<std::string> good = Messages(SignedFile(content, 100));
  // 1007 bytes in blocks of 100 make ten full messages and one of 7 bytes.
  ASSERT_EQ(good.size(), 11u);
  // A message changed in its DER, its length kept.
  auto changed = [](const std::string& message, const std::function<void(std::string&)>& edit) {
    std::string der = FromBase64(message);
    edit(der);
    return ToBase64(der);
  };
  auto replaced = [&](size_t index, const std::string& message) {
    std::vector<std::string> messages = good;
    messages[index] = message;
    return Joined(messages);
  };
  // The signer part of a message signed by B.
  CertInfoRecord b = Record("B-sign");
  std::string byB;
  typed = kPinB;
  SM2CreateSignedEnvelop("", "x", keys.Base64("B-encrypt").c_str(), &b, byB);
  ASSERT_FALSE(byB.empty());
  std::string byBDer = FromBase64(byB);
  auto otherSigner = gm::DecodeDer<ContentInfoSignedAndEnvelopedData>(
      std::span(reinterpret_cast<const uint8_t*>(byBDer.data()), byBDer.size()));
  // The certificate and signer stacks are swapped with B's envelope rather than copied, so each
  // structure still owns one set and neither set is freed twice.
  const std::string lastByB = EditSigned(good.back(), [&](auto& e) {
    std::swap(e.cert, otherSigner->signedAndEnveloped->cert);
    std::swap(e.signer_info, otherSigner->signedAndEnveloped->signer_info);
  });
  const std::string lastOtherSignature = EditSigned(good.back(), [&](auto& e) {
    // A fixed 8-byte value replaces the last message's signature.
    ASN1_STRING_set(FirstSigner(e)->enc_digest, "\x30\x06\x02\x01\x01\x02\x01\x01", 8);
  });
  // The last byte of a message is that of the signature's s.
  auto flipSignature = [](std::string& der) { der.back() ^= 1; };
  // A byte of a message's content but its last block, which holds the pad.
  auto flipContent = [](std::string& der) {
    auto message = gm::DecodeDer<ContentInfoSignedAndEnvelopedData>(
        std::span(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
    const ASN1_OCTET_STRING* encrypted = message->signedAndEnveloped->enc_data->enc_data;
    // More than 32 bytes of ciphertext means byte 5 lies outside the last 16-byte block. The
    // padding therefore still checks out, and the change shows only as a signature that fails.
    ASSERT_GT(ASN1_STRING_length(encrypted), 32);
    // The ciphertext is located by searching for its bytes in the DER, and one bit of its sixth
    // byte is flipped.
    size_t at = der.find(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(encrypted)),
                                     static_cast<size_t>(ASN1_STRING_length(encrypted))));
    ASSERT_NE(at, std::string::npos);
    der[at + 5] ^= 0x40;
  };
  std::vector<std::string> swapped = good, repeated = good, lastDropped(good.begin(), good.end() - 1);
  std::swap(swapped[1], swapped[2]);
  repeated[2] = repeated[1];
  std::vector<std::string> lastCut = good;
  // Cutting 8 characters from the last message's Base64 leaves text that no longer decodes to a
  // whole message.
  lastCut.back().resize(lastCut.back().size() - 8);
  std::vector<std::string> folded = good;
  for (std::string& m : folded) {
    // A CRLF is inserted every 64 characters. The step of 66 skips the 2 characters just inserted:
    // for a 200-character message, breaks go before original characters 64, 128 and 192.
    for (size_t at = 64; at < m.size(); at += 66) m.insert(at, "\r\n");
  }
  const std::string whole = Joined(good);
  struct Case {
    const char* what;
    std::string file;
    int32_t error;
  } cases[] = {
      {"as made", whole, 0},
      {"every message's text folded", Joined(folded), 0},
      {"the first message's signature changed", replaced(0, changed(good[0], flipSignature)), err::kDataFormat},
      {"a later message's signature changed", replaced(5, changed(good[5], flipSignature)), err::kDataFormat},
      {"the last message's signature another", replaced(10, lastOtherSignature), err::kDataFormat},
      {"the last message's signer another", replaced(10, lastByB), err::kDataFormat},
      {"the content of a message changed", replaced(3, changed(good[3], flipContent)), err::kVerify},
      {"two messages swapped", Joined(swapped), err::kVerify},
      {"a message twice", Joined(repeated), err::kVerify},
      {"the last message dropped", Joined(lastDropped), err::kVerify},
      {"the first message alone", Joined({good[0]}), err::kVerify},
      {"the last message cut short", Joined(lastCut), err::kDataFormat},
      {"the file cut short, its trailer lost", whole.substr(0, whole.size() - 20), err::kDataFormat},
  };
  // "earlier" marks the output file, so any write by a refused case would show.
  Write("case.out", "earlier");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write("case.env", c.file);
    const size_t files = FileCount();
    // Reads of 5 characters and of the default piece size must give the same result.
    for (size_t piece : {size_t{5}, EnvelopeBlockFile::kPieceSize}) {
      EXPECT_EQ(VerifyFile("case.env", "case.out", piece), c.error);
      EXPECT_EQ(FileCount(), files);
      if (c.error == 0) {
        EXPECT_EQ(Read("case.out"), content);
        // After a success the marker is written again, so the next case can still detect a write.
        Write("case.out", "earlier");
      } else {
        EXPECT_EQ(Read("case.out"), "earlier");
      }
    }
  }
  EXPECT_EQ(CloseProblems(), "");
}
