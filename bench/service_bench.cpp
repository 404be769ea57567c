// The local signing service on loopback: connect, upgrade, GenRandom of 16 bytes, reply and close,
// one request after another, against the same library call made directly.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include "bench/ratio.h"
#include "service/socket_server.h"
#include "signing/sablin.h"
#include "tests/service/client_frames.h"
#include "tests/service/raw_client.h"

namespace {

using Clock = std::chrono::steady_clock;

// Per-request times in microseconds. They gather every run the library makes of each benchmark,
// including the runs that pick the iteration count.
std::vector<double> serviceMicros, directMicros;

// Works on a copy, so nth_element may reorder it. With an even count it returns the upper middle:
// of 4 values, the third smallest.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::nth_element(values.begin(), values.begin() + values.size() / 2, values.end());
  return values[values.size() / 2];
}

service::CSocketTcpS& Server() {
  static service::CSocketTcpS server;
  // Started once, on a port the system picks. If it cannot start, nothing can be measured, so the
  // run aborts.
  static bool started = server.StartServer("127.0.0.1", 0);
  if (!started) std::abort();
  return server;
}

void ServiceGenRandom(benchmark::State& state) {
  int port = Server().Port();
  const std::string request = servicetest::UpgradeRequest("127.0.0.1:" + std::to_string(port)) +
                              servicetest::TextFrame(R"({"FuncCode":5,"param0":16})");
  const std::string close = servicetest::Masked(0x88, "\x03\xE8");
  // 101 response, a 34-byte reply frame (32 hex digits), a 4-byte close frame.
  const size_t expected = servicetest::kSwitchingProtocols.size() + 34 + 4;
  for (auto _ : state) {
    // Each sample spans connecting through the server's close, the whole round trip.
    Clock::time_point start = Clock::now();
    servicetest::RawClient client(port);
    client.Send(request);
    std::string got = client.Read(expected);
    client.Send(close);
    client.ReadToEnd();
    serviceMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    if (got.size() != expected) state.SkipWithError("short reply");
  }
  state.SetItemsProcessed(state.iterations());
}

void DirectGenRandom(benchmark::State& state) {
  std::string out;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    GenRandom(16, out);
    benchmark::DoNotOptimize(out);
    directMicros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(ServiceGenRandom)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(DirectGenRandom)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Example: a service median of 80 us and a direct median of 2 us give 12500 requests per second,
  // a ratio of 40.0 and 0.078 ms added. A zero median prints 0 instead of dividing.
  double service = Median(serviceMicros), direct = Median(directMicros);
  std::printf("service: %.0f requests per second one after another; median %.1f us a request\n",
              service > 0 ? 1e6 / service : 0, service);
  std::printf("direct GenRandom(16): median %.2f us\n", direct);
  std::printf("ratio %-28s %.1f  (time the service adds at the median: %.3f ms)\n", "service / direct call",
              direct > 0 ? service / direct : 0, (service - direct) / 1000);
  benchmark::Shutdown();
}
