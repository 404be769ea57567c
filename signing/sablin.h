/*
 * Declares the C-linkage exports and the fixed-layout certificate record that callers pass in and
 * get back. Settings made by SetAlgorithm are read by later calls, both by exact text: the sign
 * algorithm picks the digest of the RSA raw signatures, and the symmetric algorithm picks the
 * envelope cipher. The signing exports that take a filter refill the caller's record through
 * SetCert and then look for the matching certificate in the "MY" store, so the record both steers
 * the choice of signer and reports it. Verifications write the signer into the record they are
 * given.
 */
#pragma once
// Sablin: the signing library's exported interface.
//
// Texts are NUL-terminated strings in code page 936 (GBK); a null text counts as empty. Binary
// values travel as Base64. An export that delivers text writes it into the caller's string, the
// last argument: it assigns (the "Ex" envelope writers append) and leaves the string as passed
// when it fails before it has a result. Other exports return 0 for success and -1 for failure;
// the reason is read with GetErrorCode and GetErrorMessage.
#include <cstddef>
#include <cstdint>
#include <string>

// extern "C" keeps the export names unmangled, and default visibility exports them even when the
// library is built with hidden symbols. SABLIN_RESULT adds [[nodiscard]], so ignoring the result
// of those exports draws a compiler warning.
#define SABLIN_API extern "C" __attribute__((visibility("default")))
// An export whose result is its success or failure (0 or -1), or the error code itself.
#define SABLIN_RESULT extern "C" [[nodiscard]] __attribute__((visibility("default")))

// One certificate, as the caller holds it and the library fills it. Fixed layout: it crosses the
// interface. A zeroed record holds no certificate.
struct CertInfoRecord {
  int32_t usage;      // 1 encryption, 2 signing, -1 anything else
  int32_t algorithm;  // 2 SM2 (signed with SM2), 1 RSA
  char subjectCN[256];
  char serialNumber[256];  // upper-case hexadecimal
  char email[256];
  char issuerCN[256];
  // Read as text up to its terminating NUL, so at most 4095 Base64 characters fit: 1023 groups of
  // four, which carry at most 3069 bytes of DER. A verification whose signer certificate cannot be
  // held here reports -10101020 and leaves the record as it was.
  char certificate[4096];  // DER in Base64
  char validFrom[256];
  char validTo[256];
  // Verifications fill the record with no provider name, so this stays empty there. The signing
  // key is chosen from the provider of the matching "MY" store entry, not from this field.
  char cspName[256];  // provider that holds the key
};
// 5896 is the 8 bytes of the two ints, plus seven 256-byte fields (1792), plus the 4096-byte
// certificate field. There is no padding because every later field is a char array. A changed
// field size would break callers built against this layout, so the assert stops the build instead.
static_assert(sizeof(CertInfoRecord) == 5896, "CertInfoRecord crosses the interface");
static_assert(offsetof(CertInfoRecord, usage) == 0 && offsetof(CertInfoRecord, algorithm) == 4);
// Each offset is the previous one plus the previous field's size: email sits at 520 = 264 + 256,
// and validFrom at 5128 = 1032 + 4096.
static_assert(offsetof(CertInfoRecord, subjectCN) == 8 && offsetof(CertInfoRecord, serialNumber) == 264);
static_assert(offsetof(CertInfoRecord, email) == 520 && offsetof(CertInfoRecord, issuerCN) == 776);
static_assert(offsetof(CertInfoRecord, certificate) == 1032 && offsetof(CertInfoRecord, validFrom) == 5128);
static_assert(offsetof(CertInfoRecord, validTo) == 5384 && offsetof(CertInfoRecord, cspName) == 5640);

// Settings and utilities.
SABLIN_API int SetAlgorithm(const char* signAlgorithm, const char* symmetricAlgorithm);
SABLIN_API void GenRandom(int length, std::string& out);
SABLIN_API void GenRandomEx(int length, std::string& out);
// The codes the RSA steps use lie in the -10101xxx range, for example -10101001 for a null record,
// -10101018 when no signing certificate is found and -10101020 when a signature does not verify.
SABLIN_RESULT int GetErrorCode();
SABLIN_API void GetErrorMessage(std::string& out);
SABLIN_API void GetAttachedSignSource(std::string& out);
SABLIN_API void SetAttachedSignSourceFilePath(const char* path);
SABLIN_API int CheckFile(const char* path);

