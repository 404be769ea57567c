/*
 * Turns the platform USB monitor into device notices: a socket notifier on the GUI thread watches
 * the monitor's descriptor, and each time it becomes readable the monitor's changes are passed on
 * as Arrived or Removed.
 */
#include "manager/controller/device_notifier.h"

#include <QSocketNotifier>

#include "platform/usb/usb_monitor.h"

namespace ketravo {
namespace {

class UsbDeviceNotifier : public IDeviceNotifier {
 public:
  explicit UsbDeviceNotifier(std::unique_ptr<platform::UsbMonitor> monitor)
      : monitor_(std::move(monitor)), readable_(monitor_->fd(), QSocketNotifier::Read) {
    QObject::connect(&readable_, &QSocketNotifier::activated, &readable_, [this] {
      // Each wake-up handles every change that Receive returns, and any change other than Arrived
      // is reported as Removed.
      for (platform::UsbChange change : monitor_->Receive())
        Notify(change == platform::UsbChange::Arrived ? DeviceChange::Arrived : DeviceChange::Removed);
    });
  }

 private:
  std::unique_ptr<platform::UsbMonitor> monitor_;
  QSocketNotifier readable_;
};

}  // namespace

// Returns nothing when the monitor cannot be opened, so the caller must handle a null notifier.
std::unique_ptr<IDeviceNotifier> MakeUsbDeviceNotifier() {
  std::unique_ptr<platform::UsbMonitor> monitor = platform::UsbMonitor::Open();
  if (!monitor) return nullptr;
  return std::make_unique<UsbDeviceNotifier>(std::move(monitor));
}

}  // namespace ketravo
