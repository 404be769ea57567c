#include "platform/msgcrypto/envelope_open.h"

#include <algorithm>
#include <climits>
#include <vector>

#include <openssl/objects.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>

#include "platform/msgcrypto/der.h"

namespace platform::msgcrypto {
namespace {

constexpr size_t kReadChunk = 1 << 16;

// The recipients and the encrypted content of enveloped or signed-and-enveloped data.
struct EnvelopeParts {
  STACK_OF(PKCS7_RECIP_INFO) * recipients = nullptr;
  PKCS7_ENC_CONTENT* content = nullptr;
};

EnvelopeParts PartsOf(PKCS7* p7) {
  if (PKCS7_type_is_enveloped(p7) && p7->d.enveloped) {
    return {p7->d.enveloped->recipientinfo, p7->d.enveloped->enc_data};
  }
  if (PKCS7_type_is_signedAndEnveloped(p7) && p7->d.signed_and_enveloped) {
    return {p7->d.signed_and_enveloped->recipientinfo, p7->d.signed_and_enveloped->enc_data};
  }
  return {};
}

// Through OpenSSL's reader: the content of a parsed envelope, decrypted with the key of the first
// recipient that `lookup` knows, into `content`.
Failure Open(PKCS7* p7, const RecipientLookup& lookup, Bytes& content) {
  EnvelopeParts parts = PartsOf(p7);
  if (!parts.recipients || !parts.content || !parts.content->enc_data) return Failure::Malformed;
  std::optional<RecipientKey> recipient;
  for (int i = 0; i < sk_PKCS7_RECIP_INFO_num(parts.recipients) && !recipient; ++i) {
    const PKCS7_ISSUER_AND_SERIAL* id = sk_PKCS7_RECIP_INFO_value(parts.recipients, i)->issuer_and_serial;
    if (id) recipient = lookup(id->issuer, id->serial);
  }
  if (!recipient || !recipient->key || !recipient->certificate) return Failure::NoRecipientKey;
  LoadProviders();
  BioPtr bio(PKCS7_dataDecode(p7, recipient->key.get(), nullptr, recipient->certificate.get()));
  if (!bio) return Failure::Failed;
  content.clear();
  content.reserve(static_cast<size_t>(ASN1_STRING_length(parts.content->enc_data)));
  for (;;) {
    size_t done = content.size();
    content.resize(done + kReadChunk);
    int n = BIO_read(bio.get(), content.data() + done, static_cast<int>(kReadChunk));
    content.resize(done + static_cast<size_t>(n > 0 ? n : 0));
    if (n < 0) return Failure::Failed;
    if (n == 0) break;
  }
  // A wrong key or a damaged message shows as bad padding at the end.
  BIO* cipher = BIO_find_type(bio.get(), BIO_TYPE_CIPHER);
  if (!cipher || BIO_get_cipher_status(cipher) <= 0) return Failure::Failed;
  return Failure::None;
}

// The parts of DER enveloped data that opening it needs, pointing into the message.
struct DirectEnvelope {
  std::vector<ByteView> recipients;  // each RecipientInfo, whole
  ByteView algorithm;                // the content-encryption AlgorithmIdentifier, whole
  ByteView encrypted;                // the encrypted content
};

bool SameObject(const der::Item& item, int nid) {
  Bytes expected = der::ObjectId(nid);
  return item.whole.size() == expected.size() && std::equal(expected.begin(), expected.end(), item.whole.begin());
}

// ContentInfo { envelopedData, [0] EnvelopedData { version, SET OF RecipientInfo,
// EncryptedContentInfo { type, algorithm, [0] IMPLICIT content } } }, in DER with the content
// in one piece: what CryptoAPI, OpenSSL and this layer write. Anything else (BER, content in
// pieces, further fields) is left to OpenSSL's own reader.
bool ReadDirect(const der::EnvelopeSplit& split, DirectEnvelope& envelope) {
  if (!SameObject(split.type, NID_pkcs7_enveloped) || split.bodyItems.size() != 2 ||
      split.bodyItems[0].tag != der::kInteger || split.bodyItems[1].tag != der::kSet || split.tailSize != 0) {
    return false;
  }
  envelope.recipients.clear();
  for (ByteView list = split.bodyItems[1].content; !list.empty();) {
    der::Item recipient;
    if (!der::ReadItem(list, der::kSequence, recipient)) return false;
    envelope.recipients.push_back(recipient.whole);
  }
  envelope.algorithm = split.algorithm.whole;
  return true;
}

// RSAES-PKCS1-v1_5 decryption of the content key. A key that does not come out right is replaced
// by a random one, as OpenSSL does, so that a bad key and bad content fail alike.
bool UnwrapKey(EVP_PKEY* key, ByteView wrapped, SecretBytes& contentKey) {
  PkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, key, nullptr));
  size_t size = 0;
  bool unwrapped = ctx && EVP_PKEY_decrypt_init(ctx.get()) > 0 &&
                   EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) > 0 &&
                   EVP_PKEY_decrypt(ctx.get(), nullptr, &size, wrapped.data(), wrapped.size()) > 0;
  SecretBytes plain(size);
  unwrapped = unwrapped && EVP_PKEY_decrypt(ctx.get(), plain.data(), &size, wrapped.data(), wrapped.size()) > 0 &&
              size == contentKey.bytes().size();
  if (unwrapped) {
    std::copy(plain.data(), plain.data() + size, contentKey.data());
    return true;
  }
  return RAND_bytes(contentKey.data(), static_cast<int>(contentKey.bytes().size())) > 0;
}

