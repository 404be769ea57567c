/*
 * Wraps a udev netlink monitor that is filtered to whole USB devices. Open builds the udev context
 * and the monitor into a Handles owner and returns a UsbMonitor only when every step succeeds, so
 * fd() and Receive() can rely on a live monitor. Receive drains the socket into a list of arrivals
 * and removals.
 */
#include "platform/usb/usb_monitor.h"

#include <libudev.h>

#include <cstring>

namespace platform {

struct UsbMonitor::Handles {
  udev* context = nullptr;
  udev_monitor* monitor = nullptr;
  ~Handles() {
    if (monitor) udev_monitor_unref(monitor);
    if (context) udev_unref(context);
  }
};

UsbMonitor::UsbMonitor(std::unique_ptr<Handles> handles) : handles_(std::move(handles)) {}
UsbMonitor::~UsbMonitor() = default;

std::unique_ptr<UsbMonitor> UsbMonitor::Open() {
  auto handles = std::make_unique<Handles>();
  handles->context = udev_new();
  // On any early return the Handles destructor releases whatever was already made, so a partly
  // built monitor leaks nothing.
  if (!handles->context) return nullptr;
  // Events as udev has processed them, so the device's node exists on arrival.
  handles->monitor = udev_monitor_new_from_netlink(handles->context, "udev");
  if (!handles->monitor || udev_monitor_filter_add_match_subsystem_devtype(handles->monitor, "usb", "usb_device") < 0 ||
      udev_monitor_enable_receiving(handles->monitor) < 0 || udev_monitor_get_fd(handles->monitor) < 0)
    return nullptr;
  return std::unique_ptr<UsbMonitor>(new UsbMonitor(std::move(handles)));
}

int UsbMonitor::fd() const { return udev_monitor_get_fd(handles_->monitor); }

std::vector<UsbChange> UsbMonitor::Receive() {
  std::vector<UsbChange> changes;
  // The monitor's socket is non-blocking: this ends when nothing more waits.
  while (udev_device* device = udev_monitor_receive_device(handles_->monitor)) {
    const char* action = udev_device_get_action(device);
    // A device with no action, or with another action such as "change", adds nothing to the list,
    // but it is still unreferenced below.
    if (action && std::strcmp(action, "add") == 0) changes.push_back(UsbChange::Arrived);
    if (action && std::strcmp(action, "remove") == 0) changes.push_back(UsbChange::Removed);
    udev_device_unref(device);
  }
  return changes;
}

}  // namespace platform
