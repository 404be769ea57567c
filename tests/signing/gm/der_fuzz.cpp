/*
 * Runs one input through each check in turn and traps on the first broken expectation. SM2
 * signature and cipher DER are decoded and re-encoded, then checked with both arithmetic back
 * ends. The p256 field and point code is compared with the OpenSSL oracle on the input's bytes,
 * and every ASN.1 type must encode again whatever it decodes. The seal readers and the time parser
 * then take the input as base64 or text, and SM4 decrypts its whole blocks. The curve, oracle and
 * constants are function statics built once and shared by all inputs, and the own-arithmetic
 * switch is turned off and back on around each comparison.
 */
#include "tests/signing/gm/der_fuzz.h"

#include <algorithm>
#include <vector>

#include "platform/base64.h"
#include "seals/asn1/asn1_time.h"
#include "seals/asn1/seal_asn1.h"
#include "seals/verify/rsa_seal.h"
#include "seals/verify/sm2_seal.h"
#include "signing/gm/asn1/gm_asn1.h"
#include "signing/gm/asn1/sm2_der.h"
#include "signing/gm/sm2/sm2.h"
#include "signing/gm/sm4/sm4.h"
#include "tests/signing/gm/sm2p256_oracle.h"

namespace {

// Traps instead of throwing or returning, so a broken invariant stops the run at the exact place,
// with no handler in between to swallow it.
void Require(bool condition) {
  if (!condition) __builtin_trap();
}

// The SM2 curve's own arithmetic against OpenSSL on values read from the input: its first 64
// bytes as two field elements and as a point's coordinates, the next 32 as a scalar.
void CheckSm2Arithmetic(std::span<const uint8_t> in) {
  using namespace sm2test;
  // Under 64 bytes there are not two 32-byte values, so nothing is checked here; from 64 to 95
  // bytes only the field and point checks run.
  if (in.size() < 64) return;
  // Built on the first call and reused for every input: the OpenSSL context, and the prime and
  // order as big numbers.
  static const Oracle oracle;
  static const Bn prime = BnOf(kP), order = BnOf(kN);
  Value va, vb;
  std::copy_n(in.begin(), 32, va.begin());
  std::copy_n(in.begin() + 32, 32, vb.begin());
  Bn ba = BnOf(va), bb = BnOf(vb), expected(BN_new());
  uint64_t la[4], lb[4];
  p256::LimbsFromBytes(la, va.data());
  p256::LimbsFromBytes(lb, vb.data());
  p256::Fe a{}, b{}, r;
  // FromInteger reports whether the limbs form a field element; Require below demands that it says
  // yes exactly when OpenSSL finds both values below p.
  const bool aIsElement = p256::FromInteger(a, la);
  const bool bIsElement = p256::FromInteger(b, lb);
  const bool elements = aIsElement && bIsElement;
  const bool belowP = BN_cmp(ba.get(), prime.get()) < 0 && BN_cmp(bb.get(), prime.get()) < 0;
  Require(elements == belowP);
  if (elements) {
    // Turns a result back into bytes and compares it with whatever OpenSSL last left in expected,
    // so each call must follow its matching BN_mod_* step.
    const auto same = [&](const p256::Fe& got) {
      uint64_t limbs[4];
      Value v;
      p256::ToInteger(limbs, got);
      p256::LimbsToBytes(v.data(), limbs);
      Require(v == ValueOf(expected.get()));
    };
    p256::Mul(r, a, b);
    Require(BN_mod_mul(expected.get(), ba.get(), bb.get(), prime.get(), oracle.ctx()));
    same(r);
    p256::Sqr(r, a);
    Require(BN_mod_sqr(expected.get(), ba.get(), prime.get(), oracle.ctx()));
    same(r);
    p256::Add(r, a, b);
    Require(BN_mod_add(expected.get(), ba.get(), bb.get(), prime.get(), oracle.ctx()));
    same(r);
    p256::Sub(r, a, b);
    Require(BN_mod_sub(expected.get(), ba.get(), bb.get(), prime.get(), oracle.ctx()));
    same(r);
    // The inverse of zero is expected to come out as 0; BN_mod_inverse fails on zero, so the
    // expected value is zeroed by hand instead.
    p256::Invert(r, b);
    if (BN_is_zero(bb.get())) {
      BN_zero(expected.get());
    } else {
      Require(BN_mod_inverse(expected.get(), bb.get(), prime.get(), oracle.ctx()) != nullptr);
    }
    same(r);
  }
  // Both take (a, b) as a point or neither does.
  p256::Affine point;
  const bool ours = p256::PointFromBytes(point, va.data(), vb.data());
  Point theirs(EC_POINT_new(oracle.group()));
  // The && keeps OpenSSL from being asked about out-of-range coordinates; those count as not a
  // point on both sides.
  Require(ours ==
          (belowP && EC_POINT_set_affine_coordinates(oracle.group(), theirs.get(), ba.get(), bb.get(), oracle.ctx())));
  if (in.size() < 96) return;
  Value vk;
  std::copy_n(in.begin() + 64, 32, vk.begin());
  Bn k = BnOf(vk);
  // Reduced mod n first, so both sides multiply by the same value in [0, n), whatever 32 bytes
  // came in.
  Require(BN_nnmod(k.get(), k.get(), order.get(), oracle.ctx()));
  const p256::Scalar scalar = ScalarOf(ValueOf(k.get()));
  p256::Jacobian product;
  p256::MulBaseSecret(product, scalar);
  Require(Text(Ours(product)) == Text(oracle.Mul(k.get(), nullptr, std::nullopt)));
  // Only a pair that our decoder accepted as a point is multiplied; the line above already proved
  // that OpenSSL accepts it too.
  if (ours) {
    p256::MulSecret(product, scalar, point);
    Require(Text(Ours(product)) == Text(oracle.Mul(nullptr, k.get(), std::make_pair(va, vb))));
  }
}

// Any value that decodes encodes again.
template <class T>
void DecodeAndEncode(std::span<const uint8_t> in) {
  // Only values that decode are checked, and the check is that encoding succeeds, not that the
  // same bytes come back.
  if (const gm::Asn1Ptr<T> value = gm::DecodeDer<T>(in)) Require(gm::EncodeDer(*value).has_value());
}

}  // namespace

