// The door's policy without sockets: admission to the service's places, the library's turns and
// the stages of a connection. Each case is a list of events with what the policy decides.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "service/connection_stage.h"
#include "service/door/admission.h"
#include "service/door/library_turns.h"

using service::Admission;
using service::LibraryTurns;

namespace {

struct Step {
  std::string event;
  std::string expected;
};

struct Case {
  const char* name;
  std::vector<Step> steps;
};

// Runs each case on a fresh `Policy`, whose Apply(event) says what it decided.
template <typename Policy>
void RunCases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    Policy policy;
    for (size_t n = 0; n < c.steps.size(); ++n)
      EXPECT_EQ(policy.Apply(c.steps[n].event), c.steps[n].expected)
          << c.name << ", step " << n << ": " << c.steps[n].event;
  }
}

// Admission on a small door: 4 places, 2 per group, 1 asking. Events, at the case's clock (which starts at 1 s and
// moves only with "at"):
//   "at 30"          the clock reads 1 s + 30 ms
//   "arrive 5"       a newcomer: "in", "refused", or "in, 2 out" (2 pushed out for it)
//   "room"           whether a newcomer would find room: "yes" / "no"
//   "await 5 a"      its upgrade is good: it waits for a place in group a ("await 5 a ask": and
//                    then for the user)
//   "round"          a round of admission: "in 5, 2 out, in 6 ask" ("" when nothing happens)
//   "busy 5", "idle 5", "heard 5", "leave 5"
//   "ask 5"          it is to wait for the user: "yes" (counted from now on) / "no" (too many do)
//   "answered 5"
class Door {
 public:
  Door() : admission_({.total = 4, .perGroup = 2, .asking = 1, .settle = std::chrono::milliseconds(10)}) {}

  std::string Apply(const std::string& event) {
    std::istringstream in(event);
    std::string verb, group, ask;
    uint64_t id = 0;
    in >> verb;
    if (verb == "at") {
      int ms = 0;
      in >> ms;
      now_ = start_ + std::chrono::milliseconds(ms);
      return "";
    }
    if (verb == "room") return admission_.HasRoom(now_) ? "yes" : "no";
    if (verb == "round") {
      std::string out;
      for (const Admission::Decision& d : admission_.Round(now_)) {
        if (!out.empty()) out += ", ";
        out += d.kind == Admission::Decision::LetIn ? "in " + std::to_string(d.id) + (d.ask ? " ask" : "")
                                                    : std::to_string(d.id) + " out";
      }
      return out;
    }
    in >> id;
    if (verb == "arrive") {
      Admission::Entry entry = admission_.Arrive(id, now_);
      if (!entry.admitted) return "refused";
      return entry.pushedOut ? "in, " + std::to_string(*entry.pushedOut) + " out" : "in";
    }
    if (verb == "await") {
      in >> group >> ask;
      admission_.AwaitPlace(id, group, ask == "ask");
    } else if (verb == "busy" || verb == "idle") {
      admission_.SetIdle(id, verb == "idle");
    } else if (verb == "heard") {
      admission_.Heard(id, now_);
    } else if (verb == "leave") {
      admission_.Leave(id);
    } else if (verb == "ask") {
      if (!admission_.MayAsk()) return "no";
      admission_.Asking(id);
      return "yes";
    } else if (verb == "answered") {
      admission_.Answered(id, now_);
    } else {
      ADD_FAILURE() << "unknown event " << event;
    }
    return "";
  }

 private:
  Admission admission_;
  Admission::Clock::time_point start_ = Admission::Clock::time_point() + std::chrono::seconds(1);
  Admission::Clock::time_point now_ = start_;
};

// The library's turns. "ready 3 a": request 3 of group a is whole; "next": the library is free ("-" expected when it
// takes none); "done 3": request 3 is answered; "forget 3": its connection went ("running" or "-"
// expected).
class Turns {
 public:
  std::string Apply(const std::string& event) {
    std::string verb = event.substr(0, event.find(' '));
    std::string rest = event.substr(verb.size() + (verb.size() < event.size()));
    uint64_t id = rest.empty() ? 0 : std::stoull(rest);
    if (verb == "ready") {
      turns_.Ready(id, rest.substr(rest.find(' ') + 1));
    } else if (verb == "next") {
      std::optional<uint64_t> next = turns_.Next();
      return next ? std::to_string(*next) : "-";
    } else if (verb == "done") {
      turns_.Done(id);
    } else if (verb == "forget") {
      return turns_.Forget(id) ? "running" : "-";
    } else {
      ADD_FAILURE() << "unknown event " << event;
    }
    return "";
  }

