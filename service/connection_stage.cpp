/*
 * Keeps one Record per connection id and applies stage moves checked against ValidMove. It tells
 * Admission and OriginQuestions as each connection enters or leaves the stages they track. Follow
 * turns protocol phases into moves through To.
 */
#include "service/connection_stage.h"

#include "platform/text.h"
#include "service/door/admission.h"
#include "service/origin_questions.h"
#include "service/site.h"

namespace service {

// Adding an id already known replaces its record with a fresh Upgrading one.
void ConnectionStages::Add(uint64_t id) { records_[id] = Record{}; }

void ConnectionStages::SetOrigin(uint64_t id, const std::optional<std::string>& origin, bool ask) {
  auto it = records_.find(id);
  if (it == records_.end()) return;
  Record& r = it->second;
  r.origin = origin;
  r.group = origin ? platform::AsciiLower(*origin) : std::string();
  r.site = origin ? SiteOfOrigin(*origin) : std::string();
  r.ask = ask && origin;
}

Stage ConnectionStages::Of(uint64_t id) const {
  auto it = records_.find(id);
  return it == records_.end() ? Stage::Gone : it->second.stage;
}

const std::string& ConnectionStages::Group(uint64_t id) const {
  // A static empty string lets an unknown id still get a valid reference.
  static const std::string none;
  auto it = records_.find(id);
  return it == records_.end() ? none : it->second.group;
}

ConnectionStages::Move ConnectionStages::To(uint64_t id, Stage to, Clock::time_point now) {
  auto it = records_.find(id);
  if (it == records_.end() || !ValidMove(it->second.stage, to)) return Move::Invalid;
  Record& r = it->second;
  if (to == Stage::Asking) {
    // Refusal happens before anything changes: MayAsk is checked first, so no wait is started when
    // there is no place.
    if (!r.origin || !admission_.MayAsk(r.site) || !questions_.Wait(id, *r.origin, now)) return Move::Refused;
    admission_.Asking(id, r.site);
  }
  // What the stage it leaves held.
  if (r.stage == Stage::AwaitingPlace) admission_.StopWaiting(id);
  if (r.stage == Stage::Asking) {
    questions_.Withdraw(id, now);
    admission_.Answered(id, now);
  }
  r.stage = to;
  if (to == Stage::AwaitingPlace) admission_.AwaitPlace(id, r.group, r.ask);
  if (to == Stage::Gone) admission_.Leave(id);
  return Move::Done;
}

ConnectionStages::Move ConnectionStages::Follow(uint64_t id, WsConnection::Phase phase, Clock::time_point now) {
  using Phase = WsConnection::Phase;
  Stage stage = Of(id);
  bool letIn = stage == Stage::AwaitingPlace || stage == Stage::Asking;
  if (phase == Phase::Request || (phase == Phase::Ready && letIn)) {
    // A Ready phase in AwaitingPlace moves it to Reading here and then to WithLibrary below, both
    // in one call.
    if (Move m = To(id, Stage::Reading, now); m != Move::Done) return m;
  }
  if (phase == Phase::Ready) return To(id, Stage::WithLibrary, now);
  bool beforeAnswer = stage == Stage::Upgrading || letIn || stage == Stage::Reading || stage == Stage::WithLibrary;
  if ((phase == Phase::Closing || phase == Phase::Done) && beforeAnswer) return To(id, Stage::Answering, now);
  return Move::Done;
}

// Forgets the record only; Admission hears of the leave through To(id, Stage::Gone).
void ConnectionStages::Remove(uint64_t id) { records_.erase(id); }

}  // namespace service