// Certificate choice and information.
SABLIN_API int SetCertChooseType(int chooseType);
// The RSA signer lookup calls this with usage "SC", the filter as subject or as serial, and every
// other filter empty, and it ignores the result. A failed or cancelled choice therefore shows only
// as a record without a certificate, which becomes -10101018.
SABLIN_RESULT int SetCert(const char* usage, const char* subject, const char* serial, const char* email,
                          const char* issuers, const char* certificate, CertInfoRecord* record);
SABLIN_RESULT int SetCertEx(const char* usage, const char* subject, const char* serial, const char* email,
                            const char* issuers, const char* certificate, const char* algorithm,
                            CertInfoRecord* record);
SABLIN_API void GetCertInfo(int type, const char* oid, CertInfoRecord* record, std::string& out);

// SM2 device connection and PIN.
SABLIN_RESULT int SM2SignInit(const char* filter, CertInfoRecord* record);
SABLIN_API int SM2SignFinal();
SABLIN_RESULT int VerifyPin(const char* pin, CertInfoRecord* record);
SABLIN_API int ClearPin();

// RSA PKCS#7 signatures.
SABLIN_API void DetachSign(const char* subjectFilter, const char* data, CertInfoRecord* record, std::string& out);
SABLIN_API void DetachSignEx(const char* subjectFilter, const char* inputPath, CertInfoRecord* record,
                             const char* outputPath, std::string& out);
SABLIN_API void AttachSign(const char* subjectFilter, const char* data, CertInfoRecord* record, std::string& out);
SABLIN_API void AttachSignEx(const char* subjectFilter, const char* inputPath, CertInfoRecord* record,
                             const char* outputPath, std::string& out);
// After a verification the signer record is zeroed and refilled from the signing certificate, with
// no provider name. When the certificate does not fit, the code is -10101020 and the record keeps
// what the caller put in it.
SABLIN_RESULT int VerifyDetachedSign(const char* signature, const char* data, CertInfoRecord* signer);
SABLIN_RESULT int VerifyDetachedSignEx(const char* signature, const char* signaturePath, const char* dataPath,
                                       CertInfoRecord* signer);
SABLIN_RESULT int VerifyAttachedSign(const char* signature, CertInfoRecord* signer);
SABLIN_RESULT int VerifyAttachedSignEx(const char* signaturePath, CertInfoRecord* signer);

// RSA raw signatures.
SABLIN_API void Sign(const char* serialFilter, const char* data, CertInfoRecord* record, std::string& out);
// The signer is looked up with the serial filter, and the file is read piece by piece (-10101025
// when it cannot be read). It is signed with the digest SignAlgorithm names, and the value is
// given as Base64 with its least significant byte first.
SABLIN_API void SignEx(const char* serialFilter, const char* inputPath, CertInfoRecord* record, const char* outputPath,
                       std::string& out);
// The hash given in Base64 must be as long as the digest's values, else -10101031. With
// SignAlgorithm "MD5RSA" a 16-byte MD5 value passes; with "md5rsa" the name falls to SHA-1, which
// needs 20 bytes, so the same value is refused.
SABLIN_API void SignHash(const char* serialFilter, const char* hash, CertInfoRecord* record, std::string& out);
// The certificate comes as Base64 and needs an RSA key (-10101009 when it is not a certificate,
// -10101015 for another key type). A signature whose length differs from the modulus, which is 256
// bytes for a 2048-bit key, fails as -10101020 like any value that does not verify.
SABLIN_RESULT int VerifySign(const char* signature, const char* data, const char* certificate);
SABLIN_RESULT int VerifySignEx(const char* signature, const char* signaturePath, const char* dataPath,
                               const char* certificate);
SABLIN_RESULT int VerifySignHash(const char* signature, const char* hash, const char* certificate);

// RSA envelopes.
SABLIN_API void EncryptEnvelop(const char* data, const char* recipientCertificate, std::string& out);
// The content cipher follows SymmetricAlgorithm by exact text: "DESCBC" gives DES-CBC, and any
// other text, "descbc" or an empty one included, gives 3DES-CBC.
SABLIN_API void EncryptEnvelopEx(const char* inputPath, const char* recipientCertificate, const char* outputPath,
                                 std::string& out);
SABLIN_API void DecryptEnvelop(const char* envelope, std::string& out);
SABLIN_RESULT int DecryptEnvelopEx(const char* inputPath, const char* outputPath);
SABLIN_API void CreateSignedEnvelop(const char* subjectFilter, const char* data, const char* recipientCertificate,
                                    CertInfoRecord* record, std::string& out);
