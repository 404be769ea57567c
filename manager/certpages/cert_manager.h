#pragma once
// What the certificate pages ask of the certificate manager (libMorvane.so, outside/morvane), as
// one C++ interface, so that tests can put a scripted manager in its place. Texts are CP936;
// a certificate is its text as the manager gives it (Base64 of the DER).
#include <memory>
#include <string>

#include "platform/secret.h"

class QWidget;

namespace ketravo {

// One key: its name and its RSA and SM2 containers with their certificates (empty: none).
struct DevInfo {
  std::string devName;
  std::string rsaContainer, rsaSignCert, rsaEncCert;
  std::string sm2Container, sm2SignCert, sm2EncCert;
  bool operator==(const DevInfo&) const = default;
};

// One store certificate: its text, store type (1 personal, 2 other people) and kind (11 RSA
// signing, 12 RSA encryption, 13 RSA with a software key, 21-23 the SM2 ones).
struct StoreCertInfo {
  std::string cert;
  int storeType = 0;
  int certType = 0;
};

// A key's answer to a PIN. With `error` set the key could not be asked and nothing was spent;
// otherwise a refused PIN leaves `retries` attempts, or the key is locked when it is below 0.
struct PinResult {
  bool ok = false;
  long retries = 0;
  std::string error;
};

class CertManager {
 public:
  // What GetCertInfo gives.
  enum Field : long { kSubject = 0, kIssuer = 1, kSerial = 2, kValidFrom = 5, kValidTo = 6 };

  virtual ~CertManager() = default;

  // Keys: read again; whether the set changed (the list is current either way) and which keys
  // came or went; how many; key `index` (false, and `info` empty, when there is none).
  virtual void InvalidDev() = 0;
  virtual int IsDev() = 0;
  virtual std::string GetPrompt() = 0;
  virtual long GetDevNumber() = 0;
  virtual bool GetDevInfo(long index, DevInfo& info) = 0;
  // What the last reading of the keys could not list; empty when all was read.
  virtual std::string DevListProblems() = 0;

  // A field of a certificate, as read into the pages' 256-byte buffers.
  virtual std::string GetCertInfo(long what, const std::string& cert) = 0;
  virtual bool IsCertExpried(const std::string& cert) = 0;
  virtual bool IsCertInIE(const std::string& cert) = 0;

  // Register or remove key `index`'s certificates; on failure ErrorText says why.
  virtual bool InstallDevCert(long index) = 0;
  virtual bool DeleteDevCert(long index) = 0;
  virtual PinResult VerifyPin(long index, const platform::SecretString& pin) = 0;
  virtual PinResult ChangePin(long index, const platform::SecretString& oldPin,
                              const platform::SecretString& newPin) = 0;

  virtual void ViewCert(QWidget* parent, const std::string& cert) = 0;

  // Store certificates: read again; how many; certificate `index`; delete it (on failure
  // ErrorText says why); what the last reading could not list.
  virtual void InvalidIECert() = 0;
  virtual long GetIECertNumber() = 0;
  virtual bool GetIECertInfo(long index, StoreCertInfo& info) = 0;
  virtual bool DeleteIECert(long index) = 0;
  virtual std::string StoreListProblems() = 0;

  // Lets go of the lists (at exit); deletes nothing.
  virtual void DeleteAllCert() = 0;

  // Why the last command that failed failed.
  virtual std::string ErrorText() = 0;
};

// The manager of libMorvane.so.
std::unique_ptr<CertManager> MakeMorvaneCertManager();

}  // namespace ketravo
