// A console reporter that keeps each benchmark's items per second, for the
// ratios a benchmark program prints at its end.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace benchratio {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      auto it = r.counters.find("items_per_second");
      if (it != r.counters.end()) m_Rates[r.benchmark_name()] = it->second;
    }
  }
  std::map<std::string, double> m_Rates;
};

}  // namespace benchratio
