#pragma once
// The update check: the update description named by "FileUrl" of "INI_FILE" is downloaded to the
// user's temporary folder and its "VerNum" of "EXE_FILE" compared with the program's version.
// Logic only; the dialog and the start-up question live in update_dlg.h.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/net/download.h"
#include "platform/profile.h"

namespace ketravo {

// The version text the program shows ("程序版本：V" and the version, manager/system/product.h), CP936.
std::string VersionText();
// The product's name for people, as captions and texts say it, CP936.
std::string ProductName();

// Results of a check, with the numbers the dialog knows them by.
enum UpdateCode : int {
  kUpdateConfigBad = 1,      // no "FileUrl", or no usable "VerNum" in the description
  kUpdateUpgradeFailed = 2,  // the updater cannot be started
  kUpdateNewVersion = 3,
  kUpdateUpToDate = 4,
  kUpdateNoNetwork = 5,  // the download failed
  kUpdateNoFile = 6,     // the description's file cannot be made
};

struct UpdateResult {
  int code = kUpdateNoNetwork;
  std::string newVersion;  // "VerNum", with code 3
};

// The text the dialog shows for a result (CP936); empty for a code it does not know.
std::string UpdateResultText(const UpdateResult& result);

// Whether the check runs at start-up: "STATE" of "UPDATE" read as an integer other than 0.
bool IsAutoUpdateOn(const platform::LayeredProfile& config);

class UpdateCheck {
 public:
  UpdateCheck(platform::LayeredProfile config, std::string descriptionPath, platform::DownloadLimits limits = {});

  // Runs the check; blocks until it has a result. Checks of the process write the description one
  // at a time; the file is replaced whole (temporary file and rename), never through a link.
  UpdateResult Run();
  // From any thread: a running or later Run ends at once (code 5).
  void Abort() { download_.Abort(); }

 private:
  platform::LayeredProfile config_;
  std::string descriptionPath_;
  platform::Download download_;
};

// Starts the updater program, without arguments, detached from this process. False when it is
// missing or cannot be run.
bool StartUpdater(const std::string& updaterPath);

// The start-up check: waits, then checks once, and calls `onNewVersion` (on its own thread) only
// when a new version is found. Silent otherwise. Destroying it ends the wait and aborts a running
// transfer, and waits for its thread.
class StartupUpdateCheck {
 public:
  StartupUpdateCheck(std::unique_ptr<UpdateCheck> check, std::chrono::milliseconds delay,
                     std::function<void(const std::string& newVersion)> onNewVersion);
  ~StartupUpdateCheck();
  StartupUpdateCheck(const StartupUpdateCheck&) = delete;
  StartupUpdateCheck& operator=(const StartupUpdateCheck&) = delete;

  // The user opened the update dialog: a check that has not started by then is skipped.
  void DialogOpened() { dialogOpened_ = true; }
  // True once the check has ended, whatever its result (tests).
  bool Finished() const { return finished_; }

 private:
  void Work(std::chrono::milliseconds delay);

  std::unique_ptr<UpdateCheck> check_;
  std::function<void(const std::string&)> onNewVersion_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  std::atomic<bool> dialogOpened_ = false;
  std::atomic<bool> finished_ = false;
  std::thread worker_;
};

}  // namespace ketravo
