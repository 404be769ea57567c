/*
 * Implements the manager's calls over one State object. InvalidDev and IsDev fill the key list
 * from the key listing, InvalidIECert fills the store list, and the index-based calls read those
 * lists until the next refresh or DeleteAllCert. Certificates parsed while listing are kept in two
 * maps keyed by their Base64 text, so GetCertInfo and IsCertExpried reuse them and parse only
 * texts that were not listed. The install, delete and PIN calls clear the error text first and set
 * it when they fail, while the refresh calls replace it with what they could not read. Every
 * string handed out goes through CopyText.
 */
#include "outside/morvane/cert_manager.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include <QWidget>

#include "outside/morvane/cert_text.h"
#include "outside/morvane/key_list.h"
#include "platform/base64.h"
#include "platform/certstore/cert_store.h"
#include "platform/secret.h"
#include "platform/text.h"
#include "platform/ui/cert_viewer.h"

namespace {

using platform::Gbk;

// No key takes a longer PIN; a longer one is refused before it reaches the key.
constexpr size_t kMaxPinBytes = 64;

// The stores listed, with the store type they give.
constexpr std::pair<const char*, int32_t> kStores[] = {{"MY", 1}, {"ADDRESSBOOK", 2}};

// One entry of the store list: the store it came from, so DeleteIECert can reopen it; its store
// type (1 or 2 from kStores); the kind from StoreCertKind; and the thumbprint that deletion goes
// by.
struct StoreCert {
  std::string store;
  int32_t storeType = 0;
  int32_t certType = 0;
  std::string thumbprint;
  std::string text;  // Base64 of the DER
};

// Certificates by their text, each parsed once.
using ParsedCerts = std::unordered_map<std::string, std::shared_ptr<X509>>;

// Copies `text` into a buffer of `size` bytes with its NUL, cut on a character boundary.
void CopyText(std::string_view text, char* out, long size) {
  // A null buffer, or a size of zero or less, writes nothing; a size of 1 gets only the NUL.
  if (!out || size <= 0) return;
  // One byte is held back for the NUL. With size 4096, at most 4095 bytes of text are copied, and
  // fewer when the cut would split a two-byte character.
  std::string_view cut = platform::CutGbk(text, static_cast<size_t>(size) - 1);
  std::memcpy(out, cut.data(), cut.size());
  out[cut.size()] = '\0';
}

// The separator is added only once the text is non-empty, so {"a","b"} gives "a；b" and an empty
// list gives an empty string.
std::string Joined(const std::vector<std::string>& lines, std::string_view separator) {
  std::string text;
  for (const std::string& line : lines) text += (text.empty() ? "" : std::string(separator)) + line;
  return text;
}

// None maps to an empty text, which is why GetErrorText reads empty after a store call that
// succeeded.
std::string StoreErrorText(platform::StoreError error) {
  switch (error) {
    case platform::StoreError::None: return {};
    case platform::StoreError::NotACertificate: return Gbk("证书无法解析");
    case platform::StoreError::BadProperty: return Gbk("容器名称含有不能保存的字符");
    case platform::StoreError::KeyMismatch: return Gbk("私钥与证书不符");
    case platform::StoreError::Write: return Gbk("证书存储区无法写入");
    case platform::StoreError::NotFound: return Gbk("该证书已不在证书存储区中");
    case platform::StoreError::NotRemoved: return Gbk("证书的文件无法删除，证书仍在证书存储区中");
  }
  return {};
}

std::string NoStoreText(const char* store) { return Gbk("无法打开证书存储区 ") + store; }

}  // namespace

// Everything one manager holds between calls: the two lists that indices refer to, caches of their
// parsed certificates, and the prompt and error texts handed out by GetPrompt and GetErrorText.
struct CQUVOCertManager::State {
  std::vector<morvane::Key> keys;
  std::vector<StoreCert> certs;
  ParsedCerts keyCerts, storeCerts;  // the certificates of the two lists
  std::string prompt;
  std::string error;

  // The certificate of a text: one of the lists', else parsed now; null when it is none.
  std::shared_ptr<X509> Parsed(const char* text) {
    if (!text) return nullptr;
    // The caches are keyed by the exact text, so a text that differs from a listed one in any
    // character is parsed afresh rather than found.
    for (const ParsedCerts* known : {&keyCerts, &storeCerts}) {
      auto it = known->find(text);
      if (it != known->end()) return it->second;
    }
    return morvane::ParseText(text);
  }

