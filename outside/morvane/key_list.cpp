/*
 * Lists USB keys through each key type's device library and carries out PIN requests on them.
 * ListKeys loads each library, enumerates its devices and reads each one with ReadDevice,
 * collecting every reason something was skipped into problems rather than failing. A PIN call
 * never relies on the listing's handles: AskKey reloads the library, re-reads the device, compares
 * its Identity with the listed key, and then reconnects and opens the listed application before
 * calling the key. Identity is the value that binds a listed key to the physical one.
 */
#include "outside/morvane/key_list.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "outside/morvane/cert_text.h"
#include "platform/base64.h"
#include "platform/text.h"
#include "signing/skf/skf_library.h"

namespace morvane {
namespace {

using platform::Gbk;
using sablin::keyconfig::DeviceType;
using sablin::skf::Function;
using sablin::skf::SkfLibrary;
using skfapi::SAR_OK;

// What listing a key calls.
constexpr std::initializer_list<Function> kListFunctions = {
    Function::EnumDev,         Function::ConnectDev,        Function::DisConnectDev, Function::EnumApplication,
    Function::OpenApplication, Function::CloseApplication,  Function::EnumContainer, Function::OpenContainer,
    Function::CloseContainer,  Function::ExportCertificate,
};

// The device library of a key type with the functions of a listing and `also`; null with the
// reason otherwise.
std::unique_ptr<SkfLibrary> LoadLibrary(const DeviceType& type, std::optional<Function> also, std::string& reason) {
  auto library = SkfLibrary::Load(type.deviceLibrary);
  if (!library) {
    reason = Gbk("无法加载设备库 ") + type.deviceLibrary;
    return nullptr;
  }
  // A library missing any function is refused as a whole, with every missing name listed,
  // comma-separated, in one reason.
  std::string missing;
  for (Function f : kListFunctions) {
    if (!library->Has(f)) missing += std::string(missing.empty() ? "" : ", ") + sablin::skf::FunctionName(f);
  }
  if (also && !library->Has(*also))
    missing += std::string(missing.empty() ? "" : ", ") + sablin::skf::FunctionName(*also);
  if (!missing.empty()) {
    reason = Gbk("设备库 ") + type.deviceLibrary + Gbk(" 缺少函数 ") + missing;
    return nullptr;
  }
  return library;
}

// One certificate of a container; empty when it has none or it is unusable (noted).
KeyCertificate ReadCertificate(const SkfLibrary& library, skfapi::HCONTAINER container, bool signPair,
                               const std::string& deviceName, std::vector<std::string>& problems) {
  std::vector<uint8_t> der;
  skfapi::ULONG rc = library.ExportCertificate(container, signPair, der);
  // A certificate too big for the buffer, or bigger than kMaxCertificateDer, is reported rather
  // than truncated.
  if (rc == skfapi::SAR_BUFFER_TOO_SMALL || (rc == SAR_OK && der.size() > kMaxCertificateDer)) {
    problems.push_back(Gbk("设备 ") + deviceName + Gbk(" 的一张证书过大，未能列出"));
    return {};
  }
  if (rc == sablin::skf::kBadReply) {
    problems.push_back(Gbk("设备 ") + deviceName + Gbk(" 的设备库返回了无效的证书长度"));
    return {};
  }
  // Any other failing code is taken to mean the container has no certificate of that pair, and is
  // not reported.
  if (rc != SAR_OK || der.empty()) return {};  // no such certificate
  std::shared_ptr<X509> cert(ParseCertificate(der));
  if (!cert) {
    problems.push_back(Gbk("设备 ") + deviceName + Gbk(" 的一张证书无法解析，未能列出"));
    return {};
  }
  std::string text = base64::Encode(der);
  // The text is the Base64 of the exact DER, so it can serve as the key of the manager's
  // certificate caches.
  return {std::move(der), std::move(text), std::move(cert)};
}

// Reads a device: its applications' containers, the first RSA and the first SM2 one kept.
std::optional<Key> ReadDevice(const DeviceType& type, const SkfLibrary& library, const std::string& name,
                              std::vector<std::string>& problems) {
  sablin::skf::DeviceHandle device = library.Connect(name);
  if (!device) {
    problems.push_back(Gbk("设备 ") + name + Gbk(" 无法连接"));
    return std::nullopt;
  }
  Key key;
  key.type = type;
  key.name = name;
  // A failed enumeration reads as an empty list.
  for (const std::string& application : library.EnumApplications(device.get()).value_or(sablin::skf::NameList{})) {
    sablin::skf::ApplicationHandle opened = library.Open(device, application);
    if (!opened) continue;
    // The first application that opens is a fallback, so a key with no usable container still has
    // an application to ask for its PIN.
    if (key.application.empty()) key.application = application;
    for (const std::string& containerName : library.EnumContainers(opened.get()).value_or(sablin::skf::NameList{})) {
      KeyContainer read;
      {
        sablin::skf::ContainerHandle container = library.Open(opened, containerName);
        if (!container) continue;
        read = {containerName, ReadCertificate(library, container.get(), true, name, problems),
                ReadCertificate(library, container.get(), false, name, problems)};
      }
      // A container is classified by its signing certificate, else by its encryption one; a
      // container with neither is skipped.
      const KeyCertificate& first = read.sign.empty() ? read.encrypt : read.sign;
      if (first.empty()) continue;
      KeyContainer& slot = AlgorithmOf(*first.cert) == Algorithm::Sm2 ? key.sm2 : key.rsa;
      // Only the first container of each algorithm is kept; later ones are ignored.
      if (!slot.name.empty()) continue;
      slot = std::move(read);
      // The application of the last container kept wins. When the RSA and SM2 containers sit in
      // different applications, the PIN goes to whichever was read later.
      key.application = application;  // the PIN that guards the certificates
    }
  }
  return key;
}

// The device library of a listed key, with `also`, when the key is still present as listed; null
// with the reason otherwise.
std::unique_ptr<SkfLibrary> LoadListedKey(const Key& key, std::optional<Function> also, std::string& reason) {
  auto library = LoadLibrary(key.type, also, reason);
  if (!library) return nullptr;
  std::vector<std::string> problems;
  // Problems from this re-read are discarded; only the Identity match matters.
  std::optional<Key> now = ReadDevice(key.type, *library, key.name, problems);
  // Any change in names or certificates, like a key that cannot be reconnected, fails as removed
  // or replaced.
  if (now && now->Identity() == key.Identity()) return library;
  reason = Gbk("设备 ") + key.name + Gbk(" 已拔出或已更换，请刷新后重新选择设备");
  return nullptr;
}

// Asks a key that is still the one listed; `call` gets the library and the open application.
template <typename Call>
PinOutcome AskKey(const Key& key, Function function, Call call) {
  PinOutcome outcome;
  auto library = LoadListedKey(key, function, outcome.reason);
  if (!library) return outcome;
  sablin::skf::DeviceHandle device = library->Connect(key.name);
  sablin::skf::ApplicationHandle application;
  // The device is connected again and the listed application opened, since no handle is kept
  // between calls.
  if (device) application = library->Open(device, key.application);
  if (!application) {
    outcome.reason = Gbk("设备 ") + key.name + Gbk(" 无法打开");
    return outcome;
  }
  skfapi::ULONG retries = 0;
  skfapi::ULONG rc = call(*library, application.get(), &retries);
  if (rc == SAR_OK) {
    outcome.kind = PinOutcome::Kind::Accepted;
  } else if (sablin::skf::PinLocked(rc, retries)) {
    outcome.kind = PinOutcome::Kind::Locked;
  } else if (rc == skfapi::SAR_PIN_INCORRECT) {
    outcome.kind = PinOutcome::Kind::Refused;
    outcome.retries = static_cast<long>(retries);
  } else {
    char code[16];
    // Other codes go out as eight hex digits; 16, for example, becomes "0x00000010".
    std::snprintf(code, sizeof code, "0x%08X", rc);
    outcome.reason = Gbk("设备返回错误 ") + code;
  }
  return outcome;
}

}  // namespace

// Each field is written as its length, a colon and its bytes, so different splits cannot collide:
// names "ab" and "c" give "2:ab1:c", while "a" and "bc" give "1:a2:bc". Certificates take part
// with their full DER.
std::string Key::Identity() const {
  std::string identity;
  for (const std::string* text : {&type.cspName, &type.deviceLibrary, &name, &rsa.name, &sm2.name}) {
    identity += std::to_string(text->size()) + ":" + *text;
  }
  for (const KeyCertificate* cert : {&rsa.sign, &rsa.encrypt, &sm2.sign, &sm2.encrypt}) {
    identity += std::to_string(cert->der.size()) + ":" + std::string(cert->der.begin(), cert->der.end());
  }
  return identity;
}

// Key types are read in configuration order, and devices in the order each library lists them.
KeyListing ListKeys(const std::string& configPath) {
  KeyListing listing;
  for (const DeviceType& type : sablin::keyconfig::AllDeviceTypes(configPath)) {
    std::string reason;
    auto library = LoadLibrary(type, std::nullopt, reason);
    if (!library) {
      listing.problems.push_back(reason);
      continue;
    }
    std::optional<sablin::skf::NameList> devices = library->EnumDevices();
    if (!devices) {
      listing.problems.push_back(Gbk("设备库 ") + type.deviceLibrary + Gbk(" 无法列出设备"));
      continue;
    }
    for (const std::string& name : *devices) {
      if (std::optional<Key> key = ReadDevice(type, *library, name, listing.problems)) {
        listing.keys.push_back(std::move(*key));
      }
    }
  }
  return listing;
}

PinOutcome VerifyPin(const Key& key, const platform::SecretString& pin) {
  // The library must also export VerifyPIN, on top of the listing functions.
  return AskKey(key, Function::VerifyPIN,
                [&](const SkfLibrary& library, skfapi::HAPPLICATION app, skfapi::ULONG* retries) {
                  return library.VerifyUserPin(app, pin, retries);
                });
}

PinOutcome ChangePin(const Key& key, const platform::SecretString& oldPin, const platform::SecretString& newPin) {
  return AskKey(key, Function::ChangePIN,
                [&](const SkfLibrary& library, skfapi::HAPPLICATION app, skfapi::ULONG* retries) {
                  return library.ChangeUserPin(app, oldPin, newPin, retries);
                });
}

// The library is loaded and released again; only the result of the check is kept.
bool StillPresent(const Key& key, std::string& reason) { return LoadListedKey(key, std::nullopt, reason) != nullptr; }

}  // namespace morvane
