/*
 * Declares the library's error codes as 32-bit constants and maps a code to its message. Library
 * codes sit in the -10101xxx range, and seal codes in a separate -10xx range. The exports record
 * one of these codes through SetLastError. GetErrorMessage then turns the last recorded code into
 * text by calling MessageForCode. A code of Kind LeaveUntouched leaves the caller's string as it
 * was.
 */
#pragma once
// The library's error codes and their messages.
#include <cstdint>
#include <optional>
#include <string>

namespace sablin::err {

// Report maps this code to an export result of 0, and SetLastError ignores it, so a success never
// clears an earlier recorded code.
inline constexpr int32_t kSuccess = 0;
// Returned, for example, when an output path names the same file as the input, or when a random
// length is outside 1..1048576.
inline constexpr int32_t kParameter = -10101001;     // 参数错误
// RunExport records this code for any exception that escapes an export's body. ReadInputFile also
// returns it when a signature text's memory cannot be had.
inline constexpr int32_t kMemory = -10101002;        // 内存分配错误
inline constexpr int32_t kBufferLength = -10101003;  // 获取缓冲区长度错误
inline constexpr int32_t kNoMessage4 = -10101004;
inline constexpr int32_t kCertSubject = -10101005;        // 获取证书主题出错
inline constexpr int32_t kCertNotForSigning = -10101006;  // 证书不能用于数字签名或验证签名
inline constexpr int32_t kCertNotForEncryption = -10101007;
inline constexpr int32_t kBinaryToBase64 = -10101008;
inline constexpr int32_t kBase64ToBinary = -10101009;  // 将Base64编码转换为二进制数据错误
inline constexpr int32_t kOpenStore = -10101010;       // 打开证书存储区错误
inline constexpr int32_t kChooseCert = -10101011;      // 选择证书错误
inline constexpr int32_t kBadCertType = -10101012;
inline constexpr int32_t kNoPrivateKey = -10101013;  // 没有私钥证书
inline constexpr int32_t kNoMessage14 = -10101014;
inline constexpr int32_t kNoPublicKeyCert = -10101015;  // 找不到公钥证书
inline constexpr int32_t kAlgorithm = -10101016;
inline constexpr int32_t kIssuerMismatch = -10101017;
inline constexpr int32_t kCertNotFound = -10101018;          // 找不到证书
// WriteAttachedMessage returns this when the detached message cannot be split into the parts
// around its content.
inline constexpr int32_t kSign = -10101019;                  // 签名数据失败
inline constexpr int32_t kVerify = -10101020;                // 验证签名数据失败
inline constexpr int32_t kCreateEnvelope = -10101021;        // 创建数字信封失败
inline constexpr int32_t kOpenEnvelope = -10101022;          // 打开数字信封失败
inline constexpr int32_t kSignAndEncrypt = -10101023;        // 签名并加密数据失败
inline constexpr int32_t kVerifySignedEnvelope = -10101024;  // 验证签名信封数据失败
// Covers more than opening. It is also returned for read, write and commit failures, a failed
// seek, a Base64 reading that fails, and an input that changed between its two readings.
inline constexpr int32_t kOpenFile = -10101025;              // 打开文件失败
inline constexpr int32_t kLoadLibrary = -10101026;           // 加载动态链接库失败
inline constexpr int32_t kDataFormat = -10101028;            // 数据格式错误
inline constexpr int32_t kHashData = -10101031;              // 错误的HASH数据
inline constexpr int32_t kNotXml = -10101032;
inline constexpr int32_t kNoNode = -10101033;
inline constexpr int32_t kNoOid = -10101034;              // 没有匹配的OID
inline constexpr int32_t kSourceData = -10101036;         // 获取原文数据错误
// Used for more than an empty file. It is returned for files larger than their kind or memory
// allows, for memory that runs out while decoding Base64, and by RoomFor.
inline constexpr int32_t kFileEmpty = -10101040;          // 文件内容为空
inline constexpr int32_t kProviderHandle = -10101041;     // 打开CSP句柄失败
// Returned when platform::RandomBytes fails.
inline constexpr int32_t kRandom = -10101042;             // 创建随机数失败
inline constexpr int32_t kHashObject = -10101043;         // 创建hash对象失败
inline constexpr int32_t kKeyContainer = -10101044;       // 创建证书容器失败
inline constexpr int32_t kEnumDevice = -10101045;         // 枚举设备失败
inline constexpr int32_t kConnectDevice = -10101046;      // 连接设备失败
inline constexpr int32_t kEnumApplication = -10101047;    // 枚举应用失败
inline constexpr int32_t kOpenApplication = -10101048;    // 打开应用失败
inline constexpr int32_t kVerifyPin = -10101049;          // 验证PIN码失败
inline constexpr int32_t kEnumContainer = -10101050;      // 枚举容器失败
inline constexpr int32_t kOpenContainer = -10101051;      // 打开容器失败
inline constexpr int32_t kSymmetricDecrypt = -10101056;   // 对称解密失败
inline constexpr int32_t kAsymmetricEncrypt = -10101057;  // 非对称加密失败
inline constexpr int32_t kAsymmetricDecrypt = -10101058;  // 非对称解密失败
inline constexpr int32_t kCreateFile = -10101060;         // 创建文件失败
inline constexpr int32_t kWriteFile = -10101061;          // 写入文件内容失败
inline constexpr int32_t kDeleteFile = -10101062;         // 删除文件失败
inline constexpr int32_t kEnumFiles = -10101063;          // 枚举文件失败
inline constexpr int32_t kFileInfo = -10101064;           // 获取文件信息失败
inline constexpr int32_t kReadFile = -10101065;           // 读取文件内容失败
// A text or path that code page 936 cannot hold, refused rather than passed on with "?".
inline constexpr int32_t kTextNotGbk = -10101066;  // 参数含有GBK编码不支持的字符

// Seal codes.
inline constexpr int32_t kSealNotLoggedIn = -1001;
inline constexpr int32_t kSealNoKey = -1006;
inline constexpr int32_t kSealNotInitialized = -1007;  // 未初始化签章
inline constexpr int32_t kSealMayRemove = -1008;
inline constexpr int32_t kSealNotOwner = -1009;
inline constexpr int32_t kSealPicture = -1011;
inline constexpr int32_t kSealSignatureData = -1012;
inline constexpr int32_t kSealData = -1013;
inline constexpr int32_t kSealNoRight = -1014;
inline constexpr int32_t kSealSignerCert = -1015;
inline constexpr int32_t kSealSignerExpired = -1016;
inline constexpr int32_t kSealExpired = -1017;
inline constexpr int32_t kSealTampered = -1018;
inline constexpr int32_t kSealNotChosen = -1019;

}  // namespace sablin::err

namespace sablin {

// What GetErrorMessage gives for a code.
struct ErrorMessage {
  // With Text, GetErrorMessage assigns text to the caller's string. With LeaveUntouched, it
  // assigns nothing.
  enum class Kind { Text, LeaveUntouched } kind;
  std::string text;  // CP936
};
// GetErrorMessage calls this with State().lastErrorCode while holding the library lock.
ErrorMessage MessageForCode(int32_t code);

}  // namespace sablin
