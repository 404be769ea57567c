/*
 * Reads the forced rules for each call and appends lines to the call log, both in the key's
 * folder.
 */
#include "outside/softkey/controls.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace softkey {
namespace {

std::optional<Mode> ModeNamed(const std::string& word) {
  if (word == "unterminated") return Mode::Unterminated;
  if (word == "oversize") return Mode::Oversize;
  if (word == "short") return Mode::Short;
  return std::nullopt;
}

std::optional<uint32_t> Number(const std::string& word) {
  if (word.empty()) return std::nullopt;
  char* end = nullptr;
  // Base 0 accepts decimal, 0x-prefixed hex and leading-zero octal; any trailing character rejects
  // the word.
  unsigned long value = std::strtoul(word.c_str(), &end, 0);
  if (*end != '\0' || value > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(value);
}

}  // namespace

Forced Controls::Next(const std::string& function) {
  // The count is kept per function and starts at 1. It grows even when no rule matches.
  uint32_t call = ++calls_[function];
  Forced forced;
  std::ifstream in(folder_ + kForceFile);
  std::string line;
  // The file is reread on every call, and a missing file forces nothing. Later matching lines
  // override earlier ones, and a result and a mode from separate lines both apply.
  while (std::getline(in, line)) {
    line = line.substr(0, line.find('#'));
    std::istringstream words(line);
    std::string name, what, when;
    if (!(words >> name >> what) || name != function) continue;
    // A third word limits the line to that call number; a non-numeric one never matches.
    if (words >> when && Number(when) != call) continue;
    if (std::optional<Mode> mode = ModeNamed(what)) {
      forced.mode = *mode;
    } else if (std::optional<uint32_t> result = Number(what)) {
      forced.result = result;
    }
  }
  return forced;
}

void Controls::Log(const std::string& line) const {
  // Without O_CREAT the log is written only when the file already exists.
  int fd = ::open((folder_ + kLogFile).c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return;  // not switched on
  std::string text = line + "\n";
  for (size_t done = 0; done < text.size();) {
    ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    // Interrupted writes are retried, and partial writes continue from where they stopped.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
  ::close(fd);
}

}  // namespace softkey
