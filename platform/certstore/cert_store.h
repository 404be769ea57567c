#pragma once
// The current user's certificate stores, in place of the system's certificate stores.
//
// A store is a folder "certstore/<NAME>" under the data directory (platform::DataDirectory), the
// name taken case-insensitively ("my" and "MY" are one store). For each certificate it holds
//   <SHA1>.cer         the certificate's DER; <SHA1> is its SHA-1 thumbprint in upper-case hex
//   <SHA1>.properties  its order of addition and the key provider of its private key
//   <SHA1>.key         a software key's private key, PKCS#8 DER, readable by the user alone
// and ".lock", held shared while the store is read and exclusive while it is written. Every file
// is written whole through a temporary file and a rename, the certificate last, so a reader never
// sees a certificate without its properties.
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <openssl/evp.h>
#include <openssl/x509.h>

#include "platform/openssl_ptr.h"

namespace platform {

// The provider name that software keys carry, as the system names imported software keys.
inline constexpr char kSoftwareKeyProvider[] = "Microsoft Enhanced Cryptographic Provider v1.0";

// Key specs and the provider type of full RSA providers.
inline constexpr uint32_t kKeySpecExchange = 1;
inline constexpr uint32_t kKeySpecSignature = 2;
inline constexpr uint32_t kProviderTypeRsaFull = 1;

// Where a certificate's private key lives: a provider (a USB key's "cspname", or the software
// provider) and the key's container in it. Texts in ANSI.
struct KeyProvider {
  std::string providerName;
  std::string containerName;
  uint32_t providerType = 0;
  uint32_t keySpec = 0;
  bool operator==(const KeyProvider&) const = default;
};

// One certificate of a store.
struct StoreEntry {
  std::string thumbprint;  // SHA-1 of `der`, upper-case hex
  std::vector<uint8_t> der;
  std::shared_ptr<X509> cert;              // `der` parsed
  std::optional<KeyProvider> keyProvider;  // none: the certificate has no key-provider property
  bool hasPrivateKeyFile = false;          // a software key is kept beside it
  std::string fileStem;                    // its files' name without extension
};

enum class [[nodiscard]] StoreError{
    None,
    NotACertificate,  // the bytes to add are not one DER certificate
    BadProperty,      // a provider or container name with a control character
    KeyMismatch,      // the private key does not belong to the certificate
    Write,            // the store's folder cannot be written
    NotFound,         // no such certificate in the store
    NotRemoved,       // a file of the certificate cannot be removed: the certificate stays
};

class CertStore {
 public:
  // Opens the named store, creating its folder when missing. Nothing when the name is not a store
  // name (letters, digits, "_" and "-", at most 64), no data directory is known, the folder cannot
  // be made or read, or a test forces the failure.
  static std::optional<CertStore> Open(std::string_view name);

  CertStore(CertStore&&) noexcept = default;
  CertStore& operator=(CertStore&&) noexcept = default;
  CertStore(const CertStore&) = delete;
  CertStore& operator=(const CertStore&) = delete;

  // The store's name in upper case ("MY").
  const std::string& name() const { return name_; }

  // The certificates as read when the store was opened or last changed through this object, in
  // the order in which they were added. Files that are not certificates are left out.
  const std::vector<StoreEntry>& Entries() const { return entries_; }

  // How many "*.cer" files of the last reading could not be read or held no certificate.
  size_t Unreadable() const { return unreadable_; }

  // Lookups give an entry of Entries() (valid until the store changes), or null.
  const StoreEntry* FindByDer(std::span<const uint8_t> der) const;
  const StoreEntry* FindByThumbprint(std::string_view thumbprint) const;  // case-insensitive
  // The first certificate whose SubjectPublicKeyInfo equals `publicKey` (DER).
  const StoreEntry* FindByPublicKey(std::span<const uint8_t> publicKey) const;
  const StoreEntry* FindByIssuerSerial(const X509_NAME* issuer, const ASN1_INTEGER* serial) const;

  // Adds a certificate at the end, or updates one already in the store in its place. A key
  // provider given replaces the certificate's; a private key given is kept as a software key
  // (it must belong to the certificate). What is not given stays as it was.
  StoreError Add(std::span<const uint8_t> der, const std::optional<KeyProvider>& keyProvider = std::nullopt,
                 EVP_PKEY* privateKey = nullptr);

  // Removes a certificate with its properties and key: the key first, the certificate last, so
  // that on a failure (NotRemoved) the certificate stays listed with what is left of it.
  StoreError Delete(std::string_view thumbprint);

  // The software private key kept for the entry; null when there is none or it cannot be read.
  EvpPkeyPtr PrivateKey(const StoreEntry& entry) const;

  // Reads the store again from its folder; false when it cannot be read.
  bool Reload();

 private:
  CertStore(std::string name, std::string folder) : name_(std::move(name)), folder_(std::move(folder)) {}
  std::string FilePath(const std::string& stem, const char* extension) const;
  bool ReadEntries();  // the caller holds the lock

  std::string name_;
  std::string folder_;  // ANSI path
  std::vector<StoreEntry> entries_;
  size_t unreadable_ = 0;
};

// The SubjectPublicKeyInfo (DER) of a certificate; empty when it has none.
std::vector<uint8_t> PublicKeyInfo(const X509* cert);

// Test hook: make opening the named store fail (or succeed again).
void SetStoreOpenFailureForTest(std::string_view name, bool fail);

}  // namespace platform
