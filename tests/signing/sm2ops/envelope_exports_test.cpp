// SM2EncryptEnvelop, SM2DecryptEnvelop and their block-file forms: envelopes for the software keys'
// encryption certificates opened on those keys, taken apart and opened by the openssl command line,
// malformed envelopes, the recipient lookup, the PIN cache and the key configuration's forms.
#include <sys/stat.h>

#include "platform/certstore/cert_store.h"
#include "platform/hex.h"
#include "platform/random.h"
#include "platform/text.h"
#include "signing/certs/cert_input.h"
#include "signing/envelope/block_file.h"
#include "signing/frame/errors.h"
#include "signing/frame/state.h"
#include "signing/gm/asn1/gm_asn1.h"
#include "signing/gm/asn1/oids.h"
#include "signing/gm/sm4/sm4.h"
#include "signing/sm2ops/key_wrap.h"
#include "signing/sm2ops/recipient_lookup.h"
#include "tests/signing/sm2ops/envelope_fixture.h"

using namespace sablin;
using namespace sm2test;
namespace fs = std::filesystem;

namespace {

// Every edit in these tests acts on the RecipientInfo at index 0.
PKCS7_RECIP_INFO* FirstRecipient(PKCS7_ENVELOPE& e) { return sk_PKCS7_RECIP_INFO_value(e.recipientinfo, 0); }

// The SM2Cipher of the first recipient, changed and encoded again.
void EditCipher(PKCS7_ENVELOPE& e, const std::function<void(SM2Cipher&)>& edit) {
  // The wrapped key is the DER of an SM2Cipher held in enc_key. If that DER fails to decode,
  // ASSERT_TRUE returns from this void helper and the key is left as it was.
  ASN1_OCTET_STRING* key = FirstRecipient(e)->enc_key;
  auto cipher =
      gm::DecodeDer<SM2Cipher>(std::span(ASN1_STRING_get0_data(key), static_cast<size_t>(ASN1_STRING_length(key))));
  ASSERT_TRUE(cipher);
  edit(*cipher);
  auto der = gm::EncodeDer(*cipher);
  // The new encoding replaces the old one as it stands, so a field edited to a bad length reaches
  // the decrypter unchanged.
  ASN1_OCTET_STRING_set(key, der->data(), static_cast<int>(der->size()));
}

}  // namespace

TEST_F(Sm2Envelopes, EnvelopesOpenOnTheRecipientsKey) {
  const std::string chinese = platform::Gbk("数字信封的内容");
  // Lengths 15, 16 and 17 sit around the 16-byte SM4 block, giving pads of 1, 16 and 15 bytes. The
  // GBK text checks non-ASCII bytes, and 100000 bytes checks a large content.
  for (std::string content : {std::string("a"), std::string(15, 'f'), std::string(16, 's'), std::string(17, 'v'),
                              chinese, std::string(100000, 'L')}) {
    SCOPED_TRACE(content.size());
    EXPECT_EQ(Decrypt(Encrypt(content)), content);
  }
  EXPECT_EQ(dialogs, 1);  // the PIN is cached after the first
  // The same content twice: a new key and new SM2 randomness each time.
  EXPECT_NE(Encrypt("same"), Encrypt("same"));
  // For A's key, with A's PIN.
  typed = kPinA;
  // A's key needs A's PIN, typed once more, so the dialog count reaches two.
  EXPECT_EQ(Decrypt(Encrypt("for A", "A-encrypt")), "for A");
  EXPECT_EQ(dialogs, 2);
  // Content with a NUL is cut there by the text export.
  EXPECT_EQ(CloseProblems(), "");
}

