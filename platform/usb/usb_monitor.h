#pragma once
// Notices of USB devices plugged in and pulled out, from the kernel through udev's monitor.
// Poll fd() for input, then call Receive().
#include <memory>
#include <vector>

namespace platform {

enum class UsbChange { Arrived, Removed };

class UsbMonitor {
 public:
  // Nothing when udev's monitor cannot be had (no udev in a container, out of descriptors).
  static std::unique_ptr<UsbMonitor> Open();
  ~UsbMonitor();
  UsbMonitor(const UsbMonitor&) = delete;
  UsbMonitor& operator=(const UsbMonitor&) = delete;

  // Non-blocking; readable when notices wait.
  int fd() const;
  // Every notice waiting, oldest first: whole USB devices added or removed (their interfaces and
  // other kinds of change are passed over).
  std::vector<UsbChange> Receive();

 private:
  struct Handles;
  explicit UsbMonitor(std::unique_ptr<Handles> handles);
  std::unique_ptr<Handles> handles_;
};

}  // namespace platform
