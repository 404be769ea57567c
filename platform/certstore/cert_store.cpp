/*
 * Keeps each named certificate store as a folder of per-certificate files and mirrors it in memory
 * as a sorted list of entries. Open checks the name and a test-only failure set, creates the
 * folder and does a first Reload, which lists "*.cer" files under a shared lock. Add and Delete
 * take the exclusive lock, read the folder again, change files, then read once more so the entries
 * match the disk. Entries are ordered by the sequence number in each ".properties" file. Lookups
 * scan the in-memory entries linearly and read no files.
 */
#include "platform/certstore/cert_store.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>

#include <openssl/crypto.h>
#include <openssl/sha.h>

#include "platform/files.h"
#include "platform/hex.h"
#include "platform/system.h"
#include "platform/text.h"

namespace platform {
namespace {

// Same limit as Open's documented rule. Because only ASCII letters, digits, "_" and "-" pass, a
// name cannot hold "/" or ".", so the folder stays directly under "certstore".
constexpr size_t kMaxNameLength = 64;
// A ".cer" file larger than this is not read and counts as unreadable.
constexpr uint64_t kMaxCertificateFile = 1 << 20;
// Limit for ".properties" and ".key" files.
constexpr uint64_t kMaxSmallFile = 1 << 16;
// Sequence of an entry with no valid recorded order. Being the largest value, it sorts after every
// recorded sequence.
constexpr uint64_t kUnordered = UINT64_MAX;

// Guards failingStores, which SetStoreOpenFailureForTest writes and Open reads.
std::mutex failuresMutex;
// Upper-case store names, so the test hook matches Open's case-insensitive names.
std::set<std::string> failingStores;

bool IsStoreName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
  });
}

