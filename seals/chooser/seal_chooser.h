#pragma once
// What the seal chooser shows and decides, without a screen: the provider's seals of a key device,
// the seal in focus with its picture and dates, and what OK hands back. Texts are CP936.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seals/provider/seal_provider.h"

namespace seals {

class SealChooser {
 public:
  SealChooser(std::string providerPath, std::string deviceName);

  // Loads the provider and the list and brings the first seal into focus. Nothing when the chooser
  // can open; otherwise the message to show before it cancels: "动态库<path>加载失败",
  // "导出动态库<path>函数失败", "获取印章列表失败" (no list, or not one complete pair in it) or
  // "获取印章失败" (the first seal or its picture is empty, or the picture has no size).
  std::optional<std::string> Open();

  const std::string& RootLabel() const { return rootLabel_; }
  // The seals of the list, in list order; the tree shows their names.
  const std::vector<SealEntry>& Seals() const { return seals_; }

  // Brings a seal into focus (by its index in Seals()): its DER and picture are fetched anew.
  void Select(size_t index);

  // The seal in focus: Base64 of its DER and of its picture; its picture's bytes.
  const std::string& SealText() const { return sealText_; }
  const std::string& PictureText() const { return pictureText_; }
  const std::vector<uint8_t>& Picture() const { return picture_; }

  struct Fields {
    std::string id, created, validStart, validEnd;
  };
  const Fields& Shown() const { return fields_; }

 private:
  // Fetches a seal's DER and picture into the outputs; the picture's stated size.
  SealProvider::Image Fetch(size_t index);
  // The dates of the seal in focus and the ID of seal `index`.
  void ShowInfo(size_t index);

  std::string providerPath_, deviceName_;
  std::optional<SealProvider> provider_;
  std::string rootLabel_;
  std::vector<SealEntry> seals_;
  std::vector<uint8_t> seal_, picture_;
  std::string sealText_, pictureText_;
  Fields fields_;
};

}  // namespace seals
