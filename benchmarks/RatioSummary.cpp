/*
 * A console reporter that records each run's nanoseconds per frame while the benchmarks run;
 * `printSummary` is called afterwards. `ReportRuns` fills three containers: `order` (each name
 * once, as first seen), `samples` (per-repetition values) and `reportedMedians` (the library's
 * median aggregates). `printSummary` sorts the names into groups, takes a median per name through
 * `medianOf`, and prints each name's ratio to its reference results.
 */
#include "RatioSummary.h"

#include <algorithm>
#include <cstdio>
#include <string>

namespace vexal::bench {
namespace {

// "engine/idle/float/512" -> "512"; "instances/idle/float/256" -> "instances/idle/float/".
std::string lastField(const std::string& name) { return name.substr(name.rfind('/') + 1); }
std::string allButLastField(const std::string& name) { return name.substr(0, name.rfind('/') + 1); }
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

// Prints through the console reporter first, then records. Errored runs and runs without a
// positive `items_per_second` are skipped, which also keeps the division below off zero. Example:
// 2e9 items per second gives 0.5 ns per frame.
void RatioSummary::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.error_occurred) continue;
    const auto rate = run.counters.find("items_per_second");
    if (rate == run.counters.end() || rate->second.value <= 0.0) continue;
    const std::string name = run.run_name.str();
    const double nsPerFrame = 1e9 / rate->second.value;
    // Of the aggregates, only the median is kept; means, deviations and the like are dropped.
    if (run.run_type == Run::RT_Aggregate) {
      if (run.aggregate_name == "median") reportedMedians[name] = nsPerFrame;
      continue;
    }
    // `order` takes a name only on its first sample, so repetitions never list it twice.
    if (samples.find(name) == samples.end()) order.push_back(name);
    samples[name].push_back(nsPerFrame);
  }
  // A name reported only as an aggregate gets one sample here, so it still enters `order`. The
  // `find` check keeps repeated calls from adding it again.
  for (const auto& [name, median] : reportedMedians) {
    if (samples.find(name) == samples.end()) {
      order.push_back(name);
      samples[name] = {median};
    }
  }
}

// A library median wins over one computed from the samples. Otherwise a sorted copy gives the
// middle value, or for an even count the mean of the two middle values: {3, 1, 4, 2} gives 2.5.
double RatioSummary::medianOf(const std::string& name) const {
  if (const auto reported = reportedMedians.find(name); reported != reportedMedians.end()) {
    return reported->second;
  }
  const auto found = samples.find(name);
  if (found == samples.end() || found->second.empty()) return 0.0;
  std::vector<double> values = found->second;
  std::sort(values.begin(), values.end());
  const std::size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]);
}

// Floors, then engine states, then instances; within a group by name, sizes in numeric order.
static bool listedBefore(const std::string& a, const std::string& b) {
  const auto group = [](const std::string& name) {
    return startsWith(name, "floor/") ? 0 : startsWith(name, "engine/") ? 1 : 2;
  };
  if (group(a) != group(b)) return group(a) < group(b);
  if (allButLastField(a) != allButLastField(b)) return allButLastField(a) < allButLastField(b);
  // Compared as numbers, so 512 sorts before 4096; as strings, "4096" would come first.
  return std::stol(lastField(a)) < std::stol(lastField(b));
}

// "engine/idle/float/512" -> "float"; "" when the name has no precision field.
static std::string precisionOf(const std::string& name) {
  for (const std::string precision : {"float", "double"}) {
    if (name.find("/" + precision + "/") != std::string::npos) return precision;
  }
  return "";
}

void RatioSummary::printSummary() const {
  std::vector<std::string> names = order;
  std::sort(names.begin(), names.end(), listedBefore);
  std::printf("\n%-34s %10s %8s %8s\n", "median of repetitions", "ns/frame", "to (d)", "to (a)");
  // When the reference has no result, `medianOf` gives 0 and the column is left blank instead of
  // dividing by zero.
  const auto ratio = [this](double value, const std::string& reference) {
    const double base = medianOf(reference);
    char text[16] = "";
    if (base > 0.0) std::snprintf(text, sizeof text, "%8.2f", value / base);
    return std::string(text);
  };
  for (const std::string& name : names) {
    const double value = medianOf(name);
    if (startsWith(name, "instances/")) {
      // Compared with the same name at count 1: "instances/idle/float/256" against
      // "instances/idle/float/1".
      const std::string toOne = ratio(value, allButLastField(name) + "1");
      std::printf("%-34s %10.3f %s%s\n", name.c_str(), value, toOne.c_str(),
                  toOne.empty() ? "" : "  (one instance)");
      continue;
    }
    std::string toMemory, toChain;
    if (startsWith(name, "engine/")) {
      // Compared with the memory floor of the same precision and block size:
      // "engine/gliding/double/512" against "floor/memory/double/512".
      toMemory = ratio(value, "floor/memory/" + precisionOf(name) + "/" + lastField(name));
    }
    if (startsWith(name, "engine/") || startsWith(name, "floor/memory/")) {
      // The chain floor has no precision field, so only the block size is matched. Rows of
      // "floor/chain/" itself get neither ratio.
      toChain = ratio(value, "floor/chain/" + lastField(name));
    }
    std::printf("%-34s %10.3f %8s %8s\n", name.c_str(), value, toMemory.c_str(), toChain.c_str());
  }
  // Flushed so the summary is not left in a buffer behind output written later.
  std::fflush(stdout);
}

}  // namespace vexal::bench
