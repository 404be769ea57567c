#pragma once
// A seal provider library, loaded by path and never released (its seals may be shown again), its
// five functions bound by name. Every call follows the two-call protocol of ses_api.h, trusts no
// length the provider returns beyond the buffer it was given, and terminates every text within its
// buffer. The providers' results are not looked at: what they deliver is.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "seals/provider/ses_api.h"

namespace seals {

// One seal of a list: its ID and its name.
struct SealEntry {
  std::string id, name;
};

// The strings of a seal list, read only within `size` bytes (the end of the buffer ends the last
// string and the list), taken in pairs; a last ID without a name is dropped.
std::vector<SealEntry> ParseSealList(std::span<const uint8_t> list);

class SealProvider {
 public:
  enum class Status { Loaded, NotLoaded, MissingFunction };
  // The provider at `ansiPath`; each path is loaded once per process.
  static Status Load(std::string_view ansiPath, std::optional<SealProvider>& provider);

  // Provider text 1 followed by text 3.
  std::string RootLabel() const;
  // The list of a device; nothing when the provider gives none (a length of 0).
  std::optional<std::vector<uint8_t>> SealList(std::string_view deviceName) const;
  // A seal's DER by its name; empty when the provider gives none.
  std::vector<uint8_t> Seal(std::string_view name) const;

  struct Image {
    std::vector<uint8_t> bytes;  // empty when the provider gives none
    int width = 0, height = 0;
  };
  Image SealImage(std::span<const uint8_t> seal) const;

  // The eleven texts of SES_GetSealInfo (index 0 is text 1).
  std::array<std::string, 11> SealInfo(std::span<const uint8_t> seal) const;

 private:
  sesapi::PFN_SES_GetProviderInfo getProviderInfo_ = nullptr;
  sesapi::PFN_SES_GetSealList getSealList_ = nullptr;
  sesapi::PFN_SES_GetSeal getSeal_ = nullptr;
  sesapi::PFN_SES_GetSealImage getSealImage_ = nullptr;
  sesapi::PFN_SES_GetSealInfo getSealInfo_ = nullptr;
};

}  // namespace seals
