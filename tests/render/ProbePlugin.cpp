// A stand-in effect for testing the host side: it passes audio through (delayed when asked) and,
// when VEXAL_PROBE_LOG names a file, writes there every call the host makes and every answer it
// gets. Environment variables make it behave like the real plug-ins a host meets (see
// probeFromEnvironment). Built in variants that fail to load in the ways a broken plug-in can
// (see CMakeLists.txt).
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <string>
#include <vector>

#include "framework/EffectDescriptor.h"
#include "framework/Opcodes.h"

// Gives the entry points C linkage and default visibility, so a host can find them by their plain
// names even when the build hides other symbols.
#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace vexal;

// Entry i of these two tables names program i and gives its level. The count of three must match
// the bound in selectProgram and programNameAt and the programCount set in createProbe.
constexpr const char* programNames[] = {"Bright", "Dark", "Warm"};
constexpr float programLevels[] = {0.2f, 0.5f, 0.8f};

// One per created effect, reached from every callback through descriptor.effectObject. The
// descriptor is a member, so the pointer handed to the host stays valid until close deletes the
// probe.
struct ProbeEffect {
  EffectDescriptor descriptor{};
  HostCallback host = nullptr;
  std::FILE* log = nullptr;
  float level = 0.5f;
  // Set from the first non-null time-info answer. It is only compared, so the log shows whether
  // the host hands back the same record every block.
  const void* firstTransportRecord = nullptr;
  unsigned renderPause = 0;  // microseconds per block, so a test can interrupt a render
  // The audio comes out `delay` frames late; the descriptor says so when `report` tells.
  int delay = 0;
  std::string report = "open";  // open, render (first render call), notice (same, with request 13)
  // One ring per output channel, each max(delay, 1) slots long. All rings share delayCursor.
  std::vector<std::vector<float>> delayLines;
  std::size_t delayCursor = 0;
  // Makes the latency set by report "render" or "notice" happen on the first render only.
  bool rendered = false;
  float rateAtCreation = 0.0f;  // asked of the host in the entry
  float rateSet = 0.0f;         // sent by the host before resuming
  long abortAt = -1;            // a crash of the plug-in's own at this transport position
  long nanAt = -1;              // a NaN on the first output and infinity on the last, here
  int tail = 0;
  // When false, programNameAt answers 0 without writing to the host's buffer.
  bool namesProgramsByIndex = true;
  int program = 0;
  // Titles parameter 1 "Mix" and every other index "Level", and raises the parameter count to 3.
  bool duplicateTitles = false;
};

// VEXAL_PROBE_CRASH=load, open, render or close: the probe crashes the process at that stage, as
// a plug-in with a fault of its own does.
void crashIfAskedAt(const char* stage) {
  const char* asked = std::getenv("VEXAL_PROBE_CRASH");
  if (asked != nullptr && std::strcmp(asked, stage) == 0) {
    std::raise(SIGSEGV);
  }
}

// Runs when the library is loaded, before any entry is looked up, so "load" crashes even the
// variants that have no usable entry.
__attribute__((constructor)) void crashWhileLoading() { crashIfAskedAt("load"); }

ProbeEffect* probeOf(EffectDescriptor* descriptor) {
  return static_cast<ProbeEffect*>(descriptor->effectObject);
}

// The host's buffer must hold the text and its terminator; nothing here bounds the copy.
void copyText(void* ptr, const char* text) { std::strcpy(static_cast<char*>(ptr), text); }

// Text that is set but not numeric gives atoi's 0, not the fallback: VEXAL_PROBE_DELAY=abc gives
// delay 0.
int environmentNumber(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text != nullptr ? std::atoi(text) : fallback;
}

// An index outside 0..2 is ignored. Index 1 sets program 1 and level 0.5.
void selectProgram(ProbeEffect* probe, std::intptr_t index) {
  if (index >= 0 && index < 3) {
    probe->program = static_cast<int>(index);
    probe->level = programLevels[index];
  }
}

