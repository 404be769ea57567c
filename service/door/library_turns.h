#pragma once
// The library's turns: whole requests go to the library one at a time, the groups (origins, and
// the local programs as one more) taking turns. Each group has at most one request queued while
// another of its requests runs; its others wait, in the order they became whole. No sockets: the
// server says which requests are whole, answered or gone, and hands the library what Next names.
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace service {

class LibraryTurns {
 public:
  // The request on connection `id` of `group` is whole.
  void Ready(uint64_t id, const std::string& group);
  // When the library is free: the request it takes now (none while one runs or none is queued).
  std::optional<uint64_t> Next();
  // The running request `id` is done (answered, or dropped): the library is free again.
  void Done(uint64_t id);
  // The connection `id` has gone: its request leaves the queue. True when it is the running one,
  // which holds the library until Done.
  bool Forget(uint64_t id);
  // The request with the library; 0 for none.
  uint64_t Running() const { return running_; }

 private:
  struct Request {
    uint64_t id;
    std::string group;
  };
  // Queues the first waiting request of each group that has none queued.
  void Enqueue();

  std::vector<Request> waiting_;  // in the order they became whole
  std::deque<Request> queue_;
  uint64_t running_ = 0;
};

}  // namespace service
