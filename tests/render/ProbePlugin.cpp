// A stand-in effect for testing the host side: it passes audio through unchanged and, when
// VEXAL_PROBE_LOG names a file, writes there every call the host makes. Built in variants that
// fail to load in the ways a broken plug-in can (see CMakeLists.txt).
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "framework/EffectDescriptor.h"

#define PROBE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using namespace vexal;

struct ProbeEffect {
  EffectDescriptor descriptor{};
  HostCallback host = nullptr;
  std::FILE* log = nullptr;
  float level = 0.5f;
  const void* firstTransportRecord = nullptr;
  unsigned renderPause = 0;  // microseconds per block, so a test can interrupt a render
};

ProbeEffect* probeOf(EffectDescriptor* descriptor) {
  return static_cast<ProbeEffect*>(descriptor->effectObject);
}

void copyText(void* ptr, const char* text) { std::strcpy(static_cast<char*>(ptr), text); }

std::intptr_t dispatch(EffectDescriptor* descriptor, std::int32_t opcode, std::int32_t index,
                       std::intptr_t value, void* ptr, float opt) {
  ProbeEffect* probe = probeOf(descriptor);
  if (probe->log != nullptr) {
    std::fprintf(probe->log, "dispatch %d %d %ld %g\n", opcode, index, static_cast<long>(value),
                 static_cast<double>(opt));
  }
  switch (opcode) {
    case 1:
      if (probe->log != nullptr) {
        std::fclose(probe->log);
      }
      delete probe;
      return 1;
    case 5: copyText(ptr, "Only"); return 0;
    case 6: copyText(ptr, "dB"); return 0;
    case 7: copyText(ptr, "half"); return 0;
    case 8: copyText(ptr, "Level"); return 0;
    case 45:
    case 48: copyText(ptr, "Probe"); return 1;
    case 47: copyText(ptr, "vexal tests"); return 1;
    case 49: return 7;
    default: return 0;
  }
}

void setParameter(EffectDescriptor* descriptor, std::int32_t index, float value) {
  ProbeEffect* probe = probeOf(descriptor);
  if (probe->log != nullptr) {
    std::fprintf(probe->log, "set %d %g\n", index, static_cast<double>(value));
  }
  probe->level = value;
}

float getParameter(EffectDescriptor* descriptor, std::int32_t /*index*/) {
  return probeOf(descriptor)->level;
}

void renderFloat(EffectDescriptor* descriptor, float** inputs, float** outputs,
                 std::int32_t frames) {
  ProbeEffect* probe = probeOf(descriptor);
  const auto* transport =
      reinterpret_cast<const TransportInfo*>(probe->host(descriptor, 7, 0, 0xAA00, nullptr, 0.0f));
  if (probe->firstTransportRecord == nullptr) {
    probe->firstTransportRecord = transport;
  }
  if (probe->log != nullptr) {
    std::fprintf(probe->log, "render %d %.0f %s\n", frames,
                 transport != nullptr ? transport->samplePosition : -1.0,
                 transport == probe->firstTransportRecord ? "same-record" : "other-record");
  }
  for (int channel = 0; channel < 2; ++channel) {
    std::memmove(outputs[channel], inputs[channel], sizeof(float) * static_cast<unsigned>(frames));
  }
  if (probe->renderPause != 0) {
    usleep(probe->renderPause);
  }
}

[[maybe_unused]] EffectDescriptor* createProbe(HostCallback host) {
  const std::intptr_t version = host(nullptr, 1, 0, 0, nullptr, 0.0f);
  auto* probe = new (std::nothrow) ProbeEffect;
  if (probe == nullptr) {
    return nullptr;
  }
  probe->host = host;
  if (const char* path = std::getenv("VEXAL_PROBE_LOG"); path != nullptr) {
    probe->log = std::fopen(path, "w");
  }
  if (const char* pause = std::getenv("VEXAL_PROBE_PAUSE_US"); pause != nullptr) {
    probe->renderPause = static_cast<unsigned>(std::atoi(pause));
  }
  if (probe->log != nullptr) {
    std::fprintf(probe->log, "probe %ld\n", static_cast<long>(version));
  }
  EffectDescriptor& d = probe->descriptor;
  d.magicWord = descriptorMagicWord;
  d.dispatchFn = dispatch;
  d.setParameterFn = setParameter;
  d.getParameterFn = getParameter;
  d.programCount = 1;
  d.parameterCount = 1;
  d.inputCount = 2;
  d.outputCount = 2;
  d.flagBits = effectFlag::floatRendering;
  d.effectObject = probe;
  d.effectId = 0x50726F62;
  d.renderFloatFn = renderFloat;
  return &d;
}

}  // namespace

#if defined(PROBE_WITHOUT_ENTRY)
PROBE_EXPORT EffectDescriptor* someOtherFunction(HostCallback host) { return createProbe(host); }
#elif defined(PROBE_ANSWERING_NULL)
PROBE_EXPORT EffectDescriptor* VSTPluginMain(HostCallback /*host*/) { return nullptr; }
#elif defined(PROBE_WITH_WRONG_MAGIC)
PROBE_EXPORT EffectDescriptor* VSTPluginMain(HostCallback /*host*/) {
  static EffectDescriptor notAnEffect{};
  notAnEffect.magicWord = 0x12345678;
  return &notAnEffect;
}
#else
PROBE_EXPORT EffectDescriptor* VSTPluginMain(HostCallback host) { return createProbe(host); }
#endif
