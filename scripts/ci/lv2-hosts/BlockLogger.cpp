// A stand-in LV2 plug-in that shows how a host runs a plug-in: it has the bundle's ports (its
// description is tarvolin.ttl under another URI, see CMakeLists.txt) and writes one line per run()
// to the file named by VEXAL_BLOCK_LOG:
//   FRAMES DELAY DEPTH KEYON KEYOFF CONTROL PEAK
// FRAMES is run()'s frame count, then the four control values it read (NaN when a port is not
// connected), CONTROL is 1 when the atom port is connected, and PEAK is the block's largest
// input magnitude (so the log shows where the input's sound starts). The audio passes through 256
// frames late, and the latency port says 256, so that hosts treat it as they treat the bundle.
// It is a measuring tool for scripts/ci/lv2-hosts/run-lv2-hosts.sh, not a real-time plug-in: run()
// writes to a file.
#include <lv2/core/lv2.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {

constexpr std::uint32_t latencyFrames = 256;
enum Port : std::uint32_t {
  inLeft,
  inRight,
  outLeft,
  outRight,
  delay,
  depth,
  keyOn,
  keyOff,
  latency,
  control,
  portCount
};

struct BlockLogger {
  std::array<void*, portCount> ports{};
  std::array<std::array<float, latencyFrames>, 2> lines{};  // the last 256 input frames
  std::uint32_t cursor = 0;
  std::FILE* log = nullptr;

  float controlValue(Port port) const {
    return ports[port] ? *static_cast<const float*>(ports[port]) : NAN;
  }

  void run(std::uint32_t frames) {
    if (ports[latency]) *static_cast<float*>(ports[latency]) = latencyFrames;
    if (log) {
      float peak = 0.0f;
      for (Port input : {inLeft, inRight})
        if (const auto* in = static_cast<const float*>(ports[input]))
          for (std::uint32_t i = 0; i < frames; ++i) peak = std::fmax(peak, std::fabs(in[i]));
      std::fprintf(log, "%u %.9g %.9g %.9g %.9g %d %.9g\n", frames, controlValue(delay),
                   controlValue(depth), controlValue(keyOn), controlValue(keyOff),
                   ports[control] ? 1 : 0, peak);
      std::fflush(log);  // hosts may end with a signal
    }
    for (std::uint32_t i = 0; i < frames; ++i) {
      for (int channel = 0; channel < 2; ++channel) {
        const auto* in = static_cast<const float*>(ports[inLeft + channel]);
        auto* out = static_cast<float*>(ports[outLeft + channel]);
        const float next = in ? in[i] : 0.0f;
        if (out) out[i] = lines[channel][cursor];
        lines[channel][cursor] = next;
      }
      cursor = (cursor + 1) % latencyFrames;
    }
  }
};

BlockLogger* loggerOf(LV2_Handle handle) { return static_cast<BlockLogger*>(handle); }

LV2_Handle instantiate(const LV2_Descriptor*, double, const char*, const LV2_Feature* const*) {
  auto* logger = new (std::nothrow) BlockLogger;
  if (logger == nullptr) return nullptr;
  if (const char* path = std::getenv("VEXAL_BLOCK_LOG")) logger->log = std::fopen(path, "a");
  return logger;
}

void connectPort(LV2_Handle handle, std::uint32_t port, void* data) {
  if (port < portCount) loggerOf(handle)->ports[port] = data;
}

void activate(LV2_Handle handle) {
  BlockLogger* logger = loggerOf(handle);
  logger->lines = {};
  logger->cursor = 0;
  if (logger->log) std::fputs("activate\n", logger->log);
}

void run(LV2_Handle handle, std::uint32_t frames) { loggerOf(handle)->run(frames); }

void deactivate(LV2_Handle handle) {
  if (std::FILE* log = loggerOf(handle)->log) std::fputs("deactivate\n", log), std::fflush(log);
}

void cleanup(LV2_Handle handle) {
  BlockLogger* logger = loggerOf(handle);
  if (logger->log) std::fclose(logger->log);
  delete logger;
}

const void* extensionData(const char*) { return nullptr; }

constexpr LV2_Descriptor descriptor = {"urn:vexal:block-logger",
                                       instantiate,
                                       connectPort,
                                       activate,
                                       run,
                                       deactivate,
                                       cleanup,
                                       extensionData};

}  // namespace

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
  return index == 0 ? &descriptor : nullptr;
}
