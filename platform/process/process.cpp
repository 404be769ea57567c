/*
 * Starts a program with posix_spawnp. SpawnAttributes owns the attribute object and destroys it on
 * every return path. A detached thread waits for the child so it is reaped without anyone calling
 * back.
 */
#include "platform/process/process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <thread>

// environ is handed to the child as its environment.
extern char** environ;

namespace platform {
namespace {

// posix_spawnattr_t released whatever happens.
class SpawnAttributes {
 public:
  // ok_ records whether init succeeded. Destroy runs only then, and Set refuses when it did not.
  SpawnAttributes() { ok_ = ::posix_spawnattr_init(&attributes_) == 0; }
  ~SpawnAttributes() {
    if (ok_) ::posix_spawnattr_destroy(&attributes_);
  }
  SpawnAttributes(const SpawnAttributes&) = delete;
  SpawnAttributes& operator=(const SpawnAttributes&) = delete;

  bool Set(Session session) {
    if (!ok_) return false;
    // A thread that blocks signals (one waiting for them, say) must not hand its mask on.
    sigset_t none;
    sigemptyset(&none);
    short flags = POSIX_SPAWN_SETSIGMASK;
    // POSIX_SPAWN_SETSID makes the child the leader of a new session.
    if (session == Session::kOwn) flags |= POSIX_SPAWN_SETSID;
    return ::posix_spawnattr_setsigmask(&attributes_, &none) == 0 &&
           ::posix_spawnattr_setflags(&attributes_, flags) == 0;
  }
  const posix_spawnattr_t* get() const { return &attributes_; }

 private:
  posix_spawnattr_t attributes_;
  bool ok_ = false;
};

}  // namespace

bool StartDetached(const std::string& program, const std::vector<std::string>& arguments, Session session) {
  std::vector<char*> argv;
  // Two slots more than the arguments: one for the program's name and one for the terminating
  // null.
  argv.reserve(arguments.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  SpawnAttributes attributes;
  if (!attributes.Set(session)) return false;
  pid_t pid = 0;
  // No file actions are passed, so the child gets every descriptor not marked close-on-exec.
  if (::posix_spawnp(&pid, program.c_str(), nullptr, attributes.get(), argv.data(), environ) != 0) return false;
  // The pid is captured by value. The detached thread blocks in waitpid until the child ends,
  // while StartDetached returns at once.
  std::thread([pid] { ::waitpid(pid, nullptr, 0); }).detach();
  return true;
}

}  // namespace platform
