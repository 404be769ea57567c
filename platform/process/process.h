#pragma once
// Starting another program: directly, with an argument vector, never through a shell.
#include <string>
#include <vector>

namespace platform {

enum class Session {
  kOurs,  // the child stays in our session and process group, as a helper of ours
  kOwn,   // the child leads a session of its own: a signal from our terminal does not reach it
};

// Starts `program` (looked up on PATH when it holds no "/") with `arguments` after its name and does
// not wait for it: a thread of ours reaps it whenever it ends. The child gets an empty signal mask,
// and inherits no descriptor of ours but the standard three (every other one we open is
// close-on-exec). False when it could not be started (not found, not executable).
bool StartDetached(const std::string& program, const std::vector<std::string>& arguments,
                   Session session = Session::kOurs);

}  // namespace platform