int FuzzGmDer(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> in(data, size);
  // The lambda runs once, so InitDefault is paid for once and the curve is shared by every input.
  static const gm::Sm2Curve curve = [] {
    gm::Sm2Curve c;
    c.InitDefault();
    return c;
  }();

  if (const auto signature = gm::DecodeSm2Signature(in)) {
    // Only exact DER is read, so it encodes back to the same bytes.
    const std::vector<uint8_t> again = gm::EncodeSm2Signature(signature->r, signature->s);
    // std::equal with four iterators also compares the lengths, so any trailing byte after the DER
    // fails here.
    Require(std::equal(again.begin(), again.end(), in.begin(), in.end()));
    // A fixed public key with the input itself as the message: the fuzz bytes supply r, s and the
    // signed text at once.
    gm::Sm2SignRecord record;
    record.x = {0x32, 0xC4, 0xAE, 0x2C, 0x1F, 0x19, 0x81, 0x19, 0x5F, 0x99, 0x04, 0x46, 0x6A, 0x39, 0xC9, 0x94,
                0x8F, 0xE3, 0x0B, 0xBF, 0xF2, 0x66, 0x0B, 0xE1, 0x71, 0x5A, 0x45, 0x89, 0x33, 0x4C, 0x74, 0xC7};
    record.y = {0xBC, 0x37, 0x36, 0xA2, 0xF4, 0xF6, 0x77, 0x9C, 0x59, 0xBD, 0xCE, 0xE3, 0x6B, 0x69, 0x21, 0x53,
                0xD0, 0xA9, 0x87, 0x7C, 0xC6, 0x2A, 0x47, 0x40, 0x02, 0xDF, 0x32, 0xE5, 0x21, 0x39, 0xF0, 0xA0};
    record.message = in;
    record.r = signature->r;
    record.s = signature->s;
    // The own arithmetic and OpenSSL's give the same answer.
    const bool valid = curve.Verify(record);
    // The switch is set back to true right after, so the cipher check and CheckSm2Arithmetic run
    // with the same setting on every input.
    gm::UseOwnSm2ArithmeticForTest(false);
    Require(curve.Verify(record) == valid);
    gm::UseOwnSm2ArithmeticForTest(true);
  }
  if (const auto cipher = gm::DecodeSm2Cipher(in)) {
    const bool point = curve.HasPoint(cipher->x, cipher->y);
    gm::UseOwnSm2ArithmeticForTest(false);
    Require(curve.HasPoint(cipher->x, cipher->y) == point);
    gm::UseOwnSm2ArithmeticForTest(true);
  }
  CheckSm2Arithmetic(in);
  DecodeAndEncode<SM2Signature>(in);
  DecodeAndEncode<SM2Cipher>(in);
  DecodeAndEncode<ContentInfoSignedData>(in);
  DecodeAndEncode<ContentInfoEnvelopedData>(in);
  DecodeAndEncode<ContentInfoSignedAndEnvelopedData>(in);
  DecodeAndEncode<SESeal>(in);
  DecodeAndEncode<TBS_Sign>(in);
  DecodeAndEncode<SES_Signature>(in);
  // The input as a seal signature: verified as an SM2 one, read as an RSA one.
  const std::string text = base64::Encode(data, size);
  static const std::string hash = base64::Encode(std::string(32, '\x11'));
  (void)seals::VerifySm2SealSignature(hash, text);
  int32_t code = 0;
  (void)seals::GetRsaSealSignerCert(text, code);
  seals::RsaSealMessage message;
  if (seals::ReadRsaSealSignature(text, message) == 0) {
    (void)seals::SignatureValueBase64(message.signer);
    (void)seals::AttributesDer(message.signer);
    (void)seals::MessageDigestAttribute(message.signer);
  }
  if (size <= 64) {
    // The input as a time text, in both grammars: 0 unless it converts.
    for (int generalized : {0, 1}) {
      int error = -1;
      const int64_t seconds =
          seals::Asn1TimeToTime(reinterpret_cast<const char*>(data), static_cast<int>(size), &error, generalized);
      // error starts at -1, so a parser that never sets it fails the range check; any nonzero
      // error must come with 0 seconds.
      Require(error >= 0 && error <= 2 && (error == 0 || seconds == 0));
    }
  }

  // Decryption of the whole blocks, then the padding check on what came out.
  static const uint8_t key[16] = {7, 6, 5, 4, 3, 2, 1, 0, 8, 9, 10, 11, 12, 13, 14, 15};
  const gm::Sm4Cipher cipher{std::span<const uint8_t, 16>(key)};
  // Drops a trailing partial block. A 37-byte input gives 32 bytes, two blocks, and an input under
  // 16 bytes gives an empty span, which must still decrypt.
  const std::span<const uint8_t> blocks = in.first(size - size % 16);
  std::vector<uint8_t> plain(blocks.size());
  Require(cipher.Decrypt(plain, blocks));
  // Accepted padding removes 1 to 16 bytes; with 32 plain bytes the length must be 16 to 31.
  if (const auto length = gm::Sm4UnpaddedLength(plain)) Require(*length < plain.size() && plain.size() - *length <= 16);
  if (size % 16 != 0) {
    // The output is as long as the input, so a refusal comes from the partial block and not from a
    // short buffer.
    std::vector<uint8_t> out(size);
    Require(!cipher.Decrypt(out, in));  // a partial block is refused, not read past
  }
  return 0;
}