// The store's lock, held while this object lives.
class StoreLock {
 public:
  // On any failure (no path, open or flock error) fd_ stays -1 and held() is false. flock is
  // retried while a signal interrupts it.
  StoreLock(const std::string& folder, bool exclusive) {
    std::optional<std::string> path = FsPath(folder + "/.lock");
    if (!path) return;
    fd_ = ::open(path->c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd_ < 0) return;
    int rc;
    do {
      rc = ::flock(fd_, exclusive ? LOCK_EX : LOCK_SH);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }
  ~StoreLock() {
    if (fd_ >= 0) ::close(fd_);  // closing releases the lock
  }
  StoreLock(const StoreLock&) = delete;
  StoreLock& operator=(const StoreLock&) = delete;
  bool held() const { return fd_ >= 0; }

 private:
  // -1 while the lock is not held.
  int fd_ = -1;
};

// The hex SHA-1 of the DER. It also becomes the file stem of a newly added certificate.
std::string Thumbprint(std::span<const uint8_t> der) {
  uint8_t digest[SHA_DIGEST_LENGTH];
  SHA1(der.data(), der.size(), digest);
  return BytesToHex(digest, sizeof digest);
}

// The certificate when `der` is exactly one DER certificate.
std::shared_ptr<X509> ParseCertificate(std::span<const uint8_t> der) {
  return DecodeWhole<X509, d2i_X509, X509_free>(der);
}

// The defaults (unordered, no provider) are what a missing or unreadable ".properties" file
// yields.
struct Properties {
  uint64_t sequence = kUnordered;
  std::optional<KeyProvider> keyProvider;
};

// A decimal number of at most 19 digits.
std::optional<uint64_t> ParseNumber(std::string_view text) {
  // Nineteen digits at most keep the value below 10^19, which is less than 2^64 (about 1.8 *
  // 10^19), so the loop cannot overflow.
  if (text.empty() || text.size() > 19) return std::nullopt;
  uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return value;
}

uint32_t ParseUint32(std::string_view text) {
  auto value = ParseNumber(text);
  // An invalid or too large value becomes 0, e.g. "4294967296" gives 0.
  return value && *value <= UINT32_MAX ? static_cast<uint32_t>(*value) : 0;
}

// Lines "key=value"; unknown keys and malformed lines are passed over.
Properties ParseProperties(std::string_view text) {
  // Keys and values are not trimmed, so "sequence = 3" is an unknown key, and a later line
  // overrides an earlier one with the same key. The container, type and key spec are kept only
  // when a "provider" line appears.
  Properties props;
  KeyProvider provider;
  bool hasProvider = false;
  while (!text.empty()) {
    auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // The last line may lack its newline.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    auto eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    std::string_view key = line.substr(0, eq), value = line.substr(eq + 1);
    if (key == "sequence") {
      props.sequence = ParseNumber(value).value_or(kUnordered);
    } else if (key == "provider") {
      provider.providerName = value;
      hasProvider = true;
    } else if (key == "container") {
      provider.containerName = value;
    } else if (key == "providerType") {
      provider.providerType = ParseUint32(value);
    } else if (key == "keySpec") {
      provider.keySpec = ParseUint32(value);
    }
  }
  if (hasProvider) props.keyProvider = provider;
  return props;
}

// Writes every key ParseProperties reads, so a parsed text formats back to the same fields. For
// example, sequence 3 with no provider gives "sequence=3\n".
std::string FormatProperties(const Properties& props) {
  std::string text = "sequence=" + std::to_string(props.sequence) + "\n";
  if (props.keyProvider) {
    text += "provider=" + props.keyProvider->providerName + "\n";
    text += "container=" + props.keyProvider->containerName + "\n";
    text += "providerType=" + std::to_string(props.keyProvider->providerType) + "\n";
    text += "keySpec=" + std::to_string(props.keyProvider->keySpec) + "\n";
  }
  return text;
}

// A newline, CR or NUL in a name would break the line format. A container "x\nsequence=0" would
// add a key of its own.
bool IsPropertyText(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r' || c == '\0'; });
}

// Any result of ReadWholeFile other than None, including a file over maxSize, gives nothing.
std::optional<std::string> ReadSmallFile(const std::string& path, uint64_t maxSize) {
  std::vector<uint8_t> bytes;
  if (ReadWholeFile(path, bytes, maxSize) != FileError::None) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

// The stems of the "*.cer" files of a folder, in ANSI; nothing when it cannot be read.
std::optional<std::vector<std::string>> CertificateStems(const std::string& folder) {
  // "." and ".." and a bare ".cer" are too short to pass. Stems that are not GBK-representable are
  // skipped, so they are neither listed nor counted as unreadable. readdir order is arbitrary;
  // ReadEntries sorts.
  std::optional<std::string> path = FsPath(folder);
  DIR* dir = path ? ::opendir(path->c_str()) : nullptr;
  if (!dir) return std::nullopt;
  std::vector<std::string> stems;
  while (dirent* item = ::readdir(dir)) {
    std::string_view fileName = item->d_name;
    constexpr std::string_view kExtension = ".cer";
    if (fileName.size() <= kExtension.size() || !fileName.ends_with(kExtension)) continue;
    std::string_view stem = fileName.substr(0, fileName.size() - kExtension.size());
    if (!IsGbkRepresentable(stem)) continue;
    stems.push_back(Utf8ToGbk(stem));
  }
  ::closedir(dir);
  return stems;
}

}  // namespace

// A null certificate is passed on to EncodeDer as a null key.
std::vector<uint8_t> PublicKeyInfo(const X509* cert) {
  return EncodeDer<X509_PUBKEY>(cert ? X509_get_X509_PUBKEY(cert) : nullptr, i2d_X509_PUBKEY);
}

void SetStoreOpenFailureForTest(std::string_view name, bool fail) {
  std::lock_guard lock(failuresMutex);
  if (fail) failingStores.insert(AsciiUpper(name));
  else failingStores.erase(AsciiUpper(name));
}

// The name is checked before it is upper-cased. The store is returned only when its first reading
// succeeds.
std::optional<CertStore> CertStore::Open(std::string_view name) {
  if (!IsStoreName(name)) return std::nullopt;
  std::string upper = AsciiUpper(name);
  {
    std::lock_guard lock(failuresMutex);
    if (failingStores.count(upper)) return std::nullopt;
  }
  auto dataDir = DataDirectory();
  if (!dataDir) return std::nullopt;
  // For example "my" gives "<data>/certstore/MY".
  std::string folder = *dataDir + "/certstore/" + upper;
  if (!MakeFolders(folder)) return std::nullopt;
  CertStore store(std::move(upper), std::move(folder));
  if (!store.Reload()) return std::nullopt;
  return store;
}

std::string CertStore::FilePath(const std::string& stem, const char* extension) const {
  return folder_ + "/" + stem + extension;
}

// Without the shared lock nothing is read and the entries stay as they were.
bool CertStore::Reload() {
  StoreLock lock(folder_, false);
  return lock.held() && ReadEntries();
}

// entries_ and unreadable_ are replaced only after the folder is listed. When listing fails, both
// keep the previous reading.
bool CertStore::ReadEntries() {
  auto stems = CertificateStems(folder_);
  if (!stems) return false;
  std::vector<std::pair<uint64_t, StoreEntry>> found;
  size_t unreadable = 0;
  for (std::string& stem : *stems) {
    std::vector<uint8_t> der;
    std::shared_ptr<X509> cert;
    if (ReadWholeFile(FilePath(stem, ".cer"), der, kMaxCertificateFile) == FileError::None)
      cert = ParseCertificate(der);
    if (!cert) {
      ++unreadable;
      continue;
    }
    Properties props;
    if (auto text = ReadSmallFile(FilePath(stem, ".properties"), kMaxSmallFile)) props = ParseProperties(*text);
    StoreEntry entry;
    // The thumbprint comes from the file's content, not its name, so a file stem may differ from
    // it.
    entry.thumbprint = Thumbprint(der);
    entry.der = std::move(der);
    entry.cert = std::move(cert);
    entry.keyProvider = std::move(props.keyProvider);
    entry.hasPrivateKeyFile = FileExists(FilePath(stem, ".key"));
    entry.fileStem = std::move(stem);
    found.emplace_back(props.sequence, std::move(entry));
  }
  // Order of addition; certificates without a recorded order follow, by name.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first < b.first : a.second.fileStem < b.second.fileStem;
  });
  entries_.clear();
  for (auto& item : found) entries_.push_back(std::move(item.second));
  unreadable_ = unreadable;
  return true;
}

