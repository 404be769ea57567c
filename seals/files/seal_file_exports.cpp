// CreatSealFile, DeleteSealFile, EnumSealFiles and ReadSealFile: files in an application of a USB
// key, reached through its key type's device library with no PIN. Each call loads the library,
// connects to the first device, opens the application, works and releases everything.
#include "platform/base64.h"
#include "platform/text.h"
#include "signing/frame/errors.h"
#include "signing/frame/run_export.h"
#include "signing/frame/state.h"
#include "signing/keyconfig/key_config.h"
#include "signing/sablin.h"
#include "signing/skf/skf_library.h"

using namespace sablin;
using skf::Function;

namespace {

using skfapi::SAR_OK;

// GM/T 0016 names a file in at most 32 bytes with its NUL.
constexpr size_t kMaxFileName = 31;

// The application that holds the seal files, open on the first device; closed, disconnected and
// the library released when it goes.
class SealFileApplication {
 public:
  // 0, or -10101026 (no key type of that name, its library does not load or lacks a function),
  // -10101045, -10101046, -10101047 or -10101048.
  [[nodiscard]] int32_t Open(std::string_view keyTypeName, std::initializer_list<Function> functions) {
    std::optional<keyconfig::DeviceType> type = keyconfig::FindByDeviceName(State().keyConfigPath, keyTypeName);
    if (type) library_ = skf::SkfLibrary::Load(type->deviceLibrary);
    if (!library_ || !library_->Has(functions) ||
        !library_->Has({Function::EnumDev, Function::ConnectDev, Function::DisConnectDev, Function::EnumApplication,
                        Function::OpenApplication, Function::CloseApplication})) {
      return err::kLoadLibrary;
    }
    std::optional<skf::NameList> devices = library_->EnumDevices();
    if (!devices || devices->empty()) return err::kEnumDevice;
    device_ = library_->Connect(devices->front());
    if (!device_) return err::kConnectDevice;
    std::string name;
    if (keyTypeName == platform::Gbk("文鼎创Key")) {
      name = "DirizIroreda";
    } else {
      std::optional<skf::NameList> applications = library_->EnumApplications(device_.get());
      if (!applications || applications->empty()) return err::kEnumApplication;
      name = applications->front();
    }
    application_ = library_->Open(device_, name);
    return application_ ? err::kSuccess : err::kOpenApplication;
  }

  const skf::SkfLibrary& library() const { return *library_; }
  skfapi::HAPPLICATION application() const { return application_.get(); }

 private:
  // Declared in the order of opening: they close in the reverse one, the library last.
  std::unique_ptr<skf::SkfLibrary> library_;
  skf::DeviceHandle device_;
  skf::ApplicationHandle application_;
};

// A file name the device can hold and give back: 1 to 31 bytes of text in the code page.
bool ValidFileName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxFileName && platform::Utf8ToGbk(platform::GbkToUtf8(name)) == name;
}

// A name for a new file: one that EnumSealFiles's list, whose names ";" separates, gives back
// whole. A file of another maker's naming may still be read and deleted.
bool NewFileName(std::string_view name) { return ValidFileName(name) && name.find(';') == std::string_view::npos; }

}  // namespace

int CreatSealFile(const char* keyTypeName, const char* fileName, const char* data) {
  return RunExport([&]() -> int32_t {
    if (!NewFileName(Arg(fileName))) return err::kParameter;
    std::vector<uint8_t> bytes;
    if (!base64::Decode(Arg(data), bytes)) return err::kBase64ToBinary;
    SealFileApplication app;
    if (int32_t code = app.Open(Arg(keyTypeName), {Function::CreateFile, Function::WriteFile, Function::DeleteFile})) {
      return code;
    }
    const skf::SkfLibrary& lib = app.library();
    if (lib.CreateFile(app.application(), Arg(fileName), static_cast<skf::ULONG>(bytes.size()), skfapi::kSecureAnyone,
                       skfapi::kSecureAnyone) != SAR_OK) {
      return err::kCreateFile;
    }
    if (lib.WriteFile(app.application(), Arg(fileName), 0, bytes) != SAR_OK) {
      // No half-made file stays behind; a device that cannot delete it leaves it to DeleteSealFile.
      (void)lib.DeleteFile(app.application(), Arg(fileName));
      return err::kWriteFile;
    }
    return err::kSuccess;
  });
}

int DeleteSealFile(const char* keyTypeName, const char* fileName) {
  return RunExport([&]() -> int32_t {
    if (!ValidFileName(Arg(fileName))) return err::kParameter;
    SealFileApplication app;
    if (int32_t code = app.Open(Arg(keyTypeName), {Function::DeleteFile})) return code;
    return app.library().DeleteFile(app.application(), Arg(fileName)) == SAR_OK ? err::kSuccess : err::kDeleteFile;
  });
}

void EnumSealFiles(const char* keyTypeName, std::string& out) {
  RunExport([&]() -> int32_t {
    SealFileApplication app;
    if (int32_t code = app.Open(Arg(keyTypeName), {Function::EnumFiles})) return code;
    std::optional<skf::NameList> files = app.library().EnumFiles(app.application());
    if (!files || files->empty()) return err::kEnumFiles;
    std::string names;
    for (const std::string& name : *files) names += (names.empty() ? "" : ";") + name;
    out += names;
    return err::kSuccess;
  });
}

void ReadSealFile(const char* keyTypeName, const char* fileName, std::string& out) {
  RunExport([&]() -> int32_t {
    if (!ValidFileName(Arg(fileName))) return err::kParameter;
    SealFileApplication app;
    if (int32_t code = app.Open(Arg(keyTypeName), {Function::GetFileInfo, Function::ReadFile})) return code;
    skfapi::FILEATTRIBUTE info;
    if (app.library().GetFileInfo(app.application(), Arg(fileName), info) != SAR_OK) return err::kFileInfo;
    std::vector<uint8_t> bytes;
    if (app.library().ReadFile(app.application(), Arg(fileName), 0, info.FileSize, bytes) != SAR_OK) {
      return err::kReadFile;
    }
    out = base64::Encode(bytes);
    return err::kSuccess;
  });
}
