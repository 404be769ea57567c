#include "signing/rsa/signing_key.h"

#include <memory>
#include <string>

#include "signing/base64/base64.h"
#include "signing/frame/state.h"
#include "signing/keyconfig/key_config.h"
#include "signing/skf/key_login.h"
#include "signing/skf/key_search.h"

namespace sablin::rsa {
namespace {

namespace msg = platform::msgcrypto;

// A signing key on a USB key, found by its certificate and logged in at its first signature.
class KeyOnDevice {
 public:
  KeyOnDevice(std::unique_ptr<skf::KeyConnection> connection, std::string certificateBase64,
              std::shared_ptr<X509> certificate)
      : connection_(std::move(connection)),
        certificateBase64_(std::move(certificateBase64)),
        certificate_(std::move(certificate)) {}

  msg::Result<Bytes> Sign(int digestNid, ByteView digest) {
    if (!loggedIn_) {
      if (skf::LogIn(*connection_, certificateBase64_) != err::kSuccess) return Failure::Failed;
      loggedIn_ = true;
    }
    msg::Result<Bytes> info = msg::EncodeDigestInfo(digestNid, digest);
    if (!info.ok()) return info.failure();
    Bytes signature;
    if (connection_->library().RsaSignData(connection_->container(), info.value(), signature) != skfapi::SAR_OK) {
      return Failure::Failed;
    }
    // A value of the wrong length, or one that another key pair made, is no signature of this
    // certificate: it must never reach a message.
    if (msg::RsaVerifyDigest(X509_get0_pubkey(certificate_.get()), digestNid, digest, signature) != Failure::None) {
      return Failure::Failed;
    }
    return signature;
  }

 private:
  std::unique_ptr<skf::KeyConnection> connection_;
  std::string certificateBase64_;
  std::shared_ptr<X509> certificate_;
  bool loggedIn_ = false;
};

// The key type that the certificate's provider names, when it is one (never the software provider).
std::optional<keyconfig::DeviceType> KeyTypeOf(const platform::StoreEntry& entry) {
  if (!entry.keyProvider) return std::nullopt;
  const std::string& provider = entry.keyProvider->providerName;
  if (provider.empty() || provider == platform::kSoftwareKeyProvider) return std::nullopt;
  return keyconfig::FindByProvider(State().keyConfigPath, provider);
}

}  // namespace

std::optional<msg::RsaSigner> AcquirePrivateKey(const Signer& signer) {
  const platform::StoreEntry& entry = *signer.entry;
  if (std::optional<keyconfig::DeviceType> type = KeyTypeOf(entry)) {
    // Found by the certificate it holds, never by the container's name alone.
    std::string certificate = base64::Encode(entry.der);
    skf::KeySearch search = skf::FindKey(*type, certificate, skf::Slot::Sign, {skf::Function::RSASignData});
    if (!search.connection) return std::nullopt;
    auto key = std::make_shared<KeyOnDevice>(std::move(search.connection), std::move(certificate), entry.cert);
    return msg::RsaSigner([key](int digestNid, ByteView digest) { return key->Sign(digestNid, digest); });
  }
  std::shared_ptr<EVP_PKEY> key = signer.store->PrivateKey(entry);
  if (!key) return std::nullopt;
  return msg::RsaSigner(
      [key](int digestNid, ByteView digest) { return msg::RsaSignDigest(key.get(), digestNid, digest); });
}

}  // namespace sablin::rsa