std::intptr_t dispatch(EffectDescriptor* descriptor, std::int32_t code, std::int32_t index,
                       std::intptr_t value, void* ptr, float opt) {
  ProbeEffect* probe = probeOf(descriptor);
  // Logging comes before the switch, so close is recorded before the log file is closed.
  if (probe->log != nullptr) {
    std::fprintf(probe->log, "dispatch %d %d %ld %g\n", code, index, static_cast<long>(value),
                 static_cast<double>(opt));
  }
  switch (code) {
    case opcode::open: crashIfAskedAt("open"); return 0;
    // The crash and abort checks come first, so those runs end with the probe and its log still
    // open. After delete, the descriptor is gone with the probe, so the host must not use it
    // again.
    case opcode::close:
      crashIfAskedAt("close");
      if (std::getenv("VEXAL_PROBE_ABORT_ON_CLOSE") != nullptr) {
        std::abort();
      }
      if (probe->log != nullptr) {
        std::fclose(probe->log);
      }
      delete probe;
      return 1;
    case opcode::selectProgram: selectProgram(probe, value); return 0;
    case opcode::currentProgram: return probe->program;
    case opcode::programName: copyText(ptr, programNames[probe->program]); return 0;
    case opcode::programNameAt:
      // Answering 0 leaves the buffer untouched, like a plug-in that names only its current
      // program.
      if (!probe->namesProgramsByIndex || index < 0 || index >= 3) {
        return 0;
      }
      copyText(ptr, programNames[index]);
      return 1;
    case opcode::parameterUnit: copyText(ptr, "dB"); return 0;
    case opcode::parameterValueText: copyText(ptr, "half"); return 0;
    case opcode::parameterTitle:
      copyText(ptr, probe->duplicateTitles && index == 1 ? "Mix" : "Level");
      return 0;
    // Stored only; renderFloat compares it with the rate asked for at creation.
    case opcode::sampleRate: probe->rateSet = opt; return 0;
    case opcode::tailLength: return probe->tail;
    case opcode::effectName:
    // Falls through, so the effect name and the product text are both "Probe".
    case opcode::productText: copyText(ptr, "Probe"); return 1;
    case opcode::vendorText: copyText(ptr, "vexal tests"); return 1;
    case opcode::vendorVersion: return 7;
    default: return 0;
  }
}

void setParameter(EffectDescriptor* descriptor, std::int32_t index, float value) {
  ProbeEffect* probe = probeOf(descriptor);
  if (probe->log != nullptr) {
    std::fprintf(probe->log, "set %d %g\n", index, static_cast<double>(value));
  }
  // The index is ignored, so every parameter sets and reads back the same level.
  probe->level = value;
}

float getParameter(EffectDescriptor* descriptor, std::int32_t /*index*/) {
  return probeOf(descriptor)->level;
}

