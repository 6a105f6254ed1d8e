// A console reporter that keeps each benchmark's items per second and its
// counters, for the ratios a benchmark program prints at its end.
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
      for (const auto& [name, value] : r.counters) m_Counters[r.benchmark_name()][name] = value;
    }
  }
  std::map<std::string, double> m_Rates;
  std::map<std::string, std::map<std::string, double>> m_Counters;
};

}  // namespace benchratio
