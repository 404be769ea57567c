#pragma once
// Waiting for many sockets at once, in the service's terms: per socket whether it is readable,
// writable or hung up, and the end of a wait as an IoStatus.
#include <chrono>
#include <cstddef>
#include <memory>

#include "platform/net/sockets.h"

namespace platform::net {

class Poller {
 public:
  struct Ready {
    bool readable = false;
    bool writable = false;
    bool hungUp = false;  // reset, hang-up, or (when watched for) the peer's end of data
  };

  Poller();
  ~Poller();
  Poller(const Poller&) = delete;
  Poller& operator=(const Poller&) = delete;

  // Starts a new list of sockets to watch.
  void Clear();
  // Watches `fd` (-1 keeps a place that is never ready); its place in the list is returned.
  // `endOfData` reports the peer's end of data as a hang-up without reading.
  size_t Watch(int fd, bool read, bool write, bool endOfData = false);
  // Waits until one is ready or `timeout` is over: Done, Interrupted, OutOfDescriptors or Failed.
  IoStatus Wait(std::chrono::milliseconds timeout);
  // What the last Wait found at a place.
  Ready At(size_t place) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace platform::net