TEST_F(Sm2Envelopes, OpensslOpensTheEnvelopeAndItsPieces) {
  for (size_t length : {15u, 16u, 17u}) {
    SCOPED_TRACE(length);
    // GBK encodes this character in two bytes, so the content is exactly `length` bytes long.
    const std::string content = platform::Gbk("中") + std::string(length - 2, 'c');
    Write("env.der", FromBase64(Encrypt(content)));
    std::vector<Asn1Item> items = Asn1Parse(dir / "env.der");
    // asn1parse lists the objects in this order; three of them are the attributes of the recipient
    // issuer's name.
    EXPECT_EQ(Asn1Objects(items),
              (std::vector<std::string>{"1.2.156.10197.6.1.4.2.3", "countryName", "organizationName", "commonName",
                                        "1.2.156.10197.1.301.3", "1.2.156.10197.6.1.4.2.5", "1.2.156.10197.1.104"}));
    const Asn1Item *key = nullptr, *encrypted = nullptr;
    for (const Asn1Item& item : items) {
      // The wrapped key is the octet string at depth 5, and the encrypted content is the primitive
      // [0] at depth 4. If more than one item matches, the last match is kept.
      if (item.depth == 5 && item.Is("OCTET STRING")) key = &item;
      if (item.depth == 4 && item.Is("prim: cont [ 0 ]")) encrypted = &item;
    }
    ASSERT_TRUE(key && encrypted);
    // The content is padded to whole blocks: 16 bytes become 32.
    EXPECT_EQ(encrypted->length, (length / 16 + 1) * 16);
    // -strparse at the key's offset writes the octet string's contents, which are the DER of the
    // SM2 ciphertext, to wrapped.der, where pkeyutl can read it.
    ASSERT_EQ(Openssl("asn1parse -inform DER -in " + Q(dir / "env.der") + " -strparse " + std::to_string(key->offset) +
                      " -noout -out " + Q(dir / "wrapped.der"))
                  .exitCode,
              0);
    // B's private key opens the wrapped key, and the result must be the 16-byte SM4 content key.
    auto opened =
        Openssl("pkeyutl -decrypt -inkey " + Q(PrivateKeyPem("B-encrypt")) + " -in " + Q(dir / "wrapped.der"));
    ASSERT_EQ(opened.exitCode, 0);
    ASSERT_EQ(opened.output.size(), 16u);
    Write("content.enc", ContentOf(dir / "env.der", *encrypted));
    std::string hexKey = platform::BytesToHex(reinterpret_cast<const uint8_t*>(opened.output.data()), 16);
    // ECB takes no IV. By default, openssl checks the block pad and strips it, so the output must
    // equal the content.
    auto plain = Openssl("enc -d -sm4-ecb -K " + hexKey + " -in " + Q(dir / "content.enc"));
    EXPECT_EQ(plain.exitCode, 0);
    EXPECT_EQ(plain.output, content);
    // -nopad keeps the pad. For length 15 it is one byte of 1, for 16 sixteen bytes of 16, and for
    // 17 fifteen bytes of 15.
    auto raw = Openssl("enc -d -sm4-ecb -nopad -K " + hexKey + " -in " + Q(dir / "content.enc"));
    size_t pad = 16 - length % 16;
    EXPECT_EQ(raw.output.substr(length), std::string(pad, static_cast<char>(pad)));
  }
}

