#pragma once
// Owning pointers for the OpenSSL objects that the SM2 code holds. Secrets are cleared when freed.
#include <openssl/bn.h>
#include <openssl/ec.h>

#include "platform/openssl_ptr.h"

namespace gm::ossl {

using Bn = platform::OpensslPtr<BIGNUM, BN_clear_free>;
using BnCtx = platform::OpensslPtr<BN_CTX, BN_CTX_free>;
using Point = platform::OpensslPtr<EC_POINT, EC_POINT_clear_free>;
using Group = platform::OpensslPtr<EC_GROUP, EC_GROUP_free>;

inline Bn NewBn() { return Bn(BN_new()); }
inline BnCtx NewBnCtx() { return BnCtx(BN_CTX_secure_new()); }

}  // namespace gm::ossl