SABLIN_API void CreateSignedEnvelopEx(const char* subjectFilter, const char* inputPath,
                                      const char* recipientCertificate, const char* outputPath, CertInfoRecord* record,
                                      std::string& out);
SABLIN_API void VerifySignedEnvelop(const char* envelope, std::string& out);
SABLIN_RESULT int VerifySignedEnvelopEx(const char* inputPath, const char* outputPath);

// SM2 raw signatures.
SABLIN_API void SM2Sign(const char* data, std::string& out);
SABLIN_API void SM2SignBase64(const char* data, std::string& out);
SABLIN_API void SM2SignEx(const char* inputPath, const char* outputPath, std::string& out);
SABLIN_RESULT int SM2VerifySign(const char* signature, const char* data, const char* certificate);
SABLIN_RESULT int SM2VerifySignBase64(const char* signature, const char* data, const char* certificate);
SABLIN_RESULT int SM2VerifySignEx(const char* signature, const char* signaturePath, const char* dataPath,
                                  const char* certificate);

// SM2 signed data.
SABLIN_API void SM2DetachSign(const char* data, CertInfoRecord* signer, std::string& out);
SABLIN_API void SM2DetachSignEx(const char* inputPath, CertInfoRecord* signer, const char* outputPath,
                                std::string& out);
SABLIN_API void SM2AttachSign(const char* data, CertInfoRecord* signer, std::string& out);
SABLIN_API void SM2AttachSignEx(const char* inputPath, CertInfoRecord* signer, const char* outputPath,
                                std::string& out);
SABLIN_RESULT int SM2VerifyDetachedSign(const char* signature, const char* data, CertInfoRecord* signer);
SABLIN_RESULT int SM2VerifyDetachedSignEx(const char* signature, const char* signaturePath, const char* dataPath,
                                          CertInfoRecord* signer);
SABLIN_RESULT int SM2VerifyAttachedSign(const char* signature, CertInfoRecord* signer);
SABLIN_RESULT int SM2VerifyAttachedSignEx(const char* signaturePath, CertInfoRecord* signer);

// SM2 envelopes.
SABLIN_API void SM2EncryptEnvelop(const char* content, const char* recipientCertificate, std::string& out);
SABLIN_RESULT int SM2EncryptEnvelopEx(const char* inputPath, const char* recipientCertificate, const char* outputPath,
                                      std::string& out);
SABLIN_API void SM2DecryptEnvelop(const char* envelope, std::string& out);
SABLIN_RESULT int SM2DecryptEnvelopEx(const char* inputPath, const char* outputPath);
SABLIN_API void SM2CreateSignedEnvelop(const char* subjectFilter, const char* content, const char* recipientCertificate,
                                       CertInfoRecord* record, std::string& out);
SABLIN_API void SM2CreateSignedEnvelopEx(const char* subjectFilter, const char* inputPath,
                                         const char* recipientCertificate, const char* outputPath,
                                         CertInfoRecord* record, std::string& out);
SABLIN_API void SM2VerifySignedEnvelop(const char* envelope, std::string& out);
SABLIN_RESULT int SM2VerifySignedEnvelopEx(const char* inputPath, const char* outputPath);

// Electronic seals.
SABLIN_API int SealInitServer();
SABLIN_API void SealInitClient(std::string& out);
// Seal signatures use SHA-1 whatever SetAlgorithm named, unlike the raw signature exports.
SABLIN_API void SealSignSeal(const char* hash, const void* unused, std::string& out);
SABLIN_RESULT int SealVerifySealClient(const char* hash, const void* unused, int type, const char* sealSignature);
SABLIN_RESULT int SealDropSeal(const char* sealSignature, int type);
SABLIN_API void SealParser(const char* sealSignature, int item, int type, std::string& out);
SABLIN_API void SealVerifySealServer();
SABLIN_API void SealVerifyParser();

// Seal files on a key.
SABLIN_RESULT int CreatSealFile(const char* keyTypeName, const char* fileName, const char* data);
SABLIN_RESULT int DeleteSealFile(const char* keyTypeName, const char* fileName);
SABLIN_API void EnumSealFiles(const char* keyTypeName, std::string& out);
SABLIN_API void ReadSealFile(const char* keyTypeName, const char* fileName, std::string& out);