// Readies `ctx` to decrypt the content with the key of the first recipient that `lookup` knows.
Failure StartDirect(const DirectEnvelope& envelope, const RecipientLookup& lookup, CipherCtxPtr& ctx) {
  std::optional<RecipientKey> recipient;
  OpensslPtr<PKCS7_RECIP_INFO, PKCS7_RECIP_INFO_free> info;
  for (ByteView der : envelope.recipients) {
    info = DecodeWhole<PKCS7_RECIP_INFO, d2i_PKCS7_RECIP_INFO, PKCS7_RECIP_INFO_free>(der);
    if (!info || !info->issuer_and_serial) return Failure::Malformed;
    recipient = lookup(info->issuer_and_serial->issuer, info->issuer_and_serial->serial);
    if (recipient) break;
  }
  if (!recipient || !recipient->key) return Failure::NoRecipientKey;
  auto algorithm = DecodeWhole<X509_ALGOR, d2i_X509_ALGOR, X509_ALGOR_free>(envelope.algorithm);
  if (!algorithm) return Failure::Malformed;
  LoadProviders();
  CipherPtr cipher(EVP_CIPHER_fetch(nullptr, OBJ_nid2sn(OBJ_obj2nid(algorithm->algorithm)), nullptr));
  if (!cipher) return Failure::Unsupported;
  ctx.reset(EVP_CIPHER_CTX_new());
  if (!ctx || !EVP_DecryptInit_ex2(ctx.get(), cipher.get(), nullptr, nullptr, nullptr) ||
      EVP_CIPHER_asn1_to_param(ctx.get(), algorithm->parameter) <= 0) {
    return Failure::Malformed;
  }
  SecretBytes key(static_cast<size_t>(EVP_CIPHER_CTX_get_key_length(ctx.get())));
  if (!UnwrapKey(recipient->key.get(), {info->enc_key->data, static_cast<size_t>(info->enc_key->length)}, key) ||
      !EVP_DecryptInit_ex2(ctx.get(), nullptr, key.data(), nullptr, nullptr)) {
    return Failure::Failed;
  }
  return Failure::None;
}

// Decrypts a piece of content onto the end of `content`; with `last`, the final block and its pad.
Failure DecryptPiece(EVP_CIPHER_CTX* ctx, ByteView piece, bool last, Bytes& content) {
  size_t at = content.size();
  for (size_t done = 0; done < piece.size();) {
    int n = static_cast<int>(std::min<size_t>(piece.size() - done, INT_MAX - EVP_MAX_BLOCK_LENGTH));
    size_t from = content.size();
    content.resize(from + static_cast<size_t>(n) + EVP_MAX_BLOCK_LENGTH);
    int written = 0;
    if (!EVP_DecryptUpdate(ctx, content.data() + from, &written, piece.data() + done, n)) {
      content.resize(at);
      return Failure::Failed;
    }
    content.resize(from + static_cast<size_t>(written));
    done += static_cast<size_t>(n);
  }
  if (last) {
    size_t from = content.size();
    content.resize(from + EVP_MAX_BLOCK_LENGTH);
    int written = 0;
    if (!EVP_DecryptFinal_ex(ctx, content.data() + from, &written)) {
      content.resize(at);
      return Failure::Failed;
    }
    content.resize(from + static_cast<size_t>(written));
  }
  return Failure::None;
}

