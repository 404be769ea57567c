#pragma once
// Notices of USB devices plugged in and pulled out, as the controller receives them. Tests drive the
// interface; the program's notifier watches udev.
#include <functional>
#include <memory>

namespace ketravo {

enum class DeviceChange { Arrived, Removed };

class IDeviceNotifier {
 public:
  virtual ~IDeviceNotifier() = default;
  // Called on the GUI thread for each notice.
  void OnChange(std::function<void(DeviceChange)> handler) { onChange_ = std::move(handler); }

 protected:
  void Notify(DeviceChange change) {
    if (onChange_) onChange_(change);
  }

 private:
  std::function<void(DeviceChange)> onChange_;
};

// USB devices through udev; nothing when udev's monitor cannot be had.
std::unique_ptr<IDeviceNotifier> MakeUsbDeviceNotifier();

}  // namespace ketravo
