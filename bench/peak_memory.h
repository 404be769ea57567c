#pragma once
// The peak memory of one export as a fresh process runs it: the bench program starts itself again
// with "--export-child" and the given arguments, and its main hands them to the export they name.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <string>
#include <vector>

extern char** environ;

namespace bench {

inline constexpr char kExportChild[] = "--export-child";

// The peak resident memory of `self --export-child arguments...` in MiB, the parent's environment
// passed on; -1 when the child could not start or did not exit with 0.
inline double ChildPeakMemory(const char* self, std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {self, kExportChild});
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid;
  if (posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace bench