// What the head of an enveloped message may take before it is no longer looked for.
constexpr size_t kMaxHead = 1 << 20;

}  // namespace

Failure OpenEnvelope(ByteView der, const RecipientLookup& lookup, Bytes& content, Pkcs7Ptr* signedAndEnveloped) {
  der::EnvelopeSplit split;
  DirectEnvelope direct;
  if (der::SplitEnvelope(der, 2, split) == der::Split::Found && split.headSize + split.contentSize == der.size() &&
      ReadDirect(split, direct)) {
    // Decrypted straight from the message into the caller's memory.
    CipherCtxPtr ctx;
    content.clear();
    Failure failure = StartDirect(direct, lookup, ctx);
    if (failure == Failure::None) {
      content.reserve(static_cast<size_t>(split.contentSize) + EVP_MAX_BLOCK_LENGTH);
      failure = DecryptPiece(ctx.get(), der.subspan(split.headSize), true, content);
    }
    return failure;
  }
  Pkcs7Ptr p7 = ParsePkcs7(der);
  if (!p7) return Failure::Malformed;
  bool type4 = PKCS7_type_is_signedAndEnveloped(p7.get());
  if (!PKCS7_type_is_enveloped(p7.get()) && !(type4 && signedAndEnveloped)) return Failure::Malformed;
  Failure failure = Open(p7.get(), lookup, content);
  if (type4) *signedAndEnveloped = std::move(p7);
  return failure;
}

struct MessageDecryptor::State {
  enum class Stage { Head, Content, Whole } stage = Stage::Head;
  Bytes held;  // the head so far, or the whole message
  CipherCtxPtr ctx;
  uint64_t remaining = 0;  // of the content
};

MessageDecryptor::MessageDecryptor(const RecipientLookup& lookup)
    : lookup_(lookup), state_(std::make_unique<State>()) {}
MessageDecryptor::~MessageDecryptor() = default;

Failure MessageDecryptor::Update(ByteView der, Bytes& content) {
  return NoMemoryOnBadAlloc([&]() -> Failure {
    State& s = *state_;
    auto feed = [&](ByteView piece) {
      // The content ends the message: nothing may follow it.
      if (piece.size() > s.remaining) return Failure::Malformed;
      s.remaining -= piece.size();
      return DecryptPiece(s.ctx.get(), piece, false, content);
    };
    switch (s.stage) {
      case State::Stage::Content: return feed(der);
      case State::Stage::Whole: s.held.insert(s.held.end(), der.begin(), der.end()); return Failure::None;
      case State::Stage::Head: break;
    }
    ByteView input = der;
    if (!s.held.empty()) {
      s.held.insert(s.held.end(), der.begin(), der.end());
      input = s.held;
    }
    der::EnvelopeSplit split;
    DirectEnvelope direct;
    der::Split found = der::SplitEnvelope(input, 2, split);
    if (found == der::Split::Found && !ReadDirect(split, direct)) found = der::Split::Other;
    if (found == der::Split::Incomplete && input.size() > kMaxHead) found = der::Split::Other;
    if (found != der::Split::Found) {
      if (s.held.empty()) s.held.assign(der.begin(), der.end());
      if (found == der::Split::Other) s.stage = State::Stage::Whole;
      return Failure::None;
    }
    if (Failure failure = StartDirect(direct, lookup_, s.ctx); failure != Failure::None) return failure;
    s.stage = State::Stage::Content;
    s.remaining = split.contentSize;
    Failure failure = feed(input.subspan(split.headSize));
    Bytes().swap(s.held);
    return failure;
  });
}

bool MessageDecryptor::Gathering() const { return state_->stage == State::Stage::Whole; }

Bytes MessageDecryptor::TakeGathered() { return std::move(state_->held); }

Failure MessageDecryptor::End(Bytes& content) {
  return NoMemoryOnBadAlloc([&]() -> Failure {
    State& s = *state_;
    if (s.stage != State::Stage::Content) return OpenEnvelope(s.held, lookup_, content, nullptr);
    if (s.remaining != 0) return Failure::Malformed;
    return DecryptPiece(s.ctx.get(), {}, true, content);
  });
}

}  // namespace platform::msgcrypto