 private:
  LibraryTurns turns_;
};

}  // namespace

TEST(Admission, EventsAndDecisions) {
  RunCases<Door>({
      {"a full door of connections that wait for us refuses a newcomer",
       {{"arrive 1", "in"},
        {"arrive 2", "in"},
        {"arrive 3", "in"},
        {"arrive 4", "in"},
        {"busy 1", ""},
        {"busy 2", ""},
        {"busy 3", ""},
        {"busy 4", ""},
        {"at 100", ""},
        {"round", ""},
        {"at 200", ""},
        {"round", ""},
        {"room", "no"},
        {"arrive 5", "refused"},
        {"leave 2", ""},
        {"room", "yes"},
        {"arrive 5", "in"}}},
      {"connections that just came cannot be pushed out: a client has its round trip",
       {{"arrive 1", "in"},
        {"arrive 2", "in"},
        {"arrive 3", "in"},
        {"arrive 4", "in"},
        {"room", "no"},
        {"arrive 5", "refused"}}},
      {"the connection idle the longest goes for a newcomer once two rounds have passed",
       {{"arrive 1", "in"},
        {"arrive 2", "in"},
        {"arrive 3", "in"},
        {"arrive 4", "in"},
        {"at 5", ""},
        {"heard 1", ""},
        {"round", ""},
        {"at 30", ""},
        {"room", "no"},
        {"round", ""},
        {"room", "yes"},
        {"arrive 5", "in, 2 out"},
        {"arrive 6", "in, 3 out"},
        {"arrive 7", "in, 4 out"},
        {"arrive 8", "refused"}}},
      {"heard within the settle time: safe even when two rounds have passed since",
       {{"arrive 1", "in"},
        {"arrive 2", "in"},
        {"arrive 3", "in"},
        {"arrive 4", "in"},
        {"at 19", ""},
        {"heard 1", ""},
        {"heard 2", ""},
        {"heard 3", ""},
        {"heard 4", ""},
        {"at 20", ""},
        {"round", ""},
        {"at 21", ""},
        {"round", ""},
        {"at 25", ""},
        {"room", "no"},
        {"at 29", ""},
        {"room", "yes"}}},
      {"a group holds two places; its third waits until one of the first two may go",
       {{"arrive 1", "in"},
        {"arrive 2", "in"},
        {"arrive 3", "in"},
        {"await 1 a", ""},
        {"await 2 a", ""},
        {"await 3 a", ""},
        {"round", "in 1, in 2"},
        {"idle 1", ""},
        {"idle 2", ""},
        {"at 20", ""},
        {"round", ""},
        {"at 40", ""},
        {"round", ""},
        {"at 60", ""},
        {"round", "1 out, in 3"}}},
      {"groups do not share places; an upgrade waits in the order it came",
       {{"arrive 1", "in"},
        {"arrive 2", "in"},
        {"arrive 3", "in"},
        {"arrive 4", "in"},
        {"await 3 b", ""},
        {"await 1 a", ""},
        {"await 4 a", ""},
        {"await 2 a", ""},
        {"round", "in 3, in 1, in 4"}}},
      {"one connection asks at a time here; the next may once the first is answered",
       {{"arrive 1", "in"},
        {"arrive 2", "in"},
        {"await 1 a ask", ""},
        {"await 2 b ask", ""},
        {"round", "in 1 ask, in 2 ask"},
        {"ask 1", "yes"},
        {"ask 2", "no"},
        {"answered 1", ""},
        {"ask 2", "yes"}}},
      {"a connection that has left holds no place and waits for the user no more",
       {{"arrive 1", "in"},
        {"arrive 2", "in"},
        {"await 1 a ask", ""},
        {"await 2 a ask", ""},
        {"round", "in 1 ask, in 2 ask"},
        {"ask 1", "yes"},
        {"ask 2", "no"},
        {"leave 1", ""},
        {"ask 2", "yes"},
        {"arrive 3", "in"},
        {"await 3 a", ""},
        {"round", "in 3"}}},
  });
}

