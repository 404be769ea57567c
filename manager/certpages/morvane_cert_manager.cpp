// The pages' certificate manager over libMorvane.so's CQUVOCertManager.
#include <cstring>
#include <vector>

#include "manager/certpages/cert_manager.h"
#include "outside/morvane/cert_manager.h"

namespace ketravo {
namespace {

// The size of the pages' buffers for a certificate field, and of Morvane's texts.
constexpr long kFieldBuffer = 256;
// Prompt and error texts are read into zero-filled buffers of this size and taken up to their
// first zero byte.
constexpr long kTextBuffer = 2048;

class MorvaneCertManager : public CertManager {
 public:
  void InvalidDev() override {
    morvane_.InvalidDev();
    // The library's error text is saved straight after each reading, so DevListProblems still
    // reports that reading after later calls change the library's error.
    devProblems_ = Error();
  }
  int IsDev() override {
    int changed = morvane_.IsDev();
    devProblems_ = Error();
    return changed;
  }
  std::string GetPrompt() override {
    std::vector<char> text(kTextBuffer, '\0');
    morvane_.GetPrompt(text.data(), kTextBuffer);
    return text.data();
  }
  long GetDevNumber() override { return morvane_.GetDevNumber(); }
  bool GetDevInfo(long index, DevInfo& info) override {
    // Cleared first, so a failed lookup leaves info empty.
    info = DevInfo{};
    auto record = std::make_unique<_TIRN_DEVINFO>();
    // Zeroed before the call, so fields the library leaves unset read as empty texts.
    std::memset(record.get(), 0, sizeof *record);
    if (!morvane_.GetDevInfo(index, record.get())) return false;
    info = {record->szDevName,      record->szRSAContainer, record->szRSASignCert, record->szRSAEncCert,
            record->szSM2Container, record->szSM2SignCert,  record->szSM2EncCert};
    return true;
  }
  std::string DevListProblems() override { return devProblems_; }

  std::string GetCertInfo(long what, const std::string& cert) override {
    char out[kFieldBuffer] = {};
    morvane_.GetCertInfo(what, "", cert.c_str(), out, kFieldBuffer);
    return out;
  }
  // Any nonzero answer from the library counts as true.
  bool IsCertExpried(const std::string& cert) override { return morvane_.IsCertExpried(cert.c_str()) != 0; }
  bool IsCertInIE(const std::string& cert) override { return morvane_.IsCertInIE(cert.c_str()) != 0; }

  bool InstallDevCert(long index) override { return Command(morvane_.InstallDevCert(index)); }
  bool DeleteDevCert(long index) override { return Command(morvane_.DeleteDevCert(index)); }
  PinResult VerifyPin(long index, const platform::SecretString& pin) override {
    long retries = 0;
    int ok = morvane_.VerifyPin(index, pin.c_str(), &retries);
    // On success the error stays empty; on a refusal it holds the library's text. Retries is
    // passed on as the library set it, and stays 0 when the library set nothing.
    return {ok != 0, retries, ok ? std::string() : Error()};
  }
  PinResult ChangePin(long index, const platform::SecretString& oldPin, const platform::SecretString& newPin) override {
    long retries = 0;
    int ok = morvane_.ChangePin(index, oldPin.c_str(), newPin.c_str(), &retries);
    return {ok != 0, retries, ok ? std::string() : Error()};
  }

  void ViewCert(QWidget* parent, const std::string& cert) override { morvane_.ViewCert(parent, cert.c_str()); }

  void InvalidIECert() override {
    morvane_.InvalidIECert();
    // Kept apart from the key list's problems so each page shows only its own list's.
    storeProblems_ = Error();
  }
  long GetIECertNumber() override { return morvane_.GetIECertNumber(); }
  bool GetIECertInfo(long index, StoreCertInfo& info) override {
    info = StoreCertInfo{};
    auto record = std::make_unique<_TIRN_IECERTINFO>();
    std::memset(record.get(), 0, sizeof *record);
    if (!morvane_.GetIECertInfo(index, record.get())) return false;
    // The certificate is copied as a zero-ended text along with its two numbers.
    info = {record->szCert, record->nStoreType, record->nCertType};
    return true;
  }
  bool DeleteIECert(long index) override { return Command(morvane_.DeleteIECert(index)); }
  std::string StoreListProblems() override { return storeProblems_; }

  void DeleteAllCert() override { morvane_.DeleteAllCert(); }
  std::string ErrorText() override { return error_; }

 private:
  std::string Error() {
    std::vector<char> text(kTextBuffer, '\0');
    morvane_.GetErrorText(text.data(), kTextBuffer);
    return text.data();
  }
  bool Command(int result) {
    // Only commands set error_, and a successful one clears it; reads and PIN calls leave it as it
    // was.
    error_ = result ? std::string() : Error();
    return result != 0;
  }

  // One library manager for this object's whole life; every call goes to it, so its lists persist
  // between calls.
  CQUVOCertManager morvane_;
  std::string devProblems_, storeProblems_, error_;
};

}  // namespace

// Each call makes a new manager with its own library instance and its own saved texts.
std::unique_ptr<CertManager> MakeMorvaneCertManager() { return std::make_unique<MorvaneCertManager>(); }

}  // namespace ketravo