// Byte-for-byte comparison, so a differently encoded copy of the same certificate does not match.
const StoreEntry* CertStore::FindByDer(std::span<const uint8_t> der) const {
  for (const StoreEntry& entry : entries_) {
    if (std::equal(entry.der.begin(), entry.der.end(), der.begin(), der.end())) return &entry;
  }
  return nullptr;
}

const StoreEntry* CertStore::FindByThumbprint(std::string_view thumbprint) const {
  // Upper-cased so that "ab12..." matches a thumbprint stored as "AB12...".
  std::string upper = AsciiUpper(thumbprint);
  for (const StoreEntry& entry : entries_) {
    if (entry.thumbprint == upper) return &entry;
  }
  return nullptr;
}

const StoreEntry* CertStore::FindByPublicKey(std::span<const uint8_t> publicKey) const {
  for (const StoreEntry& entry : entries_) {
    // Each entry's key is encoded again on every call. An entry whose encoding is empty never
    // matches, not even an empty publicKey.
    auto info = PublicKeyInfo(entry.cert.get());
    if (!info.empty() && std::equal(info.begin(), info.end(), publicKey.begin(), publicKey.end())) return &entry;
  }
  return nullptr;
}

const StoreEntry* CertStore::FindByIssuerSerial(const X509_NAME* issuer, const ASN1_INTEGER* serial) const {
  // A null issuer or serial matches nothing.
  if (!issuer || !serial) return nullptr;
  for (const StoreEntry& entry : entries_) {
    if (X509_NAME_cmp(X509_get_issuer_name(entry.cert.get()), issuer) == 0 &&
        ASN1_INTEGER_cmp(X509_get0_serialNumber(entry.cert.get()), serial) == 0) {
      return &entry;
    }
  }
  return nullptr;
}

