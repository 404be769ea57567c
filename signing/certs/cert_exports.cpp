// Certificate choice and information: SetCertChooseType, SetCert, SetCertEx, GetCertInfo.
#include <vector>

#include "platform/text.h"
#include "signing/base64/base64.h"
#include "signing/certs/cert_chooser.h"
#include "signing/certs/cert_record.h"
#include "signing/certs/cert_search.h"
#include "signing/certs/cert_text.h"
#include "signing/frame/errors.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"

using namespace sablin;
using namespace sablin::certs;

namespace {

int ChooseCertificate(const CertSearch& search, CertInfoRecord* record) {
  if (!record) {
    SetLastError(err::kParameter);
    return -1;
  }
  SearchResult result = RunSearch(search);
  if (result.error != 0) {
    SetLastError(result.error);
    return -1;
  }
  if (result.candidates.empty()) {
    SetLastError(err::kCertNotFound);
    return -1;
  }
  if (result.candidates.size() == 1 && State().certChooseType == 1) {
    *record = result.candidates.front();
    return 0;
  }
  ChooseRequest request;
  request.candidates = std::move(result.candidates);
  request.usage = search.usage;
  request.refresh = [search] { return RunSearch(search); };
  std::optional<CertInfoRecord> chosen = CurrentCertChooser().Choose(request);
  if (!chosen) {
    SetLastError(err::kChooseCert);
    return -1;
  }
  *record = *chosen;
  return 0;
}

CertSearch TextFilters(const char* usage, const char* subject, const char* serial, const char* email,
                       const char* issuers, const char* certificate) {
  CertSearch search;
  search.usage = UsageFromText(Arg(usage));
  search.subject = Arg(subject);
  search.serial = Arg(serial);
  search.email = Arg(email);
  search.issuers = Arg(issuers);
  search.certificate = Arg(certificate);
  return search;
}

}  // namespace

int SetCertChooseType(int chooseType) {
  if (chooseType != 0 && chooseType != 1) {
    SetLastError(err::kParameter);
    return -1;
  }
  State().certChooseType = chooseType;
  return 0;
}

int SetCert(const char* usage, const char* subject, const char* serial, const char* email, const char* issuers,
            const char* certificate, CertInfoRecord* record) {
  CertSearch search = TextFilters(usage, subject, serial, email, issuers, certificate);
  search.algorithm = AlgorithmFilter::Rsa;
  search.subjectMatchesCnInMy = true;
  return ChooseCertificate(search, record);
}

int SetCertEx(const char* usage, const char* subject, const char* serial, const char* email, const char* issuers,
              const char* certificate, const char* algorithm, CertInfoRecord* record) {
  CertSearch search = TextFilters(usage, subject, serial, email, issuers, certificate);
  search.algorithm = AlgorithmFromText(Arg(algorithm));
  return ChooseCertificate(search, record);
}

void GetCertInfo(int type, const char* oid, CertInfoRecord* record, std::string& out) {
  if (!record) {
    SetLastError(err::kParameter);
    return;
  }
  if (!HasCertificate(*record)) {
    SetLastError(err::kCertNotFound);
    return;
  }
  std::vector<uint8_t> der;
  const unsigned char* p = nullptr;
  platform::X509Ptr cert;
  if (base64::Decode(FieldText(record->certificate), der)) {
    p = der.data();
    cert.reset(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  }
  if (!cert || p != der.data() + der.size()) {
    SetLastError(err::kBase64ToBinary);
    return;
  }
  switch (type) {
    case 0: out = GetSubjectText(cert.get()); break;
    case 1: out = GetIssuerText(cert.get()); break;
    case 2: out = platform::AsciiLower(FieldText(record->serialNumber)); break;
    case 3: out = GetCertVersionText(cert.get()); break;
    case 4: out = FieldText(record->email); break;
    case 5: out = LocalTimeText(X509_get0_notBefore(cert.get()), true); break;
    case 6: out = LocalTimeText(X509_get0_notAfter(cert.get()), true); break;
    case 7:
      if (auto text = GetExtensionText(cert.get(), Arg(oid))) {
        out = std::move(*text);
      } else {
        SetLastError(err::kNoOid);
        out.clear();
      }
      break;
    case 8: out = FieldText(record->certificate); break;
    case 9:
      if (record->algorithm == 2) out = "SM2";
      if (record->algorithm == 1) out = "RSA";
      break;
    default: SetLastError(err::kParameter); break;
  }
}
