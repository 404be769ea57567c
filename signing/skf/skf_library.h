#pragma once
// A key maker's SKF device library, loaded by path, its functions bound by name. Every call goes
// through a typed wrapper that refuses a function the library lacks, copies names into private
// buffers (the interface takes non-const strings), checks every length the library returns against
// the buffer it was given and parses name lists only within the size returned.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/dynlib/dynamic_library.h"
#include "platform/secret.h"
#include "signing/skf/skf_api.h"

namespace sablin::skf {

using skfapi::DEVHANDLE;
using skfapi::HAPPLICATION;
using skfapi::HCONTAINER;
using skfapi::ULONG;

// Results of our own, never a device's: the function is missing, or its reply broke the interface
// (a length beyond the buffer it was given).
inline constexpr ULONG kNotBound = 0xFFFFFFFF;
inline constexpr ULONG kBadReply = 0xFFFFFFFE;

enum class Function {
  EnumDev,
  ConnectDev,
  DisConnectDev,
  EnumApplication,
  OpenApplication,
  CloseApplication,
  VerifyPIN,
  EnumContainer,
  OpenContainer,
  CloseContainer,
  ExportCertificate,
  ExportPublicKey,
  ECCSignData,
  RSASignData,
  CreateFile,
  DeleteFile,
  EnumFiles,
  GetFileInfo,
  ReadFile,
  WriteFile,
  ChangePIN,
  GetPINInfo,
};
inline constexpr size_t kFunctionCount = static_cast<size_t>(Function::GetPINInfo) + 1;

// The exported name ("SKF_EnumDev", ...).
const char* FunctionName(Function function);

using NameList = std::vector<std::string>;

inline constexpr size_t kCertificateBufferSize = 4096;
inline constexpr size_t kContainerListBufferSize = 1024;
inline constexpr size_t kDecryptBufferSize = 256;

class SkfLibrary;

// An open device, application or container, closed through its library when the owner goes, on
// every path (a device disconnected). Empty when the open failed. The library must outlive it.
enum class HandleKind { Device, Application, Container };
template <HandleKind Kind>
class OpenHandle {
 public:
  OpenHandle() = default;
  OpenHandle(const SkfLibrary& library, void* handle) : library_(&library), handle_(handle) {}
  OpenHandle(OpenHandle&& other) noexcept : library_(other.library_), handle_(std::exchange(other.handle_, nullptr)) {}
  OpenHandle& operator=(OpenHandle&& other) noexcept {
    if (this != &other) {
      reset();
      library_ = other.library_;
      handle_ = std::exchange(other.handle_, nullptr);
    }
    return *this;
  }
  ~OpenHandle() { reset(); }

  void* get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Closes it now.
  void reset();

 private:
  const SkfLibrary* library_ = nullptr;
  void* handle_ = nullptr;
};
using DeviceHandle = OpenHandle<HandleKind::Device>;
using ApplicationHandle = OpenHandle<HandleKind::Application>;
using ContainerHandle = OpenHandle<HandleKind::Container>;

class SkfLibrary {
 public:
  // Nothing when the path is empty or the file does not load as a library.
  static std::unique_ptr<SkfLibrary> Load(std::string_view ansiPath);

  // True when the library exports every one of `functions`.
  bool Has(std::initializer_list<Function> functions) const;
  bool Has(Function function) const { return bound_[static_cast<size_t>(function)] != nullptr; }
  // Any other exported name (the configured decrypt function).
  void* Symbol(const std::string& name) const;

  // Name lists: nothing when a call fails or its reply is not to be trusted; an empty list when the
  // size is below 3 (no entry). Each is asked for its size first, then read.
  std::optional<NameList> EnumDevices() const;
  std::optional<NameList> EnumApplications(DEVHANDLE device) const;
  std::optional<NameList> EnumFiles(HAPPLICATION application) const;
  // Read into a 1,024-byte buffer first, as devices expect; a longer list is then asked for its size.
  std::optional<NameList> EnumContainers(HAPPLICATION application) const;

  // Connects and opens, the result owned: empty when the call fails or gives no handle.
  [[nodiscard]] DeviceHandle Connect(std::string_view name) const;
  [[nodiscard]] ApplicationHandle Open(const DeviceHandle& device, std::string_view application) const;
  [[nodiscard]] ContainerHandle Open(const ApplicationHandle& application, std::string_view container) const;

  // The bare calls under the owners above.
  [[nodiscard]] ULONG ConnectDev(std::string_view name, DEVHANDLE* device) const;
  [[nodiscard]] ULONG DisConnectDev(DEVHANDLE device) const;
  [[nodiscard]] ULONG OpenApplication(DEVHANDLE device, std::string_view name, HAPPLICATION* application) const;
  [[nodiscard]] ULONG CloseApplication(HAPPLICATION application) const;
  [[nodiscard]] ULONG OpenContainer(HAPPLICATION application, std::string_view name, HCONTAINER* container) const;
  [[nodiscard]] ULONG CloseContainer(HCONTAINER container) const;

