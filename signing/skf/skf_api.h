#pragma once
// The GM/T 0016 (SKF) device-library interface as the system calls it, on Linux: ULONG is 32-bit
// (not `unsigned long`), handles are pointers, blobs are laid out as the standard fixes them. Both
// Sablin and our software key build against this one header.
#include <cstddef>
#include <cstdint>

namespace skfapi {

using ULONG = uint32_t;
using BOOL = int32_t;
using BYTE = uint8_t;
using CHAR = char;
using LPSTR = char*;
using DEVHANDLE = void*;
using HAPPLICATION = void*;
using HCONTAINER = void*;

// bSignFlag: which pair of a container.
inline constexpr BOOL kSignPair = 1;
inline constexpr BOOL kEncryptPair = 0;

// PIN types.
inline constexpr ULONG kAdminPin = 0;
inline constexpr ULONG kUserPin = 1;

// File access rights.
inline constexpr ULONG kSecureNever = 0x00;
inline constexpr ULONG kSecureAdmin = 0x01;
inline constexpr ULONG kSecureUser = 0x10;
inline constexpr ULONG kSecureAnyone = 0xFF;

// Results. Callers test only for SAR_OK; the rest name what a device reports.
inline constexpr ULONG SAR_OK = 0x00000000;
inline constexpr ULONG SAR_FAIL = 0x0A000001;
inline constexpr ULONG SAR_INVALIDHANDLEERR = 0x0A000005;
inline constexpr ULONG SAR_INVALIDPARAMERR = 0x0A000006;
inline constexpr ULONG SAR_NAMELENERR = 0x0A000009;
inline constexpr ULONG SAR_KEYUSAGEERR = 0x0A00000A;
inline constexpr ULONG SAR_MODULUSLENERR = 0x0A00000B;
inline constexpr ULONG SAR_INDATALENERR = 0x0A000010;
inline constexpr ULONG SAR_KEYNOTFOUNTERR = 0x0A00001B;
inline constexpr ULONG SAR_BUFFER_TOO_SMALL = 0x0A000020;
inline constexpr ULONG SAR_DEVICE_REMOVED = 0x0A000023;
inline constexpr ULONG SAR_PIN_INCORRECT = 0x0A000024;
inline constexpr ULONG SAR_PIN_LOCKED = 0x0A000025;
inline constexpr ULONG SAR_USER_TYPE_INVALID = 0x0A000027;
inline constexpr ULONG SAR_APPLICATION_NOT_EXISTS = 0x0A00002E;
inline constexpr ULONG SAR_USER_NOT_LOGGED_IN = 0x0A00002D;
inline constexpr ULONG SAR_FILE_ALREADY_EXIST = 0x0A00002F;
inline constexpr ULONG SAR_NO_ROOM = 0x0A000030;
inline constexpr ULONG SAR_FILE_NOT_EXIST = 0x0A000031;

inline constexpr size_t kEccMaxCoordinateBytes = 64;  // ECC_MAX_XCOORDINATE_BITS_LEN / 8
inline constexpr size_t kEccMaxModulusBytes = 64;

// A public key: a 256-bit coordinate fills the last 32 bytes of its field.
struct ECCPUBLICKEYBLOB {
  ULONG BitLen;
  BYTE XCoordinate[kEccMaxCoordinateBytes];
  BYTE YCoordinate[kEccMaxCoordinateBytes];
};

// A signature: r and s right-aligned in their fields.
struct ECCSIGNATUREBLOB {
  BYTE r[kEccMaxModulusBytes];
  BYTE s[kEccMaxModulusBytes];
};

// An SM2 ciphertext C1 (x, y), C3 (HASH), C2 (CipherLen bytes from Cipher on).
struct ECCCIPHERBLOB {
  BYTE XCoordinate[kEccMaxCoordinateBytes];
  BYTE YCoordinate[kEccMaxCoordinateBytes];
  BYTE HASH[32];
  ULONG CipherLen;
  BYTE Cipher[1];
};

// Algorithm identifiers.
inline constexpr ULONG SGD_RSA = 0x00010000;

inline constexpr size_t kRsaMaxModulusBytes = 256;  // MAX_RSA_MODULUS_LEN
inline constexpr size_t kRsaMaxExponentBytes = 4;   // MAX_RSA_EXPONENT_LEN

// An RSA public key: the modulus and the exponent big-endian, right-aligned in their fields.
struct RSAPUBLICKEYBLOB {
  ULONG AlgID;
  ULONG BitLen;
  BYTE Modulus[kRsaMaxModulusBytes];
  BYTE PublicExponent[kRsaMaxExponentBytes];
};

struct FILEATTRIBUTE {
  CHAR FileName[32];
  ULONG FileSize;
  ULONG ReadRights;
  ULONG WriteRights;
};

static_assert(sizeof(ECCPUBLICKEYBLOB) == 132);
static_assert(sizeof(ECCSIGNATUREBLOB) == 128);
static_assert(offsetof(ECCCIPHERBLOB, HASH) == 128);
static_assert(offsetof(ECCCIPHERBLOB, CipherLen) == 160);
static_assert(offsetof(ECCCIPHERBLOB, Cipher) == 164);
static_assert(sizeof(RSAPUBLICKEYBLOB) == 268);
static_assert(sizeof(FILEATTRIBUTE) == 44);

// The functions, by the names a device library exports.
using PFN_SKF_EnumDev = ULONG (*)(BOOL bPresent, LPSTR szNameList, ULONG* pulSize);
using PFN_SKF_ConnectDev = ULONG (*)(LPSTR szName, DEVHANDLE* phDev);
using PFN_SKF_DisConnectDev = ULONG (*)(DEVHANDLE hDev);
using PFN_SKF_EnumApplication = ULONG (*)(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize);
using PFN_SKF_OpenApplication = ULONG (*)(DEVHANDLE hDev, LPSTR szAppName, HAPPLICATION* phApplication);
using PFN_SKF_CloseApplication = ULONG (*)(HAPPLICATION hApplication);
using PFN_SKF_VerifyPIN = ULONG (*)(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szPIN, ULONG* pulRetryCount);
using PFN_SKF_ChangePIN = ULONG (*)(HAPPLICATION hApplication, ULONG ulPINType, LPSTR szOldPin, LPSTR szNewPin,
                                    ULONG* pulRetryCount);
// How many wrong PINs of a type the application takes in all and still takes now, and whether the PIN
// is still the maker's default.
using PFN_SKF_GetPINInfo = ULONG (*)(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount,
                                     ULONG* pulRemainRetryCount, BOOL* pbDefaultPin);
using PFN_SKF_EnumContainer = ULONG (*)(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize);
using PFN_SKF_OpenContainer = ULONG (*)(HAPPLICATION hApplication, LPSTR szContainerName, HCONTAINER* phContainer);
using PFN_SKF_CloseContainer = ULONG (*)(HCONTAINER hContainer);
using PFN_SKF_ExportCertificate = ULONG (*)(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen);
// An ECCPUBLICKEYBLOB or an RSAPUBLICKEYBLOB, by the kind of the container's keys.
using PFN_SKF_ExportPublicKey = ULONG (*)(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbBlob, ULONG* pulBlobLen);
using PFN_SKF_ECCSignData = ULONG (*)(HCONTAINER hContainer, BYTE* pbDigest, ULONG ulDigestLen,
                                      ECCSIGNATUREBLOB* pSignature);
using PFN_SKF_GenRSAKeyPair = ULONG (*)(HCONTAINER hContainer, ULONG ulBitsLen, RSAPUBLICKEYBLOB* pBlob);
using PFN_SKF_ImportCertificate = ULONG (*)(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen);
// Pads the data as it is (PKCS #1 v1.5, type 1) and signs it with the container's signing key; the
// signature big-endian, as long as the modulus.
using PFN_SKF_RSASignData = ULONG (*)(HCONTAINER hContainer, BYTE* pbData, ULONG ulDataLen, BYTE* pbSignature,
                                      ULONG* pulSignLen);
using PFN_SKF_CreateFile = ULONG (*)(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulFileSize, ULONG ulReadRights,
                                     ULONG ulWriteRights);
using PFN_SKF_DeleteFile = ULONG (*)(HAPPLICATION hApplication, LPSTR szFileName);
using PFN_SKF_EnumFiles = ULONG (*)(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize);
using PFN_SKF_GetFileInfo = ULONG (*)(HAPPLICATION hApplication, LPSTR szFileName, FILEATTRIBUTE* pFileInfo);
using PFN_SKF_ReadFile = ULONG (*)(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, ULONG ulSize,
                                   BYTE* pbOutData, ULONG* pulOutLen);
using PFN_SKF_WriteFile = ULONG (*)(HAPPLICATION hApplication, LPSTR szFileName, ULONG ulOffset, BYTE* pbData,
                                    ULONG ulSize);

// The SM2 decrypt function that the key configuration names ("sm2decrypt"); not a GM/T 0016
// function. Its calling form ("parameternumber") is 4 or 5 arguments.
using PFN_Sm2Decrypt4 = ULONG (*)(HCONTAINER hContainer, ECCCIPHERBLOB* pCipher, BYTE* pbPlain, ULONG* pulPlainLen);
using PFN_Sm2Decrypt5 = ULONG (*)(HCONTAINER hContainer, ULONG ulExtra, ECCCIPHERBLOB* pCipher, BYTE* pbPlain,
                                  ULONG* pulPlainLen);

}  // namespace skfapi
