/*
 * A self-pipe for stop signals. The handler writes the signal number as one byte to a non-blocking
 * pipe, TakeStopSignals drains that pipe, and WaitForStopSignal polls the reading end and then
 * drains it. call_once makes the pipe and installs the handlers a single time.
 */
#include "platform/process/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

namespace platform {
namespace {

constexpr int kStopSignals[] = {SIGTERM, SIGINT, SIGHUP};

int pipeEnds[2] = {-1, -1};

// errno is restored because the handler can interrupt code between a failed call and its check of
// errno.
void OnStopSignal(int signal) {
  int saved = errno;
  const char byte = static_cast<char>(signal);
  [[maybe_unused]] ssize_t n = ::write(pipeEnds[1], &byte, 1);  // a full pipe already says enough
  errno = saved;
}

}  // namespace

bool CatchStopSignals() {
  static std::once_flag once;
  static bool caught = false;
  std::call_once(once, [] {
    if (::pipe2(pipeEnds, O_CLOEXEC | O_NONBLOCK) != 0) return;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    // SA_RESTART resumes most interrupted system calls instead of failing them with EINTR.
    action.sa_flags = SA_RESTART;
    for (int signal : kStopSignals) ::sigaction(signal, &action, nullptr);
    caught = true;
  });
  return caught;
}

int StopSignalFd() { return pipeEnds[0]; }

int TakeStopSignals() {
  if (pipeEnds[0] < 0) return 0;
  int last = 0;
  char bytes[16];
  for (;;) {
    ssize_t n = ::read(pipeEnds[0], bytes, sizeof bytes);
    if (n > 0) {
      // Only the newest byte counts: SIGINT and then SIGTERM give SIGTERM.
      last = static_cast<unsigned char>(bytes[n - 1]);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else {
      // An empty non-blocking pipe gives -1 with EAGAIN, which ends the draining with what was
      // found.
      return last;
    }
  }
}

int WaitForStopSignal() {
  if (pipeEnds[0] < 0) return 0;
  for (;;) {
    pollfd readable{pipeEnds[0], POLLIN, 0};
    // The poll waits without a limit; EINTR just loops back to poll again.
    if (::poll(&readable, 1, -1) < 0 && errno != EINTR) return 0;
    if (int signal = TakeStopSignals()) return signal;
  }
}

}  // namespace platform
