/*
 * Loads a seal provider library once per path and binds its five functions. It then wraps each
 * call so that no returned length reaches past the buffer that was passed. CallTwice performs the
 * size-then-fill protocol with an upper bound, and TextIn cuts each text buffer at its returned
 * length or its NUL. ParseSealList turns the raw list bytes into ID and name pairs. Seal gives the
 * DER that SealImage and SealInfo then read.
 */
#include "seals/provider/seal_provider.h"

#include <climits>
#include <map>
#include <memory>
#include <mutex>

#include "platform/dynlib/dynamic_library.h"

namespace seals {
namespace {

// No provider has lists, seals or pictures anywhere near these; a larger length is a broken reply.
constexpr int kMaxListSize = 1 << 20;
// 16 MiB, the same bound as for pictures.
constexpr int kMaxSealSize = 16 << 20;
constexpr int kMaxImageSize = 16 << 20;

// Size first, then the bytes into a buffer of that size; what the provider says it wrote, cut to
// the buffer. Empty when it gives no size or one beyond `maxSize`.
template <typename Call>
std::vector<uint8_t> CallTwice(int maxSize, Call call) {
  // The first call passes no buffer and a length of 0, as the protocol asks.
  int size = 0;
  call(nullptr, &size);
  // For example, a reply of 0, a negative size or 20 MiB for a seal all give an empty result.
  if (size <= 0 || size > maxSize) return {};
  std::vector<uint8_t> buffer(static_cast<size_t>(size), 0);
  int written = size;
  call(buffer.data(), &written);
  // A provider that claims 500 bytes into a 300-byte buffer gives 300, and one that writes 280
  // gives 280. A negative count gives an empty result.
  buffer.resize(written < 0 ? 0 : static_cast<size_t>(std::min(written, size)));
  return buffer;
}

// A text the provider wrote into `buffer`: up to its returned length, its NUL, or the buffer's end.
std::string TextIn(const std::vector<char>& buffer, int length) {
  // A negative length reads nothing. For example, with length 5 and a NUL at index 3, the text is
  // the first 3 bytes.
  size_t limit = length < 0 ? 0 : std::min(static_cast<size_t>(length), buffer.size());
  std::string_view text(buffer.data(), limit);
  return std::string(text.substr(0, text.find('\0')));
}

}  // namespace

std::vector<SealEntry> ParseSealList(std::span<const uint8_t> list) {
  std::vector<std::string> strings;
  size_t at = 0;
  // An empty string (a NUL where a string would start) ends the list, as does the end of the span.
  while (at < list.size() && list[at] != 0) {
    size_t end = at;
    while (end < list.size() && list[end] != 0) ++end;
    strings.emplace_back(reinterpret_cast<const char*>(list.data()) + at, end - at);
    // Stepping past the NUL lets a last string that runs to the end of the span end the loop with
    // `at` beyond the size.
    at = end + 1;
  }
  std::vector<SealEntry> entries;
  // For example, "1\0A\02\0B\0\0" gives {1,A} and {2,B}, while "1\0A\02" gives only {1,A}.
  for (size_t i = 0; i + 1 < strings.size(); i += 2) entries.push_back({strings[i], strings[i + 1]});
  return entries;
}

SealProvider::Status SealProvider::Load(std::string_view ansiPath, std::optional<SealProvider>& provider) {
  // Loaded once per path and kept for the life of the process.
  static std::mutex mutex;
  // The map is allocated and never deleted, so the libraries outlive static destruction and stay
  // loaded for the whole process.
  static auto* loaded = new std::map<std::string, std::unique_ptr<platform::DynamicLibrary>, std::less<>>;
  std::lock_guard lock(mutex);
  auto it = loaded->find(ansiPath);
  if (it == loaded->end()) {
    std::unique_ptr<platform::DynamicLibrary> library = platform::DynamicLibrary::Load(ansiPath);
    // A failed load is not recorded, so the next Load of that path tries again.
    if (!library) return Status::NotLoaded;
    // A library that loaded but lacks a function stays in the map, and later Loads of that path
    // fail on the symbols without reloading it.
    it = loaded->emplace(std::string(ansiPath), std::move(library)).first;
  }
  const platform::DynamicLibrary& library = *it->second;
  SealProvider bound;
  bound.getProviderInfo_ = reinterpret_cast<sesapi::PFN_SES_GetProviderInfo>(library.Symbol("SES_GetProviderInfo"));
  bound.getSealList_ = reinterpret_cast<sesapi::PFN_SES_GetSealList>(library.Symbol("SES_GetSealList"));
  bound.getSeal_ = reinterpret_cast<sesapi::PFN_SES_GetSeal>(library.Symbol("SES_GetSeal"));
  bound.getSealImage_ = reinterpret_cast<sesapi::PFN_SES_GetSealImage>(library.Symbol("SES_GetSealImage"));
  bound.getSealInfo_ = reinterpret_cast<sesapi::PFN_SES_GetSealInfo>(library.Symbol("SES_GetSealInfo"));
  if (!bound.getProviderInfo_ || !bound.getSealList_ || !bound.getSeal_ || !bound.getSealImage_ ||
      !bound.getSealInfo_) {
    return Status::MissingFunction;
  }
  // `provider` is only assigned when all five functions are bound.
  provider = bound;
  return Status::Loaded;
}

std::string SealProvider::RootLabel() const {
  std::vector<std::vector<char>> texts(3, std::vector<char>(sesapi::kProviderTextSize, '\0'));
  int lengths[3] = {sesapi::kProviderTextSize, sesapi::kProviderTextSize, sesapi::kProviderTextSize};
  int unused = 0;
  // Text 2 is filled but not used. Text 4 is requested with a null buffer and a length of 0, which
  // asks for nothing.
  getProviderInfo_(texts[0].data(), &lengths[0], texts[1].data(), &lengths[1], texts[2].data(), &lengths[2], nullptr,
                   &unused);
  return TextIn(texts[0], lengths[0]) + TextIn(texts[2], lengths[2]);
}

std::optional<std::vector<uint8_t>> SealProvider::SealList(std::string_view deviceName) const {
  // The copy gives the provider a NUL-terminated name.
  const std::string name(deviceName);
  std::vector<uint8_t> list = CallTwice(kMaxListSize, [&](uint8_t* buffer, int* length) {
    getSealList_(name.c_str(), reinterpret_cast<char*>(buffer), length);
  });
  if (list.empty()) return std::nullopt;
  return list;
}

std::vector<uint8_t> SealProvider::Seal(std::string_view name) const {
  if (name.size() > INT_MAX) return {};
  const std::string copy(name);
  return CallTwice(kMaxSealSize, [&](uint8_t* buffer, int* length) {
    // The name is passed with its length, so a name holding bytes the list gave is sent exactly.
    getSeal_(copy.c_str(), static_cast<int>(copy.size()), buffer, length);
  });
}

SealProvider::Image SealProvider::SealImage(std::span<const uint8_t> seal) const {
  Image image;
  if (seal.empty() || seal.size() > INT_MAX) return image;
  const std::vector<uint8_t> copy(seal.begin(), seal.end());
  image.bytes = CallTwice(kMaxImageSize, [&](uint8_t* buffer, int* length) {
    // The provider writes the width and height straight into the result on both calls; the flag is
    // 0.
    getSealImage_(copy.data(), static_cast<int>(copy.size()), 0, buffer, length, &image.width, &image.height);
  });
  return image;
}

std::array<std::string, 11> SealProvider::SealInfo(std::span<const uint8_t> seal) const {
  std::array<std::string, 11> texts;
  if (seal.empty() || seal.size() > INT_MAX) return texts;
  const std::vector<uint8_t> copy(seal.begin(), seal.end());
  std::vector<std::vector<char>> buffers;
  int lengths[11];
  for (size_t i = 0; i < 11; ++i) {
    // Each buffer comes zero-filled at its size from kSealInfoSizes. For example, text 6 and text
    // 10 get 4096 bytes.
    buffers.emplace_back(static_cast<size_t>(sesapi::kSealInfoSizes[i]), '\0');
    lengths[i] = sesapi::kSealInfoSizes[i];
  }
  getSealInfo_(copy.data(), static_cast<int>(copy.size()), buffers[0].data(), &lengths[0], buffers[1].data(),
               &lengths[1], buffers[2].data(), &lengths[2], buffers[3].data(), &lengths[3], buffers[4].data(),
               &lengths[4], buffers[5].data(), &lengths[5], buffers[6].data(), &lengths[6], buffers[7].data(),
               &lengths[7], buffers[8].data(), &lengths[8], buffers[9].data(), &lengths[9], buffers[10].data(),
               &lengths[10]);
  for (size_t i = 0; i < 11; ++i) texts[i] = TextIn(buffers[i], lengths[i]);
  return texts;
}

}  // namespace seals
