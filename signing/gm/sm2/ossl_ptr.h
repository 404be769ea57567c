#pragma once
// Owning pointers for the OpenSSL objects that the SM2 code holds.
#include <openssl/bn.h>
#include <openssl/ec.h>

#include <memory>

namespace gm::ossl {

struct BnFree {
  void operator()(BIGNUM* b) const { BN_clear_free(b); }
};
struct BnCtxFree {
  void operator()(BN_CTX* c) const { BN_CTX_free(c); }
};
struct PointFree {
  void operator()(EC_POINT* p) const { EC_POINT_clear_free(p); }
};
struct GroupFree {
  void operator()(EC_GROUP* g) const { EC_GROUP_free(g); }
};

using Bn = std::unique_ptr<BIGNUM, BnFree>;
using BnCtx = std::unique_ptr<BN_CTX, BnCtxFree>;
using Point = std::unique_ptr<EC_POINT, PointFree>;
using Group = std::unique_ptr<EC_GROUP, GroupFree>;

inline Bn NewBn() { return Bn(BN_new()); }
inline BnCtx NewBnCtx() { return BnCtx(BN_CTX_secure_new()); }

}  // namespace gm::ossl
