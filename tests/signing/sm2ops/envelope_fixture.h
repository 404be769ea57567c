/*
 * Builds on Sm2Ops with B's PIN typed, so the default recipient "B-encrypt" opens without a
 * wrong-PIN dialog. Encrypt and Decrypt call the two text exports: Decrypt gives the content, or
 * the error code as text. Edit decodes an envelope's DER, lets a callback change it, and encodes
 * it again. Crafted uses Edit on a fresh Encrypt output to put in a wrapped key of its own and an
 * encrypted content of its own, so a test sets exactly the bytes that decryption yields. The
 * remaining helpers count key loads, read the cached PIN and rewrite the key configuration.
 */
#pragma once
// The envelope tests' fixture: envelopes for B's encryption certificate (B's PIN typed), opened
// and changed.
#include <functional>

#include "platform/random.h"
#include "signing/certs/cert_input.h"
#include "signing/frame/state.h"
#include "signing/gm/asn1/gm_asn1.h"
#include "signing/gm/sm4/sm4.h"
#include "signing/skf/key_login.h"
#include "signing/sm2ops/key_wrap.h"
#include "tests/signing/sm2ops/sm2_fixture.h"

namespace sm2test {

class Sm2Envelopes : public Sm2Ops {
 protected:
  void SetUp() override {
    Sm2Ops::SetUp();
    // Encrypt defaults to B's encryption certificate, so B's PIN is the one the dialog must
    // supply.
    typed = kPinB;
  }
  void TearDown() override {
    // Random failure is switched off here so that a test which turned it on cannot carry it into
    // later tests.
    platform::SetRandomFailureForTest(false);
    Sm2Ops::TearDown();
  }

  std::string Encrypt(const std::string& content, const std::string& recipient = "B-encrypt") {
    std::string out;
    SM2EncryptEnvelop(content.c_str(), keys.Base64(recipient).c_str(), out);
    // An empty output marks a failed encryption; the error code is printed with it.
    EXPECT_FALSE(out.empty()) << GetErrorCode();
    return out;
  }
  // The content, or the error code as text.
  std::string Decrypt(const std::string& envelope) {
    std::string out = "untouched";
    // The code is cleared first, so that an earlier call's failure is not read as this one's.
    sablin::State().lastErrorCode = 0;
    SM2DecryptEnvelop(envelope.c_str(), out);
    if (GetErrorCode() != 0) {
      // A failed decryption must leave the caller's string as it was.
      EXPECT_EQ(out, "untouched");
      return std::to_string(GetErrorCode());
    }
    return out;
  }
  std::string Edit(const std::string& base64,
                   const std::function<void(PKCS7_ENVELOPE&, ContentInfoEnvelopedData&)>& edit) {
    std::string der = FromBase64(base64);
    auto message =
        gm::DecodeDer<ContentInfoEnvelopedData>(std::span(reinterpret_cast<const uint8_t*>(der.data()), der.size()));
    EXPECT_TRUE(message);
    // The callback gets the enveloped part and the whole message, for edits to the recipients, to
    // the content or to the outer type.
    edit(*message->enveloped, *message);
    auto encoded = gm::EncodeDer(*message);
    EXPECT_TRUE(encoded);
    return ToBase64(std::string(encoded->begin(), encoded->end()));
  }
  // An envelope for B's encryption key whose decrypted content (pad included) is `plain`.
  std::string Crafted(const std::string& plain) {
    sablin::sm2ops::ContentKey key;
    // The same fixed key as the test that uses openssl's wrapped key, so both envelopes carry
    // content under a known key.
    key.bytes.fill(0x5A);
    std::string der = keys.Der("B-encrypt");
    platform::X509Ptr cert;
    EXPECT_EQ(sablin::certs::DecodeCertificate(keys.Base64("B-encrypt"), cert), 0);
    std::vector<uint8_t> wrapped;
    EXPECT_EQ(sablin::sm2ops::WrapContentKey(key, *sablin::sm2ops::CertificateKey(cert.get()), wrapped), 0);
    // The output has the size of `plain` and no pad is added, so `plain` must already be whole
    // 16-byte blocks, pad included.
    std::vector<uint8_t> encrypted(plain.size());
    EXPECT_TRUE(gm::Sm4Cipher(key.bytes).Encrypt(
        encrypted, std::span(reinterpret_cast<const uint8_t*>(plain.data()), plain.size())));
    return Edit(Encrypt("x"), [&](PKCS7_ENVELOPE& e, ContentInfoEnvelopedData&) {
      PKCS7_RECIP_INFO* ri = sk_PKCS7_RECIP_INFO_value(e.recipientinfo, 0);
      ASN1_OCTET_STRING_set(ri->enc_key, wrapped.data(), static_cast<int>(wrapped.size()));
      ASN1_OCTET_STRING_set(e.enc_data->enc_data, encrypted.data(), static_cast<int>(encrypted.size()));
    });
  }
  size_t Loads() const { return testsupport::CallsOf(testsupport::ReadCallLog(keys), "load").size(); }
  std::string Cache() const { return std::string(sablin::skf::CallerPinCache().pin.view()); }
  void EditConfig(const std::string& element, const std::string& value) {
    std::string config = testsupport::ReadFile(keys.config());
    // For element "pin" and a config holding "<pin>1</pin>", `from` is 0 + 3 + 2 = 5. The replaced
    // span runs from 5 to the "</pin>" at 6, so the one character "1" becomes `value`. Only the
    // first occurrence of the element is rewritten.
    size_t from = config.find("<" + element + ">") + element.size() + 2;
    config.replace(from, config.find("</" + element + ">") - from, value);
    testsupport::WriteFile(keys.config(), config);
  }
};

}  // namespace sm2test
