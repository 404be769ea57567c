#include "platform/process/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace {

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

// Once caught, the signals stay caught for the process: a process of its own (started anew, not
// forked from this one) shows the state before, whichever tests ran here first.
TEST(StopSignals, NothingBeforeTheyAreCaught) {
  const std::string style = GTEST_FLAG_GET(death_test_style);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const bool nothing = platform::StopSignalFd() == -1 && platform::TakeStopSignals() == 0 &&
                             platform::WaitForStopSignal() == 0;
        std::_Exit(nothing ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
  GTEST_FLAG_SET(death_test_style, style);
}

// Each signal leaves the process running and is handed over once.
TEST(StopSignals, EachBecomesAByteToTake) {
  ASSERT_TRUE(platform::CatchStopSignals());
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
  EXPECT_EQ(platform::TakeStopSignals(), SIGTERM);  // the last one
}

TEST(StopSignals, WaitReturnsWhenOneArrivesFromElsewhere) {
  ASSERT_TRUE(platform::CatchStopSignals());
  std::thread sender([] { ::kill(::getpid(), SIGTERM); });
  EXPECT_EQ(platform::WaitForStopSignal(), SIGTERM);
  sender.join();
}

}  // namespace
