/*
 * Checks SM2 signing, verification and encryption in Sm2Curve against the known-answer sections of
 * sm2.vec, with reference points computed by OpenSSL outside the code under test. Most tests are
 * parameterized on a bool, so each runs once on the curve's own arithmetic and once on OpenSSL's.
 * Known-answer encryption needs a fixed nonce, which FixedNonce sets and later clears, so the
 * scopes of those objects decide which encryptions are deterministic. Verification tests start
 * from a record that verifies and apply one change at a time. The other tests check refusals and
 * concurrent use.
 */
#include "signing/gm/sm2/sm2.h"

#include <algorithm>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "signing/gm/asn1/sm2_der.h"
#include "tests/signing/gm/sm2_support.h"

namespace {

using gm::Sm2Curve;
using gm::Sm2Value;
using gmtest::Bn;
using gmtest::ToBn;
using gmtest::ToHex;
using gmtest::Value;

// Returns the cases of one section of sm2.vec; tests either loop over them all or pick one by
// position with front() or back().
std::vector<gmtest::VectorCase> Cases(const std::string& section) { return gmtest::ReadSection("sm2.vec", section); }

// The public key of a case: given, or d·G.
std::pair<Sm2Value, Sm2Value> KeyOf(const gmtest::VectorCase& c, const Sm2Curve& curve) {
  // The key is always recomputed from D with OpenSSL, so a case without X and Y still gets a
  // public key; when X and Y are given, they must equal d·G, and the given values are returned.
  const auto computed = gmtest::MulBase(curve, ToBn(c.Text("D")).get());
  if (!c.Has("X")) return computed;
  EXPECT_EQ(ToHex(computed.first), ToHex(Value(c.Text("X")))) << c.Where();
  EXPECT_EQ(ToHex(computed.second), ToHex(Value(c.Text("Y")))) << c.Where();
  return {Value(c.Text("X")), Value(c.Text("Y"))};
}

// Restores random nonces however a test ends.
struct FixedNonce {
  // Sets the nonce for the object's lifetime; the destructor clears it with nullopt, so an ASSERT
  // that returns early inside the scope still restores random nonces.
  explicit FixedNonce(const Sm2Value& k) { gm::SetSm2NonceForTest(k); }
  ~FixedNonce() { gm::SetSm2NonceForTest(std::nullopt); }
};

// SetUp passes the parameter to UseOwnSm2ArithmeticForTest, so true runs as "Own" and false as
// "Openssl"; TearDown switches back to own arithmetic for whatever runs next.
class Sm2Arithmetic : public gmtest::Sm2ArithmeticTest {};
INSTANTIATE_TEST_SUITE_P(Arithmetic, Sm2Arithmetic, ::testing::Bool(), gmtest::ArithmeticName);

}  // namespace

TEST_P(Sm2Arithmetic, SignatureKnownAnswers) {
  const auto cases = Cases("Signature");
  ASSERT_EQ(cases.size(), 2u);
  for (const auto& c : cases) {
    const Sm2Curve curve = gmtest::CurveNamed(c.Text("Curve"));
    const auto message = gmtest::Bytes(c.Text("Message"));
    gm::Sm2SignRecord record;
    record.message = message;
    record.userId = c.Text("UserId");
    std::tie(record.x, record.y) = KeyOf(c, curve);
    // SignDigest serves here for the values it stores in the record, za and e, which are compared
    // with the published ZA and E when the case gives them.
    ASSERT_TRUE(curve.SignDigest(record)) << c.Where();
    if (c.Has("ZA")) {
      EXPECT_EQ(ToHex(record.za), ToHex(Value(c.Text("ZA")))) << c.Where();
    }
    if (c.Has("E")) {
      EXPECT_EQ(ToHex(record.e), ToHex(Value(c.Text("E")))) << c.Where();
    }

    // The published r is (e + x1) mod n for (x1, y1) = k·G: so e is the standard's.
    const auto [x1, y1] = gmtest::MulBase(curve, ToBn(c.Text("K")).get());
    Bn r(BN_new());
    BN_CTX* ctx = BN_CTX_new();
    ASSERT_TRUE(BN_mod_add(r.get(), ToBn(record.e).get(), ToBn(x1).get(), curve.Order(), ctx));
    BN_CTX_free(ctx);
    EXPECT_EQ(ToHex(Value(r.get())), ToHex(Value(c.Text("R")))) << c.Where();

    record.r = Value(c.Text("R"));
    record.s = Value(c.Text("S"));
    // The published signature must verify against the key from KeyOf.
    EXPECT_TRUE(curve.Verify(record)) << c.Where();
  }
}

