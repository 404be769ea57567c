#include "service/shell_open.h"

#include <spawn.h>
#include <sys/wait.h>

#include <thread>

#include "platform/files.h"

extern char** environ;

namespace service {

int ShellOpen(const std::string& ansiTarget) {
  std::optional<std::string> target = platform::FsPath(ansiTarget);
  if (ansiTarget.empty() || ansiTarget[0] == '-' || !target) return -1;
  std::string program = "xdg-open";
  char* argv[] = {program.data(), target->data(), nullptr};
  // Every descriptor of ours is close-on-exec, so the opener inherits none of the service's.
  pid_t pid = 0;
  if (::posix_spawnp(&pid, program.c_str(), nullptr, nullptr, argv, environ) != 0) return -1;
  // Reap the opener whenever it ends; nobody waits for it.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return 0;
}

}  // namespace service
