/*
 * Queues undecided origins on the server thread and keeps at most one question before the user,
 * handing its answer back through a Mailbox shared with the asker's callback. Wait and Withdraw
 * add and drop connections, ShowNext puts up the head of the queue, and Collect, called when
 * `wake` fires or at Deadline, turns an answer, a timeout or an expired grace into decisions and
 * raises the next question. The serial in the mailbox ties each answer to the question it was
 * given for, so TakeDown need only raise it to void late answers.
 */
#include "service/origin_questions.h"

#include <algorithm>
#include <mutex>
#include <utility>

#include "platform/text.h"
#include "service/site.h"

namespace service {

// The callback holds only a weak pointer, so an answer arriving after the object is destroyed
// finds no mailbox and is dropped.
struct OriginQuestions::Mailbox {
  std::mutex mutex;
  std::function<void()> wake;  // emptied when the owner goes
  uint64_t serial = 0;         // the question the answer is for
  std::optional<OriginAnswer> answer;
};

OriginQuestions::OriginQuestions(std::function<void()> wake) : mailbox_(std::make_shared<Mailbox>()) {
  mailbox_->wake = std::move(wake);
}

// Emptying wake under the lock after Clear keeps an answer racing with destruction from calling
// into an owner that is gone.
OriginQuestions::~OriginQuestions() {
  Clear();
  std::lock_guard lock(mailbox_->mutex);
  mailbox_->wake = nullptr;
}

OriginQuestions::Question* OriginQuestions::Find(const std::string& key) {
  if (shown_ && shown_->key == key) return &*shown_;
  for (Question& q : waiting_)
    if (q.key == key) return &q;
  return nullptr;
}

bool OriginQuestions::Wait(uint64_t id, const std::string& origin, Clock::time_point now) {
  std::string key = platform::AsciiLower(origin);
  if (Question* q = Find(key)) {
    q->connections.push_back(id);
    // A connection arriving for the shown question ends its grace, so Collect will not take it
    // down unanswered.
    if (shown_ && q == &*shown_) withdrawnUntil_.reset();
    return true;
  }
  if (!CurrentOriginAsker()) return false;
  std::string site = SiteOfOrigin(origin);
  // The limits apply only while a question is shown; with none shown, the new origin goes straight
  // up.
  if (shown_) {
    auto ofSite = std::count_if(waiting_.begin(), waiting_.end(), [&](const Question& q) { return q.site == site; });
    if (waiting_.size() >= kMaxWaiting || static_cast<size_t>(ofSite) >= kMaxWaitingPerSite) return false;
  }
  waiting_.push_back({key, origin, std::move(site), {id}});
  if (!shown_) ShowNext(now);
  return true;
}

void OriginQuestions::Withdraw(uint64_t id, Clock::time_point now) {
  auto drop = [id](Question& q) { std::erase(q.connections, id); };
  for (Question& q : waiting_) drop(q);
  std::erase_if(waiting_, [](const Question& q) { return q.connections.empty(); });
  if (shown_) {
    drop(*shown_);
    // Nobody waits for the answer any more: the question stays a while, so that a page that
    // withdraws and asks again keeps the one question, which the user can still answer.
    if (shown_->connections.empty() && !withdrawnUntil_) withdrawnUntil_ = now + kWithdrawnGrace;
  }
  ShowNext(now);
}

void OriginQuestions::ShowNext(Clock::time_point now) {
  while (!shown_ && !waiting_.empty()) {
    OriginAsker asker = CurrentOriginAsker();
    shown_ = std::move(waiting_.front());
    waiting_.pop_front();
    uint64_t serial;
    {
      std::lock_guard lock(mailbox_->mutex);
      // Each question shown gets a fresh serial, e.g. 4 after 3; an answer the callback still
      // carries for 3 then fails its check.
      serial = ++mailbox_->serial;
      mailbox_->answer.reset();
    }
    shownSerial_ = serial;
    shownUntil_ = now + timeout_;
    withdrawnUntil_.reset();
    // With no asker, the question is answered NotNow in the mailbox at once, and the next Collect
    // hands that to its connections.
    if (!asker) {
      std::lock_guard lock(mailbox_->mutex);
      mailbox_->answer = OriginAnswer::NotNow;
      return;
    }
    std::weak_ptr<Mailbox> box = mailbox_;
    close_ = asker(OriginQuestion(shown_->origin), [box, serial](OriginAnswer answer) {
      std::shared_ptr<Mailbox> mailbox = box.lock();
      if (!mailbox) return;
      std::lock_guard lock(mailbox->mutex);
      // Only the first answer for the current serial counts; a repeated or stale one is dropped.
      if (mailbox->serial != serial || mailbox->answer) return;
      mailbox->answer = answer;
      if (mailbox->wake) mailbox->wake();
    });
  }
}

void OriginQuestions::TakeDown() {
  {
    std::lock_guard lock(mailbox_->mutex);
    ++mailbox_->serial;  // what the user still answers is ignored
    mailbox_->answer.reset();
  }
  shown_.reset();
  withdrawnUntil_.reset();
  // close_ is swapped out before the call, so it runs only once.
  if (auto close = std::exchange(close_, nullptr)) close();
}

std::vector<OriginQuestions::Decision> OriginQuestions::Collect(Clock::time_point now) {
  std::vector<Decision> decisions;
  if (shown_) {
    std::optional<OriginAnswer> answer;
    {
      std::lock_guard lock(mailbox_->mutex);
      if (mailbox_->serial == shownSerial_) answer = mailbox_->answer;
    }
    // An answer that came in wins over an expired grace or timeout checked in the same call.
    if (answer) {
      decisions.push_back({shown_->origin, *answer, std::move(shown_->connections)});
      TakeDown();
    } else if (withdrawnUntil_ && now >= *withdrawnUntil_) {
      TakeDown();  // unanswered, and nobody waits for it
    } else if (now >= shownUntil_) {
      decisions.push_back({shown_->origin, OriginAnswer::NotNow, std::move(shown_->connections)});
      TakeDown();
    }
  }
  ShowNext(now);
  return decisions;
}

std::optional<OriginQuestions::Clock::time_point> OriginQuestions::Deadline() const {
  if (!shown_) return std::nullopt;
  return withdrawnUntil_ ? std::min(shownUntil_, *withdrawnUntil_) : shownUntil_;
}

void OriginQuestions::Clear() {
  waiting_.clear();
  if (shown_) TakeDown();
}

}  // namespace service
