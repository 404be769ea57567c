/*
 * Wraps a GM/T 0016 device library loaded at run time. The constructor looks up every known
 * function once, by exported name, into a table indexed by Function. Each wrapper fetches its
 * entry and returns kNotBound without calling when it is empty. Wrappers copy names and PINs into
 * private NUL-terminated buffers, size output buffers themselves, and turn a reported length
 * larger than the buffer into kBadReply, so callers only see data that fits. Name lists come from
 * a size query followed by a fill; a separately configured SM2 decrypt function is bound by name
 * and called in its four- or five-argument form.
 */
#include "signing/skf/skf_library.h"

#include <cstring>

#include <openssl/crypto.h>

namespace sablin::skf {
namespace {

using namespace skfapi;

// The order must match the Function enumeration: the constructor and FunctionName index this table
// by the enumerator's value, so a name out of place binds an export to the wrong signature.
constexpr const char* kFunctionNames[kFunctionCount] = {
    "SKF_EnumDev",           "SKF_ConnectDev",      "SKF_DisConnectDev", "SKF_EnumApplication", "SKF_OpenApplication",
    "SKF_CloseApplication",  "SKF_VerifyPIN",       "SKF_EnumContainer", "SKF_OpenContainer",   "SKF_CloseContainer",
    "SKF_ExportCertificate", "SKF_ExportPublicKey", "SKF_ECCSignData",   "SKF_RSASignData",     "SKF_CreateFile",
    "SKF_DeleteFile",        "SKF_EnumFiles",       "SKF_GetFileInfo",   "SKF_ReadFile",        "SKF_WriteFile",
    "SKF_ChangePIN",         "SKF_GetPINInfo",
};

// No key has lists or files anywhere near these; a larger size is a broken reply.
constexpr ULONG kMaxListSize = 1u << 20;
// Caps sizes given to WriteFile and ReadFile at 64 MiB, so no size turns into a buffer of up to 4
// GiB.
constexpr ULONG kMaxFileSize = 64u << 20;

// A NUL-terminated private copy of a name, for the interface's non-const strings.
std::vector<char> NameBuffer(std::string_view name) {
  // The library receives this copy, never the caller's string, through the interface's non-const
  // pointer.
  std::vector<char> buffer(name.begin(), name.end());
  buffer.push_back('\0');
  return buffer;
}

// Size first, then the list into a buffer of that size and two more zero bytes.
template <typename Call>
std::optional<NameList> ReadSizedList(Call call) {
  ULONG size = 0;
  // The first call, with no buffer, only asks for the number of bytes the list needs.
  if (call(nullptr, &size) != SAR_OK) return std::nullopt;
  // Fewer than three bytes hold no name: the shortest list with one, a one-character name, takes
  // that character, its NUL and the closing NUL.
  if (size < 3) return NameList{};
  if (size > kMaxListSize) return std::nullopt;
  // Two zero bytes past size keep the contents double-NUL-terminated whatever the library writes
  // within size.
  std::vector<char> buffer(size + 2, '\0');
  ULONG returned = size;
  // A reply claiming more bytes than the buffer was given is refused, so parsing never goes past
  // what was filled.
  if (call(buffer.data(), &returned) != SAR_OK || returned > size) return std::nullopt;
  return ParseNameList(buffer.data(), returned);
}

}  // namespace

bool PinLocked(ULONG result, ULONG retries) {
  // Either way the key takes no more tries. A wrong PIN leaving 2 retries gives false, and a wrong
  // PIN leaving 0 gives true.
  return result == SAR_PIN_LOCKED || (result == SAR_PIN_INCORRECT && retries == 0);
}

// function must be an enumerator below kFunctionCount, since the table is indexed directly.
const char* FunctionName(Function function) { return kFunctionNames[static_cast<size_t>(function)]; }

// Names lie one after another, each ended by a NUL, and an empty name ends the list. For
// "ab\0c\0\0" with size 6: "ab" ends at 2, "c" at 4, and data[5] is NUL, so the result is "ab" and
// "c". A name that reaches size without a NUL is cut there.
NameList ParseNameList(const char* data, size_t size) {
  NameList names;
  size_t at = 0;
  while (at < size && data[at] != '\0') {
    size_t end = at;
    while (end < size && data[end] != '\0') ++end;
    names.emplace_back(data + at, end - at);
    // Steps over the NUL; when end reached size, at becomes size + 1 and the loop condition ends
    // it.
    at = end + 1;
  }
  return names;
}

std::unique_ptr<SkfLibrary> SkfLibrary::Load(std::string_view ansiPath) {
  auto library = platform::DynamicLibrary::Load(ansiPath);
  // A library that loads but lacks functions still gives an SkfLibrary; only a failed load gives
  // null.
  if (!library) return nullptr;
  return std::unique_ptr<SkfLibrary>(new SkfLibrary(std::move(library)));
}

SkfLibrary::SkfLibrary(std::unique_ptr<platform::DynamicLibrary> library) : library_(std::move(library)) {
  // Each lookup happens once, here; a function the library does not export stays null in bound_.
  for (size_t i = 0; i < kFunctionCount; ++i) bound_[i] = library_->Symbol(kFunctionNames[i]);
}

// True for an empty list, and false at the first function not exported.
bool SkfLibrary::Has(std::initializer_list<Function> functions) const {
  for (Function f : functions) {
    if (!Has(f)) return false;
  }
  return true;
}

void* SkfLibrary::Symbol(const std::string& name) const {
  // An empty name reaches no lookup and gives null, so it counts as not exported.
  return name.empty() ? nullptr : library_->Symbol(name.c_str());
}

std::optional<NameList> SkfLibrary::EnumDevices() const {
  auto fn = Bound<PFN_SKF_EnumDev>(Function::EnumDev);
  if (!fn) return std::nullopt;
  // The 1 (bPresent) asks for devices plugged in now.
  return ReadSizedList([fn](char* list, ULONG* size) { return fn(1, list, size); });
}

std::optional<NameList> SkfLibrary::EnumApplications(DEVHANDLE device) const {
  auto fn = Bound<PFN_SKF_EnumApplication>(Function::EnumApplication);
  if (!fn) return std::nullopt;
  return ReadSizedList([fn, device](char* list, ULONG* size) { return fn(device, list, size); });
}

std::optional<NameList> SkfLibrary::EnumFiles(HAPPLICATION application) const {
  auto fn = Bound<PFN_SKF_EnumFiles>(Function::EnumFiles);
  if (!fn) return std::nullopt;
  return ReadSizedList([fn, application](char* list, ULONG* size) { return fn(application, list, size); });
}

std::optional<NameList> SkfLibrary::EnumContainers(HAPPLICATION application) const {
  auto fn = Bound<PFN_SKF_EnumContainer>(Function::EnumContainer);
  if (!fn) return std::nullopt;
  // A fixed buffer is tried first, one call instead of the size-then-fill pair. ReadSizedList runs
  // only when the library answers SAR_BUFFER_TOO_SMALL.
  std::vector<char> buffer(kContainerListBufferSize + 2, '\0');
  ULONG size = kContainerListBufferSize;
  ULONG rc = fn(application, buffer.data(), &size);
  if (rc == SAR_BUFFER_TOO_SMALL) {
    return ReadSizedList([fn, application](char* list, ULONG* sz) { return fn(application, list, sz); });
  }
  // A reply size above the buffer given is a broken reply, as in ReadSizedList.
  if (rc != SAR_OK || size > kContainerListBufferSize) return std::nullopt;
  return ParseNameList(buffer.data(), size);
}

DeviceHandle SkfLibrary::Connect(std::string_view name) const {
  DEVHANDLE device = nullptr;
  // Any failure, including kNotBound, gives an empty handle, which FindKey tests to skip the
  // device.
  if (ConnectDev(name, &device) != SAR_OK) return {};
  return {*this, device};
}

ApplicationHandle SkfLibrary::Open(const DeviceHandle& device, std::string_view application) const {
  HAPPLICATION opened = nullptr;
  if (OpenApplication(device.get(), application, &opened) != SAR_OK) return {};
  return {*this, opened};
}

ContainerHandle SkfLibrary::Open(const ApplicationHandle& application, std::string_view container) const {
  HCONTAINER opened = nullptr;
  if (OpenContainer(application.get(), container, &opened) != SAR_OK) return {};
  return {*this, opened};
}

ULONG SkfLibrary::ConnectDev(std::string_view name, DEVHANDLE* device) const {
  auto fn = Bound<PFN_SKF_ConnectDev>(Function::ConnectDev);
  if (!fn) return kNotBound;
  *device = nullptr;
  // The name buffer is a temporary of this full expression, so it lives until the call returns.
  return fn(NameBuffer(name).data(), device);
}

ULONG SkfLibrary::DisConnectDev(DEVHANDLE device) const {
  auto fn = Bound<PFN_SKF_DisConnectDev>(Function::DisConnectDev);
  return fn ? fn(device) : kNotBound;
}

ULONG SkfLibrary::OpenApplication(DEVHANDLE device, std::string_view name, HAPPLICATION* application) const {
  auto fn = Bound<PFN_SKF_OpenApplication>(Function::OpenApplication);
  if (!fn) return kNotBound;
  *application = nullptr;
  return fn(device, NameBuffer(name).data(), application);
}

ULONG SkfLibrary::CloseApplication(HAPPLICATION application) const {
  auto fn = Bound<PFN_SKF_CloseApplication>(Function::CloseApplication);
  return fn ? fn(application) : kNotBound;
}

ULONG SkfLibrary::OpenContainer(HAPPLICATION application, std::string_view name, HCONTAINER* container) const {
  auto fn = Bound<PFN_SKF_OpenContainer>(Function::OpenContainer);
  if (!fn) return kNotBound;
  *container = nullptr;
  return fn(application, NameBuffer(name).data(), container);
}

ULONG SkfLibrary::CloseContainer(HCONTAINER container) const {
  auto fn = Bound<PFN_SKF_CloseContainer>(Function::CloseContainer);
  return fn ? fn(container) : kNotBound;
}

ULONG SkfLibrary::VerifyUserPin(HAPPLICATION application, const platform::SecretString& pin, ULONG* retries) const {
  auto fn = Bound<PFN_SKF_VerifyPIN>(Function::VerifyPIN);
  if (!fn) return kNotBound;
  // The copy gives the library a writable, NUL-terminated PIN. OPENSSL_cleanse wipes it after the
  // call in a way the compiler does not remove as a dead store.
  std::vector<char> copy = NameBuffer(pin.view());
  ULONG retryCount = 0;
  // Only the user PIN type is presented here.
  ULONG rc = fn(application, kUserPin, copy.data(), &retryCount);
  OPENSSL_cleanse(copy.data(), copy.size());
  // retries may be null. The count is passed on even when the call fails, since after a wrong PIN
  // it is what PinLocked reads.
  if (retries) *retries = retryCount;
  return rc;
}

ULONG SkfLibrary::UserPinRetriesLeft(HAPPLICATION application, ULONG* retries) const {
  auto fn = Bound<PFN_SKF_GetPINInfo>(Function::GetPINInfo);
  if (!fn) return kNotBound;
  // Only the remaining count reaches the caller; the maximum and the default-PIN flag are read and
  // dropped.
  ULONG maxRetries = 0, left = 0;
  BOOL defaultPin = 0;
  ULONG rc = fn(application, kUserPin, &maxRetries, &left, &defaultPin);
  if (retries) *retries = left;
  return rc;
}

ULONG SkfLibrary::ChangeUserPin(HAPPLICATION application, const platform::SecretString& oldPin,
                                const platform::SecretString& newPin, ULONG* retries) const {
  auto fn = Bound<PFN_SKF_ChangePIN>(Function::ChangePIN);
  if (!fn) return kNotBound;
  // Both PINs are copied and wiped as in VerifyUserPin.
  std::vector<char> oldCopy = NameBuffer(oldPin.view()), newCopy = NameBuffer(newPin.view());
  ULONG retryCount = 0;
  ULONG rc = fn(application, kUserPin, oldCopy.data(), newCopy.data(), &retryCount);
  OPENSSL_cleanse(oldCopy.data(), oldCopy.size());
  OPENSSL_cleanse(newCopy.data(), newCopy.size());
  if (retries) *retries = retryCount;
  return rc;
}

ULONG SkfLibrary::ExportCertificate(HCONTAINER container, bool signPair, std::vector<uint8_t>& der) const {
  auto fn = Bound<PFN_SKF_ExportCertificate>(Function::ExportCertificate);
  if (!fn) return kNotBound;
  // der is sized to the buffer before the call and cut to the reported length after. On any
  // failure it ends empty, which MatchingPair treats as no match.
  der.assign(kCertificateBufferSize, 0);
  ULONG length = kCertificateBufferSize;
  ULONG rc = fn(container, signPair ? kSignPair : kEncryptPair, der.data(), &length);
  if (rc == SAR_OK && length > kCertificateBufferSize) rc = kBadReply;
  der.resize(rc == SAR_OK ? length : 0);
  return rc;
}

ULONG SkfLibrary::ExportPublicKey(HCONTAINER container, bool signPair, ECCPUBLICKEYBLOB& blob) const {
  auto fn = Bound<PFN_SKF_ExportPublicKey>(Function::ExportPublicKey);
  if (!fn) return kNotBound;
  // Zeroed first, so fields the library leaves unwritten read as zero.
  std::memset(&blob, 0, sizeof blob);
  ULONG length = sizeof blob;
  ULONG rc = fn(container, signPair ? kSignPair : kEncryptPair, reinterpret_cast<BYTE*>(&blob), &length);
  // A reported length above the blob's 132 bytes gives kBadReply.
  return rc == SAR_OK && length > sizeof blob ? kBadReply : rc;
}

ULONG SkfLibrary::SignDigest(HCONTAINER container, std::span<const uint8_t, 32> digest,
                             ECCSIGNATUREBLOB& signature) const {
  auto fn = Bound<PFN_SKF_ECCSignData>(Function::ECCSignData);
  if (!fn) return kNotBound;
  // The fixed-extent span guarantees exactly 32 bytes; they are copied because the interface takes
  // a non-const pointer.
  BYTE copy[32];
  std::memcpy(copy, digest.data(), sizeof copy);
  std::memset(&signature, 0, sizeof signature);
  return fn(container, copy, sizeof copy, &signature);
}

ULONG SkfLibrary::RsaSignData(HCONTAINER container, std::span<const uint8_t> data,
                              std::vector<uint8_t>& signature) const {
  auto fn = Bound<PFN_SKF_RSASignData>(Function::RSASignData);
  signature.clear();
  if (!fn) return kNotBound;
  // Data longer than the largest modulus, 256 bytes, is refused before the call.
  if (data.size() > kRsaMaxModulusBytes) return kBadReply;
  std::vector<BYTE> copy(data.begin(), data.end());
  // The output takes the largest modulus (256 bytes) and is cut to the length the library reports;
  // on failure it ends empty.
  signature.assign(kRsaMaxModulusBytes, 0);
  ULONG length = kRsaMaxModulusBytes;
  ULONG rc = fn(container, copy.data(), static_cast<ULONG>(copy.size()), signature.data(), &length);
  if (rc == SAR_OK && length > kRsaMaxModulusBytes) rc = kBadReply;
  signature.resize(rc == SAR_OK ? length : 0);
  return rc;
}

ULONG SkfLibrary::CreateFile(HAPPLICATION application, std::string_view name, ULONG size, ULONG readRights,
                             ULONG writeRights) const {
  auto fn = Bound<PFN_SKF_CreateFile>(Function::CreateFile);
  return fn ? fn(application, NameBuffer(name).data(), size, readRights, writeRights) : kNotBound;
}

ULONG SkfLibrary::DeleteFile(HAPPLICATION application, std::string_view name) const {
  auto fn = Bound<PFN_SKF_DeleteFile>(Function::DeleteFile);
  return fn ? fn(application, NameBuffer(name).data()) : kNotBound;
}

ULONG SkfLibrary::WriteFile(HAPPLICATION application, std::string_view name, ULONG offset,
                            std::span<const uint8_t> data) const {
  auto fn = Bound<PFN_SKF_WriteFile>(Function::WriteFile);
  if (!fn) return kNotBound;
  // Checked before the ULONG cast below, so an oversized span is refused rather than truncated.
  if (data.size() > kMaxFileSize) return kBadReply;
  std::vector<BYTE> copy(data.begin(), data.end());
  return fn(application, NameBuffer(name).data(), offset, copy.data(), static_cast<ULONG>(copy.size()));
}

ULONG SkfLibrary::GetFileInfo(HAPPLICATION application, std::string_view name, FILEATTRIBUTE& info) const {
  auto fn = Bound<PFN_SKF_GetFileInfo>(Function::GetFileInfo);
  if (!fn) return kNotBound;
  std::memset(&info, 0, sizeof info);
  ULONG rc = fn(application, NameBuffer(name).data(), &info);
  // Forcing the last byte to NUL makes FileName a C string even when the library fills all 32
  // bytes; this happens on failure too, over the zeroed struct.
  info.FileName[sizeof info.FileName - 1] = '\0';
  return rc;
}

ULONG SkfLibrary::ReadFile(HAPPLICATION application, std::string_view name, ULONG offset, ULONG size,
                           std::vector<uint8_t>& data) const {
  auto fn = Bound<PFN_SKF_ReadFile>(Function::ReadFile);
  if (!fn) return kNotBound;
  data.clear();
  // size comes from the caller and is checked before any allocation.
  if (size > kMaxFileSize) return kBadReply;
  data.assign(size, 0);
  ULONG length = size;
  ULONG rc = fn(application, NameBuffer(name).data(), offset, size, data.data(), &length);
  if (rc == SAR_OK && length > size) rc = kBadReply;
  data.resize(rc == SAR_OK ? length : 0);
  return rc;
}

std::optional<ConfiguredDecrypt> ConfiguredDecrypt::Bind(const SkfLibrary& library, const std::string& name,
                                                         int arguments, int extra) {
  // Only the four- and five-argument forms are accepted. Any other count fails to bind, as does a
  // name that is empty or not exported.
  if (arguments != 4 && arguments != 5) return std::nullopt;
  void* function = library.Symbol(name);
  if (!function) return std::nullopt;
  ConfiguredDecrypt decrypt;
  decrypt.function_ = function;
  decrypt.arguments_ = arguments;
  // Passed as the second argument of the five-argument form only.
  decrypt.extra_ = static_cast<ULONG>(extra);
  return decrypt;
}

ULONG ConfiguredDecrypt::Decrypt(HCONTAINER container, std::span<const uint8_t> cipherBlob,
                                 std::vector<uint8_t>& plain) const {
  plain.clear();
  // The input is copied into an aligned, zeroed buffer: the library gets a properly aligned,
  // writable ECCCIPHERBLOB, and bytes past the input read as zero.
  if (cipherBlob.size() > kDecryptBufferSize) return kBadReply;
  alignas(ECCCIPHERBLOB) BYTE blob[kDecryptBufferSize] = {};
  std::memcpy(blob, cipherBlob.data(), cipherBlob.size());
  auto* cipher = reinterpret_cast<ECCCIPHERBLOB*>(blob);
  BYTE out[kDecryptBufferSize] = {};
  ULONG length = sizeof out;
  // The callee's form is chosen by the argument count stored at Bind, which accepted only 4 or 5.
  ULONG rc = arguments_ == 4 ? reinterpret_cast<PFN_Sm2Decrypt4>(function_)(container, cipher, out, &length)
                             : reinterpret_cast<PFN_Sm2Decrypt5>(function_)(container, extra_, cipher, out, &length);
  if (rc == SAR_OK && length > sizeof out) rc = kBadReply;
  if (rc == SAR_OK) plain.assign(out, out + length);
  // The plaintext buffer on the stack is wiped whatever the result, leaving plain as the only
  // copy.
  OPENSSL_cleanse(out, sizeof out);
  return rc;
}

}  // namespace sablin::skf
