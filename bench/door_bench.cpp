// The service's door under load: the time a client waits for its reply while 200 reconnecting
// idle clients hold the slots, and the service rate while a question about an origin is open
// against the rate without one. Reported, not asserted.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/ratio.h"
#include "service/peer_policy.h"
#include "service/socket_server.h"
#include "tests/service/client_frames.h"
#include "tests/service/idle_clients.h"
#include "tests/service/raw_client.h"

namespace {

using Clock = std::chrono::steady_clock;
using servicetest::RawClient;

const std::string kRequest = R"({"FuncCode":5,"param0":16})";
constexpr size_t kReplyFrame = 34;  // 32 hexadecimal digits

std::vector<double> besideIdlersMillis;

service::CSocketTcpS& Server() {
  static service::CSocketTcpS server;
  static bool started = server.StartServer("127.0.0.1", 0);
  if (!started) std::abort();
  return server;
}

std::string Upgrade(int port, const std::string& headers = "") {
  return servicetest::UpgradeRequest("127.0.0.1:" + std::to_string(port), headers);
}

// A client as browsers and WebSocket libraries behave: the request only once upgraded.
bool RealExchange(int port) {
  RawClient client(port);
  client.Send(Upgrade(port));
  if (client.Read(servicetest::kSwitchingProtocols.size()).size() != servicetest::kSwitchingProtocols.size())
    return false;
  client.Send(servicetest::TextFrame(kRequest));
  bool replied = client.Read(kReplyFrame).size() == kReplyFrame;
  client.Send(servicetest::Masked(0x88, "\x03\xE8"));
  client.ReadToEnd();
  return replied;
}

void BesideIdlers(benchmark::State& state) {
  int port = Server().Port();
  servicetest::IdleClients idlers(port, 200, Upgrade(port));
  while (idlers.reconnects() < 200) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    if (!RealExchange(port)) state.SkipWithError("no reply");
    besideIdlersMillis.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  state.counters["reconnects"] = static_cast<double>(idlers.reconnects());
  state.SetItemsProcessed(state.iterations());
}

// Local requests one after another, with or without a question open about a page's origin.
void Rate(benchmark::State& state, bool questionOpen) {
  int port = Server().Port();
  std::unique_ptr<RawClient> page;
  if (questionOpen) {
    service::SetOriginAsker([](const std::string&, std::function<void(service::OriginAnswer)>) {
      return std::function<void()>([] {});  // never answered while the benchmark runs
    });
    page = std::make_unique<RawClient>(port);
    page->Send(Upgrade(port, "Origin: https://bench-" + std::to_string(std::rand()) + ".example\r\n"));
  }
  for (auto _ : state)
    if (!RealExchange(port)) state.SkipWithError("no reply");
  state.SetItemsProcessed(state.iterations());
  page.reset();
  service::SetOriginAsker(nullptr);
}

void RateWithQuestion(benchmark::State& state) { Rate(state, true); }
void RateWithoutQuestion(benchmark::State& state) { Rate(state, false); }

}  // namespace

BENCHMARK(RateWithoutQuestion)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(RateWithQuestion)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BesideIdlers)->Unit(benchmark::kMillisecond)->Iterations(300)->UseRealTime();

int main(int argc, char** argv) {
  ::setenv("KETRAVO_HOME", ("/tmp/door_bench." + std::to_string(::getpid())).c_str(), 1);
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  // The rates first: the reconnecting clients leave the loopback's port table full of closed
  // connections for a minute, which slows whatever runs after them.
  benchmark::RunSpecifiedBenchmarks(&reporter, "^Rate");
  benchmark::RunSpecifiedBenchmarks(&reporter, "^BesideIdlers");
  reporter.PrintRatio("rate question open / none", "RateWithQuestion/min_time:2.000/real_time",
                      "RateWithoutQuestion/min_time:2.000/real_time");
  if (!besideIdlersMillis.empty()) {
    std::vector<double> sorted = besideIdlersMillis;
    std::sort(sorted.begin(), sorted.end());
    std::printf(
        "beside 200 reconnecting idle clients: median %.2f ms, 99th percentile %.2f ms, worst %.2f ms"
        " over %zu replies\n",
        sorted[sorted.size() / 2], sorted[sorted.size() * 99 / 100], sorted.back(), sorted.size());
  }
  benchmark::Shutdown();
}
