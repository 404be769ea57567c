/*
 * Digests come from Digester::Start, which returns an MD2 written in this code for NID_md2 and
 * otherwise an OpenSSL digest fetched by the NID's short name. Callers feed pieces through Update
 * and then call Final once. ComputeDigest connects a ContentFeed to a Digester. EncodeDigestInfo
 * wraps a digest in the DER DigestInfo built with OpenSSL's X509_SIG.
 */
#include "platform/msgcrypto/digest.h"

#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509.h>

#include "platform/msgcrypto/md2.h"
#include "platform/msgcrypto/openssl.h"

namespace platform::msgcrypto {
namespace {

using MdPtr = OpensslPtr<EVP_MD, EVP_MD_free>;
using MdCtxPtr = OpensslPtr<EVP_MD_CTX, EVP_MD_CTX_free>;
using SigPtr = OpensslPtr<X509_SIG, X509_SIG_free>;

class Md2Digester : public Digester {
 public:
  Md2Digester() : Digester(NID_md2) {}
  void Update(ByteView piece) override { md2_.Update(piece); }
  Result<Bytes> Final() override {
    Md2::Digest d = md2_.Final();
    return Bytes(d.begin(), d.end());
  }

 private:
  Md2 md2_;
};

class EvpDigester : public Digester {
 public:
  EvpDigester(int nid, MdPtr md, MdCtxPtr ctx) : Digester(nid), md_(std::move(md)), ctx_(std::move(ctx)) {}
  void Update(ByteView piece) override {
    // Update returns nothing, so a failure is remembered instead. Once it has failed, no further
    // piece is passed on, and Final reports Failed.
    updated_ = updated_ && EVP_DigestUpdate(ctx_.get(), piece.data(), piece.size());
  }
  Result<Bytes> Final() override {
    // Sized to the algorithm's digest length, then cut down to the count that EVP_DigestFinal_ex
    // wrote.
    Bytes digest(static_cast<size_t>(EVP_MD_get_size(md_.get())));
    unsigned int size = 0;
    if (!updated_ || !EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size)) return Failure::Failed;
    digest.resize(size);
    return digest;
  }

 private:
  MdPtr md_;
  MdCtxPtr ctx_;
  bool updated_ = true;
};

}  // namespace

Result<std::unique_ptr<Digester>> Digester::Start(int nid) {
  // MD2 is handled before any name lookup or provider loading.
  if (nid == NID_md2) return std::unique_ptr<Digester>(std::make_unique<Md2Digester>());
  const char* name = OBJ_nid2sn(nid);
  // A NID without a short name, and a failed fetch, give Unsupported. A failure to set up the
  // context gives Failed.
  if (nid == NID_undef || !name) return Failure::Unsupported;
  LoadProviders();
  MdPtr md(EVP_MD_fetch(nullptr, name, nullptr));
  if (!md) return Failure::Unsupported;
  MdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || !EVP_DigestInit_ex(ctx.get(), md.get(), nullptr)) return Failure::Failed;
  return std::unique_ptr<Digester>(std::make_unique<EvpDigester>(nid, std::move(md), std::move(ctx)));
}

int DigestNid(DigestAlgorithm algorithm) {
  switch (algorithm) {
    case DigestAlgorithm::Md2: return NID_md2;
    case DigestAlgorithm::Md5: return NID_md5;
    case DigestAlgorithm::Sha1: return NID_sha1;
  }
  return NID_undef;
}

size_t DigestSize(DigestAlgorithm algorithm) { return algorithm == DigestAlgorithm::Sha1 ? 20 : 16; }

// The view is captured by value, so the bytes it points to must outlive the returned feed.
ContentFeed WholeContent(ByteView content) {
  return [content](const std::function<void(ByteView)>& piece) {
    piece(content);
    return true;
  };
}

Result<Bytes> ComputeDigest(int nid, ByteView data) { return ComputeDigest(nid, WholeContent(data)); }

Result<Bytes> ComputeDigest(int nid, const ContentFeed& content) {
  Result<std::unique_ptr<Digester>> digester = Digester::Start(nid);
  if (!digester.ok()) return digester.failure();
  // Pieces are digested as they arrive. A feed that returns false gives Unreadable even after some
  // pieces were digested.
  if (!content([&](ByteView piece) { digester.value()->Update(piece); })) return Failure::Unreadable;
  return digester.value()->Final();
}

Result<Bytes> EncodeDigestInfo(int nid, ByteView digest) {
  ASN1_OBJECT* oid = OBJ_nid2obj(nid);
  SigPtr info(X509_SIG_new());
  // A NID without object identifier bytes is Unsupported.
  if (!oid || OBJ_length(oid) == 0) return Failure::Unsupported;
  if (!info) return Failure::NoMemory;
  X509_ALGOR* algorithm = nullptr;
  ASN1_OCTET_STRING* value = nullptr;
  // algorithm and value point into info and are freed with it.
  X509_SIG_getm(info.get(), &algorithm, &value);
  if (!X509_ALGOR_set0(algorithm, oid, V_ASN1_NULL, nullptr) ||
      !ASN1_OCTET_STRING_set(value, digest.data(), static_cast<int>(digest.size()))) {
    return Failure::Failed;
  }
  Bytes der = EncodeDer<X509_SIG>(info.get(), i2d_X509_SIG);
  if (der.empty()) return Failure::Failed;
  return der;
}

}  // namespace platform::msgcrypto
