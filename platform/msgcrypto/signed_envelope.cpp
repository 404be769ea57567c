// Signed envelopes: an attached signed-data message enveloped for one recipient, made and opened
// piece by piece around the content so that a large content is never held.
#include <algorithm>
#include <climits>

#include <openssl/objects.h>

#include "platform/msgcrypto/der.h"
#include "platform/msgcrypto/envelope_open.h"
#include "platform/msgcrypto/enveloped_data.h"

namespace platform::msgcrypto {
namespace {

// A decrypted signed message: a signed-data ContentInfo, or a bare SignedData.
Result<VerifiedMessage> VerifyInner(ByteView inner) {
  if (Pkcs7Ptr p7 = ParsePkcs7(inner)) {
    if (!PKCS7_type_is_signed(p7.get())) return Failure::Malformed;
    return VerifyAttached(p7->d.sign);
  }
  auto body = DecodeWhole<PKCS7_SIGNED, d2i_PKCS7_SIGNED, PKCS7_SIGNED_free>(inner);
  if (!body) return Failure::Malformed;
  return VerifyAttached(body.get());
}

// A signed envelope of any form, opened and verified whole.
Result<VerifiedMessage> OpenWhole(ByteView der, const RecipientLookup& lookup) {
  Bytes content;
  Pkcs7Ptr signedAndEnveloped;
  if (Failure failure = OpenEnvelope(der, lookup, content, &signedAndEnveloped); failure != Failure::None) {
    return failure;
  }
  if (!signedAndEnveloped) return VerifyInner(content);
  PKCS7_SIGN_ENVELOPE* body = signedAndEnveloped->d.signed_and_enveloped;
  Result<X509Ptr> signer =
      VerifyFirstSigner(body->signer_info, body->cert, body->enc_data->content_type, WholeContent(content));
  if (!signer.ok()) return signer.failure();
  return VerifiedMessage{std::move(content), std::move(signer.value())};
}

// What the head of a signed message may take before it is no longer looked for.
constexpr size_t kMaxHead = 1 << 20;

}  // namespace

struct SignedMessageEncryptor::State {
  std::unique_ptr<Digester> digest;
  uint64_t contentSize = 0, fed = 0;
  size_t signatureSize = 0;
  Bytes head;  // of the signed message
  size_t tailSize = 0;
};

SignedMessageEncryptor::SignedMessageEncryptor(X509* signer, const RsaSigner& key, DigestAlgorithm algorithm,
                                               X509* recipient, ContentCipher cipher)
    : signer_(signer), key_(key), algorithm_(algorithm), envelope_(recipient, cipher) {}
SignedMessageEncryptor::~SignedMessageEncryptor() = default;

Failure SignedMessageEncryptor::Begin(uint64_t contentSize, Bytes& der) {
  return NoMemoryOnBadAlloc([&]() -> Failure {
    state_.reset();
    EVP_PKEY* signerKey = signer_ ? X509_get0_pubkey(signer_) : nullptr;
    if (!signerKey || EVP_PKEY_get_base_id(signerKey) != EVP_PKEY_RSA) return Failure::Failed;
    if (contentSize > static_cast<uint64_t>(INT_MAX)) return Failure::NoMemory;
    auto state = std::make_unique<State>();
    const int nid = DigestNid(algorithm_);
    Result<std::unique_ptr<Digester>> digest = Digester::Start(nid);
    if (!digest.ok()) return digest.failure();
    state->digest = std::move(digest.value());
    state->contentSize = contentSize;
    // The signed message laid out around the content with a signature of the right length in
    // place; End puts the real one there.
    state->signatureSize = static_cast<size_t>(EVP_PKEY_get_size(signerKey));
    Result<Bytes> standIn = RsaSignedDataOf(signer_, nid, Bytes(state->signatureSize, 0), {}, true);
    if (!standIn.ok()) return standIn.failure();
    Bytes tail;
    if (!der::SignedDataAround(standIn.value(), contentSize, state->head, tail)) return Failure::Failed;
    state->tailSize = tail.size();
    Failure failure = envelope_.Begin(state->head.size() + contentSize + tail.size(), der);
    if (failure == Failure::None) failure = envelope_.Update(state->head, der);
    if (failure == Failure::None) state_ = std::move(state);
    return failure;
  });
}

Failure SignedMessageEncryptor::Update(ByteView piece, Bytes& der) {
  if (!state_ || piece.size() > state_->contentSize - state_->fed) return Failure::Failed;
  state_->fed += piece.size();
  state_->digest->Update(piece);
  return envelope_.Update(piece, der);
}

Failure SignedMessageEncryptor::End(Bytes& der) {
  return NoMemoryOnBadAlloc([&]() -> Failure {
    std::unique_ptr<State> state = std::move(state_);
    if (!state || state->fed != state->contentSize) return Failure::Failed;
    Result<Bytes> digest = state->digest->Final();
    if (!digest.ok()) return digest.failure();
    const int nid = DigestNid(algorithm_);
    Result<Bytes> signature = key_.Sign(nid, digest.value());
    if (!signature.ok()) return signature.failure();
    // A value with leading zero bytes left out is written at the modulus's length, as PKCS #1 does.
    Bytes& value = signature.value();
    if (value.size() > state->signatureSize) return Failure::Failed;
    value.insert(value.begin(), state->signatureSize - value.size(), 0);
    Result<Bytes> detached = RsaSignedDataOf(signer_, nid, value, {}, true);
    if (!detached.ok()) return detached.failure();
    Bytes head, tail;
    if (!der::SignedDataAround(detached.value(), state->contentSize, head, tail) || head != state->head ||
        tail.size() != state->tailSize) {
      return Failure::Failed;
    }
    Failure failure = envelope_.Update(tail, der);
    return failure == Failure::None ? envelope_.End(der) : failure;
  });
}

Failure SignAndEncryptMessage(X509* signer, const RsaSigner& key, DigestAlgorithm algorithm, X509* recipient,
                              ContentCipher cipher, ByteView content, Bytes& der) {
  return NoMemoryOnBadAlloc([&]() -> Failure {
    der.clear();
    der.reserve(content.size() + 16384);  // the heads, certificate, signature and pad
    SignedMessageEncryptor encryptor(signer, key, algorithm, recipient, cipher);
    Failure failure = encryptor.Begin(content.size(), der);
    if (failure == Failure::None) failure = encryptor.Update(content, der);
    if (failure == Failure::None) failure = encryptor.End(der);
    return failure;
  });
}

Result<Bytes> SignAndEncryptMessage(X509* signer, const RsaSigner& key, DigestAlgorithm algorithm, X509* recipient,
                                    ContentCipher cipher, ByteView content) {
  Bytes der;
  Failure failure = SignAndEncryptMessage(signer, key, algorithm, recipient, cipher, content, der);
  if (failure != Failure::None) return failure;
  return der;
}

struct SignedMessageDecryptor::State {
  explicit State(const RecipientLookup& lookup) : envelope(lookup) {}
  MessageDecryptor envelope;
  enum class Stage {
    Head,           // of the signed message
    Content,        // its data, handed out as it comes
    Tail,           // its certificates and signer infos
    WholeMessage,   // a signed message of another form, gathered
    WholeEnvelope,  // an envelope of another form, gathered
  } stage = Stage::Head;
  Bytes plain;  // what the envelope gave of the signed message
  Bytes held;   // the head so far, the tail, or what is gathered
  der::SignedDataSplit split;
  uint64_t remaining = 0;                          // of the data
  std::vector<std::unique_ptr<Digester>> digests;  // one for each algorithm the message names
};

SignedMessageDecryptor::SignedMessageDecryptor(const RecipientLookup& lookup)
    : lookup_(lookup), state_(std::make_unique<State>(lookup)) {}
SignedMessageDecryptor::~SignedMessageDecryptor() = default;

namespace {

// A digester for each algorithm of a digestAlgorithms SET that is available, once each; false
// when the SET does not read.
bool StartDigests(ByteView algorithms, std::vector<std::unique_ptr<Digester>>& digests) {
  der::Item set, algorithm;
  if (!der::ReadItem(algorithms, der::kSet, set)) return false;
  for (ByteView in = set.content; !in.empty();) {
    if (!der::ReadItem(in, der::kSequence, algorithm)) return false;
    auto parsed = DecodeWhole<X509_ALGOR, d2i_X509_ALGOR, X509_ALGOR_free>(algorithm.whole);
    if (!parsed) return false;
    int nid = OBJ_obj2nid(parsed->algorithm);
    if (std::any_of(digests.begin(), digests.end(), [nid](const auto& d) { return d->nid() == nid; })) continue;
    Result<std::unique_ptr<Digester>> digest = Digester::Start(nid);
    if (digest.ok()) digests.push_back(std::move(digest.value()));
  }
  return true;
}

}  // namespace

Failure SignedMessageDecryptor::Update(ByteView der, Bytes& content) {
  return NoMemoryOnBadAlloc([&]() -> Failure {
    State& s = *state_;
    if (s.stage == State::Stage::WholeEnvelope) {
      s.held.insert(s.held.end(), der.begin(), der.end());
      return Failure::None;
    }
    s.plain.clear();
    if (Failure failure = s.envelope.Update(der, s.plain); failure != Failure::None) return failure;
    if (s.envelope.Gathering()) {
      // Nothing was decrypted yet: the envelope is opened whole at End.
      s.stage = State::Stage::WholeEnvelope;
      s.held = s.envelope.TakeGathered();
      return Failure::None;
    }
    return Take(s.plain, content);
  });
}

Failure SignedMessageDecryptor::Take(ByteView plain, Bytes& content) {
  State& s = *state_;
  Bytes pending;  // what followed the head in the piece that completed it
  while (!plain.empty()) {
    switch (s.stage) {
      case State::Stage::Head: {
        s.held.insert(s.held.end(), plain.begin(), plain.end());
        plain = {};
        der::Split found = der::SplitSignedData(s.held, s.split);
        if (found == der::Split::Found && !StartDigests(s.split.algorithms, s.digests)) found = der::Split::Other;
        if (found == der::Split::Incomplete && s.held.size() > kMaxHead) found = der::Split::Other;
        if (found == der::Split::Other) s.stage = State::Stage::WholeMessage;
        if (found != der::Split::Found) break;
        s.stage = State::Stage::Content;
        s.remaining = s.split.contentSize;
        pending = std::move(s.held);
        s.held.clear();
        plain = ByteView(pending).subspan(s.split.headSize);
        break;
      }
      case State::Stage::Content: {
        ByteView data = plain.first(static_cast<size_t>(std::min<uint64_t>(s.remaining, plain.size())));
        for (auto& digest : s.digests) digest->Update(data);
        content.insert(content.end(), data.begin(), data.end());
        s.remaining -= data.size();
        plain = plain.subspan(data.size());
        if (s.remaining == 0) s.stage = State::Stage::Tail;
        break;
      }
      case State::Stage::Tail:
        // The signed message ends the envelope's content: nothing may follow it.
        if (plain.size() > s.split.tailSize - s.held.size()) return Failure::Malformed;
        [[fallthrough]];
      case State::Stage::WholeMessage:
      case State::Stage::WholeEnvelope:
        s.held.insert(s.held.end(), plain.begin(), plain.end());
        plain = {};
        break;
    }
  }
  // A head that completed with no data after it may still have to say that the data is empty.
  if (s.stage == State::Stage::Content && s.remaining == 0) s.stage = State::Stage::Tail;
  return Failure::None;
}

Result<X509Ptr> SignedMessageDecryptor::End(Bytes& content) {
  return NoMemoryOnBadAlloc([&]() -> Result<X509Ptr> {
    State& s = *state_;
    Result<VerifiedMessage> whole = Failure::Malformed;
    if (s.stage == State::Stage::WholeEnvelope) {
      whole = OpenWhole(s.held, lookup_);
    } else {
      s.plain.clear();
      if (Failure failure = s.envelope.End(s.plain); failure != Failure::None) return failure;
      if (Failure failure = Take(s.plain, content); failure != Failure::None) return failure;
      if (s.stage == State::Stage::Head || s.stage == State::Stage::WholeMessage) whole = VerifyInner(s.held);
    }
    if (s.stage != State::Stage::Tail) {
      if (!whole.ok()) return whole.failure();
      content.insert(content.end(), whole.value().content.begin(), whole.value().content.end());
      return std::move(whole.value().signer);
    }
    if (s.held.size() != s.split.tailSize) return Failure::Malformed;
    Bytes detached = std::move(s.split.detachedHead);
    detached.insert(detached.end(), s.held.begin(), s.held.end());
    Pkcs7Ptr p7 = ParsePkcs7(detached);
    if (!p7 || !PKCS7_type_is_signed(p7.get()) || !p7->d.sign || !p7->d.sign->contents ||
        sk_PKCS7_SIGNER_INFO_num(p7->d.sign->signer_info) < 1) {
      return Failure::Malformed;
    }
    PKCS7_SIGNED* body = p7->d.sign;
    return VerifyFirstSigner(body->signer_info, body->cert, body->contents->type, [&](int nid) -> Result<Bytes> {
      for (auto& digest : s.digests) {
        if (digest->nid() == nid) return digest->Final();
      }
      Result<std::unique_ptr<Digester>> available = Digester::Start(nid);
      return available.ok() ? Failure::Malformed : available.failure();
    });
  });
}

Result<VerifiedMessage> DecryptAndVerifyMessage(ByteView der, const RecipientLookup& lookup) {
  return NoMemoryOnBadAlloc([&]() -> Result<VerifiedMessage> {
    // Only a whole DER envelope is opened as it would come in pieces: nothing else asks for a key
    // before it is known to be whole.
    der::EnvelopeSplit split;
    if (der::SplitEnvelope(der, 2, split) != der::Split::Found || split.headSize + split.contentSize != der.size()) {
      return OpenWhole(der, lookup);
    }
    SignedMessageDecryptor decryptor(lookup);
    Bytes content;
    Failure failure = decryptor.Update(der, content);
    if (failure != Failure::None) return failure;
    Result<X509Ptr> signer = decryptor.End(content);
    if (!signer.ok()) return signer.failure();
    return VerifiedMessage{std::move(content), std::move(signer.value())};
  });
}

}  // namespace platform::msgcrypto