  const morvane::Key* KeyAt(long index) {
    // An index outside the last list fails with a text asking the user to refresh; it never falls
    // back to a neighbouring key.
    if (index < 0 || static_cast<size_t>(index) >= keys.size()) {
      error = Gbk("未找到所选设备，请刷新后重新选择设备");
      return nullptr;
    }
    return &keys[static_cast<size_t>(index)];
  }

  // The key's certificates with their provider and container, as registered.
  static std::vector<std::pair<std::vector<uint8_t>, platform::KeyProvider>> Registrations(const morvane::Key& key) {
    // Yields up to four entries, in the order RSA signing, RSA encryption, SM2 signing, SM2
    // encryption, and skips empty certificates; a key with only an RSA signing certificate yields
    // one. RSA containers get the RSA full provider type and SM2 ones type 0. Signing certificates
    // get the signature key spec and encryption ones the exchange spec.
    std::vector<std::pair<std::vector<uint8_t>, platform::KeyProvider>> out;
    for (const auto* container : {&key.rsa, &key.sm2}) {
      uint32_t providerType = container == &key.rsa ? platform::kProviderTypeRsaFull : 0;
      for (bool sign : {true, false}) {
        const std::vector<uint8_t>& der = (sign ? container->sign : container->encrypt).der;
        if (der.empty()) continue;
        out.push_back({der,
                       {key.type.cspName, container->name, providerType,
                        sign ? platform::kKeySpecSignature : platform::kKeySpecExchange}});
      }
    }
    return out;
  }

  // A PIN that may go to a key: neither empty (the key would count it) nor beyond any key's length.
  bool UsablePin(const char* pin) {
    if (!pin || !*pin) {
      error = Gbk("密码不能为空");
      return false;
    }
    // The length is counted in bytes, not characters: 64 bytes pass and 65 fail.
    if (std::strlen(pin) > kMaxPinBytes) {
      error = Gbk("密码过长");
      return false;
    }
    return true;
  }

  // Verifies `pin`, or changes it to `newPin` when that is given.
  int Pin(long index, const char* pin, const std::optional<const char*>& newPin, long* retries) {
    error.clear();
    // Without somewhere to report retries, the call fails before the key is touched.
    if (!retries) {
      error = Gbk("参数无效");
      return 0;
    }
    *retries = 0;
    const morvane::Key* key = KeyAt(index);
    // Both PINs are checked before either is sent, so a new PIN that is too long never costs an
    // attempt of the old one.
    if (!key || !UsablePin(pin) || (newPin && !UsablePin(*newPin))) return 0;
    platform::SecretString secret(pin);
    morvane::PinOutcome outcome =
        newPin ? morvane::ChangePin(*key, secret, platform::SecretString(*newPin)) : morvane::VerifyPin(*key, secret);
    switch (outcome.kind) {
      case morvane::PinOutcome::Kind::Accepted: return 1;
      // A locked key reports -1, whatever count the key gave.
      case morvane::PinOutcome::Kind::Locked: *retries = -1; return 0;
      case morvane::PinOutcome::Kind::Refused: *retries = outcome.retries; return 0;
      // Only this case takes its error from the key's side; Locked and Refused leave the error
      // empty.
      case morvane::PinOutcome::Kind::Failed: error = outcome.reason; return 0;
    }
    return 0;
  }
};

CQUVOCertManager::CQUVOCertManager() : state_(std::make_unique<State>()) {}
CQUVOCertManager::~CQUVOCertManager() = default;

void CQUVOCertManager::InvalidDev() {
  // Replaces the key list wholesale and rebuilds keyCerts from it, so cached certificates never
  // outlive the keys they came from.
  morvane::KeyListing listing = morvane::ListKeys(sablin::keyconfig::CurrentConfigPath());
  state_->keys = std::move(listing.keys);
  state_->keyCerts.clear();
  for (const morvane::Key& key : state_->keys) {
    for (const morvane::KeyCertificate* cert : {&key.rsa.sign, &key.rsa.encrypt, &key.sm2.sign, &key.sm2.encrypt}) {
      // emplace keeps the first certificate when two keys carry the same text.
      if (!cert->empty()) state_->keyCerts.emplace(cert->text, cert->cert);
    }
  }
  // The error text is replaced, not appended to, and is empty when every key type listed cleanly.
  state_->error = Joined(listing.problems, Gbk("；"));
}