TEST_P(Sm2Arithmetic, EveryChangeFailsVerification) {
  for (const auto& c : Cases("Signature")) {
    SCOPED_TRACE(c.Where());
    const Sm2Curve curve = gmtest::CurveNamed(c.Text("Curve"));
    const std::vector<uint8_t> message = gmtest::Bytes(c.Text("Message"));
    const std::string userId = c.Text("UserId");
    gm::Sm2SignRecord record;
    record.message = message;
    record.userId = userId;
    std::tie(record.x, record.y) = KeyOf(c, curve);
    record.r = Value(c.Text("R"));
    record.s = Value(c.Text("S"));
    // Every change below starts from a record that verifies, so each failure comes from that
    // single change alone.
    ASSERT_TRUE(curve.Verify(record));

    // n is copied so that it can also become a Value for the r = n and s = n changes; n − r gives
    // an s with r + s ≡ 0 mod n.
    Bn r = ToBn(record.r), n(BN_dup(curve.Order())), nMinusR(BN_new()), rPlusN(BN_new());
    ASSERT_TRUE(BN_sub(nMinusR.get(), n.get(), r.get()));
    ASSERT_TRUE(BN_add(rPlusN.get(), r.get(), n.get()));
    // 2·P is a valid point on the curve but a different key, so the signature must not verify
    // under it.
    const auto twice = gmtest::Mul(curve, ToBn(Value("02")).get(), record.x, record.y);
    const std::vector<uint8_t> otherMessage = gmtest::Bytes("message digesT");
    // Adds a small delta to a 32-byte big-endian value from its last byte, carrying into earlier
    // bytes. For example, …12FF + 1: the sum 0x100 stores 0x00 and carries 1, giving …1300. A
    // carry out of byte 0 is dropped.
    auto add = [](Sm2Value v, int delta) {
      for (int i = 31; i >= 0 && delta; --i) {
        const int sum = v[i] + delta;
        v[i] = static_cast<uint8_t>(sum);
        delta = sum >> 8;
      }
      return v;
    };
    using R = gm::Sm2SignRecord;
    // Each entry makes exactly one change to a copy of the record; its name is printed if that
    // copy still verifies.
    std::vector<std::pair<const char*, std::function<void(R&)>>> changes = {
        {"message", [&](R& rec) { rec.message = otherMessage; }},
        {"user ID", [&](R& rec) { rec.userId = "ALICE123@YAHOO.COn"; }},
        {"empty user ID", [&](R& rec) { rec.userId = ""; }},
        {"key off the curve", [&](R& rec) { rec.x = add(rec.x, 1); }},
        {"key of zeros", [&](R& rec) { rec.x = {}, rec.y = {}; }},
        {"another key", [&](R& rec) { std::tie(rec.x, rec.y) = twice; }},
        {"r + 1", [&](R& rec) { rec.r = add(rec.r, 1); }},
        {"s + 1", [&](R& rec) { rec.s = add(rec.s, 1); }},
        {"r = 0", [&](R& rec) { rec.r = {}; }},
        {"s = 0", [&](R& rec) { rec.s = {}; }},
        {"r = n", [&](R& rec) { rec.r = Value(n.get()); }},
        {"s = n", [&](R& rec) { rec.s = Value(n.get()); }},
        {"s = n - r, so t = 0", [&](R& rec) { rec.s = Value(nMinusR.get()); }},
        {"r and s swapped", [&](R& rec) { std::swap(rec.r, rec.s); }},
    };
    // r + n names the same residue but is out of range (on the recommended curve it needs 33 bytes).
    if (BN_num_bytes(rPlusN.get()) <= 32) changes.emplace_back("r + n", [&](R& rec) { rec.r = Value(rPlusN.get()); });
    for (const auto& [name, change] : changes) {
      // A fresh copy for each change, so changes never accumulate.
      gm::Sm2SignRecord changed = record;
      change(changed);
      EXPECT_FALSE(curve.Verify(changed)) << name;
    }
  }
}

