#pragma once
// Throughput of our code as a ratio of the reference's, measured in the same run.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>

namespace bench {

// Collects the throughput of each run by name (bytes per second, or items per second for
// benchmarks that count operations) and prints "ours / reference" pairs at the end. With
// repetitions (--benchmark_repetitions, best with --benchmark_enable_random_interleaving) each
// name keeps its best run, which is the one least disturbed by other work on the machine.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type == Run::RT_Aggregate) continue;
      for (const char* counter : {"bytes_per_second", "items_per_second"}) {
        auto it = run.counters.find(counter);
        if (it == run.counters.end()) continue;
        Rate& rate = rates_[run.benchmark_name()];
        rate.value = std::max(rate.value, static_cast<double>(it->second));
        rate.bytes = counter[0] == 'b';
        break;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio(const std::string& label, const std::string& ours, const std::string& reference) {
    auto a = rates_.find(ours), b = rates_.find(reference);
    if (a == rates_.end() || b == rates_.end() || b->second.value == 0) return;
    if (a->second.bytes) {
      std::printf("ratio %-28s %.2f  (ours %.0f MiB/s, reference %.0f MiB/s)\n", label.c_str(),
                  a->second.value / b->second.value, a->second.value / 1048576.0, b->second.value / 1048576.0);
    } else {
      std::printf("ratio %-28s %.2f  (ours %.0f/s, reference %.0f/s)\n", label.c_str(),
                  a->second.value / b->second.value, a->second.value, b->second.value);
    }
  }

 private:
  struct Rate {
    double value = 0;
    bool bytes = true;
  };
  std::map<std::string, Rate> rates_;
};

}  // namespace bench