int CQUVOCertManager::IsDev() {
  // The old list is moved out before InvalidDev overwrites it. Keys are then compared by Identity,
  // not by name.
  std::vector<morvane::Key> before = std::move(state_->keys);
  InvalidDev();
  std::set<std::string> old, now;
  for (const morvane::Key& key : before) old.insert(key.Identity());
  for (const morvane::Key& key : state_->keys) now.insert(key.Identity());
  std::vector<std::string> names;
  // Keys that came are named before keys that went. A key reinserted with different certificates
  // has a new Identity, so its name appears twice: once as come and once as gone.
  for (const morvane::Key& key : state_->keys) {
    if (!old.count(key.Identity())) names.push_back(key.name);
  }
  for (const morvane::Key& key : before) {
    if (!now.count(key.Identity())) names.push_back(key.name);
  }
  state_->prompt = Joined(names, "\r\n");
  return names.empty() ? 0 : 1;
}

void CQUVOCertManager::GetPrompt(char* text, long size) { CopyText(state_->prompt, text, size); }

long CQUVOCertManager::GetDevNumber() { return static_cast<long>(state_->keys.size()); }

int CQUVOCertManager::GetDevInfo(long index, _TIRN_DEVINFO* info) {
  if (!info) return 0;
  // The record is zeroed before the index check, so a failed call still leaves empty texts.
  std::memset(info, 0, sizeof *info);
  if (index < 0 || static_cast<size_t>(index) >= state_->keys.size()) return 0;
  const morvane::Key& key = state_->keys[static_cast<size_t>(index)];
  CopyText(key.name, info->szDevName, sizeof info->szDevName);
  CopyText(key.rsa.name, info->szRSAContainer, sizeof info->szRSAContainer);
  CopyText(key.rsa.sign.text, info->szRSASignCert, sizeof info->szRSASignCert);
  CopyText(key.rsa.encrypt.text, info->szRSAEncCert, sizeof info->szRSAEncCert);
  CopyText(key.sm2.name, info->szSM2Container, sizeof info->szSM2Container);
  CopyText(key.sm2.sign.text, info->szSM2SignCert, sizeof info->szSM2SignCert);
  CopyText(key.sm2.encrypt.text, info->szSM2EncCert, sizeof info->szSM2EncCert);
  return 1;
}

void CQUVOCertManager::GetCertInfo(long what, const char*, const char* cert, char* out, long size) {
  // A null or unparseable text yields an empty field.
  std::shared_ptr<X509> parsed = state_->Parsed(cert);
  CopyText(parsed ? morvane::CertificateField(what, *parsed) : std::string(), out, size);
}

int CQUVOCertManager::IsCertExpried(const char* cert) {
  std::shared_ptr<X509> parsed = state_->Parsed(cert);
  // Anything that is not a certificate counts as expired.
  return !parsed || morvane::IsOutsideValidity(*parsed) ? 1 : 0;
}

int CQUVOCertManager::IsCertInIE(const char* cert) {
  // A null text is treated as empty, which CertificateDer rejects, giving 0. Only "MY" is
  // searched, and a store that will not open also gives 0.
  auto der = morvane::CertificateDer(cert ? cert : "");
  if (!der) return 0;
  auto store = platform::CertStore::Open("MY");
  return store && store->FindByDer(*der) ? 1 : 0;
}

int CQUVOCertManager::InstallDevCert(long index) {
  state_->error.clear();
  const morvane::Key* key = state_->KeyAt(index);
  // StillPresent reconnects and re-reads the key. If its Identity changed since listing, the
  // install fails with that reason rather than registering certificates for another key.
  if (!key || !morvane::StillPresent(*key, state_->error)) return 0;
  auto store = platform::CertStore::Open("MY");
  if (!store) {
    state_->error = NoStoreText("MY");
    return 0;
  }
  // Registration stops at the first failure; certificates added before it stay in the store.
  for (const auto& [der, provider] : State::Registrations(*key)) {
    if (platform::StoreError error = store->Add(der, provider); error != platform::StoreError::None) {
      state_->error = StoreErrorText(error);
      return 0;
    }
  }
  return 1;
}

int CQUVOCertManager::DeleteDevCert(long index) {
  state_->error.clear();
  const morvane::Key* key = state_->KeyAt(index);
  // Unlike installing, this needs no key to be present: it goes by the DER read at listing time.
  if (!key) return 0;
  auto store = platform::CertStore::Open("MY");
  if (!store) {
    state_->error = NoStoreText("MY");
    return 0;
  }
  for (const auto& [der, provider] : State::Registrations(*key)) {
    // Certificates absent from the store are skipped and NotFound from Delete is ignored, so
    // removing a key that was never installed still succeeds.
    const platform::StoreEntry* entry = store->FindByDer(der);
    if (!entry) continue;
    // The thumbprint is copied out so that Delete never receives a reference into an entry of the
    // store it is changing.
    std::string thumbprint = entry->thumbprint;
    if (platform::StoreError error = store->Delete(thumbprint);
        error != platform::StoreError::None && error != platform::StoreError::NotFound) {
      state_->error = StoreErrorText(error);
      return 0;
    }
  }
  return 1;
}