TEST_P(Sm2Arithmetic, EncryptionKnownAnswers) {
  const auto cases = Cases("Encryption");
  ASSERT_EQ(cases.size(), 2u);
  for (const auto& c : cases) {
    const Sm2Curve curve = gmtest::CurveNamed(c.Text("Curve"));
    const auto message = gmtest::Bytes(c.Text("Message"));
    gm::Sm2CipherRecord record;
    record.message = message;
    std::tie(record.x, record.y) = KeyOf(c, curve);
    {
      // With K fixed, encryption is deterministic and can be compared byte by byte with C1, C2, C3
      // and the DER; the inner block ends the fixed nonce before the comparisons.
      FixedNonce nonce(Value(c.Text("K")));
      ASSERT_TRUE(curve.Encrypt(record)) << c.Where();
    }
    EXPECT_EQ(ToHex(record.c1), ToHex(c.Bytes("C1"))) << c.Where();
    EXPECT_EQ(ToHex(record.c2), ToHex(c.Bytes("C2"))) << c.Where();
    EXPECT_EQ(ToHex(record.c3), ToHex(c.Bytes("C3"))) << c.Where();
    EXPECT_EQ(ToHex(gm::EncodeSm2Cipher(record)), ToHex(c.Bytes("Der"))) << c.Where();

    // Decoding the published DER must return the parts. C1 is 0x04 ‖ x ‖ y, so in hex x is
    // characters 2 to 65 and y runs from 66 to the end.
    const auto value = gm::DecodeSm2Cipher(c.Bytes("Der"));
    ASSERT_TRUE(value) << c.Where();
    EXPECT_EQ(ToHex(value->x), ToHex(c.Bytes("C1")).substr(2, 64));
    EXPECT_EQ(ToHex(value->y), ToHex(c.Bytes("C1")).substr(66));
    EXPECT_EQ(ToHex(value->hash), ToHex(c.Bytes("C3")));
    EXPECT_EQ(ToHex(value->cipherText), ToHex(c.Bytes("C2")));
  }
}

// C2 = M XOR KDF(x2 ‖ y2) with (x2, y2) = k·PB: a message of zeros gives the key stream itself,
// whole blocks from counter 1 and the last one cut.
TEST_P(Sm2Arithmetic, EncryptionKeyStreamIsTheKdf) {
  const gmtest::VectorCase c = Cases("Encryption").front();
  const Sm2Curve curve = gmtest::CurveNamed(c.Text("Curve"));
  gm::Sm2CipherRecord record;
  std::tie(record.x, record.y) = KeyOf(c, curve);
  const Sm2Value k = Value(c.Text("K"));
  // (x2, y2) = k·PB is computed with OpenSSL, not through the code under test.
  const auto [x2, y2] = gmtest::Mul(curve, ToBn(k).get(), record.x, record.y);
  std::vector<uint8_t> z(x2.size() + y2.size());
  // The inner copy writes x2 and returns the position just past it, where the outer copy writes
  // y2, giving the 64-byte z = x2 ‖ y2.
  std::copy(y2.begin(), y2.end(), std::copy(x2.begin(), x2.end(), z.begin()));
  // The sizes sit around the 32-byte SM3 output: 31, 32 and 33 end inside, exactly at and just
  // past the first block, and 64 and 65 do the same at the second. For example, 33 bytes is block
  // 1 whole plus the first byte of block 2.
  for (size_t size : {2, 31, 32, 33, 64, 65}) {
    const std::vector<uint8_t> zeros(size, 0);
    // With a message of zeros, C2 = 0 XOR stream is the stream itself.
    record.message = zeros;
    {
      FixedNonce nonce(k);
      ASSERT_TRUE(curve.Encrypt(record)) << size;
    }
    EXPECT_EQ(ToHex(record.c2), ToHex(gmtest::KeyStream(z, size))) << size;
  }
  // This k's key stream starts with a zero byte: for one byte it is all zeros, which would send
  // the message in clear, and the test's k cannot be replaced by another.
  ASSERT_EQ(gmtest::KeyStream(z, 1), std::vector<uint8_t>{0});
  const std::vector<uint8_t> one(1, 0x5A);
  record.message = one;
  // Not scoped: the nonce stays fixed until the test ends, when the destructor clears it.
  FixedNonce nonce(k);
  EXPECT_FALSE(curve.Encrypt(record));
}