TEST_F(Sm2Envelopes, AKeyWrappedByOpensslOpensOnTheKey) {
  // OpenSSL's SM2 ciphertext of a known key, as the wrapped key of an envelope.
  Write("key16.bin", std::string(16, '\x5A'));
  // openssl wraps the known key of sixteen 0x5A bytes with B's public key, so the blob layout and
  // the unwrapping can be checked against it.
  ASSERT_EQ(Openssl("pkeyutl -encrypt -pubin -inkey " + Q(keys.PublicKeyPem("B-encrypt")) + " -in " +
                    Q(dir / "key16.bin") + " -out " + Q(dir / "w.der"))
                .exitCode,
            0);
  std::string w = Read("w.der");
  auto cipher = gm::DecodeSm2Cipher(std::span(reinterpret_cast<const uint8_t*>(w.data()), w.size()));
  ASSERT_TRUE(cipher);
  auto blob = sm2ops::MakeWrappedKeyBlob(*cipher);
  ASSERT_TRUE(blob);
  // The checks below read the blob as: 32 zero bytes, X from offset 32, Y from 96, the hash from
  // 128, the length 16 as four little-endian bytes at 160, the 16 ciphertext bytes at 164, and 76
  // zero bytes to the end.
  EXPECT_EQ(std::vector<uint8_t>(blob->begin(), blob->begin() + 32), std::vector<uint8_t>(32, 0));
  EXPECT_TRUE(std::equal(cipher->x.begin(), cipher->x.end(), blob->begin() + 32));
  EXPECT_TRUE(std::equal(cipher->y.begin(), cipher->y.end(), blob->begin() + 96));
  EXPECT_TRUE(std::equal(cipher->hash.begin(), cipher->hash.end(), blob->begin() + 128));
  EXPECT_EQ(std::vector<uint8_t>(blob->begin() + 160, blob->begin() + 164), (std::vector<uint8_t>{16, 0, 0, 0}));
  EXPECT_TRUE(std::equal(cipher->cipherText.begin(), cipher->cipherText.end(), blob->begin() + 164));
  EXPECT_EQ(std::vector<uint8_t>(blob->begin() + 180, blob->end()), std::vector<uint8_t>(76, 0));

  std::vector<uint8_t> plain(16, 'k'), encrypted(32);
  // The second block is all 16s, one full block of pad, so decryption must give back exactly the
  // sixteen 'k' bytes.
  plain.resize(32, 16);
  ASSERT_TRUE(
      gm::Sm4Cipher(std::span<const uint8_t, 16>(reinterpret_cast<const uint8_t*>(std::string(16, '\x5A').data()), 16))
          .Encrypt(encrypted, plain));
  // The envelope keeps its structure from Encrypt. Only openssl's wrapped key and the content
  // encrypted above replace the originals.
  std::string envelope = Edit(Encrypt("x"), [&](PKCS7_ENVELOPE& e, ContentInfoEnvelopedData&) {
    ASN1_OCTET_STRING_set(FirstRecipient(e)->enc_key, reinterpret_cast<const unsigned char*>(w.data()),
                          static_cast<int>(w.size()));
    ASN1_OCTET_STRING_set(e.enc_data->enc_data, encrypted.data(), static_cast<int>(encrypted.size()));
  });
  EXPECT_EQ(Decrypt(envelope), std::string(16, 'k'));
}

TEST_F(Sm2Envelopes, MalformedEnvelopesAreRefusedBeforeAnyDevice) {
  const std::string good = Encrypt("content");
  std::string der = FromBase64(good);
  struct Case {
    const char* what;
    std::string envelope;
    // False marks a case that must be refused from its structure alone, before any key is loaded.
    bool touchesDevice;
  } cases[] = {
      {"not Base64", "%%%", false},
      {"not DER", ToBase64("not DER"), false},
      {"truncated", ToBase64(der.substr(0, der.size() - 1)), false},
      {"trailed", ToBase64(der + std::string(1, '\0')), false},
      {"the data type",
       Edit(good,
            [](auto&, auto& m) {
              ASN1_OBJECT_free(m.type);
              m.type = gm::ObjectFromText(gm::oid::kData).release();
            }),
       false},
      {"the signed-and-enveloped type",
       Edit(good,
            [](auto&, auto& m) {
              ASN1_OBJECT_free(m.type);
              m.type = gm::ObjectFromText(gm::oid::kSignedAndEnvelopedData).release();
            }),
       false},
      {"SM2 signature as key encryption",
       Edit(good,
            [](auto& e, auto&) {
              // The key encryption algorithm becomes the SM2 signature OID with a NULL parameter.
              X509_ALGOR_set0(FirstRecipient(e)->key_enc_algor, gm::ObjectFromText(gm::oid::kSm2Sign).release(),
                              V_ASN1_NULL, nullptr);
            }),
       false},
      {"no RecipientInfo",
       Edit(good,
            [](auto& e, auto&) {
              sk_PKCS7_RECIP_INFO_pop_free(e.recipientinfo, PKCS7_RECIP_INFO_free);
              e.recipientinfo = sk_PKCS7_RECIP_INFO_new_null();
            }),
       false},
      {"no encrypted content",
       Edit(good,
            [](auto& e, auto&) {
              ASN1_OCTET_STRING_free(e.enc_data->enc_data);
              e.enc_data->enc_data = nullptr;
            }),
       false},
      {"a HASH of 31 bytes",
       Edit(good,
            [](auto& e, auto&) {
              // The checks these cases trigger are length and sign checks on each SM2Cipher field.
              // The hash is cut to 31 bytes, keeping its first bytes.
              EditCipher(e, [](SM2Cipher& c) { ASN1_STRING_set(c.HASH, ASN1_STRING_get0_data(c.HASH), 31); });
            }),
       false},
      {"a CipherText of 93 bytes",
       Edit(good,
            [](auto& e, auto&) {
              EditCipher(e, [](SM2Cipher& c) { ASN1_STRING_set(c.CipherText, std::string(93, 'c').data(), 93); });
            }),
       false},
      {"an X coordinate of 33 bytes",
       Edit(good,
            [](auto& e, auto&) {
              EditCipher(e, [](SM2Cipher& c) { ASN1_STRING_set(c.XCoordinate, std::string(33, '\x7f').data(), 33); });
            }),
       false},
      {"a negative Y coordinate",
       Edit(good, [](auto& e, auto&) { EditCipher(e, [](SM2Cipher& c) { ASN1_INTEGER_set(c.YCoordinate, -5); }); }),
       false},
      {"encrypted content of 15 bytes",
       Edit(good,
            [](auto& e, auto&) {
              // Fifteen bytes is not a whole SM4 block. This case and the following ones are
              // marked as reaching the device, because the content and its pad are checked only
              // after the key is unwrapped.
              ASN1_OCTET_STRING_set(e.enc_data->enc_data, reinterpret_cast<const unsigned char*>("123456789012345"),
                                    15);
            }),
       true},
      {"empty encrypted content",
       Edit(good, [](auto& e, auto&) { ASN1_OCTET_STRING_set(e.enc_data->enc_data, nullptr, 0); }), true},
      {"a last byte of 0 after decryption", Crafted(std::string(15, 'p') + '\0'), true},
      {"a last byte of 17 after decryption", Crafted(std::string(15, 'p') + '\x11'), true},
      {"a pad of 3 bytes that do not all hold 3", Crafted(std::string(13, 'p') + "\x03\x04\x03"), true},
  };
  // A whole block of pad is well formed: empty content.
  EXPECT_EQ(Decrypt(Crafted(std::string(16, '\x10'))), "");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The log is restarted so that Loads counts only this case's key loads.
    keys.StartCallLog();
    // Every malformed case gives the same data-format code, and Decrypt checks that the output
    // string stays untouched.
    EXPECT_EQ(Decrypt(c.envelope), std::to_string(err::kDataFormat));
    if (!c.touchesDevice) {
      EXPECT_EQ(Loads(), 0u);
    }
    EXPECT_EQ(CloseProblems(), "");
  }
}

