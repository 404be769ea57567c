// The SM2 curve's own arithmetic against OpenSSL on random values, a fresh seed each run (printed
// on failure): 100,000 field operations of each kind and 100,000 scalar multiplications. Built
// without sanitizers (instrumented, the arithmetic runs ten times slower); the instrumented tests
// cover the edge values.
#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/signing/gm/sm2p256_oracle.h"

namespace {

using namespace sm2test;

constexpr int kFieldCases = 100'000;
constexpr int kMultiplications = 100'000;
// OpenSSL checks the multiplications a batch at a time: the sum of our products against its own
// multi-scalar product, which costs a fraction of one product per point.
constexpr int kBatch = 50;

uint64_t Seed() {
  static const uint64_t seed = (uint64_t{std::random_device{}()} << 32) ^ std::random_device{}();
  return seed;
}

// Σ scalars[i]·points[i] (plus base·G) with OpenSSL.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
MaybePoint MultiProduct(const Oracle& oracle, const BIGNUM* base, const std::vector<Point>& points,
                        const std::vector<Bn>& scalars) {
  std::vector<const EC_POINT*> p;
  std::vector<const BIGNUM*> k;
  for (size_t i = 0; i < points.size(); ++i) p.push_back(points[i].get()), k.push_back(scalars[i].get());
  Point r(EC_POINT_new(oracle.group()));
  if (!EC_POINTs_mul(oracle.group(), r.get(), base, p.size(), p.data(), k.data(), oracle.ctx())) {
    throw std::runtime_error("multi-scalar product");
  }
  return oracle.Affine(r.get());
}
#pragma GCC diagnostic pop

}  // namespace

TEST(Sm2OwnArithmetic, RandomFieldOperationsAgreeWithBigNumbers) {
  SCOPED_TRACE("seed " + std::to_string(Seed()));
  std::mt19937_64 rng(Seed());
  Bn prime = BnOf(kP), expected(BN_new());
  Ctx ctx(BN_CTX_new());
  Value previous = RandomBelow(rng, prime.get());
  for (int i = 0; i < kFieldCases; ++i) {
    const Value va = RandomBelow(rng, prime.get()), vb = previous;
    previous = va;
    const p256::Fe a = Element(va), b = Element(vb);
    Bn ba = BnOf(va), bb = BnOf(vb);
    p256::Fe r;
    const auto differs = [&](const char* op) {
      if (BytesOf(r) == ValueOf(expected.get())) return false;
      ADD_FAILURE() << op << " of " << HexOf(va) << " and " << HexOf(vb) << ": " << HexOf(BytesOf(r)) << ", not "
                    << HexOf(ValueOf(expected.get()));
      return true;
    };
    p256::Mul(r, a, b);
    BN_mod_mul(expected.get(), ba.get(), bb.get(), prime.get(), ctx.get());
    if (differs("product")) break;
    p256::Sqr(r, a);
    BN_mod_sqr(expected.get(), ba.get(), prime.get(), ctx.get());
    if (differs("square")) break;
    p256::Add(r, a, b);
    BN_mod_add(expected.get(), ba.get(), bb.get(), prime.get(), ctx.get());
    if (differs("sum")) break;
    p256::Sub(r, a, b);
    BN_mod_sub(expected.get(), ba.get(), bb.get(), prime.get(), ctx.get());
    if (differs("difference")) break;
    if (i % 10 == 0) {
      p256::Invert(r, a);
      BN_mod_inverse(expected.get(), ba.get(), prime.get(), ctx.get());
      if (differs("inverse")) break;
    }
  }
}

TEST(Sm2OwnArithmetic, RandomMultiplicationsAgreeWithOpenssl) {
  // Each thread walks from a random point: every product becomes the next point multiplied.
  // Batches take turns: k·G, k·P, s·G + t·P.
  const uint64_t seed = Seed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  const int threads = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 4u));
  const int batches = kMultiplications / kBatch;
  std::vector<std::string> failures(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  for (int w = 0; w < threads; ++w) {
    workers.emplace_back([&, w] {
      try {
        std::mt19937_64 rng(seed + 1 + static_cast<uint64_t>(w));
        const Oracle oracle;
        Bn n = BnOf(kN);
        MaybePoint p = oracle.Mul(BnOf(RandomBelow(rng, n.get())).get(), nullptr, std::nullopt);
        for (int b = w; b < batches; b += threads) {
          // s·G + t·P with s or t missing by kind; what we computed for it.
          struct Case {
            std::optional<Value> s, t;
            MaybePoint p, ours;
          };
          std::vector<Case> cases;
          std::vector<Point> points;
          std::vector<Bn> scalars;
          Bn baseSum(BN_new());
          MaybePoint sum;  // of our products
          for (int i = 0; i < kBatch; ++i) {
            Case c;
            p256::Jacobian r;
            switch (b % 3) {
              case 0:
                c.s = RandomBelow(rng, n.get());
                p256::MulBaseSecret(r, ScalarOf(*c.s));
                break;
              case 1:
                c.t = RandomBelow(rng, n.get()), c.p = p;
                p256::MulSecret(r, ScalarOf(*c.t), OurPoint(*p));
                break;
              default:
                c.s = RandomBelow(rng, n.get()), c.t = RandomBelow(rng, n.get()), c.p = p;
                p256::MulAddPublic(r, ScalarOf(*c.s), ScalarOf(*c.t), OurPoint(*p));
            }
            if (c.s) BN_mod_add(baseSum.get(), baseSum.get(), BnOf(*c.s).get(), n.get(), oracle.ctx());
            if (c.t) points.push_back(oracle.Make(p)), scalars.push_back(BnOf(*c.t));
            c.ours = Ours(r);
            sum = oracle.Add(sum, c.ours);
            if (c.ours) p = c.ours;
            cases.push_back(std::move(c));
          }
          if (Text(sum) == Text(MultiProduct(oracle, baseSum.get(), points, scalars))) continue;
          // Find the product that differs.
          for (const Case& c : cases) {
            const MaybePoint expected =
                oracle.Mul(c.s ? BnOf(*c.s).get() : nullptr, c.t ? BnOf(*c.t).get() : nullptr, c.p);
            if (Text(expected) == Text(c.ours)) continue;
            failures[static_cast<size_t>(w)] = (c.s ? HexOf(*c.s) + "·G " : "") +
                                               (c.t ? "+ " + HexOf(*c.t) + "·" + Text(c.p) : "") + ": " + Text(c.ours) +
                                               ", not " + Text(expected);
            return;
          }
          failures[static_cast<size_t>(w)] = "the sums differ, each product agrees";
          return;
        }
      } catch (const std::exception& e) {
        failures[static_cast<size_t>(w)] = e.what();
      }
    });
  }
  for (auto& t : workers) t.join();
  for (const std::string& f : failures) EXPECT_EQ(f, "");
}