TEST_P(Sm2Arithmetic, EncryptionRefusesWhatItCannotEncrypt) {
  Sm2Curve curve;
  ASSERT_TRUE(curve.InitDefault());
  // The key 0x1234·G with a 16-byte message encrypts (asserted below), so each bad case fails only
  // because of its own change.
  const auto key = gmtest::MulBase(curve, ToBn(Value("1234")).get());
  const std::vector<uint8_t> message(16, 7);
  auto record = [&] {
    gm::Sm2CipherRecord r;
    r.message = message;
    std::tie(r.x, r.y) = key;
    return r;
  };
  gm::Sm2CipherRecord ok = record();
  ASSERT_TRUE(curve.Encrypt(ok));

  // The same hexadecimal as kP in sm2p256_oracle.h, the recommended curve's p; an x equal to p is
  // not a field element.
  Sm2Value p = Value("FFFFFFFEFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00000000FFFFFFFFFFFFFFFF");
  const std::pair<const char*, std::function<void(gm::Sm2CipherRecord&)>> bad[] = {
      {"empty message", [](gm::Sm2CipherRecord& r) { r.message = {}; }},
      {"key off the curve", [](gm::Sm2CipherRecord& r) { r.y[31] ^= 1; }},
      {"key of zeros", [](gm::Sm2CipherRecord& r) { r.x = {}, r.y = {}; }},
      {"x at p", [&](gm::Sm2CipherRecord& r) { r.x = p; }},
  };
  for (const auto& [name, change] : bad) {
    gm::Sm2CipherRecord r = record();
    change(r);
    EXPECT_FALSE(curve.Encrypt(r)) << name;
    // After a refusal the record holds no output: c2 stays empty, and c1's first byte stays 0
    // instead of the 0x04 of an encoded point.
    EXPECT_TRUE(r.c2.empty()) << name;
    EXPECT_EQ(r.c1[0], 0) << name;
  }
  // A key given as (x + p, y) names the same point but is not a field element. On the test
  // curve, whose p is far below 2^256, G's x + p still fits in 32 bytes.
  {
    const Sm2Curve test = gmtest::CurveNamed("test");
    const auto g = gmtest::MulBase(test, ToBn(Value("01")).get());
    Bn x = ToBn(g.first), sum(BN_new());
    ASSERT_TRUE(BN_add(sum.get(), x.get(),
                       ToBn(Value("8542D69E4C044F18E8B92435BF6FF7DE457283915C45517D722EDB8B08F1DFC3")).get()));
    // The sum must fit in 32 bytes for Value to hold it; otherwise the test stops here.
    ASSERT_LE(BN_num_bytes(sum.get()), 32);
    gm::Sm2CipherRecord r = record();
    std::tie(r.x, r.y) = g;
    // G itself encrypts on the test curve, so the refusal that follows is due only to x + p in
    // place of x.
    EXPECT_TRUE(test.Encrypt(r));
    r.x = Value(sum.get());
    EXPECT_FALSE(test.Encrypt(r));
    EXPECT_FALSE(test.HasPoint(r.x, r.y));
  }
  // A test nonce outside [1, n - 1].
  for (const Sm2Value& k : {Sm2Value{}, Value(curve.Order())}) {
    // Each iteration's FixedNonce is cleared when the iteration ends, before the next k is set.
    FixedNonce nonce(k);
    gm::Sm2CipherRecord r = record();
    EXPECT_FALSE(curve.Encrypt(r));
  }
  gm::Sm2CipherRecord r = record();
  // A curve never set up by InitDefault or SetParams refuses to encrypt.
  EXPECT_FALSE(Sm2Curve().Encrypt(r));
}

TEST_P(Sm2Arithmetic, EachEncryptionTakesAFreshNonce) {
  Sm2Curve curve;
  ASSERT_TRUE(curve.InitDefault());
  const std::vector<uint8_t> message = gmtest::Bytes("a content key...");
  gm::Sm2CipherRecord a, b;
  a.message = b.message = message;
  // Both records get the same key 0x99·G and the same message, so only the random nonce can make
  // their outputs differ.
  std::tie(a.x, a.y) = std::tie(b.x, b.y) = gmtest::MulBase(curve, ToBn(Value("99")).get());
  ASSERT_TRUE(curve.Encrypt(a));
  ASSERT_TRUE(curve.Encrypt(b));
  // C1 starts with 0x04, and C2 is exactly as long as the message.
  EXPECT_EQ(a.c1[0], 0x04);
  EXPECT_EQ(a.c2.size(), message.size());
  EXPECT_NE(ToHex(a.c1), ToHex(b.c1));
  EXPECT_NE(ToHex(a.c2), ToHex(b.c2));
  EXPECT_NE(ToHex(a.c3), ToHex(b.c3));
}

