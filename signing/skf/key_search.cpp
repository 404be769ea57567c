#include "signing/skf/key_search.h"

#include "signing/base64/base64.h"
#include "signing/frame/errors.h"

namespace sablin::skf {
namespace {

// The pairs to compare, in order.
std::initializer_list<bool> PairsOf(Slot slot) {
  static constexpr std::initializer_list<bool> kSign = {true}, kEncrypt = {false}, kBoth = {true, false};
  return slot == Slot::Sign ? kSign : slot == Slot::Encrypt ? kEncrypt : kBoth;
}

// The pair of the open container whose certificate is the one wanted, if any.
std::optional<bool> MatchingPair(const SkfLibrary& lib, HCONTAINER container, std::string_view wanted,
                                 Slot slot) {
  std::vector<uint8_t> der;
  for (bool signPair : PairsOf(slot)) {
    if (lib.ExportCertificate(container, signPair, der) == skfapi::SAR_OK && !der.empty() &&
        base64::Encode(der) == wanted) {
      return signPair;
    }
  }
  return std::nullopt;
}

}  // namespace

KeyConnection::KeyConnection(std::unique_ptr<SkfLibrary> library, std::string deviceName, DEVHANDLE device,
                             HAPPLICATION application, HCONTAINER container, bool signPair)
    : library_(std::move(library)),
      deviceName_(std::move(deviceName)),
      device_(device),
      application_(application),
      container_(container),
      signPair_(signPair) {}

KeyConnection::~KeyConnection() {
  library_->CloseContainer(container_);
  library_->CloseApplication(application_);
  library_->DisConnectDev(device_);
}

Slot SlotForUsage(int32_t usage) {
  return usage == 1 ? Slot::Encrypt : usage == 2 ? Slot::Sign : Slot::SignThenEncrypt;
}

KeySearch FindKey(const keyconfig::DeviceType& type, std::string_view certificateBase64, Slot slot,
                  std::initializer_list<Function> alsoNeeded, std::initializer_list<std::string_view> alsoExported) {
  using skfapi::SAR_OK;
  auto lib = SkfLibrary::Load(type.deviceLibrary);
  if (!lib || !lib->Has(kSearchFunctions) || !lib->Has(alsoNeeded)) return {err::kLoadLibrary, nullptr};
  for (std::string_view name : alsoExported) {
    if (!lib->Symbol(std::string(name))) return {err::kLoadLibrary, nullptr};
  }

  std::optional<NameList> devices = lib->EnumDevices();
  if (!devices || devices->empty()) return {err::kEnumDevice, nullptr};

  for (const std::string& deviceName : *devices) {
    DEVHANDLE device = nullptr;
    if (lib->ConnectDev(deviceName, &device) != SAR_OK || !device) continue;
    std::optional<NameList> applications = lib->EnumApplications(device);
    for (const std::string& applicationName : applications.value_or(NameList{})) {
      HAPPLICATION application = nullptr;
      if (lib->OpenApplication(device, applicationName, &application) != SAR_OK || !application) continue;
      std::optional<NameList> containers = lib->EnumContainers(application);
      for (const std::string& containerName : containers.value_or(NameList{})) {
        HCONTAINER container = nullptr;
        if (lib->OpenContainer(application, containerName, &container) != SAR_OK || !container) continue;
        if (std::optional<bool> pair = MatchingPair(*lib, container, certificateBase64, slot)) {
          return {0, std::make_unique<KeyConnection>(std::move(lib), deviceName, device, application, container,
                                                     *pair)};
        }
        lib->CloseContainer(container);
      }
      lib->CloseApplication(application);
    }
    lib->DisConnectDev(device);
  }
  return {err::kOpenContainer, nullptr};
}

}  // namespace sablin::skf