TEST_F(Sm2Envelopes, TheRecipientIsFoundByIssuerAndSerialThenBySerial) {
  const std::string envelope = Encrypt("for B");
  auto store = platform::CertStore::Open("MY");
  ASSERT_TRUE(store);
  std::string der = keys.Der("B-encrypt");
  // B's store entry gives the thumbprint used to delete it and put it back.
  const platform::StoreEntry* entry =
      store->FindByDer(std::span(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
  ASSERT_NE(entry, nullptr);
  std::string thumbprint = entry->thumbprint;

  // A certificate of another issuer with B's serial number, registered before B's certificate.
  std::string serial = "0x" + platform::BytesToHex(ASN1_STRING_get0_data(X509_get0_serialNumber(entry->cert.get())),
                                                   ASN1_STRING_length(X509_get0_serialNumber(entry->cert.get())));
  // A self-signed EC certificate named CN=Other, so its issuer differs from B's while its serial
  // is the same.
  ASSERT_EQ(
      Openssl("req -x509 -new -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + Q(dir / "o.key") +
              " -subj /CN=Other -set_serial " + serial + " -days 2 -outform DER -out " + Q(dir / "other.der"))
          .exitCode,
      0);
  std::string other = Read("other.der");
  // With B's entry deleted, the other certificate is the only one in "MY" carrying that serial.
  ASSERT_EQ(store->Delete(thumbprint), platform::StoreError::None);
  ASSERT_EQ(store->Add(std::span(reinterpret_cast<const uint8_t*>(other.data()), other.size()),
                       platform::KeyProvider{"Other CSP", "other", 0, 0}),
            platform::StoreError::None);
  // The serial alone finds the other one, whose provider no key type serves.
  EXPECT_EQ(Decrypt(envelope), std::to_string(err::kLoadLibrary));
  // Put back under the soft-key provider and container, B's entry matches on issuer and serial,
  // ahead of the other certificate.
  ASSERT_EQ(store->Add(std::span(reinterpret_cast<const uint8_t*>(der.data()), der.size()),
                       platform::KeyProvider{testsupport::SoftKeys::kProvider, "SM2-B", 0, 0}),
            platform::StoreError::None);
  EXPECT_EQ(Decrypt(envelope), "for B");  // issuer and serial find B's

  // Serial alone, when the envelope names another issuer for it.
  std::string renamed = Edit(envelope, [](auto& e, auto&) {
    // The recipient's issuer becomes CN=Someone, which no certificate in the store has, so only
    // the serial can match.
    X509_NAME* name = X509_NAME_new();
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Someone"), -1, -1, 0);
    X509_NAME_free(FirstRecipient(e)->issuer_and_serial->issuer);
    FirstRecipient(e)->issuer_and_serial->issuer = name;
  });
  const platform::StoreEntry* otherEntry =
      store->FindByDer(std::span(reinterpret_cast<const uint8_t*>(other.data()), other.size()));
  ASSERT_NE(otherEntry, nullptr);
  // With the other certificate gone, the serial alone can lead only to B's entry.
  ASSERT_EQ(store->Delete(std::string(otherEntry->thumbprint)), platform::StoreError::None);
  EXPECT_EQ(Decrypt(renamed), "for B");

  // Not in "MY": -10101015, with the key plugged in; "MY" that does not open: -10101010.
  store->Reload();
  // With B's entry deleted, no certificate matches either by issuer and serial or by serial alone.
  ASSERT_EQ(store->Delete(thumbprint), platform::StoreError::None);
  keys.StartCallLog();
  EXPECT_EQ(Decrypt(envelope), std::to_string(err::kNoPublicKeyCert));
  platform::SetStoreOpenFailureForTest("MY", true);
  EXPECT_EQ(Decrypt(envelope), std::to_string(err::kOpenStore));
  platform::SetStoreOpenFailureForTest("MY", false);
  // Neither store error got as far as loading a key.
  EXPECT_EQ(Loads(), 0u);
}

TEST_F(Sm2Envelopes, ATopBitSerialIsMatchedAsANumber) {
  // A certificate with serial 0x80112233 (DER with a 00 sign byte) in "MY", and a RecipientInfo for it.
  ASSERT_EQ(Openssl("genpkey -algorithm SM2 -out " + Q(dir / "t.key")).exitCode, 0);
  // An SM2 key signing with SM3 under the given distinguishing ID; the serial has its top bit set.
  ASSERT_EQ(Openssl("req -x509 -new -key " + Q(dir / "t.key") + " -sm3 -sigopt distid:1234567812345678" +
                    " -subj /CN=Top -set_serial 0x80112233 -days 2 -outform DER -out " + Q(dir / "top.der"))
                .exitCode,
            0);
  std::string top = Read("top.der");
  auto store = platform::CertStore::Open("MY");
  ASSERT_EQ(store->Add(std::span(reinterpret_cast<const uint8_t*>(top.data()), top.size()),
                       platform::KeyProvider{"Top CSP", "top", 0, 0}),
            platform::StoreError::None);
  platform::X509Ptr cert;
  ASSERT_EQ(certs::DecodeCertificate(ToBase64(top), cert), 0);
  sm2ops::RecipientCertificate found;
  // The lookup compares serials as numbers, so the 00 sign byte in the DER does not stop the
  // match.
  ASSERT_EQ(sm2ops::FindRecipient(X509_get_issuer_name(cert.get()), X509_get0_serialNumber(cert.get()), found), 0);
  EXPECT_EQ(found.cspName, "Top CSP");
  EXPECT_EQ(found.certificateBase64, ToBase64(top));
  // Without its issuer too.
  X509_NAME* other = X509_NAME_new();
  // An empty issuer name still finds the certificate by serial alone.
  EXPECT_EQ(sm2ops::FindRecipient(other, X509_get0_serialNumber(cert.get()), found), 0);
  X509_NAME_free(other);
  EXPECT_EQ(found.cspName, "Top CSP");
  // An envelope for it gets as far as the key configuration, which knows no such provider.
  std::string out;
  // The content is the text "top". Encrypting needs only the certificate, so the failure comes
  // when decrypting.
  SM2EncryptEnvelop("top", ToBase64(top).c_str(), out);
  EXPECT_EQ(Decrypt(out), std::to_string(err::kLoadLibrary));
}
