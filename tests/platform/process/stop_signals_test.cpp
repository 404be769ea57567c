/*
 * Tests the stop-signal facility. After CatchStopSignals, each caught signal makes StopSignalFd
 * readable, and TakeStopSignals returns it once and then 0. WaitForStopSignal blocks until a
 * signal arrives. Catching persists for the whole process, so the not-yet-caught case runs in a
 * fresh process.
 */
#include "platform/process/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/fresh_process.h"

namespace {

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  // A zero timeout makes poll return at once, so this only reports whether a byte is already
  // pending.
  return ::poll(&p, 1, 0) == 1;
}

// Once caught, the signals stay caught for the process: checked in a new one.
TEST(StopSignals, NothingBeforeTheyAreCaught) {
  testsupport::ExpectInFreshProcess([]() -> std::string {
    if (platform::StopSignalFd() != -1) return "a pipe before the signals are caught";
    if (platform::TakeStopSignals() != 0) return "a signal taken before they are caught";
    if (platform::WaitForStopSignal() != 0) return "a signal waited for before they are caught";
    return {};
  });
}

// Each signal leaves the process running and is handed over once.
TEST(StopSignals, EachBecomesAByteToTake) {
  ASSERT_TRUE(platform::CatchStopSignals());
  // A second call must succeed as well.
  ASSERT_TRUE(platform::CatchStopSignals());
  const int fd = platform::StopSignalFd();
  ASSERT_GE(fd, 0);
  EXPECT_FALSE(Readable(fd));
  for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
    ASSERT_EQ(::raise(signal), 0);
    EXPECT_TRUE(Readable(fd)) << signal;
    EXPECT_EQ(platform::TakeStopSignals(), signal);
    EXPECT_FALSE(Readable(fd)) << signal;
    EXPECT_EQ(platform::TakeStopSignals(), 0);
  }
  ::raise(SIGINT);
  ::raise(SIGTERM);
  // Two signals raised before a take yield a single value, the one raised later.
  EXPECT_EQ(platform::TakeStopSignals(), SIGTERM);  // the last one
}

TEST(StopSignals, WaitReturnsWhenOneArrivesFromElsewhere) {
  ASSERT_TRUE(platform::CatchStopSignals());
  std::thread sender([] { ::kill(::getpid(), SIGTERM); });
  EXPECT_EQ(platform::WaitForStopSignal(), SIGTERM);
  sender.join();
}

}  // namespace
