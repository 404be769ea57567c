#pragma once
// Throughput of our code as a ratio of the reference's, measured in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <set>
#include <string>

namespace bench {

// Collects bytes-per-second of each run by name (the median when repetitions are asked for) and
// prints "ours / reference" pairs at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (it == run.counters.end()) continue;
      bool aggregate = run.run_type == Run::RT_Aggregate;
      if (aggregate && run.aggregate_name != "median") continue;
      std::string name = run.run_name.str();
      if (aggregate || !medians_.count(name)) rates_[name] = it->second;
      if (aggregate) medians_.insert(name);
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatio(const std::string& label, const std::string& ours, const std::string& reference) {
    auto a = rates_.find(ours), b = rates_.find(reference);
    if (a == rates_.end() || b == rates_.end() || b->second == 0) return;
    std::printf("ratio %-28s %.2f  (ours %.0f MiB/s, reference %.0f MiB/s)\n", label.c_str(),
                a->second / b->second, a->second / 1048576.0, b->second / 1048576.0);
  }

 private:
  std::map<std::string, double> rates_;
  std::set<std::string> medians_;
};

}  // namespace bench
