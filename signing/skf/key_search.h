#pragma once
// The key search: which plugged-in USB key holds a certificate. It walks the present devices, their
// applications and their containers in list order until a container's certificate equals the one
// wanted, and keeps that path open as a KeyConnection.
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "signing/keyconfig/key_config.h"
#include "signing/skf/skf_library.h"

namespace sablin::skf {

// A device connected, one of its applications and one container open, on a loaded device library.
// Closed container, application, device, then the library released, whenever it goes.
class KeyConnection {
 public:
  KeyConnection(std::unique_ptr<SkfLibrary> library, std::string deviceName, DeviceHandle device,
                ApplicationHandle application, ContainerHandle container, bool signPair);
  KeyConnection(const KeyConnection&) = delete;
  KeyConnection& operator=(const KeyConnection&) = delete;

  const SkfLibrary& library() const { return *library_; }
  // The device's name as the device list gives it.
  const std::string& deviceName() const { return deviceName_; }
  DEVHANDLE device() const { return device_.get(); }
  HAPPLICATION application() const { return application_.get(); }
  HCONTAINER container() const { return container_.get(); }
  // The pair of the container whose certificate matched: true signing, false encryption.
  bool signPair() const { return signPair_; }

 private:
  // Declared in the order of opening: they close in the reverse one, the library last.
  std::unique_ptr<SkfLibrary> library_;
  std::string deviceName_;
  DeviceHandle device_;
  ApplicationHandle application_;
  ContainerHandle container_;
  bool signPair_;
};

// Which pair of a container the certificate is compared with.
enum class Slot { Sign, Encrypt, SignThenEncrypt };
// A record's usage: 1 (encryption) the encryption pair, 2 (signing) the signing pair, any other
// both, signing first.
Slot SlotForUsage(int32_t usage);

// The functions every key search calls.
inline constexpr std::initializer_list<Function> kSearchFunctions = {
    Function::EnumDev,         Function::ConnectDev,       Function::DisConnectDev,     Function::EnumApplication,
    Function::OpenApplication, Function::CloseApplication, Function::VerifyPIN,         Function::EnumContainer,
    Function::OpenContainer,   Function::CloseContainer,   Function::ExportCertificate,
};

struct KeySearch {
  int32_t error = 0;  // a code of the error table when nothing was found
  std::unique_ptr<KeyConnection> connection;
};

// Loads the device library of `type` and searches the key holding `certificateBase64` (Base64 of
// its DER, compared as text). `alsoNeeded` and `alsoExported` (other exported names, such as the
// configured decrypt function) name what the caller will call afterwards: they are checked before
// the first call, like the functions of the search. Errors, with nothing left open or loaded:
//   err::kLoadLibrary   the library does not load or lacks a function
//   err::kEnumDevice    the device list cannot be had or is empty
//   err::kOpenContainer no plugged-in key holds the certificate
[[nodiscard]] KeySearch FindKey(const keyconfig::DeviceType& type, std::string_view certificateBase64, Slot slot,
                                std::initializer_list<Function> alsoNeeded = {},
                                std::initializer_list<std::string_view> alsoExported = {});

}  // namespace sablin::skf