int CQUVOCertManager::VerifyPin(long index, const char* pin, long* retries) {
  return state_->Pin(index, pin, std::nullopt, retries);
}

int CQUVOCertManager::ChangePin(long index, const char* oldPin, const char* newPin, long* retries) {
  return state_->Pin(index, oldPin, newPin, retries);
}

void CQUVOCertManager::ViewCert(void* parent, const char* cert) {
  // An invalid text shows nothing. The viewer is given the DER, not the text.
  if (auto der = morvane::CertificateDer(cert ? cert : "")) {
    platform::ui::ShowCertificateViewer(*der, static_cast<QWidget*>(parent));
  }
}

void CQUVOCertManager::InvalidIECert() {
  // The list and its cache are both cleared first, so a store that fails to open simply
  // contributes nothing.
  state_->certs.clear();
  state_->storeCerts.clear();
  std::vector<std::string> problems;
  size_t tooLarge = 0, unreadable = 0;
  // Stores are read in kStores order, so the "MY" entries take lower indices than the
  // "ADDRESSBOOK" ones.
  for (const auto& [name, storeType] : kStores) {
    auto store = platform::CertStore::Open(name);
    if (!store) {
      problems.push_back(NoStoreText(name));
      continue;
    }
    unreadable += store->Unreadable();
    for (const platform::StoreEntry& entry : store->Entries()) {
      // Certificates larger than kMaxCertificateDer are counted and left out of the list.
      if (entry.der.size() > morvane::kMaxCertificateDer) {
        ++tooLarge;
        continue;
      }
      state_->certs.push_back({name, storeType, morvane::StoreCertKind(*entry.cert, entry.hasPrivateKeyFile),
                               entry.thumbprint, base64::Encode(entry.der)});
      // The cache key is the text stored just above, so later lookups by that text find this
      // entry.
      state_->storeCerts.emplace(state_->certs.back().text, entry.cert);
    }
  }
  if (tooLarge) problems.push_back(std::to_string(tooLarge) + Gbk(" 张证书过大，未能列出"));
  if (unreadable) problems.push_back(std::to_string(unreadable) + Gbk(" 个证书文件无法读取"));
  state_->error = Joined(problems, Gbk("；"));
}

long CQUVOCertManager::GetIECertNumber() { return static_cast<long>(state_->certs.size()); }

int CQUVOCertManager::GetIECertInfo(long index, _TIRN_IECERTINFO* info) {
  if (!info) return 0;
  std::memset(info, 0, sizeof *info);
  if (index < 0 || static_cast<size_t>(index) >= state_->certs.size()) return 0;
  const StoreCert& cert = state_->certs[static_cast<size_t>(index)];
  CopyText(cert.text, info->szCert, sizeof info->szCert);
  info->nStoreType = cert.storeType;
  info->nCertType = cert.certType;
  return 1;
}

int CQUVOCertManager::DeleteIECert(long index) {
  state_->error.clear();
  if (index < 0 || static_cast<size_t>(index) >= state_->certs.size()) {
    state_->error = Gbk("未找到所选证书，请刷新后重新选择证书");
    return 0;
  }
  const StoreCert& cert = state_->certs[static_cast<size_t>(index)];
  // The store is reopened by the name kept in the entry.
  auto store = platform::CertStore::Open(cert.store);
  if (!store) {
    state_->error = NoStoreText(cert.store.c_str());
    return 0;
  }
  // The list is left unchanged, so indices keep pointing at the same entries; deleting the same
  // index again reports the NotFound text.
  platform::StoreError error = store->Delete(cert.thumbprint);
  // StoreErrorText gives an empty text for None, so the error is cleared exactly when 1 is
  // returned.
  state_->error = StoreErrorText(error);
  return error == platform::StoreError::None ? 1 : 0;
}

void CQUVOCertManager::DeleteAllCert() {
  // The error text is kept; only the lists, their caches and the prompt go.
  state_->keys.clear();
  state_->certs.clear();
  state_->keyCerts.clear();
  state_->storeCerts.clear();
  state_->prompt.clear();
}

void CQUVOCertManager::GetErrorText(char* text, long size) { CopyText(state_->error, text, size); }
