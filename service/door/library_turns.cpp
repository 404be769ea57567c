/*
 * Keeps requests in two stages: waiting_ in the order they became whole and queue_ with at most
 * one per group; Next draws from queue_ one at a time while running_ marks the library busy.
 */
#include "service/door/library_turns.h"

#include <algorithm>

namespace service {

void LibraryTurns::Ready(uint64_t id, const std::string& group) {
  waiting_.push_back({id, group});
  Enqueue();
}

void LibraryTurns::Enqueue() {
  for (auto it = waiting_.begin(); it != waiting_.end();) {
    bool queued = std::any_of(queue_.begin(), queue_.end(), [&](const Request& q) { return q.group == it->group; });
    if (queued) {
      ++it;
      continue;
    }
    queue_.push_back(std::move(*it));
    it = waiting_.erase(it);
  }
}

std::optional<uint64_t> LibraryTurns::Next() {
  if (running_ != 0 || queue_.empty()) return std::nullopt;
  running_ = queue_.front().id;
  queue_.pop_front();
  // E.g. A1, A2, B1 ready: queue holds A1, B1 and A2 waits; Next runs A1 and queues A2 behind B1,
  // so groups alternate.
  Enqueue();
  return running_;
}

void LibraryTurns::Done(uint64_t id) {
  if (running_ == id) running_ = 0;
}

bool LibraryTurns::Forget(uint64_t id) {
  auto same = [id](const Request& r) { return r.id == id; };
  std::erase_if(waiting_, same);
  if (std::erase_if(queue_, same) > 0) Enqueue();
  return id != 0 && running_ == id;
}

}  // namespace service
