/*
 * Turns a plug-in's identity and a finished render's statistics into text for the user, and draws
 * the progress bar on stderr while rendering. The --info report and the run summary each come as
 * aligned text lines or as two-space indented JSON. The summaries combine a RunDescription,
 * holding the plan, paths and rates, with the RenderStatistics the render loop returns. Inputs,
 * channels and outputs are stored from 0 and shown from 1, and the text form folds runs of
 * consecutive numbers into ranges. ProgressMeter counts frames in advance, redraws through look,
 * and is cleared by finish, which also gives the elapsed time.
 */
#include "Reports.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "PluginHost.h"

namespace vexal {

namespace {

// The identifier packs four characters, the first in the most significant byte.
std::string uniqueIdText(std::int32_t id) {
  std::string text;
  // Shifts of 24, 16, 8 and 0 take the bytes from most to least significant, and any byte outside
  // printable ASCII 0x20 to 0x7E shows as '?', so the text is always four characters long.
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto c = static_cast<unsigned char>(static_cast<std::uint32_t>(id) >> shift);
    text += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
  }
  return text;
}

std::string precisionsText(const PluginIdentity& identity) {
  // With both flags set the text is "float, double"; with neither it falls through to "none
  // declared".
  std::string text = identity.rendersFloat ? "float" : "";
  if (identity.rendersDouble) {
    text += text.empty() ? "double" : ", double";
  }
  return text.empty() ? "none declared" : text;
}

// The tool never sets a locale, so printf keeps the decimal point.
std::string fixedDecimal(float value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", static_cast<double>(value));
  return text;
}

// advance reads the clock only once every 16384 frames, and look then draws only if 100 ms have
// passed since the last drawing, which keeps both the clock reads and the terminal writes rare.
constexpr std::int64_t framesBetweenClockReads = 16384;
constexpr auto redrawInterval = std::chrono::milliseconds(100);
constexpr int barWidth = 30;

std::string decibels(float peak) {
  // Zero and negative peaks never reach log10. A peak of 1.0 prints "0.0 dBFS", and 0.5 prints
  // "-6.0 dBFS" from 20 × log10(0.5).
  if (peak <= 0.0f) {
    return "silent";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.1f dBFS", 20.0 * std::log10(static_cast<double>(peak)));
  return text;
}

const char* feedName(InputFeed::From from) {
  switch (from) {
    case InputFeed::From::file: return "file";
    case InputFeed::From::sidechain: return "side-chain";
    // Any value other than file and side-chain is named silence.
    default: return "silence";
  }
}

// "4" or "3-64": a run of numbers from 1.
std::string numberRun(std::size_t first, std::size_t last) {
  // numberRun(2, 2) gives "3", and numberRun(2, 63) gives "3-64".
  return std::to_string(first + 1) + (last > first ? "-" + std::to_string(last + 1) : "");
}

// "file 1-2 -> 1-2, side-chain 1 -> 3, silence -> 4-64": channels and inputs numbered from 1,
// runs of consecutive channels into consecutive inputs in one item.
std::string inputMapText(const RunDescription& run) {
  std::string text;
  std::size_t first = 0;
  while (first < run.plan.inputs.size()) {
    const InputFeed& start = run.plan.inputs[first];
    std::size_t last = first;
    // A run grows while the next input has the same source and, for file and side-chain, the next
    // channel in order; silence inputs join regardless of channel. Inputs fed file channels 0, 1,
    // 0 give "file 1-2 -> 1-2, file 1 -> 3". A mono file feeding both inputs gives "file 1 -> 1,
    // file 1 -> 2".
    while (
        last + 1 < run.plan.inputs.size() && run.plan.inputs[last + 1].from == start.from &&
        (start.from == InputFeed::From::silence ||
         run.plan.inputs[last + 1].channel == start.channel + static_cast<int>(last + 1 - first))) {
      ++last;
    }
    text += text.empty() ? "" : ", ";
    text += feedName(start.from);
    if (start.from != InputFeed::From::silence) {
      const auto channel = static_cast<std::size_t>(start.channel);
      // The channel run is as long as the input run, so its last channel is channel + (last -
      // first).
      text += " " + numberRun(channel, channel + last - first);
    }
    text += " -> " + numberRun(first, last);
    first = last + 1;
  }
  // The side-chain path is added once, after all the items.
  if (!run.sidechainPath.empty()) {
    text += " (side-chain: " + run.sidechainPath + ")";
  }
  return text;
}

std::string outputListText(const RunDescription& run) {
  std::string text;
  std::size_t first = 0;
  while (first < run.plan.outputs.size()) {
    std::size_t last = first;
    // Only ascending consecutive outputs fold. Outputs picked as 3, 4, 5, 1 are stored as 2, 3, 4,
    // 0 and print "3-5, 1 of N written", where N is the plug-in's output count.
    while (last + 1 < run.plan.outputs.size() &&
           run.plan.outputs[last + 1] == run.plan.outputs[last] + 1) {
      ++last;
    }
    text +=
        (text.empty() ? "" : ", ") + numberRun(static_cast<std::size_t>(run.plan.outputs[first]),
                                               static_cast<std::size_t>(run.plan.outputs[last]));
    first = last + 1;
  }
  return text + " of " + std::to_string(run.pluginOutputs) + " written";
}

std::string latencyWhen(const LatencyReport& latency) {
  // A render call of 0 means the delay was known at setup, so the setup value needs no second
  // mention. Otherwise the setup value is shown for comparison with the one found while rendering.
  if (latency.renderCall == 0) {
    return "reported at setup";
  }
  return "reported after render call " + std::to_string(latency.renderCall) +
         (latency.withNotice ? ", with an I/O changed notice" : ", without notice") +
         " (at setup: " + std::to_string(latency.atSetup) + ")";
}

}  // namespace

void printPluginInfo(const PluginHost& plugin, const std::vector<std::string>& programNames,
                     std::ostream& out) {
  const PluginIdentity identity = plugin.identity();
  out << "plug-in:        " << plugin.path().string() << '\n'
      << "name:           " << identity.name << '\n'
      << "vendor:         " << identity.vendor << '\n'
      << "product:        " << identity.product << '\n'
      << "vendor version: " << identity.vendorVersion << '\n'
      << "unique id:      " << uniqueIdText(identity.uniqueId) << " ("
      << static_cast<std::uint32_t>(identity.uniqueId) << ")\n"
      << "inputs:         " << identity.inputs << '\n'
      << "outputs:        " << identity.outputs << '\n'
      << "initial delay:  " << identity.initialDelay << " samples\n"
      << "precisions:     " << precisionsText(identity) << '\n'
      << "kind:           "
      << (identity.instrument ? "instrument (vexal-render renders effects only)" : "effect") << '\n'
      << "tail:           "
      << (identity.tailFrames > 0 ? std::to_string(identity.tailFrames) + " samples"
                                  : std::string("not reported"))
      << '\n'
      << "programs:       " << identity.programs << " (current: " << identity.programName << ")\n";
  // Program indices are shown from 0.
  for (std::size_t index = 0; index < programNames.size(); ++index) {
    out << "  " << index << "  " << programNames[index] << '\n';
  }
  out << "parameters:\n";
  char line[160];
  // The header and each row share their column widths, so the values line up. snprintf cuts any
  // row longer than 159 characters to fit the buffer.
  std::snprintf(line, sizeof line, "  %-5s  %-8s  %-8s  %-10s  %s\n", "index", "title", "value",
                "text", "unit");
  out << line;
  for (const auto& parameter : plugin.parameters()) {
    // Values go through fixedDecimal for six decimals; the JSON report gives the float itself.
    std::snprintf(line, sizeof line, "  %-5d  %-8s  %-8s  %-10s  %s\n", parameter.index,
                  parameter.title.c_str(), fixedDecimal(parameter.value).c_str(),
                  parameter.valueText.c_str(), parameter.unit.c_str());
    out << line;
  }
}

void printPluginInfoJson(const PluginHost& plugin, const std::vector<std::string>& programNames,
                         std::ostream& out) {
  const PluginIdentity identity = plugin.identity();
  // Only declared precisions go in, so the array is empty where the text report says "none
  // declared".
  nlohmann::ordered_json precisions = nlohmann::ordered_json::array();
  if (identity.rendersFloat) {
    precisions.push_back("float");
  }
  if (identity.rendersDouble) {
    precisions.push_back("double");
  }
  nlohmann::ordered_json parameters = nlohmann::ordered_json::array();
  for (const auto& parameter : plugin.parameters()) {
    parameters.push_back({{"index", parameter.index},
                          {"title", parameter.title},
                          {"value", parameter.value},
                          {"text", parameter.valueText},
                          {"unit", parameter.unit}});
  }
  // ordered_json keeps the keys in the order written here instead of sorting them. The identifier
  // appears both as its four characters and as an unsigned number.
  const nlohmann::ordered_json report = {
      {"plugin", plugin.path().string()},
      {"name", identity.name},
      {"vendor", identity.vendor},
      {"product", identity.product},
      {"vendorVersion", identity.vendorVersion},
      {"uniqueId", uniqueIdText(identity.uniqueId)},
      {"uniqueIdNumber", static_cast<std::uint32_t>(identity.uniqueId)},
      {"inputs", identity.inputs},
      {"outputs", identity.outputs},
      {"initialDelay", identity.initialDelay},
      {"precisions", precisions},
      {"instrument", identity.instrument},
      {"tailLength", identity.tailFrames},
      {"programs", identity.programs},
      {"programName", identity.programName},
      {"programNames", programNames},
      {"parameters", parameters}};
  // Plug-in texts are not guaranteed to be UTF-8; invalid bytes become replacement characters.
  out << report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

// A total of zero or less is raised to 1, so look never divides by zero. lastDrawn starts equal to
// start, so nothing is drawn in the first 100 ms.
ProgressMeter::ProgressMeter(bool show, std::int64_t totalFrames, int sampleRate)
    : visible(show),
      total(std::max<std::int64_t>(totalFrames, 1)),
      rate(sampleRate),
      start(std::chrono::steady_clock::now()),
      lastDrawn(start) {}

void ProgressMeter::look() noexcept {
  // The next clock read is scheduled before the time check, so a look that draws nothing still
  // waits another 16384 frames.
  nextLook = framesDone + framesBetweenClockReads;
  const auto now = std::chrono::steady_clock::now();
  if (now - lastDrawn < redrawInterval) {
    return;
  }
  lastDrawn = now;
  // share is capped at 1 because rendering can pass the expected total. For 44100 of 88200 frames,
  // share is 0.5, giving 15 filled cells and 50%. speed is seconds of audio per second of wall
  // time: 88200 frames at 44100 Hz done in 0.5 s gives 4.0x.
  const double share = std::min(1.0, static_cast<double>(framesDone) / static_cast<double>(total));
  const double seconds = std::chrono::duration<double>(now - start).count();
  const double speed = seconds > 0.0 ? static_cast<double>(framesDone) / rate / seconds : 0.0;
  char bar[barWidth + 1];
  const int filled = static_cast<int>(share * barWidth);
  for (int cell = 0; cell < barWidth; ++cell) {
    bar[cell] = cell < filled ? '#' : '.';
  }
  bar[barWidth] = '\0';
  // The leading carriage return puts each drawing over the previous one on the same line.
  std::fprintf(stderr, "\r[%s] %3d%%  %.1fx real time ", bar, static_cast<int>(share * 100.0),
               speed);
  std::fflush(stderr);
}

double ProgressMeter::finish() noexcept {
  if (visible) {
    // Writes 70 spaces over the bar and returns the cursor to the start of the line. The elapsed
    // time is returned whether or not a bar was shown.
    std::fprintf(stderr, "\r%*s\r", barWidth + 40, "");
    std::fflush(stderr);
  }
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void printRunSummary(const RunDescription& run, const RenderStatistics& statistics,
                     std::ostream& out) {
  // For 132300 output frames at 44100 Hz, duration is 3.000 s; rendered in 0.5 s that is 6.0x. A
  // render time of zero reports 0.0x rather than dividing by it.
  const double duration = static_cast<double>(statistics.outputFrames) / run.sampleRate;
  const double speed = run.renderSeconds > 0.0 ? duration / run.renderSeconds : 0.0;
  char line[256];
  if (!run.dryPath.empty()) {
    out << "dry:       " << run.dryPath << '\n';
  }
  out << "processed: " << run.outputPath << '\n';
  std::snprintf(line, sizeof line,
                "frames:    %lld (%.3f s at %d Hz, %d channel%s)\n"
                "speed:     %.1fx real time (%.3f s)\n",
                static_cast<long long>(statistics.outputFrames), duration, run.sampleRate,
                run.outputChannels, run.outputChannels == 1 ? "" : "s", speed, run.renderSeconds);
  out << line << "peak in:   " << decibels(statistics.inputPeak)
      << "\npeak out:  " << decibels(statistics.outputPeak) << '\n';
  // inputFramesPromised is -1 when the header states no length, so the comparison is false and no
  // warning is printed.
  if (run.inputFramesPromised > statistics.inputFrames) {
    out << "warning:   the input ended early: " << statistics.inputFrames << " of "
        << run.inputFramesPromised << " frames read\n";
  }
  if (statistics.nonFiniteSamples > 0) {
    out << "warning:   " << statistics.nonFiniteSamples
        << " output samples are not finite (NaN or infinite)\n";
  }
  out << "inputs:    " << inputMapText(run) << '\n' << "outputs:   " << outputListText(run) << '\n';
  const LatencyReport& latency = statistics.latency;
  // The line also appears when the delay became known only during rendering, so a delay reported
  // as 0 after some render call is still shown.
  if (latency.frames > 0 || latency.renderCall > 0) {
    out << "latency:   " << latency.frames << " frames, "
        << (run.plan.compensateLatency ? "compensated" : "kept (--raw)") << "; "
        << latencyWhen(latency) << '\n';
  }
  // Only with --tail auto, where the plan's tail came from the plug-in; a tail of 0 then means it
  // reported none.
  if (run.tailFromPlugin) {
    out << "tail:      "
        << (run.plan.tailFrames > 0
                ? std::to_string(run.plan.tailFrames) + " frames, as the plug-in reports"
                : std::string("none, the plug-in reports no tail"))
        << '\n';
  }
}

void printRunSummaryJson(const RunDescription& run, const RenderStatistics& statistics,
                         std::ostream& out) {
  nlohmann::ordered_json inputs = nlohmann::ordered_json::array();
  // Numbered from 1 as in the text form; entries fed silence carry no channel key.
  for (std::size_t input = 0; input < run.plan.inputs.size(); ++input) {
    const InputFeed& feed = run.plan.inputs[input];
    nlohmann::ordered_json entry = {{"input", input + 1}, {"from", feedName(feed.from)}};
    if (feed.from != InputFeed::From::silence) {
      entry["channel"] = feed.channel + 1;
    }
    inputs.push_back(entry);
  }
  nlohmann::ordered_json outputs = nlohmann::ordered_json::array();
  for (const int output : run.plan.outputs) {
    outputs.push_back(output + 1);
  }
  const LatencyReport& latency = statistics.latency;
  nlohmann::ordered_json report = {
      {"output", run.outputPath},
      {"frames", statistics.outputFrames},
      {"sampleRate", run.sampleRate},
      {"channels", run.outputChannels},
      {"inputFrames", statistics.inputFrames},
      {"inputFramesPromised", run.inputFramesPromised >= 0
                                  ? nlohmann::ordered_json(run.inputFramesPromised)
                                  : nlohmann::ordered_json()},
      {"inputEndedEarly", run.inputFramesPromised > statistics.inputFrames},
      {"inputPeak", statistics.inputPeak},
      {"outputPeak", statistics.outputPeak},
      {"nonFiniteSamples", statistics.nonFiniteSamples},
      {"inputs", inputs},
      {"outputs", outputs},
      {"pluginOutputs", run.pluginOutputs},
      {"latency",
       {{"frames", latency.frames},
        {"compensated", run.plan.compensateLatency},
        {"atSetup", latency.atSetup},
        {"reportedAfterRenderCall", latency.renderCall},
        {"withNotice", latency.withNotice}}},
      {"tailFrames", run.plan.tailFrames},
      {"tailFromPlugin", run.tailFromPlugin},
      {"renderSeconds", run.renderSeconds}};
  // The dry and sidechain keys are added only when set, so they follow all the fixed keys.
  if (!run.dryPath.empty()) {
    report["dry"] = run.dryPath;
  }
  if (!run.sidechainPath.empty()) {
    report["sidechain"] = run.sidechainPath;
  }
  out << report.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
}

}  // namespace vexal
