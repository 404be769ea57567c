/*
 * Finds which plugged-in key holds a certificate. It loads the configured device library and
 * checks that every function the search and the caller need is exported, all before the first
 * call. It then walks devices, their applications and their containers depth-first. Each level's
 * handle is an owning local, so a level that fails or does not match is released as the loop moves
 * on; the first match hands the library and all three handles to a KeyConnection.
 */
#include "signing/skf/key_search.h"

#include "platform/base64.h"
#include "signing/frame/errors.h"
#include "signing/frame/state.h"

namespace sablin::skf {
namespace {

// The pairs to compare, in order.
std::initializer_list<bool> PairsOf(Slot slot) {
  // Sign compares only the signing pair and Encrypt only the encryption pair. SignThenEncrypt
  // compares both, signing first, so a certificate held in either pair is found.
  static constexpr std::initializer_list<bool> kSign = {true}, kEncrypt = {false}, kBoth = {true, false};
  return slot == Slot::Sign ? kSign : slot == Slot::Encrypt ? kEncrypt : kBoth;
}

// The pair of the open container whose certificate is the one wanted, if any.
std::optional<bool> MatchingPair(const SkfLibrary& lib, HCONTAINER container, std::string_view wanted, Slot slot) {
  std::vector<uint8_t> der;
  // A pair whose export fails or gives no bytes moves on to the next pair rather than ending the
  // search.
  for (bool signPair : PairsOf(slot)) {
    if (lib.ExportCertificate(container, signPair, der) == skfapi::SAR_OK && !der.empty() &&
        base64::Encode(der) == wanted) {
      return signPair;
    }
  }
  return std::nullopt;
}

}  // namespace

void CloseKeyConnection::operator()(KeyConnection* connection) const { delete connection; }

KeyConnection::KeyConnection(std::unique_ptr<SkfLibrary> library, std::string deviceName, DeviceHandle device,
                             ApplicationHandle application, ContainerHandle container, bool signPair)
    : library_(std::move(library)),
      deviceName_(std::move(deviceName)),
      device_(std::move(device)),
      application_(std::move(application)),
      container_(std::move(container)),
      signPair_(signPair) {}

Slot SlotForUsage(int32_t usage) {
  // For example, usage 1 gives Encrypt, 2 gives Sign, and 0 or 3 gives SignThenEncrypt.
  return usage == 1 ? Slot::Encrypt : usage == 2 ? Slot::Sign : Slot::SignThenEncrypt;
}

KeySearch FindKey(const keyconfig::DeviceType& type, std::string_view certificateBase64, Slot slot,
                  std::initializer_list<Function> alsoNeeded, std::initializer_list<std::string_view> alsoExported) {
  auto lib = SkfLibrary::Load(type.deviceLibrary);
  // A missing function fails here with nothing connected, rather than partway through a search.
  if (!lib || !lib->Has(kSearchFunctions) || !lib->Has(alsoNeeded)) return {err::kLoadLibrary, nullptr};
  for (std::string_view name : alsoExported) {
    if (!lib->Symbol(std::string(name))) return {err::kLoadLibrary, nullptr};
  }

  std::optional<NameList> devices = lib->EnumDevices();
  if (!devices || devices->empty()) return {err::kEnumDevice, nullptr};

  for (const std::string& deviceName : *devices) {
    DeviceHandle device = lib->Connect(deviceName);
    if (!device) continue;
    for (const std::string& applicationName : lib->EnumApplications(device.get()).value_or(NameList{})) {
      ApplicationHandle application = lib->Open(device, applicationName);
      if (!application) continue;
      for (const std::string& containerName : lib->EnumContainers(application.get()).value_or(NameList{})) {
        ContainerHandle container = lib->Open(application, containerName);
        if (!container) continue;
        if (std::optional<bool> pair = MatchingPair(*lib, container.get(), certificateBase64, slot)) {
          // The library moves into the connection with the handles made from it, and the member
          // order there destroys those handles before it.
          return {0, std::make_unique<KeyConnection>(std::move(lib), deviceName, std::move(device),
                                                     std::move(application), std::move(container), *pair)};
        }
      }
    }
  }
  // Also reached when no device connects or no application or container opens.
  return {err::kOpenContainer, nullptr};
}

}  // namespace sablin::skf
