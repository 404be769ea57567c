// The program with its window against the service alone: sequential requests (connect, upgrade,
// GenRandom(16), reply, close) to `ketravo` on the offscreen platform and to `ketravo-service`,
// each a process of its own, in the same run; and the time from starting `ketravo` to its window
// on the screen.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/ratio.h"
#include "tests/service/client_frames.h"
#include "tests/service/raw_client.h"

// The parent's environment, which each child inherits except for the four variables the
// constructor sets itself.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// A child process whose standard output we read line by line, in a folder of its own (runtime
// and data folders), ended with SIGTERM.
class Child {
 public:
  // Each child gets its own folder, named after this process and a per-process counter, so two
  // children never share one. The program named first in argv is started by that path, because
  // posix_spawn does not search PATH. A failed pipe or spawn aborts the whole run.
  explicit Child(std::vector<std::string> argv) {
    folder_ = std::filesystem::temp_directory_path() /
              ("ketravo-bench-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++));
    std::filesystem::create_directories(folder_);
    std::filesystem::permissions(folder_, std::filesystem::perms::owner_all);  // as a runtime folder is
    int out[2];
    if (::pipe(out) != 0) std::abort();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child writes its standard output into the pipe, and its copy of the read end is closed,
    // so only the parent reads.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    // The overrides come first, and any inherited entry of the same name is dropped, so each of
    // these four names occurs once. They point the child at its own folder and the offscreen
    // platform.
    std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen", "XDG_RUNTIME_DIR=" + folder_.string(),
                                    "KETRAVO_HOME=" + folder_.string(), "HOME=" + folder_.string()};
    for (char** e = environ; *e; ++e) {
      std::string entry = *e;
      if (!entry.starts_with("QT_QPA_PLATFORM=") && !entry.starts_with("XDG_RUNTIME_DIR=") &&
          !entry.starts_with("KETRAVO_HOME=") && !entry.starts_with("HOME="))
        env.push_back(entry);
    }
    std::vector<char*> args, envp;
    for (auto& a : argv) args.push_back(a.data());
    args.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), envp.data()) != 0) std::abort();
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    out_ = ::fdopen(out[0], "r");
  }
  // SIGTERM and then waitpid, so the child has exited before its folder is removed and no zombie
  // is left behind.
  ~Child() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::fclose(out_);
    std::filesystem::remove_all(folder_);
  }
  // The next line that holds `text`; empty at the end of the output.
  std::string WaitFor(const std::string& text) {
    char line[4096];
    // Lines without the text are read and discarded. The returned line keeps its trailing newline.
    while (std::fgets(line, sizeof line, out_)) {
      if (std::string(line).find(text) != std::string::npos) return line;
    }
    return {};
  }
  // The port of a "...127.0.0.1:PORT" line.
  int Port(const std::string& text) {
    std::string line = WaitFor(text);
    size_t colon = line.rfind(':');
    return colon == std::string::npos ? 0 : std::atoi(line.c_str() + colon + 1);
  }

 private:
  static inline int counter_ = 0;
  std::filesystem::path folder_;
  pid_t pid_ = -1;
  FILE* out_ = nullptr;
};

void Requests(benchmark::State& state, int port) {
  if (port <= 0) return state.SkipWithError("the service did not start");
  const std::string request = servicetest::UpgradeRequest("127.0.0.1:" + std::to_string(port)) +
                              servicetest::TextFrame(R"({"FuncCode":5,"param0":16})");
  // A client close frame: 0x88 is FIN plus opcode close, and the payload 0x03E8 is status 1000.
  const std::string close = servicetest::Masked(0x88, "\x03\xE8");
  const size_t expected = servicetest::kSwitchingProtocols.size() + 34 + 4;
  // Each iteration opens a new connection, so the time covers connecting and closing as well as
  // the request.
  for (auto _ : state) {
    servicetest::RawClient client(port);
    client.Send(request);
    std::string got = client.Read(expected);
    client.Send(close);
    client.ReadToEnd();
    if (got.size() != expected) state.SkipWithError("short reply");
  }
  // Items per second here are requests per second, the rate RatioReporter keeps for the ratio that
  // main prints.
  state.SetItemsProcessed(state.iterations());
}

void WithWindow(benchmark::State& state) {
  // Static, so the program starts once on the first run and serves every later run. Its destructor
  // ends it at exit. Port 0 leaves the choice of port to the system, and the port is then read
  // from the output.
  static Child program({KETRAVO_PROGRAM, "--port", "0"});
  static int port = program.Port("service on 127.0.0.1:");
  Requests(state, port);
}

void ServiceAlone(benchmark::State& state) {
  static Child service({KETRAVO_SERVICE_PROGRAM, "--port", "0"});
  static int port = service.Port("ketravo-service: 127.0.0.1:");
  Requests(state, port);
}

// Filled by StartupToShownWindow and read by main once all benchmarks have run.
std::vector<double> startupMs;

void StartupToShownWindow(benchmark::State& state) {
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    // Its destructor runs at the end of each iteration, after the time has been taken, so stopping
    // the child and removing its folder are not counted.
    Child program({KETRAVO_PROGRAM, "--port", "0"});
    if (program.WaitFor("window shown").empty()) return state.SkipWithError("no window");
    double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    startupMs.push_back(ms);
    // The time is in seconds; UseManualTime makes this the time that is reported.
    state.SetIterationTime(ms / 1000);
  }
}

}  // namespace

BENCHMARK(WithWindow)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(ServiceAlone)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(StartupToShownWindow)->Unit(benchmark::kMillisecond)->Iterations(10)->UseManualTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // These names must match the ones the registration options produce; if either is missing,
  // PrintRatio prints nothing.
  reporter.PrintRatio("window / service alone", "WithWindow/min_time:2.000/real_time",
                      "ServiceAlone/min_time:2.000/real_time");
  if (!startupMs.empty()) {
    // Sorted, so that with 10 starts index 5, the sixth smallest, is the median, front the best
    // and back the worst.
    std::sort(startupMs.begin(), startupMs.end());
    std::printf("start-up to a shown window: median %.0f ms (best %.0f, worst %.0f, %zu starts)\n",
                startupMs[startupMs.size() / 2], startupMs.front(), startupMs.back(), startupMs.size());
  }
  benchmark::Shutdown();
}
