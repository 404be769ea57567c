#pragma once
// libMorvane.so: the certificate manager that Ketravo's pages call. It lists the USB keys of every
// key type of the key configuration through that type's SKF device library, with their RSA and
// SM2 containers and certificates; registers a key's certificates into the user's "MY" store
// under the key type's provider ("cspname") and the container's name, so that Sablin signs with
// them on the key, and removes them again; verifies and changes a key's PIN on the key itself
// (never kept here); lists, shows and deletes the certificates of "MY" and "ADDRESSBOOK".
//
// Texts are NUL-terminated CP936; a certificate text is the Base64 of its DER, without line
// breaks, of at most 4,095 characters. Indices name an entry of the last list (InvalidDev or IsDev
// for keys, InvalidIECert for store certificates) and stay bound to that key or certificate: a
// call for one that has gone since fails, never reaching another. Every output is cut on a
// character boundary to the size given. All calls come from one thread (the UI thread).
#include <cstdint>
#include <memory>

#define MORVANE_API __attribute__((visibility("default")))

// One key: its name, and its RSA and SM2 containers with their signing and encryption
// certificates. An empty text: no such container or certificate.
struct _TIRN_DEVINFO {
  char szDevName[512];
  char szRSAContainer[256];
  char szRSASignCert[4096];
  char szRSAEncCert[4096];
  char szSM2Container[256];
  char szSM2SignCert[4096];
  char szSM2EncCert[4096];
};

// One store certificate.
struct _TIRN_IECERTINFO {
  char szCert[4096];
  int32_t nStoreType;  // 1 personal ("MY"), 2 other people ("ADDRESSBOOK")
  int32_t nCertType;   // 11 RSA signing, 12 RSA encryption, 13 RSA with a software key; 21-23 SM2 alike
};

class MORVANE_API CQUVOCertManager {
 public:
  // What GetCertInfo gives.
  enum : long { kSubject = 0, kIssuer = 1, kSerial = 2, kValidFrom = 5, kValidTo = 6 };

  CQUVOCertManager();
  ~CQUVOCertManager();
  CQUVOCertManager(const CQUVOCertManager&) = delete;
  CQUVOCertManager& operator=(const CQUVOCertManager&) = delete;

  // Reads the keys again. What could not be listed (a device library that does not load, a
  // certificate that does not decode or is too large) is told by GetErrorText.
  void InvalidDev();
  // Reads the store certificates again; what could not be read is told by GetErrorText.
  void InvalidIECert();
  // Reads the keys again and tells whether the set of keys changed (1) or not (0); GetPrompt then
  // names the keys that came or went.
  int IsDev();
  // The names of the keys that the last IsDev found come or gone, one per line ("\r\n").
  void GetPrompt(char* text, long size);

  long GetDevNumber();
  // Clears the record, then fills it with key `index`; 0 when there is no such key.
  int GetDevInfo(long index, _TIRN_DEVINFO* info);

  // A field of a certificate text: the subject or issuer ("CN=..., OU=..., O=..., C=..." most
  // specific first), the serial number (upper-case hexadecimal), the start or end of validity
  // ("YYYY-MM-DD HH:MM:SS", local time). `extra` is unused. Empty for any other `what` and for a
  // text that is no certificate.
  void GetCertInfo(long what, const char* extra, const char* cert, char* out, long size);
  // 1 when now is outside the certificate's validity, or the text is no certificate.
  int IsCertExpried(const char* cert);
  // 1 when the certificate is in the "MY" store.
  int IsCertInIE(const char* cert);

  // Registers key `index`'s certificates into "MY" with their key's provider and container, or
  // removes them from it. 1 on success; 0 with GetErrorText saying why.
  int InstallDevCert(long index);
  int DeleteDevCert(long index);

  // Verifies or changes the user PIN of key `index` on the key. 1 on success. On failure
  // `*retries` tells a refused PIN: below 0 the key is locked, else the attempts left; and
  // GetErrorText is empty. When the key could not be asked (it has gone, its library fails, the
  // PIN is empty or too long) `*retries` is 0 and GetErrorText says why; no attempt was spent.
  int VerifyPin(long index, const char* pin, long* retries);
  int ChangePin(long index, const char* oldPin, const char* newPin, long* retries);

  // Shows the certificate in the certificate viewer, modally over `parent` (a QWidget*).
  void ViewCert(void* parent, const char* cert);

  long GetIECertNumber();
  // Clears the record, then fills it with store certificate `index`; 0 when there is no such one.
  int GetIECertInfo(long index, _TIRN_IECERTINFO* info);
  // Deletes store certificate `index` (with its software key, if it has one). 1 on success; 0
  // with GetErrorText saying why.
  int DeleteIECert(long index);

  // Lets go of the lists. Nothing is deleted from the store or the keys.
  void DeleteAllCert();

  // Why the last call that reports failures failed, or what the last list could not read; empty
  // when nothing went wrong.
  void GetErrorText(char* text, long size);

 private:
  struct State;
  std::unique_ptr<State> state_;
};
