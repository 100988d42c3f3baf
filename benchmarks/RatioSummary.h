// A console reporter that also keeps every result's nanoseconds per frame, and after the run
// prints the medians with the ratios that the figures are judged by: each engine figure over the
// memory floor (d) of its precision and block size, and beside it over the serial chain (a) (which
// moves with the processor's addition latency), each many-instance figure over one instance.
// Ratios come from one run, side by side, so machine noise cancels as far as it can.
#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace vexal::bench {

class RatioSummary : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;
  void printSummary() const;

 private:
  double medianOf(const std::string& name) const;  // 0 when there is no such result

  std::vector<std::string> order;                      // names as first reported
  std::map<std::string, std::vector<double>> samples;  // ns per frame of each repetition
  std::map<std::string, double> reportedMedians;       // from the library's aggregates
};

}  // namespace vexal::bench
