/*
 * Stands in for the certificate manager in the page tests: the test fills the key list, the store
 * list and the per-certificate fields directly, and chooses what commands and PIN checks return.
 * Methods that log themselves append a call string to log, in call order, such as
 * "DeleteDevCert(2)" or "VerifyPin(1,12345678)". Index lookups clear their output and return false
 * outside the list. Commands() drops the count and registration reads that a list refresh makes,
 * so a test can compare only the actions a page took. Count() tallies one exact call string.
 */
#pragma once
// A scripted certificate manager for the page tests: lists that the test sets, fields by
// certificate text, results that the test chooses, and a log of every call in order.
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "manager/certpages/cert_manager.h"

namespace pagetest {

// What the manager says of one certificate text (texts CP936).
struct Fields {
  // Returned by GetCertInfo, one field for each kind constant; any other kind gives an empty
  // string.
  std::string subject, issuer, serial, validFrom, validTo;
  // Answers IsCertExpried for this certificate text.
  bool expired = false;
  // Answers IsCertInIE for this certificate text.
  bool registered = false;
};

class FakeCertManager : public ketravo::CertManager {
 public:
  std::vector<ketravo::DevInfo> keys;
  std::vector<ketravo::StoreCertInfo> certs;
  // Keyed by the whole certificate text. GetCertInfo uses find, so an unknown text gives empty
  // fields. IsCertExpried and IsCertInIE use operator[], which inserts a default entry, so an
  // unknown text reads as not expired and not registered.
  std::map<std::string, Fields> fields;
  std::vector<std::string> log;

  // Scripted results.
  bool commandResult = true;
  std::string errorText;
  // Returned unchanged by both VerifyPin and ChangePin, whatever PIN was given.
  ketravo::PinResult pinResult{true, 0, {}};
  std::string devProblems, storeProblems;
  // Runs after the ViewCert entry is logged, so a test can act while the page is still inside its
  // view call.
  std::function<void()> onView;  // runs inside ViewCert

  void InvalidDev() override { Log("InvalidDev"); }
  // The comma expression logs first and then yields 0.
  int IsDev() override { return Log("IsDev"), 0; }
  std::string GetPrompt() override { return {}; }
  long GetDevNumber() override { return Log("GetDevNumber"), static_cast<long>(keys.size()); }
  bool GetDevInfo(long index, ketravo::DevInfo& info) override {
    // Cleared first, so a false return still leaves a default value in info.
    info = {};
    if (index < 0 || index >= static_cast<long>(keys.size())) return false;
    info = keys[static_cast<size_t>(index)];
    return true;
  }
  std::string DevListProblems() override { return devProblems; }
  std::string GetCertInfo(long what, const std::string& cert) override {
    auto it = fields.find(cert);
    if (it == fields.end()) return {};
    switch (what) {
      case kSubject: return it->second.subject;
      case kIssuer: return it->second.issuer;
      case kSerial: return it->second.serial;
      case kValidFrom: return it->second.validFrom;
      case kValidTo: return it->second.validTo;
      default: return {};
    }
  }
  bool IsCertExpried(const std::string& cert) override { return fields[cert].expired; }
  bool IsCertInIE(const std::string& cert) override {
    Log("IsCertInIE");
    return fields[cert].registered;
  }
  bool InstallDevCert(long index) override {
    return Log("InstallDevCert(" + std::to_string(index) + ")"), commandResult;
  }
  bool DeleteDevCert(long index) override { return Log("DeleteDevCert(" + std::to_string(index) + ")"), commandResult; }
  ketravo::PinResult VerifyPin(long index, const platform::SecretString& pin) override {
    // The PIN is written into the log as plain text, so a test can check what a dialog passed on.
    Log("VerifyPin(" + std::to_string(index) + "," + std::string(pin.view()) + ")");
    return pinResult;
  }
  ketravo::PinResult ChangePin(long index, const platform::SecretString& oldPin,
                               const platform::SecretString& newPin) override {
    Log("ChangePin(" + std::to_string(index) + "," + std::string(oldPin.view()) + "," + std::string(newPin.view()) +
        ")");
    return pinResult;
  }
  void ViewCert(QWidget*, const std::string& cert) override {
    Log("ViewCert(" + cert + ")");
    if (onView) onView();
  }
  void InvalidIECert() override { Log("InvalidIECert"); }
  long GetIECertNumber() override { return Log("GetIECertNumber"), static_cast<long>(certs.size()); }
  bool GetIECertInfo(long index, ketravo::StoreCertInfo& info) override {
    info = {};
    if (index < 0 || index >= static_cast<long>(certs.size())) return false;
    info = certs[static_cast<size_t>(index)];
    return true;
  }
  bool DeleteIECert(long index) override { return Log("DeleteIECert(" + std::to_string(index) + ")"), commandResult; }
  std::string StoreListProblems() override { return storeProblems; }
  void DeleteAllCert() override { Log("DeleteAllCert"); }
  std::string ErrorText() override { return errorText; }

  void Log(const std::string& call) { log.push_back(call); }
  // The calls since the last Clear that are not the list reads of a refresh.
  std::vector<std::string> Commands() const {
    std::vector<std::string> out;
    for (const std::string& call : log) {
      // These three are the reads a list refresh makes. Leaving them out keeps the result stable
      // however often a page refreshes.
      if (call != "GetDevNumber" && call != "GetIECertNumber" && call != "IsCertInIE") out.push_back(call);
    }
    return out;
  }
  size_t Count(const std::string& call) const {
    size_t n = 0;
    for (const std::string& c : log) n += c == call ? 1 : 0;
    return n;
  }
};

}  // namespace pagetest
