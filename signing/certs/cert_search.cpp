/*
 * Searches the "MY" and "ADDRESSBOOK" stores for certificates that pass a set of filters, turning
 * each into a record. Each store entry is first filled into a record, then checked filter by
 * filter in Passes. Thumbprints already listed are skipped, so the first passing copy seen is the
 * one kept.
 */
#include "signing/certs/cert_search.h"

#include <set>

#include "platform/base64.h"
#include "platform/certstore/cert_store.h"
#include "platform/text.h"
#include "signing/certs/cert_record.h"
#include "signing/certs/cert_text.h"
#include "signing/frame/errors.h"

namespace sablin::certs {
namespace {

// Any ";" piece of the filter, or the whole filter, equals the text; empty pieces count.
bool MatchesAnyPiece(std::string_view filter, std::string_view text) {
  // Tested first so that a text which itself contains ";" still matches a filter equal to it.
  // Filter "A;B" matches "A", "B" and "A;B", and "A;" also matches an empty text.
  if (filter == text) return true;
  size_t start = 0;
  while (true) {
    size_t end = filter.find(';', start);
    if (filter.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start) == text) return true;
    if (end == std::string_view::npos) return false;
    start = end + 1;
  }
}

bool Passes(const CertSearch& search, const platform::StoreEntry& entry, bool inMy, const std::string& serialHex) {
  const X509* cert = entry.cert.get();
  if (search.usage != 0) {
    int usage = GetKeyUsageClass(cert);
    // A certificate of usage class -1 (no key-usage extension, or one not classed) passes any
    // usage filter.
    if (usage != search.usage && usage != -1) return false;
  }
  int algorithm = GetCertAlgorithm(cert);
  if (search.algorithm == AlgorithmFilter::Rsa && algorithm != 1) return false;
  if (search.algorithm == AlgorithmFilter::Sm2 && algorithm != 2) return false;
  // The subject filter must equal the whole DN text; for SetCert, a "MY" certificate also passes
  // when the filter equals its CN.
  if (!search.subject.empty() && search.subject != GetSubjectText(cert) &&
      !(search.subjectMatchesCnInMy && inMy && search.subject == GetSubjectAttribute(cert, kOidCommonName))) {
    return false;
  }
  // The serial filter is upper-cased before being compared with the serial hex of the filled
  // record.
  if (!search.serial.empty() && platform::AsciiUpper(search.serial) != serialHex) return false;
  if (!search.email.empty() && search.email != GetSubjectAttribute(cert, kOidEmail)) return false;
  if (!search.issuers.empty() && !MatchesAnyPiece(search.issuers, GetIssuerText(cert))) return false;
  // The filter must equal the Base64 re-encoded from the entry's DER character for character, so
  // filter text containing white space never matches.
  if (!search.certificate.empty() && search.certificate != base64::Encode(entry.der)) return false;
  return true;
}

}  // namespace

int UsageFromText(std::string_view usage) {
  // Matching is exact and case-sensitive: "ec" gives 0, any usage.
  if (usage == "EC" || usage == "DC") return 1;
  if (usage == "SC" || usage == "VS") return 2;
  return 0;
}

AlgorithmFilter AlgorithmFromText(std::string_view algorithm) {
  if (algorithm == "SM2") return AlgorithmFilter::Sm2;
  if (algorithm == "RSA") return AlgorithmFilter::Rsa;
  return AlgorithmFilter::Any;
}

SearchResult RunSearch(const CertSearch& search) {
  SearchResult result;
  auto my = platform::CertStore::Open("MY");
  // "ADDRESSBOOK" is opened only when "MY" opened; either failure ends the search with
  // err::kOpenStore and no candidates.
  auto addressBook = my ? platform::CertStore::Open("ADDRESSBOOK") : std::nullopt;
  if (!my || !addressBook) {
    result.error = err::kOpenStore;
    return result;
  }
  std::set<std::string> listed;  // thumbprints
  auto walk = [&](const platform::CertStore& store, bool inMy) {
    for (const platform::StoreEntry& entry : store.Entries()) {
      // A thumbprint is added only when its entry passes, so a copy that fails in "MY" is judged
      // again in "ADDRESSBOOK", where the CN subject match does not apply.
      if (listed.count(entry.thumbprint)) continue;
      CertInfoRecord record;
      // Entries that are not certificates, or whose Base64 does not fit a record, are passed over
      // without an error.
      if (FillCertInfoRecord(entry, record) != FillResult::Filled) continue;
      if (!Passes(search, entry, inMy, std::string(FieldText(record.serialNumber)))) continue;
      listed.insert(entry.thumbprint);
      result.candidates.push_back(record);
    }
  };
  walk(*my, true);
  // A signing search (usage 2) looks only in "MY".
  if (search.usage != 2) walk(*addressBook, false);
  return result;
}

}  // namespace sablin::certs