  // The user PIN (type 1). The PIN goes to the device in a private copy that is wiped afterwards.
  [[nodiscard]] ULONG VerifyUserPin(HAPPLICATION application, const platform::SecretString& pin, ULONG* retries) const;
  // How many wrong user PINs the application still takes.
  [[nodiscard]] ULONG UserPinRetriesLeft(HAPPLICATION application, ULONG* retries) const;
  // Changes the user PIN; both PINs in private copies wiped afterwards.
  [[nodiscard]] ULONG ChangeUserPin(HAPPLICATION application, const platform::SecretString& oldPin,
                                    const platform::SecretString& newPin, ULONG* retries) const;

  // The DER certificate of the signing (true) or encryption pair, at most 4,096 bytes.
  [[nodiscard]] ULONG ExportCertificate(HCONTAINER container, bool signPair, std::vector<uint8_t>& der) const;
  [[nodiscard]] ULONG ExportPublicKey(HCONTAINER container, bool signPair, skfapi::ECCPUBLICKEYBLOB& blob) const;
  // Signs a 32-byte digest with the container's signing key.
  [[nodiscard]] ULONG SignDigest(HCONTAINER container, std::span<const uint8_t, 32> digest,
                                 skfapi::ECCSIGNATUREBLOB& signature) const;
  // Signs `data` as it is given (a DigestInfo: the key pads it) with the container's RSA signing key;
  // `signature` holds what the device delivered, at most 256 bytes.
  [[nodiscard]] ULONG RsaSignData(HCONTAINER container, std::span<const uint8_t> data,
                                  std::vector<uint8_t>& signature) const;

  [[nodiscard]] ULONG CreateFile(HAPPLICATION application, std::string_view name, ULONG size, ULONG readRights,
                                 ULONG writeRights) const;
  [[nodiscard]] ULONG DeleteFile(HAPPLICATION application, std::string_view name) const;
  [[nodiscard]] ULONG WriteFile(HAPPLICATION application, std::string_view name, ULONG offset,
                                std::span<const uint8_t> data) const;
  [[nodiscard]] ULONG GetFileInfo(HAPPLICATION application, std::string_view name, skfapi::FILEATTRIBUTE& info) const;
  // Reads up to `size` bytes from `offset`; `data` holds what the device delivered.
  [[nodiscard]] ULONG ReadFile(HAPPLICATION application, std::string_view name, ULONG offset, ULONG size,
                               std::vector<uint8_t>& data) const;

 private:
  explicit SkfLibrary(std::unique_ptr<platform::DynamicLibrary> library);
  template <typename Fn>
  Fn Bound(Function function) const {
    return reinterpret_cast<Fn>(bound_[static_cast<size_t>(function)]);
  }

  std::unique_ptr<platform::DynamicLibrary> library_;
  void* bound_[kFunctionCount] = {};
};

// The SM2 decrypt function that a key configuration names, in its calling form: 4 arguments, or 5
// with an extra one after the container.
class ConfiguredDecrypt {
 public:
  // Nothing when the form is neither 4 nor 5 or the library lacks the function.
  static std::optional<ConfiguredDecrypt> Bind(const SkfLibrary& library, const std::string& name, int arguments,
                                               int extra);

  // Decrypts an ECC cipher blob (at most 256 bytes, as the system builds it) with the container's
  // encryption key into at most 256 bytes.
  [[nodiscard]] ULONG Decrypt(HCONTAINER container, std::span<const uint8_t> cipherBlob,
                              std::vector<uint8_t>& plain) const;

 private:
  ConfiguredDecrypt() = default;
  void* function_ = nullptr;
  int arguments_ = 0;
  ULONG extra_ = 0;
};

template <HandleKind Kind>
void OpenHandle<Kind>::reset() {
  if (!handle_) return;
  // A handle that does not close is gone all the same: nothing is left to do with it.
  if constexpr (Kind == HandleKind::Container) {
    (void)library_->CloseContainer(handle_);
  } else if constexpr (Kind == HandleKind::Application) {
    (void)library_->CloseApplication(handle_);
  } else {
    (void)library_->DisConnectDev(handle_);
  }
  handle_ = nullptr;
}

// Whether a PIN call's result means the PIN is locked: the key says so, or it refused the PIN
// with no retry left.
[[nodiscard]] bool PinLocked(ULONG result, ULONG retries);

// A multi-string: names ended by NUL, an empty name ending the list, read only within `size`
// bytes; a last name that the size cuts off is taken as far as it goes.
NameList ParseNameList(const char* data, size_t size);

}  // namespace sablin::skf