void renderFloat(EffectDescriptor* descriptor, float** inputs, float** outputs,
                 std::int32_t frames) {
  ProbeEffect* probe = probeOf(descriptor);
  // Asked anew each block. The answer may be null, which the code below treats as "no transport".
  const auto* transport = reinterpret_cast<const TransportInfo*>(
      probe->host(descriptor, hostRequest::timeInfo, 0, 0xAA00, nullptr, 0.0f));
  if (probe->firstTransportRecord == nullptr) {
    probe->firstTransportRecord = transport;
  }
  if (probe->log != nullptr) {
    std::fprintf(probe->log, "render %d %.0f %s\n", frames,
                 transport != nullptr ? transport->samplePosition : -1.0,
                 transport == probe->firstTransportRecord ? "same-record" : "other-record");
  }
  // Placed after the log line, so the log shows the render call that crashed.
  crashIfAskedAt("render");
  // Checked once per block against its first frame. With 64-frame blocks and abortAt 35000, the
  // block starting at 34944 passes and the one at 35008 aborts. Without transport it never aborts.
  if (probe->abortAt >= 0 && transport != nullptr && transport->samplePosition >= probe->abortAt) {
    std::abort();
  }
  // With report "render" or "notice", the latency appears only now. "notice" also tells the host
  // the I/O changed, so it can re-read the descriptor.
  if (!probe->rendered && probe->report != "open") {
    descriptor->initialDelaySamples = probe->delay;
    if (probe->report == "notice") {
      probe->host(descriptor, hostRequest::ioChanged, 0, 0, nullptr, 0.0f);
    }
  }
  probe->rendered = true;
  // Like a plug-in that learnt the rate when it was created and will not process at another.
  if (probe->rateSet != probe->rateAtCreation) {
    for (int channel = 0; channel < descriptor->outputCount; ++channel) {
      std::memset(outputs[channel], 0, sizeof(float) * static_cast<unsigned>(frames));
    }
    return;
  }
  const int inputCount = descriptor->inputCount;
  for (int channel = 0; channel < descriptor->outputCount; ++channel) {
    float* out = outputs[channel];
    // Outputs take inputs in turn: with one input and two outputs, both copy input 0. With no
    // inputs, outputs are silent.
    const float* in = inputCount > 0 ? inputs[channel % inputCount] : nullptr;
    if (in == nullptr) {
      std::memset(out, 0, sizeof(float) * static_cast<unsigned>(frames));
    } else if (probe->delay == 0) {
      // memmove accepts an output buffer that is the input buffer, as in-place processing passes.
      std::memmove(out, in, sizeof(float) * static_cast<unsigned>(frames));
    }
  }
  if (probe->delay > 0 && inputCount > 0) {
    const auto length = static_cast<std::size_t>(probe->delay);
    for (std::int32_t frame = 0; frame < frames; ++frame) {
      for (int channel = 0; channel < descriptor->outputCount; ++channel) {
        auto& line = probe->delayLines[static_cast<std::size_t>(channel)];
        // The input sample is read before the output is written, which keeps in-place buffers
        // correct. The ring slot is read, then refilled, so a sample leaves `delay` frames later.
        // With delay 3, input frame 0 comes out at frame 3, after three zeros from the fresh ring.
        const float incoming = inputs[channel % inputCount][frame];
        outputs[channel][frame] = line[probe->delayCursor];
        line[probe->delayCursor] = incoming;
      }
      // Advanced once per frame, after all channels, wrapping at the delay length.
      probe->delayCursor = probe->delayCursor + 1 == length ? 0 : probe->delayCursor + 1;
    }
  }
  // nanAt counts from the transport position, or from 0 without one. Block start 1024 with nanAt
  // 1100 marks sample 76. With a single output, the infinity overwrites the NaN.
  const long start = transport != nullptr ? static_cast<long>(transport->samplePosition) : 0;
  if (probe->nanAt >= start && probe->nanAt < start + frames && descriptor->outputCount > 0) {
    outputs[0][probe->nanAt - start] = std::numeric_limits<float>::quiet_NaN();
    outputs[descriptor->outputCount - 1][probe->nanAt - start] =
        -std::numeric_limits<float>::infinity();
  }
  // The pause comes after the block is complete, slowing the render without changing its output.
  if (probe->renderPause != 0) {
    usleep(probe->renderPause);
  }
}

// Text answers go into a buffer larger than any the host should write.
std::string askText(ProbeEffect* probe, std::int32_t request) {
  char text[256] = {};
  // Uses a null descriptor, as every question in createProbe does, since the effect does not exist
  // yet.
  const std::intptr_t answer = probe->host(nullptr, request, 0, 0, text, 0.0f);
  return std::to_string(answer) + " " + text;
}

