/*
 * Keeps one Record per connection in a map ordered by id and decides, from the events the server
 * reports, who comes in and who is pushed out. Arrive checks a newcomer against the total cap,
 * AwaitPlace queues it for a group place, and Round grants those places in arrival order; both go
 * through MakeRoom, which pushes out at most one longest-idle connection. Round also moves the two
 * round times that Evictable reads.
 */
#include "service/door/admission.h"

#include <algorithm>

namespace service {

// May be pushed out for a newcomer: idle, not waiting for the user, and not let in (or heard from) in the last two
// rounds of admission nor within the settle time.
bool Admission::Evictable(const Record& r, Clock::time_point now) const {
  // Protection spans two rounds: a record let in at round t1 has lastActivity t1; the round at t2
  // sets settledBefore_ to t1, and t1 < t1 fails, so only after the round at t3 sets it to t2 does
  // the settle time decide.
  return r.idle && !r.asking && r.lastActivity < settledBefore_ && now - r.lastActivity >= limits_.settle;
}

bool Admission::HasRoom(Clock::time_point now) const {
  for (const auto& [id, r] : records_)
    if (Evictable(r, now)) return true;
  // An evictable record means Arrive can push it out, so there is room even at the total cap;
  // otherwise there is room only below it.
  return records_.size() < limits_.total;
}

bool Admission::MakeRoom(const std::optional<std::string>& group, Clock::time_point now,
                         std::vector<Decision>& decisions) {
  size_t limit = group ? limits_.perGroup : limits_.total;
  size_t count = 0;
  auto longestIdle = records_.end();
  for (auto it = records_.begin(); it != records_.end(); ++it) {
    const Record& r = it->second;
    if (group && r.group != group) continue;
    ++count;
    // Strict < keeps the first record in id order among equally idle ones.
    if (Evictable(r, now) && (longestIdle == records_.end() || r.lastActivity < longestIdle->second.lastActivity))
      longestIdle = it;
  }
  // E.g. perGroup 8 with 7 members in the group: no one is pushed out; with 8, one evictable
  // member goes.
  if (count < limit) return true;
  // A group whose places hold requests for us frees them as they end: its newcomers wait for that
  // rather than push out its connections whose requests may be on their way.
  if (longestIdle == records_.end() || (group && GroupBusy(*group))) return false;
  decisions.push_back({Decision::PushOut, longestIdle->first});
  records_.erase(longestIdle);
  return true;
}

Admission::Entry Admission::Arrive(uint64_t id, Clock::time_point now) {
  std::vector<Decision> pushed;
  Entry entry;
  entry.admitted = MakeRoom(std::nullopt, now, pushed);
  if (!pushed.empty()) entry.pushedOut = pushed.front().id;
  // A refused newcomer gets no record; an admitted one starts idle and without a group.
  if (entry.admitted) records_[id].lastActivity = now;
  return entry;
}

void Admission::AwaitPlace(uint64_t id, const std::string& group, bool ask) {
  auto it = records_.find(id);
  if (it == records_.end()) return;
  Record& r = it->second;
  r.idle = false;
  r.waiting = true;
  r.waitGroup = group;
  r.ask = ask;
  // The rising sequence gives Round its first-come order; calling again moves the connection to
  // the back.
  r.waitOrder = ++waitSequence_;
}

std::vector<Admission::Decision> Admission::Round(Clock::time_point now) {
  std::vector<std::pair<uint64_t, uint64_t>> waiting;  // order, id
  for (const auto& [id, r] : records_)
    if (r.waiting) waiting.emplace_back(r.waitOrder, id);
  std::sort(waiting.begin(), waiting.end());
  std::vector<Decision> decisions;
  for (const auto& [order, id] : waiting) {
    auto it = records_.find(id);
    if (it == records_.end()) continue;
    // A full group with no evictable member, or a busy one, leaves the request waiting for the
    // next round.
    if (!MakeRoom(it->second.waitGroup, now, decisions)) continue;
    Record& r = records_.at(id);
    r.waiting = false;
    r.group = r.waitGroup;
    r.lastActivity = now;
    decisions.push_back({Decision::LetIn, id, r.ask});
  }
  settledBefore_ = lastRound_;
  lastRound_ = now;
  return decisions;
}

bool Admission::Waiting() const {
  return std::any_of(records_.begin(), records_.end(), [](const auto& entry) { return entry.second.waiting; });
}

void Admission::StopWaiting(uint64_t id) {
  if (auto it = records_.find(id); it != records_.end()) it->second.waiting = false;
}

bool Admission::GroupBusy(const std::string& group) const {
  return std::any_of(records_.begin(), records_.end(), [&group](const auto& entry) {
    const Record& r = entry.second;
    return r.group == group && (!r.idle || r.asking);
  });
}

bool Admission::MayAsk(const std::string& site) const {
  size_t asking = 0, ofSite = 0;
  for (const auto& [id, r] : records_) {
    if (!r.asking) continue;
    ++asking;
    if (r.site == site) ++ofSite;
  }
  // Both caps are strict: with askingPerSite 8 and eight records of the site asking, a ninth is
  // refused even below the total cap.
  return asking < limits_.asking && ofSite < limits_.askingPerSite;
}

void Admission::Asking(uint64_t id, const std::string& site) {
  if (auto it = records_.find(id); it != records_.end()) {
    it->second.asking = true;
    it->second.site = site;
  }
}

void Admission::Answered(uint64_t id, Clock::time_point now) {
  if (auto it = records_.find(id); it != records_.end()) {
    it->second.asking = false;
    it->second.lastActivity = now;
  }
}

void Admission::Heard(uint64_t id, Clock::time_point now) {
  if (auto it = records_.find(id); it != records_.end())
    it->second.lastActivity = std::max(it->second.lastActivity, now);
}

void Admission::SetIdle(uint64_t id, bool idle) {
  if (auto it = records_.find(id); it != records_.end()) it->second.idle = idle;
}

void Admission::Leave(uint64_t id) { records_.erase(id); }

}  // namespace service