TEST(Sm2, CurveParametersMustMakeACurve) {
  const auto c = Cases("Curve").front();
  ASSERT_EQ(c.Text("Name"), "test");
  // The table holds p, a, b, Gx, Gy and n in this order, which the index changes below rely on:
  // [1] is a, [4] is Gy, [5] is n.
  const gm::Sm2CurveTable table = {c.Text("P"), c.Text("A"), c.Text("B"), c.Text("Gx"), c.Text("Gy"), c.Text("N")};
  Sm2Curve curve;
  EXPECT_TRUE(curve.SetParams(table, 0, 256));
  EXPECT_FALSE(curve.SetParams(table, 1, 256)) << "binary field";
  // A refused SetParams leaves the curve not ready, even though the previous call succeeded.
  EXPECT_FALSE(curve.Ready());
  EXPECT_FALSE(curve.SetParams(table, 0, 255)) << "size";
  std::string gy = c.Text("Gy");
  // Swaps the last hex digit between '2' and '3', so Gy changes whatever that digit was.
  gy.back() = gy.back() == '2' ? '3' : '2';
  gm::Sm2CurveTable offCurve = table;
  offCurve[4] = gy;
  EXPECT_FALSE(curve.SetParams(offCurve, 0, 256)) << "G off the curve";
  gm::Sm2CurveTable wrongOrder = table;
  // p takes the place of n.
  wrongOrder[5] = c.Text("P");
  EXPECT_FALSE(curve.SetParams(wrongOrder, 0, 256)) << "n is not the order of G";
  gm::Sm2CurveTable notHex = table;
  notHex[1] = "78796 8B4";
  EXPECT_FALSE(curve.SetParams(notHex, 0, 256)) << "not hexadecimal";
  // After these refusals, the same object can still be set up with the recommended curve.
  EXPECT_TRUE(curve.InitDefault());
  // A context without a curve does nothing.
  const Sm2Curve empty;
  // A default record: with no curve, both SignDigest and Verify return false.
  gm::Sm2SignRecord record;
  EXPECT_FALSE(empty.SignDigest(record));
  EXPECT_FALSE(empty.Verify(record));
}

TEST_P(Sm2Arithmetic, PointsMustLieOnTheCurve) {
  Sm2Curve curve;
  ASSERT_TRUE(curve.InitDefault());
  // 2·G comes from OpenSSL; flipping the lowest bit of y must take it off the curve.
  const auto [x, y] = gmtest::MulBase(curve, ToBn(Value("02")).get());
  EXPECT_TRUE(curve.HasPoint(x, y));
  Sm2Value changed = y;
  changed[31] ^= 1;
  EXPECT_FALSE(curve.HasPoint(x, changed));
  // A context without a curve has no points.
  EXPECT_FALSE(Sm2Curve().HasPoint(x, y));
}

TEST(Sm2, UserIdUpToItsSixteenBitLength) {
  Sm2Curve curve;
  ASSERT_TRUE(curve.InitDefault());
  // longest has exactly kSm2MaxUserIdSize bytes and is accepted; one byte more is refused by both
  // SignDigest and Verify.
  const std::string longest(gm::kSm2MaxUserIdSize, 'i'), tooLong(gm::kSm2MaxUserIdSize + 1, 'i');
  gm::Sm2SignRecord record;
  std::tie(record.x, record.y) = gmtest::MulBase(curve, ToBn(Value("05")).get());
  record.userId = longest;
  EXPECT_TRUE(curve.SignDigest(record));
  record.userId = tooLong;
  EXPECT_FALSE(curve.SignDigest(record));
  EXPECT_FALSE(curve.Verify(record));
}

TEST_P(Sm2Arithmetic, OneCurveServesSeveralThreads) {
  // The recommended curve is built once and shared; its operations run side by side.
  const auto c = Cases("Signature").back();
  ASSERT_EQ(c.Text("Curve"), "sm2");
  const std::vector<uint8_t> message = gmtest::Bytes(c.Text("Message"));
  // valid[t] counts rounds in which both Verify and Encrypt succeed. Each thread writes only its
  // own element, so no lock is needed; 4 threads × 5 rounds means every element must reach 5.
  std::vector<int> valid(4, 0);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < valid.size(); ++t) {
    threads.emplace_back([&, t] {
      Sm2Curve curve;
      // A thread whose InitDefault fails returns with count 0, so the final comparison fails.
      if (!curve.InitDefault()) return;
      gm::Sm2SignRecord record;
      record.message = message;
      record.userId = c.Text("UserId");
      // The key comes from D, so each thread runs its own MulBase alongside the others.
      std::tie(record.x, record.y) = gmtest::MulBase(curve, ToBn(c.Text("D")).get());
      record.r = Value(c.Text("R"));
      record.s = Value(c.Text("S"));
      gm::Sm2CipherRecord cipher;
      cipher.message = message;
      cipher.x = record.x, cipher.y = record.y;
      // Encrypt overwrites cipher each round with a new random nonce.
      for (int round = 0; round < 5; ++round) valid[t] += curve.Verify(record) && curve.Encrypt(cipher);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(valid, std::vector<int>(4, 5));
}