[[maybe_unused]] EffectDescriptor* createProbe(HostCallback host) {
  const std::intptr_t version = host(nullptr, hostRequest::version, 0, 0, nullptr, 0.0f);
  // Allocation failure returns null to the host instead of throwing across the C entry.
  auto* probe = new (std::nothrow) ProbeEffect;
  if (probe == nullptr) {
    return nullptr;
  }
  probe->host = host;
  if (const char* path = std::getenv("VEXAL_PROBE_LOG"); path != nullptr) {
    // "w" empties the log on each creation. If fopen fails, the log stays null and nothing is
    // logged.
    probe->log = std::fopen(path, "w");
  }
  probe->renderPause = static_cast<unsigned>(environmentNumber("VEXAL_PROBE_PAUSE_US", 0));
  probe->delay = environmentNumber("VEXAL_PROBE_DELAY", 0);
  if (const char* report = std::getenv("VEXAL_PROBE_REPORT"); report != nullptr) {
    probe->report = report;
  }
  probe->abortAt = environmentNumber("VEXAL_PROBE_ABORT_AT", -1);
  probe->nanAt = environmentNumber("VEXAL_PROBE_NAN_AT", -1);
  probe->tail = environmentNumber("VEXAL_PROBE_TAIL", 0);
  probe->namesProgramsByIndex = environmentNumber("VEXAL_PROBE_UNNAMED_PROGRAMS", 0) == 0;
  probe->duplicateTitles = environmentNumber("VEXAL_PROBE_DUPLICATE_TITLES", 0) != 0;
  // What a plug-in learns of its host before it exists: asked with a null descriptor.
  probe->rateAtCreation =
      static_cast<float>(host(nullptr, hostRequest::sampleRate, 0, 0, nullptr, 0.0f));
  const std::intptr_t block = host(nullptr, hostRequest::blockSize, 0, 0, nullptr, 0.0f);
  const std::string vendor = askText(probe, hostRequest::vendorText);
  const std::string product = askText(probe, hostRequest::productText);
  const std::intptr_t hostVersion = host(nullptr, hostRequest::vendorVersion, 0, 0, nullptr, 0.0f);
  std::string capabilities;
  // The last word is one no host defines, so the log also records the answer to an unknown
  // capability.
  for (const char* word : {"acceptIOChanges", "sendVstTimeInfo", "startStopProcess", "offline",
                           "sizeWindow", "notAWord"}) {
    const std::intptr_t can =
        host(nullptr, hostRequest::capability, 0, 0, const_cast<char*>(word), 0.0f);
    capabilities += "host can " + std::string(word) + " " + std::to_string(can) + "\n";
  }
  // Written once all questions are answered, so a crash while asking leaves an empty log.
  if (probe->log != nullptr) {
    std::fprintf(probe->log, "probe %ld\n", static_cast<long>(version));
    std::fprintf(probe->log, "host rate %g block %ld\n", static_cast<double>(probe->rateAtCreation),
                 static_cast<long>(block));
    std::fprintf(probe->log, "host vendor %s\nhost product %s\nhost version %ld\n%s",
                 vendor.c_str(), product.c_str(), static_cast<long>(hostVersion),
                 capabilities.c_str());
  }
  EffectDescriptor& d = probe->descriptor;
  d.magicWord = descriptorMagicWord;
  d.dispatchFn = dispatch;
  d.setParameterFn = setParameter;
  d.getParameterFn = getParameter;
  d.programCount = 3;
  d.parameterCount = probe->duplicateTitles ? 3 : 1;
  d.inputCount = environmentNumber("VEXAL_PROBE_INPUTS", 2);
  d.outputCount = environmentNumber("VEXAL_PROBE_OUTPUTS", 2);
  d.flagBits = effectFlag::floatRendering |
               (environmentNumber("VEXAL_PROBE_INSTRUMENT", 0) != 0 ? effectFlag::instrument : 0);
  // With report "open", the latency is known from the start; otherwise it reads 0 until the first
  // render.
  d.initialDelaySamples = probe->report == "open" ? probe->delay : 0;
  d.effectObject = probe;
  d.effectId = 0x50726F62;
  d.renderFloatFn = renderFloat;
  // Each ring gets at least one slot, even at delay 0. A negative output count gives no rings.
  probe->delayLines.assign(static_cast<std::size_t>(std::max(d.outputCount, 0)),
                           std::vector<float>(static_cast<std::size_t>(std::max(probe->delay, 1))));
  return &d;
}

}  // namespace

#if defined(PROBE_WITHOUT_ENTRY)
// Only this name is exported, so a host looking for VSTPluginMain finds no entry.
PROBE_EXPORT EffectDescriptor* someOtherFunction(HostCallback host) { return createProbe(host); }
#elif defined(PROBE_ANSWERING_NULL)
PROBE_EXPORT EffectDescriptor* VSTPluginMain(HostCallback /*host*/) { return nullptr; }
#elif defined(PROBE_WITH_WRONG_MAGIC)
// Every field but the magic word is zero. The static lives as long as the library, and each call
// returns the same object.
PROBE_EXPORT EffectDescriptor* VSTPluginMain(HostCallback /*host*/) {
  static EffectDescriptor notAnEffect{};
  notAnEffect.magicWord = 0x12345678;
  return &notAnEffect;
}
#else
// The normal build hands the host a fully configured probe.
PROBE_EXPORT EffectDescriptor* VSTPluginMain(HostCallback host) { return createProbe(host); }
#endif
