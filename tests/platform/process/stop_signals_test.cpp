#include "platform/process/stop_signals.h"

#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

namespace {

bool Readable(int fd) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 0) == 1;
}

TEST(StopSignals, NothingBeforeTheyAreCaught) {
  EXPECT_EQ(platform::StopSignalFd(), -1);
  EXPECT_EQ(platform::TakeStopSignals(), 0);
  EXPECT_EQ(platform::WaitForStopSignal(), 0);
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
