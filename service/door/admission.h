#pragma once
// Who may hold the service's connections: the places of the whole server and of each group (an
// origin, or the local programs as one more), who is pushed out for a newcomer, and how many may
// wait for the user's answer about their origin, in all and per site. No sockets: the server tells it what happens to
// its connections and does what it decides.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace service {

class Admission {
 public:
  using Clock = std::chrono::steady_clock;

  struct Limits {
    size_t total = 64;    // open connections at most
    size_t perGroup = 8;  // connections let in per group at most
    size_t asking = 32;   // connections waiting for the user at most
    // Of them, connections of one site at most (its sub-domains together), so that one site
    // cannot keep another from being asked.
    size_t askingPerSite = 8;
    // How long a connection that was just let in (or just heard from) is safe from being pushed
    // out, at the least: a client has its round trip to send its request.
    std::chrono::milliseconds settle{10};
  };

  explicit Admission(Limits limits) : limits_(limits) {}

  // Whether a newcomer would find room now (a free place, or one that may be freed).
  bool HasRoom(Clock::time_point now) const;

  // A newcomer `id` at `now`: whether it comes in, and who is pushed out for it when the server
  // is full (the connection idle the longest among those that may go).
  struct Entry {
    bool admitted = false;
    std::optional<uint64_t> pushedOut;
  };
  Entry Arrive(uint64_t id, Clock::time_point now);

  // Its upgrade request is good: it waits for a place in `group`, and then, when `ask`, for the
  // user's answer about its origin. Let in at the next round, in the order they came. It counts in
  // the server's total, waiting for us; once the server calls it idle (it has waited long), it
  // may be pushed out for a newcomer like any idle connection.
  void AwaitPlace(uint64_t id, const std::string& group, bool ask);

  // One round of admission: those waiting take their groups' free places in the order they came,
  // each full group's places going to them from its connections idle the longest, unless one of
  // them holds a request for us (GroupBusy). Those let in now and in the round before cannot be
  // pushed out yet. The decisions, in order.
  struct Decision {
    enum Kind { PushOut, LetIn } kind;
    uint64_t id;
    bool ask = false;  // LetIn: its origin waits for the user's answer
  };
  std::vector<Decision> Round(Clock::time_point now);

  // Whether a connection waits for a place.
  bool Waiting() const;
  // Gives up waiting for a place.
  void StopWaiting(uint64_t id);
  // Whether a connection of `group` holds one of its places with a request for us (with the
  // library, or waiting for the user).
  bool GroupBusy(const std::string& group) const;

  // Whether one more connection of `site` may wait for the user (fewer than the caps do, in all
  // and of that site); Asking counts one until it is Answered (or leaves). Such a connection is
  // not pushed out.
  bool MayAsk(const std::string& site) const;
  void Asking(uint64_t id, const std::string& site);
  void Answered(uint64_t id, Clock::time_point now);

  // What the server sees of a connection: bytes came (or its phase changed) at `now`; it waits
  // for its client (idle) or for us.
  void Heard(uint64_t id, Clock::time_point now);
  void SetIdle(uint64_t id, bool idle);

  // The connection is closed.
  void Leave(uint64_t id);

 private:
  struct Record {
    Clock::time_point lastActivity;
    bool idle = true;
    std::optional<std::string> group;  // set once it holds a place of its group
    bool waiting = false;
    std::string waitGroup;
    bool ask = false;
    uint64_t waitOrder = 0;
    bool asking = false;
    std::string site;  // while asking
  };

  bool Evictable(const Record& r, Clock::time_point now) const;
  // Room for one more in `group` (the whole server when none); pushes out one when full and one
  // may go (appended to `decisions`). False when none may.
  bool MakeRoom(const std::optional<std::string>& group, Clock::time_point now, std::vector<Decision>& decisions);

  Limits limits_;
  std::map<uint64_t, Record> records_;
  uint64_t waitSequence_ = 0;
  Clock::time_point lastRound_{};
  Clock::time_point settledBefore_{};
};

}  // namespace service
