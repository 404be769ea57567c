#pragma once
// Where one of the service's connections stands, and the moves between stages that are valid:
//
//   Upgrading     -> AwaitingPlace (its upgrade request is good) | Answering (refused, or too
//                    slow) | Gone
//   AwaitingPlace -> Asking (let in, its origin undecided) | Reading (let in) | Answering (refused,
//                    or no place in time) | Gone
//   Asking        -> Reading (allowed) | Answering (refused, or not now) | Gone
//   Reading       -> WithLibrary (the request is whole) | Answering (a bad frame, too slow) | Gone
//   WithLibrary   -> Answering (the reply) | Gone (its client went: its dialogs end)
//   Answering     -> Flushed | PeerEnded | Gone
//   Flushed       -> Shut | PeerEnded | Gone
//   Shut          -> PeerEnded | Gone
//   PeerEnded     -> Gone
//   Gone          (closed at the end of the server's turn)
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "service/ws_connection.h"

namespace service {

enum class Stage : uint8_t {
  Upgrading,      // reading the upgrade request
  AwaitingPlace,  // the upgrade request is good: it waits for a place in its group
  Asking,         // holds a place; waits for the user's answer about its origin
  Reading,        // upgraded: reading the request message
  WithLibrary,    // the request is whole: in the library's turns, or served
  Answering,      // the reply (or refusal) and close are queued; the client's close is read
  Flushed,        // all we had to say is sent: the peer has the linger time to close
  Shut,           // our side is shut down too; the peer's last bytes are read
  PeerEnded,      // the peer sends no more: what is queued still goes out, then it is closed
  Gone,           // the socket failed or was closed
};

constexpr bool ValidMove(Stage from, Stage to) {
  if (to == Stage::Gone) return from != Stage::Gone;
  switch (from) {
    case Stage::Upgrading: return to == Stage::AwaitingPlace || to == Stage::Answering;
    case Stage::AwaitingPlace: return to == Stage::Asking || to == Stage::Reading || to == Stage::Answering;
    case Stage::Asking: return to == Stage::Reading || to == Stage::Answering;
    case Stage::Reading: return to == Stage::WithLibrary || to == Stage::Answering;
    case Stage::WithLibrary: return to == Stage::Answering;
    case Stage::Answering: return to == Stage::Flushed || to == Stage::PeerEnded;
    case Stage::Flushed: return to == Stage::Shut || to == Stage::PeerEnded;
    case Stage::Shut: return to == Stage::PeerEnded;
    case Stage::PeerEnded:
    case Stage::Gone: return false;
  }
  return false;
}

// Moves `stage` to `to`. A move the table above does not allow is a fault of the server: the
// process ends, as at a failed assertion, rather than serve a connection it has lost track of.
inline void MoveStage(Stage& stage, Stage to) {
  if (!ValidMove(stage, to)) {
    std::fprintf(stderr, "ketravo: a connection cannot move from stage %d to stage %d\n", static_cast<int>(stage),
                 static_cast<int>(to));
    std::abort();
  }
  stage = to;
}

// The stage a connection takes when its protocol reaches `phase`: upgraded, it reads its request
// (a request already whole as it was let in is read at once); a whole request goes to the
// library; a reply, refusal or close frame queued is the answer. Other phases leave it as it is.
inline void FollowPhase(Stage& stage, WsConnection::Phase phase) {
  using Phase = WsConnection::Phase;
  bool letIn = stage == Stage::AwaitingPlace || stage == Stage::Asking;
  if (phase == Phase::Request || (phase == Phase::Ready && letIn)) MoveStage(stage, Stage::Reading);
  if (phase == Phase::Ready) MoveStage(stage, Stage::WithLibrary);
  bool beforeAnswer = stage == Stage::Upgrading || letIn || stage == Stage::Reading || stage == Stage::WithLibrary;
  if ((phase == Phase::Closing || phase == Phase::Done) && beforeAnswer) MoveStage(stage, Stage::Answering);
}

}  // namespace service
