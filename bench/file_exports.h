#pragma once
// For benchmarks of the file exports: large input files, and the peak memory of one export as a
// fresh process runs it: the bench program starts itself again
// with "--export-child" and the given arguments, its main hands them to the export they name and
// ends with ReportPeak.
//
// The child reports its own peak (VmHWM): the rusage of a child that exec'd also counts the memory
// of the process it was spawned from, which here holds files of earlier runs.
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

extern char** environ;

namespace bench {

// `path` made of `size` pseudo-random bytes (a multiple of 1 MiB), unless it exists.
inline void MakeDataFile(const std::filesystem::path& path, size_t size) {
  if (std::filesystem::exists(path)) return;
  std::vector<char> chunk(1 << 20);
  std::mt19937_64 rng(size);
  std::ofstream out(path, std::ios::binary);
  for (size_t done = 0; done < size; done += chunk.size()) {
    for (auto& c : chunk) c = static_cast<char>(rng());
    out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
  }
}

inline constexpr char kExportChild[] = "--export-child";
inline constexpr char kPeakFileVariable[] = "KETRAVO_BENCH_PEAK_FILE";

// In the child, at its end: writes its peak resident memory in kB to the file the parent named,
// and passes `exitCode` on.
inline int ReportPeak(int exitCode) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) {
      const char* file = std::getenv(kPeakFileVariable);
      if (file) std::ofstream(file) << std::strtoull(line.c_str() + 6, nullptr, 10);
    }
  }
  return exitCode;
}

// The peak resident memory of `self --export-child arguments...` in MiB, the parent's environment
// passed on; -1 when the child could not start, did not exit with 0 or reported no peak.
inline double ChildPeakMemory(const char* self, std::vector<std::string> arguments) {
  const std::filesystem::path peakFile =
      std::filesystem::temp_directory_path() / ("ketravo-bench-peak-" + std::to_string(::getpid()));
  std::filesystem::remove(peakFile);
  ::setenv(kPeakFileVariable, peakFile.c_str(), 1);
  arguments.insert(arguments.begin(), {self, kExportChild});
  std::vector<char*> argv;
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t pid;
  int status = 0;
  const bool ran = posix_spawn(&pid, self, nullptr, nullptr, argv.data(), environ) == 0 &&
                   waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  ::unsetenv(kPeakFileVariable);
  unsigned long long kilobytes = 0;
  std::ifstream(peakFile) >> kilobytes;
  std::filesystem::remove(peakFile);
  return ran && kilobytes > 0 ? static_cast<double>(kilobytes) / 1024.0 : -1;
}

}  // namespace bench
