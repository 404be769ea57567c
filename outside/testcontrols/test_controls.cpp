#include "outside/testcontrols/test_controls.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

namespace testcontrols {
namespace {

// Base 0: "0x10" is hex, "010" octal, "10" decimal; trailing characters or values above UINT32_MAX
// give nothing.
std::optional<uint32_t> Number(const std::string& word) {
  if (word.empty()) return std::nullopt;
  char* end = nullptr;
  unsigned long value = std::strtoul(word.c_str(), &end, 0);
  if (*end != '\0' || value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace

// The count starts at 1 and rises even when no rule applies. Later matching lines override earlier
// ones. Example: "Sign 0x10 2" forces result 16 on the second Sign call only. A non-numeric call
// word never matches.
Forced Controls::Next(const std::string& function) {
  uint32_t call = ++calls_[function];
  Forced forced;
  std::ifstream in(folder_ + kForceFile);
  std::string line;
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string name, what, when;
    if (!(words >> name >> what) || name != function) continue;
    if (words >> when && Number(when) != call) continue;
    if (std::optional<uint32_t> result = Number(what)) {
      forced.result = result;
    } else {
      forced.mode = what;
    }
  }
  return forced;
}

// Without O_CREAT a missing log means logging is off. Partial writes continue, EINTR retries, and
// other failures drop the line.
void Controls::Log(const std::string& line) const {
  int fd = ::open((folder_ + kLogFile).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;  // not switched on
  std::string text = line + "\n";
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

// Any command other than "log" is treated as force. "log on" creates the log empty, and "clear"
// truncates it. Each force rule is appended as one line.
std::string ToolCommand(const std::string& folder, const std::string& command,
                        const std::vector<std::string>& arguments, bool clear, std::ostream& out) {
  const std::string log = folder + Controls::kLogFile, force = folder + Controls::kForceFile;
  if (command == "log") {
    const std::string what = arguments.empty() ? "" : arguments[0];
    if (what == "on") {
      std::ofstream(log, std::ios::app);
    } else if (what == "off") {
      (void)std::remove(log.c_str());  // none there is off too
    } else if (what == "clear") {
      std::ofstream(log, std::ios::trunc);
    } else if (what == "show") {
      out << std::ifstream(log, std::ios::binary).rdbuf();
    } else {
      return "log on, off, show or clear";
    }
    return {};
  }
  if (clear) {
    (void)std::remove(force.c_str());  // none there is clear too
    return {};
  }
  if (arguments.size() < 2) return "force FUNCTION RESULT|MODE [CALL]";
  std::ofstream rules(force, std::ios::app);
  rules << arguments[0] << " " << arguments[1];
  if (arguments.size() > 2) rules << " " << arguments[2];
  rules << "\n";
  return rules ? std::string() : "cannot write " + force;
}

}  // namespace testcontrols
