#pragma once
// A TCP listener of another account ("nobody", uid 65534) on this machine, for the tests of what
// the service says when another account holds its address. Started through setpriv, which needs
// root; it listens until the object goes.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace testsupport {

class ForeignListener {
 public:
  static constexpr int kUid = 65534;

  // Why such a listener cannot be made here, or empty.
  static std::string Unavailable() {
    if (::geteuid() != 0) return "a listener of another account needs root (setpriv) to start it";
    if (::access("/usr/bin/setpriv", X_OK) != 0) return "setpriv is not installed";
    return std::string();
  }

  // Listens at `address` ("127.0.0.1", "::1", "0.0.0.0", or "::" for IPv6 and IPv4 together)
  // and `port` (0: a free one). port() is 0 when it could not.
  ForeignListener(const std::string& address, int port) {
    static const char kScript[] =
        "import socket,sys\n"
        "a,p=sys.argv[1],int(sys.argv[2])\n"
        "s=socket.socket(socket.AF_INET6 if ':' in a else socket.AF_INET)\n"
        "if ':' in a: s.setsockopt(socket.IPPROTO_IPV6,socket.IPV6_V6ONLY,0 if a=='::' else 1)\n"
        "try:\n"
        "  s.bind((a,p)); s.listen(); print(s.getsockname()[1],flush=True)\n"
        "except OSError: print(0,flush=True)\n"
        "sys.stdin.read()\n";
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::vector<std::string> args = {"/usr/bin/setpriv",
                                     "--reuid=65534",
                                     "--regid=65534",
                                     "--clear-groups",
                                     "/usr/bin/python3",
                                     "-c",
                                     kScript,
                                     address,
                                     std::to_string(port)};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    bool spawned = ::posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    if (!spawned) pid_ = -1;
    // The first line is the port, or 0.
    std::string line = spawned ? ReadFirstLine(out[0]) : std::string();
    ::close(out[0]);
    port_ = std::atoi(line.c_str());
  }
  ~ForeignListener() {
    if (stdin_ >= 0) ::close(stdin_);  // its end of input ends it
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
  }
  ForeignListener(const ForeignListener&) = delete;
  ForeignListener& operator=(const ForeignListener&) = delete;

  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0;
};

}  // namespace testsupport