StoreError CertStore::Add(std::span<const uint8_t> derIn, const std::optional<KeyProvider>& keyProviderIn,
                          EVP_PKEY* privateKey) {
  // Copies: the arguments may be an entry's own, which reading the store again replaces.
  const std::vector<uint8_t> der(derIn.begin(), derIn.end());
  const std::optional<KeyProvider> keyProvider = keyProviderIn;
  auto cert = ParseCertificate(der);
  if (!cert) return StoreError::NotACertificate;
  if (keyProvider && (!IsPropertyText(keyProvider->providerName) || !IsPropertyText(keyProvider->containerName))) {
    return StoreError::BadProperty;
  }
  // EVP_PKEY_eq gives 1 only for equal keys. Its other results (0 and negative errors) all count
  // as a mismatch.
  if (privateKey && EVP_PKEY_eq(X509_get0_pubkey(cert.get()), privateKey) != 1) return StoreError::KeyMismatch;

  StoreLock lock(folder_, true);
  // Read again under the lock: another writer may have changed the store since.
  if (!lock.held() || !ReadEntries()) return StoreError::Write;
  // A certificate already present keeps its own stem, and a new one is named by its thumbprint.
  const StoreEntry* existing = FindByDer(der);
  std::string stem = existing ? existing->fileStem : Thumbprint(der);
  Properties props;
  // An existing certificate keeps its recorded sequence and provider unless replaced below.
  if (existing) {
    if (auto text = ReadSmallFile(FilePath(stem, ".properties"), kMaxSmallFile)) props = ParseProperties(*text);
  }
  if (props.sequence == kUnordered) {
    // The next sequence is one past the highest recorded: recorded 0 and 4 give 5, and none gives
    // 0. It reads the files because StoreEntry does not keep the sequence.
    uint64_t next = 0;
    for (const StoreEntry& entry : entries_) {
      if (auto text = ReadSmallFile(FilePath(entry.fileStem, ".properties"), kMaxSmallFile)) {
        uint64_t sequence = ParseProperties(*text).sequence;
        if (sequence != kUnordered) next = std::max(next, sequence + 1);
      }
    }
    props.sequence = next;
  }
  // Without a new provider, an existing certificate's stored provider is written back unchanged.
  if (keyProvider) props.keyProvider = keyProvider;

  if (privateKey) {
    // The key is stored as PKCS#8 DER with mode 0600, and the buffer is wiped once written.
    OpensslPtr<PKCS8_PRIV_KEY_INFO, PKCS8_PRIV_KEY_INFO_free> info(EVP_PKEY2PKCS8(privateKey));
    std::vector<uint8_t> keyDer = EncodeDer<PKCS8_PRIV_KEY_INFO>(info.get(), i2d_PKCS8_PRIV_KEY_INFO);
    if (keyDer.empty()) return StoreError::Write;
    bool written = WriteWholeFile(FilePath(stem, ".key"), keyDer.data(), keyDer.size(), 0600);
    OPENSSL_cleanse(keyDer.data(), keyDer.size());
    if (!written) return StoreError::Write;
  }
  std::string text = FormatProperties(props);
  if (!WriteWholeFile(FilePath(stem, ".properties"), text.data(), text.size(), 0600)) return StoreError::Write;
  // The ".cer" is written last and only for a new certificate, after its properties.
  if (!existing && !WriteWholeFile(FilePath(stem, ".cer"), der.data(), der.size(), 0644)) {
    return StoreError::Write;
  }
  // Reads again so entries_ shows the change. Pointers from earlier lookups are invalid
  // afterwards.
  return ReadEntries() ? StoreError::None : StoreError::Write;
}

StoreError CertStore::Delete(std::string_view thumbprint) {
  // A copy: the text may be an entry's own, which reading the store again replaces.
  std::string wanted(thumbprint);
  StoreLock lock(folder_, true);
  if (!lock.held() || !ReadEntries()) return StoreError::Write;
  // Looked up after reading again, so the choice reflects the folder as locked.
  const StoreEntry* entry = FindByThumbprint(wanted);
  if (!entry) return StoreError::NotFound;
  // Copied, because ReadEntries below replaces entries_ and `entry` then dangles.
  std::string stem = entry->fileStem;
  // The certificate goes last: whatever cannot be removed (above all an unencrypted key) then
  // stays listed with it, for the user to see and delete again, instead of lying unseen on disk.
  bool removed = RemoveFileIfPresent(FilePath(stem, ".key")) && RemoveFileIfPresent(FilePath(stem, ".properties")) &&
                 RemoveFile(FilePath(stem, ".cer"));
  // Read even after a partial removal, so the entries show what is left.
  bool read = ReadEntries();
  // NotRemoved outranks a failed reading.
  return !removed ? StoreError::NotRemoved : read ? StoreError::None : StoreError::Write;
}

// d2i_AutoPrivateKey detects the key type from the DER. The file buffer is wiped whether or not
// parsing succeeds.
EvpPkeyPtr CertStore::PrivateKey(const StoreEntry& entry) const {
  std::vector<uint8_t> der;
  if (ReadWholeFile(FilePath(entry.fileStem, ".key"), der, kMaxSmallFile) != FileError::None) return nullptr;
  const unsigned char* p = der.data();
  EvpPkeyPtr key(d2i_AutoPrivateKey(nullptr, &p, static_cast<long>(der.size())));
  OPENSSL_cleanse(der.data(), der.size());
  // A key that is not the certificate's is no key of it.
  if (key && EVP_PKEY_eq(X509_get0_pubkey(entry.cert.get()), key.get()) != 1) return nullptr;
  return key;
}

}  // namespace platform