TEST(LibraryTurns, EventsAndDecisions) {
  RunCases<Turns>({
      {"one origin in order, another's request right after the running one's queued",
       {{"ready 1 a", ""},
        {"ready 2 a", ""},
        {"ready 3 a", ""},
        {"ready 4 b", ""},
        {"next", "1"},
        {"next", "-"},
        {"done 1", ""},
        {"next", "4"},
        {"done 4", ""},
        {"next", "2"},
        {"done 2", ""},
        {"next", "3"},
        {"done 3", ""},
        {"next", "-"}}},
      {"a page with ten requests keeps another waiting for at most one more of its own",
       {{"ready 1 busy", ""},
        {"ready 2 busy", ""},
        {"ready 3 busy", ""},
        {"ready 4 busy", ""},
        {"ready 5 busy", ""},
        {"ready 6 busy", ""},
        {"ready 7 busy", ""},
        {"ready 8 busy", ""},
        {"ready 9 busy", ""},
        {"ready 10 busy", ""},
        {"next", "1"},
        {"ready 11 other", ""},
        {"done 1", ""},
        {"next", "2"},
        {"done 2", ""},
        {"next", "11"},
        {"done 11", ""},
        {"next", "3"}}},
      {"the local programs (group \"\") take turns like an origin",
       {{"ready 1 a", ""},
        {"ready 2 a", ""},
        {"ready 3 ", ""},
        {"next", "1"},
        {"done 1", ""},
        {"next", "3"},
        {"done 3", ""},
        {"next", "2"}}},
      {"a queued request whose connection went leaves its place to its group's next",
       {{"ready 1 a", ""},
        {"ready 2 a", ""},
        {"ready 3 a", ""},
        {"next", "1"},
        {"forget 2", "-"},
        {"done 1", ""},
        {"next", "3"}}},
      {"a waiting request whose connection went is never taken",
       {{"ready 1 a", ""},
        {"ready 2 a", ""},
        {"ready 3 a", ""},
        {"forget 3", "-"},
        {"next", "1"},
        {"done 1", ""},
        {"next", "2"},
        {"done 2", ""},
        {"next", "-"}}},
      {"the running request that went holds the library until it is done",
       {{"ready 1 a", ""},
        {"ready 2 b", ""},
        {"next", "1"},
        {"forget 1", "running"},
        {"next", "-"},
        {"done 1", ""},
        {"next", "2"}}},
      {"a reply for a request that is not running frees nothing",
       {{"ready 1 a", ""}, {"ready 2 b", ""}, {"next", "1"}, {"done 2", ""}, {"next", "-"}}},
  });
}

// The stages a connection takes as its protocol moves on, from the stage it is in.
TEST(ConnectionStage, FollowsItsProtocol) {
  using service::Stage;
  using Phase = service::WsConnection::Phase;
  struct Follow {
    Stage from;
    Phase phase;
    Stage to;
  } cases[] = {
      {Stage::Upgrading, Phase::Consent, Stage::Upgrading},  // the server puts it in AwaitingPlace
      {Stage::Upgrading, Phase::Done, Stage::Answering},     // refused, or too slow
      {Stage::AwaitingPlace, Phase::Request, Stage::Reading},
      {Stage::AwaitingPlace, Phase::Ready, Stage::WithLibrary},  // its request came with the upgrade
      {Stage::Asking, Phase::Ready, Stage::WithLibrary},
      {Stage::Asking, Phase::Done, Stage::Answering},
      {Stage::Reading, Phase::Ready, Stage::WithLibrary},
      {Stage::Reading, Phase::Closing, Stage::Answering},  // a bad frame
      {Stage::WithLibrary, Phase::Closing, Stage::Answering},
      {Stage::Answering, Phase::Done, Stage::Answering},  // the client's close came
      {Stage::Flushed, Phase::Done, Stage::Flushed},
      {Stage::PeerEnded, Phase::Done, Stage::PeerEnded},
  };
  for (const Follow& c : cases) {
    Stage stage = c.from;
    service::FollowPhase(stage, c.phase);
    EXPECT_EQ(stage, c.to) << static_cast<int>(c.from) << " at phase " << static_cast<int>(c.phase);
  }
  // Nothing comes back from Gone, nor goes back to reading once answered.
  EXPECT_FALSE(service::ValidMove(Stage::Gone, Stage::Gone));
  EXPECT_FALSE(service::ValidMove(Stage::Answering, Stage::Reading));
  EXPECT_FALSE(service::ValidMove(Stage::WithLibrary, Stage::Reading));
}
