// Certificate choice and information: SetCertChooseType, SetCert, SetCertEx, GetCertInfo.

#include "platform/text.h"
#include "signing/certs/cert_chooser.h"
#include "signing/certs/cert_input.h"
#include "signing/certs/cert_record.h"
#include "signing/certs/cert_search.h"
#include "signing/certs/cert_text.h"
#include "signing/frame/errors.h"
#include "signing/frame/run_export.h"
#include "signing/frame/state.h"
#include "signing/sablin.h"

using namespace sablin;
using namespace sablin::certs;

namespace {

// Returns an error code and fills record only on success. Exactly one candidate with
// certChooseType 1 is taken without asking. Otherwise (more than one candidate, or certChooseType
// not 1) the current chooser decides, and a chooser that returns nothing gives err::kChooseCert.
[[nodiscard]] int32_t ChooseCertificate(const CertSearch& search, CertInfoRecord* record) {
  if (!record) return err::kParameter;
  SearchResult result = RunSearch(search);
  if (result.error != 0) return result.error;
  if (result.candidates.empty()) return err::kCertNotFound;
  if (result.candidates.size() == 1 && State().certChooseType == 1) {
    *record = result.candidates.front();
    return err::kSuccess;
  }
  ChooseRequest request;
  request.candidates = std::move(result.candidates);
  request.usage = search.usage;
  // The search is copied into the closure, so refresh reruns exactly this search with all its
  // filters.
  request.refresh = [search] { return RunSearch(search); };
  std::optional<CertInfoRecord> chosen = CurrentCertChooser().Choose(request);
  if (!chosen) return err::kChooseCert;
  *record = *chosen;
  return err::kSuccess;
}

// Builds the text filters shared by SetCert and SetCertEx; an unknown usage text maps to 0, any
// usage.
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
  return RunExport([&] {
    // Only 0 and 1 are accepted; the stored value decides in ChooseCertificate whether a single
    // match is taken without asking.
    if (chooseType != 0 && chooseType != 1) return err::kParameter;
    State().certChooseType = chooseType;
    return err::kSuccess;
  });
}

int SetCert(const char* usage, const char* subject, const char* serial, const char* email, const char* issuers,
            const char* certificate, CertInfoRecord* record) {
  return RunExport([&] {
    CertSearch search = TextFilters(usage, subject, serial, email, issuers, certificate);
    // SetCert always searches RSA certificates and lets the subject filter match the CN of a "MY"
    // certificate.
    search.algorithm = AlgorithmFilter::Rsa;
    search.subjectMatchesCnInMy = true;
    return ChooseCertificate(search, record);
  });
}

int SetCertEx(const char* usage, const char* subject, const char* serial, const char* email, const char* issuers,
              const char* certificate, const char* algorithm, CertInfoRecord* record) {
  return RunExport([&] {
    CertSearch search = TextFilters(usage, subject, serial, email, issuers, certificate);
    // An algorithm text other than "SM2" or "RSA" searches every algorithm.
    search.algorithm = AlgorithmFromText(Arg(algorithm));
    return ChooseCertificate(search, record);
  });
}

void GetCertInfo(int type, const char* oid, CertInfoRecord* record, std::string& out) {
  RunExport([&] {
    // The certificate is decoded before the type is looked at, so even the types read from record
    // fields (2, 4, 8, 9) fail when it does not decode.
    if (!record) return err::kParameter;
    if (!HasCertificate(*record)) return err::kCertNotFound;
    platform::X509Ptr cert;
    if (int32_t code = DecodeCertificate(FieldText(record->certificate), cert); code != err::kSuccess) return code;
    switch (type) {
      case 0: out = GetSubjectText(cert.get()); break;
      case 1: out = GetIssuerText(cert.get()); break;
      // The serial number is returned in lower case.
      case 2: out = platform::AsciiLower(FieldText(record->serialNumber)); break;
      case 3: out = GetCertVersionText(cert.get()); break;
      case 4: out = FieldText(record->email); break;
      case 5: out = LocalTimeText(X509_get0_notBefore(cert.get()), true); break;
      case 6: out = LocalTimeText(X509_get0_notAfter(cert.get()), true); break;
      case 7:
        // A missing extension clears out and gives err::kNoOid; a present one whose value is not a
        // readable DER item gives empty text with success.
        if (auto text = GetExtensionText(cert.get(), Arg(oid))) {
          out = std::move(*text);
          break;
        }
        out.clear();
        return err::kNoOid;
      case 8: out = FieldText(record->certificate); break;
      case 9:
        // Algorithm 2 is reported as SM2 and 1 as RSA.
        if (record->algorithm == 2) out = "SM2";
        if (record->algorithm == 1) out = "RSA";
        break;
      // Any other type, negative ones included, is a parameter error.
      default: return err::kParameter;
    }
    return err::kSuccess;
  });
}
