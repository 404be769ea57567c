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
//
// ConnectionStages is the one place where a stage is entered and left, and where the door hears of
// it: waiting for a place is a turn in Admission, waiting for the user a place among those that
// ask and a wait for the question about its origin; leaving either, by any move, gives them up.
#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "service/ws_connection.h"

namespace service {

class Admission;
class OriginQuestions;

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

class ConnectionStages {
 public:
  using Clock = std::chrono::steady_clock;

  ConnectionStages(Admission& admission, OriginQuestions& questions) : admission_(admission), questions_(questions) {}

  enum class Move {
    Done,
    Refused,  // into Asking: no place among those that ask, or no wait for the question
    Invalid,  // the table above does not allow it: nothing changed
  };

  // A new connection, Upgrading.
  void Add(uint64_t id);
  // Its upgrade request is good: the Origin it sent (none: a local program), and whether the user
  // is to be asked about it. Its group is the origin in lower case ("" for the local programs).
  void SetOrigin(uint64_t id, const std::optional<std::string>& origin, bool ask);
  // Gone for one it does not know.
  Stage Of(uint64_t id) const;
  const std::string& Group(uint64_t id) const;

  Move To(uint64_t id, Stage to, Clock::time_point now);
  // The moves its protocol's `phase` makes: upgraded, it reads its request (a request already whole
  // as it was let in is read at once); a whole request goes to the library; a reply, refusal or
  // close frame queued is the answer. Other phases leave it where it is.
  Move Follow(uint64_t id, WsConnection::Phase phase, Clock::time_point now);
  // A connection that is Gone and closed is forgotten.
  void Remove(uint64_t id);

 private:
  struct Record {
    Stage stage = Stage::Upgrading;
    std::optional<std::string> origin;
    std::string group;
    std::string site;
    bool ask = false;
  };

  Admission& admission_;
  OriginQuestions& questions_;
  std::map<uint64_t, Record> records_;
};

}  // namespace service
