#include "service/origin_state.h"

#include <openssl/x509.h>

#include <cstring>
#include <map>

#include "platform/openssl_ptr.h"
#include "platform/text.h"
#include "platform/ui/served_caller.h"
#include "service/rows/row.h"
#include "platform/base64.h"

namespace service {
namespace {

constexpr int kGetCertInfoCode = 3;
constexpr int kGetCertInfoExtension = 7;
constexpr const char* kBasicConstraintsOid = "2.5.29.19";

// A record whose certificate has no extensions, made once. GetCertInfo asked for one of its
// extensions fails with -10101034, a code that no other export sets.
const CertInfoRecord* MarkerRecord() {
  static const std::optional<CertInfoRecord> record = []() -> std::optional<CertInfoRecord> {
    platform::EvpPkeyPtr key(EVP_EC_gen("prime256v1"));
    platform::X509Ptr cert(X509_new());
    if (!key || !cert) return std::nullopt;
    X509_NAME* name = X509_get_subject_name(cert.get());
    bool made = ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1) == 1 &&
                X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) && X509_gmtime_adj(X509_getm_notAfter(cert.get()), 0) &&
                X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                           reinterpret_cast<const unsigned char*>("marker"), -1, -1, 0) == 1 &&
                X509_set_issuer_name(cert.get(), name) == 1 && X509_set_pubkey(cert.get(), key.get()) == 1 &&
                X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    std::vector<uint8_t> der = made ? platform::EncodeDer<X509>(cert.get(), i2d_X509) : std::vector<uint8_t>();
    if (der.empty()) return std::nullopt;
    std::string text = base64::Encode(der);
    CertInfoRecord filled{};
    if (text.size() >= sizeof filled.certificate) return std::nullopt;
    std::memcpy(filled.certificate, text.c_str(), text.size() + 1);
    return filled;
  }();
  return record ? &*record : nullptr;
}

// Puts the library's last error code at a value that the coming call of `code` cannot set, so
// that any failure of the call shows as a change of it. Returns that value.
int MarkLastError(int code) {
  const CertInfoRecord* marker = MarkerRecord();
  if (code == kGetCertInfoCode || !marker) {
    CheckFile("");  // -10101025; GetCertInfo opens no file
  } else {
    std::string unused;
    GetCertInfo(kGetCertInfoExtension, kBasicConstraintsOid, const_cast<CertInfoRecord*>(marker), unused);
  }
  return GetErrorCode();
}

}  // namespace

OriginState::OriginState(std::string callerName)
    : caller(std::move(callerName)), lastErrorMessage(platform::Gbk("成功")) {}

OriginState& StateOf(const std::optional<std::string>& origin) {
  static std::map<std::optional<std::string>, OriginState> states;
  std::optional<std::string> key = origin ? std::optional<std::string>(platform::AsciiLower(*origin)) : std::nullopt;
  auto it = states.find(key);
  if (it == states.end()) {
    // A page's name starts with "origin ", the local programs' does not: no page can take theirs.
    std::string caller = key ? "origin " + *key : "local programs";
    it = states.emplace(key, OriginState(std::move(caller))).first;
  }
  return it->second;
}

int CallAsOrigin(OriginState& state, const Row& row, const Args& args, std::string& out) {
  platform::ServedCallerScope served(state.caller);
  SetAlgorithm(state.signAlgorithm.c_str(), state.symmetricAlgorithm.c_str());
  SetCertChooseType(state.certChooseType);
  SetAttachedSignSourceFilePath(state.attachedSignSourceFilePath.c_str());
  int marked = MarkLastError(row.code);

  int rc = row.call(args, state, out);

  if (int code = GetErrorCode(); code != marked) {
    state.lastErrorCode = code;
    state.lastErrorMessage.clear();  // a code without a message leaves it so
    GetErrorMessage(state.lastErrorMessage);
  }
  // The settings and content that the row's export sets.
  switch (row.changes) {
    case Changes::Nothing:
      break;
    case Changes::ChooseType:
      if (rc == 0) state.certChooseType = args.i(0);
      break;
    case Changes::Algorithms:
      state.signAlgorithm = args.texts[0];
      state.symmetricAlgorithm = args.texts[1];
      break;
    case Changes::ContentPath:
      state.attachedSignSourceFilePath = args.texts[0];
      break;
    case Changes::VerifiedContentOnSuccess:
      if (rc != 0) break;
      [[fallthrough]];
    case Changes::VerifiedContent:
      GetAttachedSignSource(state.attachedSignSource);
      break;
  }
  return rc;
}

}  // namespace service
