#pragma once
// Helpers shared by the tests: temporary folders, files and the command line.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace testsupport {

// A fresh folder under the system's temporary directory, removed with everything in it. One that
// serves the whole program is a function's static, removed at exit.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

struct CommandResult {
  int exitCode = -1;
  std::string output;  // standard output
};

// Runs a command through /bin/sh; standard error goes to the test's own.
CommandResult RunCommand(const std::string& command);

// Single-quoted for /bin/sh.
std::string ShellQuote(const std::string& text);

// Polls `done` until it holds or `limit` has passed; tells which. Every wait in the tests has a
// deadline, so a failure reports instead of hanging until the test runner's timeout.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));

// What `fd` (a child's output) gives up to and with its first line break, waiting at most `limit`;
// less when it ends or the limit passes first.
std::string ReadFirstLine(int fd, std::chrono::milliseconds limit = std::chrono::seconds(30));

void WriteFile(const std::filesystem::path& path, const std::string& bytes);
std::string ReadFile(const std::filesystem::path& path);

// Whether a TCP socket of this process listens on `port`. Unlike a connection attempt, it cannot
// be fooled by another test that binds the port once it is free.
bool ProcessListensOn(int port);

}  // namespace testsupport
