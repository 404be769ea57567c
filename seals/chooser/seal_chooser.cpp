/*
 * Drives the seal provider for the chooser. Open loads the provider, reads the device's seal list
 * and fetches the first seal; Select later fetches another one. Fetch and ShowInfo share the
 * focused seal's DER, picture and Base64 texts, so ShowInfo must follow Fetch for the same index.
 */
#include "seals/chooser/seal_chooser.h"

#include "platform/base64.h"
#include "platform/text.h"

namespace seals {

SealChooser::SealChooser(std::string providerPath, std::string deviceName)
    : providerPath_(std::move(providerPath)), deviceName_(std::move(deviceName)) {}

std::optional<std::string> SealChooser::Open() {
  switch (SealProvider::Load(providerPath_, provider_)) {
    case SealProvider::Status::NotLoaded: return platform::Gbk("动态库") + providerPath_ + platform::Gbk("加载失败");
    case SealProvider::Status::MissingFunction:
      return platform::Gbk("导出动态库") + providerPath_ + platform::Gbk("函数失败");
    case SealProvider::Status::Loaded: break;
  }
  rootLabel_ = provider_->RootLabel();
  std::optional<std::vector<uint8_t>> list = provider_->SealList(deviceName_);
  if (list) seals_ = ParseSealList(*list);
  if (seals_.empty()) return platform::Gbk("获取印章列表失败");
  SealProvider::Image image = Fetch(0);
  // Only Open checks for an empty seal or picture or an image without size; Select accepts
  // whatever the provider returns.
  if (seal_.empty() || picture_.empty() || image.width == 0 || image.height == 0) {
    return platform::Gbk("获取印章失败");
  }
  ShowInfo(0);
  return std::nullopt;
}

SealProvider::Image SealChooser::Fetch(size_t index) {
  seal_ = provider_->Seal(seals_[index].name);
  sealText_ = base64::Encode(seal_);
  SealProvider::Image image = provider_->SealImage(seal_);
  picture_ = image.bytes;
  pictureText_ = base64::Encode(picture_);
  return image;
}

void SealChooser::Select(size_t index) {
  if (!provider_ || index >= seals_.size()) return;
  Fetch(index);
  ShowInfo(index);
}

void SealChooser::ShowInfo(size_t index) {
  std::array<std::string, 11> info = provider_->SealInfo(seal_);
  // Slots 8, 6 and 7 of the provider's info fill created, validStart and validEnd; the ID comes
  // from the list entry, not from the seal's DER.
  fields_ = {seals_[index].id, info[8], info[6], info[7]};
}

}  // namespace seals
