#pragma once
// The questions about origins the user has not decided about. One question is on the screen at a
// time; further origins wait their turn, at most kMaxWaitingPerSite of each site (the registrable
// domain of its host) and kMaxWaiting in all, so that one site's many sub-domains cannot keep
// another site from being asked; one more is refused at once. Every connection of an origin waits
// for the one question about it. A question whose connections have all gone stays up, still
// answerable, for kWithdrawnGrace: a connection of its origin in that time waits for it again, and
// an answer given is kept; then it is taken down. One left unanswered ends as "not now" when its
// time is up. Nothing here blocks: the server thread owns the object, and the user's answer,
// which comes on another thread, is left in a mailbox and `wake` called.
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "service/peer_policy.h"

namespace service {

class OriginQuestions {
 public:
  using Clock = std::chrono::steady_clock;
  static constexpr size_t kMaxWaiting = 8;
  static constexpr size_t kMaxWaitingPerSite = 1;
  static constexpr std::chrono::milliseconds kWithdrawnGrace{5000};

  // `wake` may be called from any thread, until the object is destroyed.
  explicit OriginQuestions(std::function<void()> wake);
  ~OriginQuestions();  // takes the question down
  OriginQuestions(const OriginQuestions&) = delete;
  OriginQuestions& operator=(const OriginQuestions&) = delete;

  void SetTimeout(std::chrono::milliseconds timeout) { timeout_ = timeout; }

  // Connection `id` waits for the decision about `origin` (as the page sent it). False when it
  // cannot: no way to ask, or too many origins waiting already.
  bool Wait(uint64_t id, const std::string& origin, Clock::time_point now);
  // Connection `id` has gone.
  void Withdraw(uint64_t id, Clock::time_point now);

  struct Decision {
    std::string origin;
    OriginAnswer answer;
    std::vector<uint64_t> connections;
  };
  // The answer that came in and a question whose time is up, if any (an answer to a question that
  // nobody waits for any more has no connections); the next question goes up.
  std::vector<Decision> Collect(Clock::time_point now);
  // When the question on the screen runs out of time, or out of its grace once withdrawn.
  std::optional<Clock::time_point> Deadline() const;
  // Takes the question down and forgets every waiting one (the server stops).
  void Clear();

  bool Showing() const { return shown_.has_value(); }
  // The question on the screen has nobody waiting for it: it stays for its grace.
  bool Withdrawn() const { return withdrawnUntil_.has_value(); }
  size_t Waiting() const { return waiting_.size(); }

 private:
  struct Question {
    std::string key;     // the origin in lower case
    std::string origin;  // as the first connection sent it
    std::string site;
    std::vector<uint64_t> connections;
  };
  struct Mailbox;

  Question* Find(const std::string& key);
  void ShowNext(Clock::time_point now);
  void TakeDown();

  std::chrono::milliseconds timeout_{60000};
  std::deque<Question> waiting_;
  std::optional<Question> shown_;
  uint64_t shownSerial_ = 0;
  Clock::time_point shownUntil_{};
  std::optional<Clock::time_point> withdrawnUntil_;  // nobody waits for the shown question
  std::function<void()> close_;
  std::shared_ptr<Mailbox> mailbox_;
};

}  // namespace service
