/*
 * Runs one update check by downloading the description file named in the configuration and
 * comparing its version entry with the program's own version, and wraps it in a delayed background
 * check for start-up. Run is serialised process-wide by a mutex. StartupUpdateCheck owns a worker
 * thread that waits on a condition variable, runs the check unless stopped or told the dialog is
 * open, and reports only a new version through its callback.
 */
#include "manager/system/update_check.h"

#include "manager/system/product.h"
#include "platform/files.h"
#include "platform/process/process.h"
#include "platform/text.h"

namespace ketravo {
namespace {

// The description is written and read by one check at a time.
std::mutex descriptionMutex;

// "VerNum" is read into 100 bytes.
constexpr size_t kMaxVersionBytes = 99;

}  // namespace

std::string VersionText() { return platform::Gbk(kVersionTextUtf8); }

std::string ProductName() { return platform::Gbk(kProductNameUtf8); }

std::string UpdateResultText(const UpdateResult& result) {
  switch (result.code) {
    case kUpdateConfigBad: return platform::Gbk("检查更新失败，配置文件丢失或损坏！");
    case kUpdateUpgradeFailed: return platform::Gbk("程序升级失败，更新程序丢失或损坏！");
    case kUpdateNewVersion: return platform::GbkFormat("发现新版本：V%s\n\n当前", result.newVersion) + VersionText();
    case kUpdateUpToDate: return ProductName() + platform::Gbk("已经是最新版本\n\n当前") + VersionText();
    case kUpdateNoNetwork: return platform::Gbk("检查更新失败，无法连接到网络！");
    case kUpdateNoFile: return platform::Gbk("检查更新失败，无法创建文件！");
    default: return {};
  }
}

// A missing key reads as 0, so the check is off unless the key is present and non-zero; "2" also
// turns it on.
bool IsAutoUpdateOn(const platform::LayeredProfile& config) { return config.GetInt("UPDATE", "STATE", 0) != 0; }

UpdateCheck::UpdateCheck(platform::LayeredProfile config, std::string descriptionPath, platform::DownloadLimits limits)
    : config_(std::move(config)), descriptionPath_(std::move(descriptionPath)), download_(std::move(limits)) {}

UpdateResult UpdateCheck::Run() {
  // The lock is held for the whole run, so a second check waits until the first has written and
  // read the file.
  std::lock_guard lock(descriptionMutex);
  if (descriptionPath_.empty()) return {kUpdateNoFile, {}};
  platform::AtomicFileWriter description(descriptionPath_, 0600);
  if (!description.ok()) return {kUpdateNoFile, {}};
  std::string url = config_.GetString("INI_FILE", "FileUrl");
  if (url.empty()) return {kUpdateConfigBad, {}};
  platform::DownloadResult download =
      download_.Fetch(url, [&](std::string_view piece) { return description.Write(piece); });
  if (!download.ok()) return {kUpdateNoNetwork, {}};
  // The file is replaced only after the whole download succeeded.
  if (!description.Commit()) return {kUpdateNoFile, {}};
  std::string version(
      platform::CutGbk(platform::GetProfileString(descriptionPath_, "EXE_FILE", "VerNum"), kMaxVersionBytes));
  if (version.empty()) return {kUpdateConfigBad, {}};
  // Any other version counts as new, an older one too: a deployment may roll back this way.
  if (version != kVersion) return {kUpdateNewVersion, version};
  return {kUpdateUpToDate, {}};
}

bool StartUpdater(const std::string& updaterPath) {
  std::optional<std::string> path = platform::FsPath(updaterPath);
  if (!path || !platform::IsRegularFile(updaterPath)) return false;
  return platform::StartDetached(*path, {}, platform::Session::kOwn);
}

StartupUpdateCheck::StartupUpdateCheck(std::unique_ptr<UpdateCheck> check, std::chrono::milliseconds delay,
                                       std::function<void(const std::string&)> onNewVersion)
    : check_(std::move(check)), onNewVersion_(std::move(onNewVersion)) {
  // The thread starts last in the constructor, after check_ and the callback are set.
  worker_ = std::thread([this, delay] { Work(delay); });
}

StartupUpdateCheck::~StartupUpdateCheck() {
  {
    std::lock_guard lock(mutex_);
    // Set under mutex_ so the worker cannot miss it between testing the predicate and starting to
    // wait.
    stopping_ = true;
  }
  wake_.notify_all();
  check_->Abort();
  worker_.join();
}

void StartupUpdateCheck::Work(std::chrono::milliseconds delay) {
  {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, delay, [this] { return stopping_; });
    if (stopping_) {
      finished_ = true;
      return;
    }
  }
  // The dialog flag is read only after the wait; opening the dialog during a running check does
  // not stop it.
  if (!dialogOpened_) {
    UpdateResult result = check_->Run();
    std::lock_guard lock(mutex_);
    // The callback runs under mutex_ and only while stopping_ is unset, so once the destructor has
    // set it no callback can start.
    if (result.code == kUpdateNewVersion && !stopping_) onNewVersion_(result.newVersion);
  }
  finished_ = true;
}

}  // namespace ketravo
