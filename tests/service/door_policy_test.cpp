// The door's policy without sockets: admission to the service's places, the library's turns and
// the stages of a connection. Each case is a list of events with what the policy decides.
#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "service/connection_stage.h"
#include "service/door/admission.h"
#include "service/door/library_turns.h"
#include "service/origin_questions.h"
#include "service/peer_policy.h"

using service::Admission;
using service::LibraryTurns;
using namespace std::chrono_literals;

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

// Admission on a small door: 4 places, 2 per group, 2 asking, 1 of them per site. Events, at the case's clock (which
// starts at 1 s and moves only with "at"):
//   "at 30"          the clock reads 1 s + 30 ms
//   "arrive 5"       a newcomer: "in", "refused", or "in, 2 out" (2 pushed out for it)
//   "room"           whether a newcomer would find room: "yes" / "no"
//   "await 5 a"      its upgrade is good: it waits for a place in group a ("await 5 a ask": and
//                    then for the user)
//   "round"          a round of admission: "in 5, 2 out, in 6 ask" ("" when nothing happens)
//   "busy 5", "idle 5", "heard 5", "leave 5"
//   "ask 5 s"        it is to wait for the user about an origin of site s: "yes" (counted from
//                    now on) / "no" (too many do, in all or of that site)
//   "group a"        whether group a's places hold requests for us: "busy" / "idle"
//   "answered 5"
class Door {
 public:
  Door()
      : admission_(
            {.total = 4, .perGroup = 2, .asking = 2, .askingPerSite = 1, .settle = std::chrono::milliseconds(10)}) {}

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
    if (verb == "group") {
      in >> group;
      return admission_.GroupBusy(group) ? "busy" : "idle";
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
      in >> group;
      if (!admission_.MayAsk(group)) return "no";
      admission_.Asking(id, group);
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
      {"two connections ask at a time here, one of each site; the next may once one is answered",
       {{"arrive 1", "in"},
        {"arrive 2", "in"},
        {"arrive 3", "in"},
        {"await 1 a ask", ""},
        {"await 2 b ask", ""},
        {"await 3 c ask", ""},
        {"round", "in 1 ask, in 2 ask, in 3 ask"},
        {"ask 1 x", "yes"},
        {"ask 2 x", "no"},
        {"ask 2 y", "yes"},
        {"ask 3 z", "no"},
        {"answered 1", ""},
        {"ask 3 z", "yes"}}},
      {"a connection that has left holds no place and waits for the user no more",
       {{"arrive 1", "in"},
        {"arrive 2", "in"},
        {"await 1 a ask", ""},
        {"await 2 a ask", ""},
        {"round", "in 1 ask, in 2 ask"},
        {"ask 1 x", "yes"},
        {"ask 2 x", "no"},
        {"leave 1", ""},
        {"ask 2 x", "yes"},
        {"arrive 3", "in"},
        {"await 3 a", ""},
        {"round", "in 3"}}},
      {"one waiting for a place in a busy group counts in the total; called idle, it goes for a newcomer",
       {{"arrive 1", "in"},
        {"arrive 2", "in"},
        {"await 1 a", ""},
        {"await 2 a", ""},
        {"round", "in 1, in 2"},
        {"idle 1", ""},
        {"idle 2", ""},
        {"group a", "idle"},
        {"busy 1", ""},
        {"group a", "busy"},
        {"busy 2", ""},
        {"arrive 3", "in"},
        {"await 3 a", ""},
        {"arrive 4", "in"},
        {"busy 4", ""},
        {"at 100", ""},
        {"round", ""},
        {"at 200", ""},
        {"round", ""},
        {"room", "no"},
        {"idle 3", ""},
        {"room", "yes"},
        {"arrive 5", "in, 3 out"},
        {"room", "no"}}},
      {"a busy group's newcomer waits rather than push out the group's idle connections",
       {{"arrive 1", "in"},
        {"arrive 2", "in"},
        {"arrive 3", "in"},
        {"await 1 a", ""},
        {"await 2 a", ""},
        {"round", "in 1, in 2"},
        {"idle 2", ""},
        {"await 3 a", ""},
        {"at 100", ""},
        {"round", ""},
        {"at 200", ""},
        {"round", ""},
        {"idle 1", ""},
        {"at 300", ""},
        {"round", "1 out, in 3"}}},
      {"one waiting for the user is never pushed out",
       {{"arrive 1", "in"},
        {"arrive 2", "in"},
        {"arrive 3", "in"},
        {"arrive 4", "in"},
        {"await 1 a ask", ""},
        {"round", "in 1 ask"},
        {"ask 1 x", "yes"},
        {"group a", "busy"},
        {"busy 2", ""},
        {"busy 3", ""},
        {"busy 4", ""},
        {"at 100", ""},
        {"round", ""},
        {"at 200", ""},
        {"round", ""},
        {"arrive 5", "refused"}}},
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

// A user who is asked about origins and answers when the test says (or never).
class User {
 public:
  User() {
    service::SetOriginAsker([this](const std::string&, std::function<void(service::OriginAnswer)> answer) {
      answer_ = std::move(answer);
      return std::function<void()>([this] { answer_ = nullptr; });
    });
  }
  ~User() { service::SetOriginAsker(nullptr); }
  bool Asked() const { return static_cast<bool>(answer_); }
  void Answer(service::OriginAnswer answer) {
    if (auto answered = std::exchange(answer_, nullptr)) answered(answer);
  }

 private:
  std::function<void(service::OriginAnswer)> answer_;
};

// The door's policy as the server drives it: stages, admission and the questions.
struct Policy {
  using Clock = std::chrono::steady_clock;
  Admission admission{{.total = 8, .perGroup = 2, .asking = 4, .askingPerSite = 2, .settle = 10ms}};
  service::OriginQuestions questions{[] {}};
  service::ConnectionStages stages{admission, questions};
  Clock::time_point now = Clock::time_point() + 1s;
};

// The stages a connection takes as its protocol moves on, from the stage it is in.
TEST(ConnectionStage, FollowsItsProtocol) {
  using service::Stage;
  using Phase = service::WsConnection::Phase;
  using Move = service::ConnectionStages::Move;
  struct Follow {
    Stage from;
    Phase phase;
    Stage to;
  } cases[] = {
      {Stage::Upgrading, Phase::Consent, Stage::Upgrading},  // the server puts it in AwaitingPlace
      {Stage::Upgrading, Phase::Done, Stage::Answering},     // refused, or too slow
      {Stage::AwaitingPlace, Phase::Request, Stage::Reading},
      {Stage::AwaitingPlace, Phase::Ready, Stage::WithLibrary},  // its request came with the upgrade
      {Stage::AwaitingPlace, Phase::Done, Stage::Answering},     // a flood before its upgrade is answered
      {Stage::Asking, Phase::Ready, Stage::WithLibrary},
      {Stage::Asking, Phase::Done, Stage::Answering},
      {Stage::Reading, Phase::Ready, Stage::WithLibrary},
      {Stage::Reading, Phase::Closing, Stage::Answering},  // a bad frame
      {Stage::WithLibrary, Phase::Closing, Stage::Answering},
      {Stage::Answering, Phase::Done, Stage::Answering},  // the client's close came
      {Stage::Flushed, Phase::Done, Stage::Flushed},
      {Stage::PeerEnded, Phase::Done, Stage::PeerEnded},
  };
  // How a connection comes to each stage.
  auto path = [](Stage to) -> std::vector<Stage> {
    switch (to) {
      case Stage::AwaitingPlace: return {Stage::AwaitingPlace};
      case Stage::Asking: return {Stage::AwaitingPlace, Stage::Asking};
      case Stage::Reading: return {Stage::AwaitingPlace, Stage::Reading};
      case Stage::WithLibrary: return {Stage::AwaitingPlace, Stage::Reading, Stage::WithLibrary};
      case Stage::Answering: return {Stage::Answering};
      case Stage::Flushed: return {Stage::Answering, Stage::Flushed};
      case Stage::PeerEnded: return {Stage::Answering, Stage::PeerEnded};
      default: return {};
    }
  };
  User user;
  uint64_t id = 0;
  for (const Follow& c : cases) {
    SCOPED_TRACE(testing::Message() << static_cast<int>(c.from) << " at phase " << static_cast<int>(c.phase));
    Policy door;
    door.stages.Add(++id);
    door.admission.Arrive(id, door.now);
    door.stages.SetOrigin(id, "https://a.example", true);
    for (Stage step : path(c.from)) ASSERT_EQ(door.stages.To(id, step, door.now), Move::Done);
    EXPECT_EQ(door.stages.Follow(id, c.phase, door.now), Move::Done);
    EXPECT_EQ(door.stages.Of(id), c.to);
    // Nothing it left behind waits for a place or the user.
    EXPECT_EQ(door.admission.Waiting(), c.to == Stage::AwaitingPlace);
    // A question left by its last connection stays for its grace, waited for by nobody.
    EXPECT_EQ(door.questions.Showing() && !door.questions.Withdrawn(), c.to == Stage::Asking);
  }
  // Nothing comes back from Gone, nor goes back to reading once answered: such a move is refused
  // and changes nothing.
  EXPECT_FALSE(service::ValidMove(Stage::Gone, Stage::Gone));
  EXPECT_FALSE(service::ValidMove(Stage::Answering, Stage::Reading));
  EXPECT_FALSE(service::ValidMove(Stage::WithLibrary, Stage::Reading));
  Policy door;
  door.stages.Add(1);
  ASSERT_EQ(door.stages.To(1, Stage::Answering, door.now), Move::Done);
  EXPECT_EQ(door.stages.To(1, Stage::Asking, door.now), Move::Invalid);
  EXPECT_EQ(door.stages.Of(1), Stage::Answering);
}

// A connection that stops waiting for a place or for the user, by any move, gives them up: a
// flooded ninth connection of an origin whose eight ask the user is never let in after it was
// answered (it used to be let in from Shut once one of the eight left), and the question goes
// when its last connection does.
TEST(ConnectionStage, LeavingAWaitGivesItUp) {
  using service::Stage;
  using Phase = service::WsConnection::Phase;
  using Move = service::ConnectionStages::Move;
  User user;
  Policy door;
  door.admission = Admission({.total = 16, .perGroup = 8, .asking = 8, .askingPerSite = 8, .settle = 10ms});
  const std::string origin = "https://nine.example";
  for (uint64_t id = 1; id <= 9; ++id) {
    door.admission.Arrive(id, door.now);
    door.stages.Add(id);
    door.stages.SetOrigin(id, origin, true);
    ASSERT_EQ(door.stages.To(id, Stage::AwaitingPlace, door.now), Move::Done);
  }
  for (const Admission::Decision& d : door.admission.Round(door.now))
    ASSERT_EQ(door.stages.To(d.id, Stage::Asking, door.now), Move::Done) << d.id;
  ASSERT_TRUE(user.Asked());
  ASSERT_EQ(door.stages.Of(9), Stage::AwaitingPlace);
  // The ninth floods: answered, flushed and shut.
  ASSERT_EQ(door.stages.Follow(9, Phase::Done, door.now), Move::Done);
  for (Stage step : {Stage::Flushed, Stage::Shut}) ASSERT_EQ(door.stages.To(9, step, door.now), Move::Done);
  EXPECT_FALSE(door.admission.Waiting());
  ASSERT_EQ(door.stages.To(1, Stage::Gone, door.now), Move::Done);
  door.stages.Remove(1);
  door.now += 1s;
  EXPECT_TRUE(door.admission.Round(door.now).empty());
  for (uint64_t id = 2; id <= 8; ++id) ASSERT_EQ(door.stages.To(id, Stage::Gone, door.now), Move::Done);
  EXPECT_TRUE(door.questions.Withdrawn());
  door.now += service::OriginQuestions::kWithdrawnGrace;
  EXPECT_TRUE(door.questions.Collect(door.now).empty());
  EXPECT_FALSE(user.Asked()) << "the question stays up past its grace with nobody waiting for it";
  EXPECT_FALSE(door.questions.Showing());
}

// A seeded random run of the server's events (arrive, upgrade, request, reply, flood, leave, reset,
// answer, time out) on the door's policy, moving each connection as the server does; after each step the
// policy's decisions name only connections that can take them, and what waits is what its stage
// says.
TEST(ConnectionStage, RandomEventsKeepThePolicyWhole) {
  using service::Stage;
  using Phase = service::WsConnection::Phase;
  using Move = service::ConnectionStages::Move;
  using service::OriginAnswer;
  const char* origins[] = {"https://a.site.example", "https://b.site.example", "https://other.example"};
  auto seed = static_cast<unsigned>(std::random_device()());
  if (const char* given = std::getenv("KETRAVO_DOOR_SEED")) seed = static_cast<unsigned>(std::stoul(given));
  for (int run = 0; run < 20; ++run, ++seed) {
    SCOPED_TRACE(testing::Message() << "seed " << seed << " (KETRAVO_DOOR_SEED=" << seed << " repeats it)");
    std::mt19937 random(seed);
    auto pick = [&random](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    User user;
    Policy door;
    door.questions.SetTimeout(5s);
    std::map<uint64_t, std::string> site;  // of the live connections that sent an origin
    std::vector<uint64_t> live;
    uint64_t last = 0;
    std::string history;
    auto moved = [&](uint64_t id, Move move) {
      EXPECT_NE(move, Move::Invalid) << "connection " << id << " at stage " << static_cast<int>(door.stages.Of(id))
                                     << "; events: " << history;
    };
    auto gone = [&](uint64_t id) {
      moved(id, door.stages.To(id, Stage::Gone, door.now));
      door.stages.Remove(id);
      std::erase(live, id);
    };
    auto answer = [&](uint64_t id, Phase phase) {
      Stage before = door.stages.Of(id);
      EXPECT_TRUE(before == Stage::AwaitingPlace || before == Stage::Asking) << id << ": " << history;
      moved(id, door.stages.Follow(id, phase, door.now));
    };
    for (int step = 0; step < 300; ++step) {
      const char* events[] = {"arrive", "upgrade", "request", "reply", "flood", "leave", "reset", "answer", "time out"};
      // Connections come and upgrade more often than they go, so that groups fill up.
      std::discrete_distribution<size_t> weights({6, 6, 2, 2, 1, 1, 1, 1, 0.2});
      std::string event = events[weights(random)];
      history += event + " ";
      door.now += std::chrono::milliseconds(pick(30));
      uint64_t id = live.empty() ? 0 : live[pick(live.size())];
      Stage stage = door.stages.Of(id);
      if (event == "arrive") {
        Admission::Entry entry = door.admission.Arrive(++last, door.now);
        if (entry.pushedOut) {
          Stage out = door.stages.Of(*entry.pushedOut);
          EXPECT_NE(out, Stage::Asking) << history;
          EXPECT_NE(out, Stage::WithLibrary) << history;
          gone(*entry.pushedOut);
        }
        if (entry.admitted) {
          door.stages.Add(last);
          live.push_back(last);
        }
      } else if (event == "upgrade" && stage == Stage::Upgrading) {
        const char* origin = origins[pick(std::size(origins))];
        bool program = pick(4) == 0;
        door.stages.SetOrigin(id, program ? std::nullopt : std::optional<std::string>(origin), !program);
        moved(id, door.stages.To(id, Stage::AwaitingPlace, door.now));
      } else if (event == "request" && stage == Stage::Reading) {
        // Whole: it waits for the library, not for its client.
        door.admission.SetIdle(id, false);
        moved(id, door.stages.Follow(id, Phase::Ready, door.now));
      } else if (event == "reply" && stage == Stage::WithLibrary) {
        door.admission.SetIdle(id, true);
        moved(id, door.stages.Follow(id, Phase::Closing, door.now));
      } else if (event == "flood" && id) {
        // Too much before its upgrade is answered, or a bad frame: refused.
        door.admission.Heard(id, door.now);
        moved(id, door.stages.Follow(id, Phase::Done, door.now));
      } else if (event == "leave" && id) {
        Stage at = door.stages.Of(id);
        if (at == Stage::Answering || at == Stage::Flushed || at == Stage::Shut)
          moved(id, door.stages.To(id, Stage::PeerEnded, door.now));
        gone(id);
      } else if (event == "reset" && id) {
        gone(id);
      } else if (event == "answer" && user.Asked()) {
        user.Answer(std::array{OriginAnswer::Allow, OriginAnswer::Deny, OriginAnswer::NotNow}[pick(3)]);
      } else if (event == "time out") {
        door.now += 6s;
      }
      // The server's turn: the answers, then a round of admission.
      for (service::OriginQuestions::Decision& d : door.questions.Collect(door.now))
        for (uint64_t asked : d.connections) {
          EXPECT_EQ(door.stages.Of(asked), Stage::Asking) << asked << ": " << history;
          answer(asked, d.answer == OriginAnswer::Allow ? Phase::Request : Phase::Done);
        }
      for (const Admission::Decision& d : door.admission.Round(door.now)) {
        if (d.kind == Admission::Decision::PushOut) {
          EXPECT_NE(door.stages.Of(d.id), Stage::Asking) << history;
          gone(d.id);
          continue;
        }
        EXPECT_EQ(door.stages.Of(d.id), Stage::AwaitingPlace) << d.id << ": " << history;
        Move asked = d.ask ? door.stages.To(d.id, Stage::Asking, door.now) : Move::Refused;
        moved(d.id, asked);
        if (asked != Move::Done) answer(d.id, d.ask ? Phase::Done : Phase::Request);
      }
      // What waits is what the stages say.
      size_t awaiting = 0, asking = 0;
      std::map<std::string, size_t> askingOfSite;
      for (uint64_t c : live) {
        Stage at = door.stages.Of(c);
        awaiting += at == Stage::AwaitingPlace;
        asking += at == Stage::Asking;
      }
      ASSERT_EQ(door.admission.Waiting(), awaiting > 0) << history;
      // A question is up while a connection asks (its own, or one still in its grace before it).
      ASSERT_EQ(door.questions.Showing(), asking > 0 || door.questions.Withdrawn()) << history;
      ASSERT_EQ(user.Asked(), door.questions.Showing()) << history;
      ASSERT_LE(asking, 4u) << history;
    }
    for (uint64_t c : std::vector<uint64_t>(live)) gone(c);
    door.now += service::OriginQuestions::kWithdrawnGrace;
    door.questions.Collect(door.now);
    EXPECT_FALSE(door.questions.Showing());
    EXPECT_FALSE(door.admission.Waiting());
  }
}
