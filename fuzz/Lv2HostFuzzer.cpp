// Drives the LV2 bundle's module as an LV2 host does, from a script of host actions read off the
// fuzz input: up to two instances made with or without urid:map and freed in any order,
// activated and deactivated, ports connected to buffers or left unconnected (and indices past the
// last port), control ports holding any float bits, run() of any length with hostile samples, and
// a control port carrying time:Position records with any frame, speed and offset (NaN included,
// backwards jumps) or malformed atom sequences whose inner sizes lie. After every run it checks
// what a host relies on: nothing written past a buffer's end, outputs written for frames
// 0..frames-1 only, and not at all when an audio port is unconnected, inputs left alone, the
// latency port at 256, and finite output while the signal fed in since activation was finite.
#include <dlfcn.h>
#include <lv2/atom/atom.h>
#include <lv2/core/lv2.h>
#include <lv2/time/time.h>
#include <lv2/urid/urid.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/FuzzSupport.h"

namespace {

using vexal::fuzz::ByteReader;

constexpr int instanceSlots = 2;
constexpr int actionLimit = 48;
constexpr std::uint32_t portCount =
    10;  // in_l in_r out_l out_r delay depth keyon keyoff latency control
constexpr std::uint32_t firstControl = 4;
constexpr std::uint32_t latencyPort = 8;
constexpr std::uint32_t controlPort = 9;
constexpr float outputSentinel = -12345.6789f;
constexpr std::size_t guardFrames = 16;

const LV2_Descriptor* descriptor = nullptr;
bool tracing = false;
long currentAction = -1;

template <typename... Arguments>
void trace(const char* format, Arguments... arguments) {
  if (tracing) std::fprintf(stderr, format, arguments...);
}

void require(bool condition, const char* what) {
  if (!condition) vexal::fuzz::fail(what, currentAction);
}

// The host's urid:map: URIs numbered from 1 in the order first asked for.
struct UridMap {
  std::vector<std::string> uris;
  LV2_URID_Map map{this, &UridMap::mapUri};
  LV2_Feature feature{LV2_URID__map, &map};

  LV2_URID operator()(const char* uri) {
    for (std::size_t i = 0; i < uris.size(); ++i) {
      if (uris[i] == uri) return static_cast<LV2_URID>(i + 1);
    }
    uris.emplace_back(uri);
    return static_cast<LV2_URID>(uris.size());
  }
  static LV2_URID mapUri(LV2_URID_Map_Handle handle, const char* uri) {
    return (*static_cast<UridMap*>(handle))(uri);
  }
};

struct InstanceModel {
  LV2_Handle handle = nullptr;
  bool active = false;
  // True once a sample that is not finite, or beyond the float range, may sit in the rings.
  bool ringsMayHoldNonFinite = false;
  std::array<float, 4> controls{20000.0f, 0.5f, 0.6f, 0.1f};
  std::array<bool, 4> controlConnected{true, true, true, true};
};

struct Host {
  UridMap urids;
  std::array<InstanceModel, instanceSlots> slots{};
};

void instantiate(ByteReader& reader, Host& host, InstanceModel& model) {
  const auto features = reader.range(0, 3);  // 0 map, 1 none, 2 null array, 3 a map without map()
  LV2_URID_Map brokenMap{nullptr, nullptr};
  const LV2_Feature brokenFeature{LV2_URID__map, &brokenMap};
  const LV2_Feature* withMap[] = {&host.urids.feature, nullptr};
  const LV2_Feature* withBroken[] = {&brokenFeature, nullptr};
  const LV2_Feature* none[] = {nullptr};
  const LV2_Feature* const* chosen = features == 0   ? withMap
                                     : features == 1 ? none
                                     : features == 2 ? nullptr
                                                     : withBroken;
  model = InstanceModel{};
  model.handle = descriptor->instantiate(descriptor, 48000.0, "/nonexistent/", chosen);
  require(model.handle != nullptr, "no instance");
  trace("instantiate(features %d) -> %p\n", static_cast<int>(features), model.handle);
}

void cleanup(InstanceModel& model) {
  if (model.active) descriptor->deactivate(model.handle);
  descriptor->cleanup(model.handle);
  trace("cleanup %p\n", model.handle);
  model = InstanceModel{};
}

// The control port's sequence: time:Position records built right or wrong, or bytes of any kind,
// in a buffer of exactly the size the sequence header states.
std::vector<std::uint8_t> makeSequence(ByteReader& reader, UridMap& urids, std::uint32_t frames) {
  std::vector<std::uint8_t> bytes;
  const auto put = [&bytes](const void* data, std::size_t size) {
    const auto* at = static_cast<const std::uint8_t*>(data);
    bytes.insert(bytes.end(), at, at + size);
  };
  const auto pad = [&bytes] { bytes.resize((bytes.size() + 7) / 8 * 8, 0); };
  LV2_Atom_Sequence header{};
  header.atom.type = reader.range(0, 7) != 0 ? urids(LV2_ATOM__Sequence) : reader.raw<LV2_URID>();
  const auto unit = reader.range(0, 5);
  header.body.unit = unit <= 2   ? 0
                     : unit == 3 ? urids(LV2_ATOM__frameTime)
                     : unit == 4 ? urids(LV2_ATOM__beatTime)
                                 : reader.raw<LV2_URID>();
  put(&header, sizeof header);
  const LV2_URID numberTypes[] = {urids(LV2_ATOM__Long), urids(LV2_ATOM__Int),
                                  urids(LV2_ATOM__Double), urids(LV2_ATOM__Float),
                                  urids(LV2_ATOM__Bool)};
  for (auto events = reader.range(0, 5); events > 0; --events) {
    LV2_Atom_Event event{};
    switch (reader.range(0, 3)) {
      case 0: event.time.frames = reader.range(0, frames); break;
      case 1: event.time.frames = 0; break;
      default: event.time.frames = reader.raw<std::int64_t>(); break;
    }
    const std::size_t eventAt = bytes.size();
    if (reader.range(0, 4) == 0) {  // anything at all, its size possibly a lie
      event.body.type = reader.flag() ? urids(LV2_ATOM__Object) : reader.raw<LV2_URID>();
      const auto length = static_cast<std::size_t>(reader.range(0, 48));
      event.body.size =
          reader.flag() ? static_cast<std::uint32_t>(length) : reader.raw<std::uint32_t>();
      put(&event, sizeof event);
      for (std::size_t i = 0; i < length; ++i) bytes.push_back(reader.byte());
      pad();
      continue;
    }
    event.body.type = reader.range(0, 3) != 0 ? urids(LV2_ATOM__Object) : urids(LV2_ATOM__Blank);
    put(&event, sizeof event);
    const LV2_Atom_Object_Body object{
        0, reader.range(0, 7) != 0 ? urids(LV2_TIME__Position) : urids(LV2_TIME__Rate)};
    put(&object, sizeof object);
    for (auto properties = reader.range(0, 4); properties > 0; --properties) {
      LV2_Atom_Property_Body property{};
      const auto key = reader.range(0, 3);
      property.key = key == 0   ? urids(LV2_TIME__frame)
                     : key == 1 ? urids(LV2_TIME__speed)
                     : key == 2 ? urids(LV2_TIME__bar)
                                : reader.raw<LV2_URID>();
      property.value.type = numberTypes[reader.range(0, 4)];
      std::uint8_t value[8] = {};
      if (reader.flag()) {
        const std::int64_t whole = reader.raw<std::int64_t>();
        const double real = reader.hostileFloat();
        std::memcpy(
            value, property.value.type == numberTypes[2] ? static_cast<const void*>(&real) : &whole,
            8);
      } else {
        const float real = reader.hostileFloat();
        std::memcpy(value, &real, sizeof real);
      }
      const auto claimed = reader.range(0, 9);  // 8 or 4 usually; otherwise short or long
      property.value.size = claimed < 7 ? 8 : claimed == 7 ? 4 : claimed == 8 ? 0 : 4096;
      put(&property, sizeof property);
      put(value, 8);
    }
    // The event's size covers its object as written, or lies.
    const std::size_t objectSize = bytes.size() - eventAt - sizeof event;
    const std::uint32_t size = reader.range(0, 5) != 0 ? static_cast<std::uint32_t>(objectSize)
                                                       : reader.raw<std::uint32_t>();
    std::memcpy(bytes.data() + eventAt + offsetof(LV2_Atom_Event, body) + offsetof(LV2_Atom, size),
                &size, sizeof size);
  }
  if (reader.range(0, 5) == 0 && bytes.size() > sizeof header) {  // cut short anywhere
    bytes.resize(sizeof header + reader.range(0, bytes.size() - sizeof header));
  }
  const auto atomSize = static_cast<std::uint32_t>(bytes.size() - sizeof(LV2_Atom));
  std::memcpy(bytes.data() + offsetof(LV2_Atom, size), &atomSize, sizeof atomSize);
  bytes.shrink_to_fit();  // exactly the promised size, so that AddressSanitizer sees an overread
  return bytes;
}

std::uint32_t pickFrames(ByteReader& reader) {
  switch (reader.range(0, 3)) {
    case 0: return static_cast<std::uint32_t>(reader.range(0, 1));
    case 1: return static_cast<std::uint32_t>(reader.range(2, 64));
    case 2: return static_cast<std::uint32_t>(reader.range(65, 4800));
    default: return static_cast<std::uint32_t>(reader.range(4700, 20000));
  }
}

float hostileSample(ByteReader& reader) {
  return reader.flag() ? reader.hostileFloat()
                       : static_cast<float>(reader.range(-100, 100)) / 64.0f;
}

bool fitsTheRings(float sample) { return std::isfinite(sample); }

void run(ByteReader& reader, Host& host, InstanceModel& model) {
  const std::uint32_t frames = pickFrames(reader);
  const auto layout =
      reader.range(0, 5);  // 0..2 separate, 3..4 in place, 5 an audio port unconnected
  const bool inPlace = layout == 3 || layout == 4;
  std::array<std::vector<float>, 2> inputs, outputs;
  bool inputsFit = true;
  for (std::size_t channel = 0; channel < 2; ++channel) {
    inputs[channel].assign(frames + guardFrames, 0.0f);
    const float level = static_cast<float>(reader.range(0, 8)) / 8.0f;
    for (std::uint32_t i = 0; i < frames; ++i) {
      inputs[channel][i] = level * std::sin(0.05f * static_cast<float>(i + channel));
    }
    for (auto count = frames ? reader.range(0, 6) : 0; count > 0; --count) {
      inputs[channel][reader.range(0, frames - 1)] = hostileSample(reader);
    }
    for (std::uint32_t i = 0; i < frames; ++i) inputsFit &= fitsTheRings(inputs[channel][i]);
    outputs[channel].assign(frames + guardFrames, outputSentinel);
    if (inPlace) std::copy_n(inputs[channel].begin(), frames, outputs[channel].begin());
  }
  const auto inputsBefore = inputs;
  const auto outputsBefore = outputs;

  void* audio[4] = {inPlace ? outputs[0].data() : inputs[0].data(),
                    inPlace ? outputs[1].data() : inputs[1].data(), outputs[0].data(),
                    outputs[1].data()};
  const bool audioMissing = layout == 5;
  if (audioMissing) audio[reader.range(0, 3)] = nullptr;
  for (std::uint32_t port = 0; port < 4; ++port)
    descriptor->connect_port(model.handle, port, audio[port]);

  for (std::uint32_t i = 0; i < 4; ++i) {
    if (reader.range(0, 3) == 0) model.controls[i] = reader.hostileFloat();
    if (reader.range(0, 5) == 0) model.controlConnected[i] = !model.controlConnected[i];
    descriptor->connect_port(model.handle, firstControl + i,
                             model.controlConnected[i] ? &model.controls[i] : nullptr);
  }
  float latency = -1.0f;
  const bool latencyConnected = reader.range(0, 5) != 0;
  descriptor->connect_port(model.handle, latencyPort, latencyConnected ? &latency : nullptr);
  std::vector<std::uint8_t> sequence = makeSequence(reader, host.urids, frames);
  const bool sequenceConnected = reader.range(0, 5) != 0;
  descriptor->connect_port(model.handle, controlPort,
                           sequenceConnected ? sequence.data() : nullptr);
  const std::vector<std::uint8_t> sequenceBefore = sequence;

  trace("run(%u frames, layout %d, controls %a %a %a %a, sequence %zu bytes%s)\n", frames,
        static_cast<int>(layout), static_cast<double>(model.controls[0]),
        static_cast<double>(model.controls[1]), static_cast<double>(model.controls[2]),
        static_cast<double>(model.controls[3]), sequence.size(),
        sequenceConnected ? "" : " unconnected");
  descriptor->run(model.handle, frames);

  require(sequence == sequenceBefore, "run() wrote into the control port's sequence");
  require(!latencyConnected || latency == 256.0f, "the latency port does not read 256");
  if (!inPlace) {
    for (std::size_t channel = 0; channel < 2; ++channel) {
      require(std::memcmp(inputs[channel].data(), inputsBefore[channel].data(),
                          inputs[channel].size() * sizeof(float)) == 0,
              "run() wrote into its inputs");
    }
  }
  const bool rendered = !audioMissing || frames == 0;
  for (std::size_t channel = 0; channel < 2; ++channel) {
    const std::size_t written = rendered ? frames : 0;
    require(std::memcmp(outputs[channel].data() + written, outputsBefore[channel].data() + written,
                        (outputs[channel].size() - written) * sizeof(float)) == 0,
            rendered ? "run() wrote outside frames 0..frames-1"
                     : "run() wrote with an audio port unconnected");
  }
  if (!rendered) return;
  model.ringsMayHoldNonFinite |= !inputsFit;
  if (model.ringsMayHoldNonFinite) return;
  for (std::size_t channel = 0; channel < 2; ++channel) {
    for (std::uint32_t i = 0; i < frames; ++i) {
      if (!std::isfinite(outputs[channel][i])) {
        trace("channel %zu frame %u: %a\n", channel, i, static_cast<double>(outputs[channel][i]));
      }
      require(std::isfinite(outputs[channel][i]), "non-finite output from finite input");
    }
  }
}

// connect_port with an index past the last port, given a buffer it must never write.
void connectBeyond(ByteReader& reader, InstanceModel& model) {
  std::array<float, 8> buffer;
  buffer.fill(outputSentinel);
  const auto index =
      static_cast<std::uint32_t>(reader.flag() ? reader.range(portCount, portCount + 8)
                                               : reader.raw<std::uint32_t>() | portCount);
  descriptor->connect_port(model.handle, index, reader.flag() ? buffer.data() : nullptr);
  // The last run's buffers are gone: its ports are disconnected before this run.
  for (std::uint32_t port = 0; port < portCount; ++port) {
    if (port < firstControl || port >= latencyPort)
      descriptor->connect_port(model.handle, port, nullptr);
  }
  if (!model.active) {
    descriptor->activate(model.handle);
    model.active = true;
    model.ringsMayHoldNonFinite = false;
  }
  descriptor->run(model.handle, 0);
  for (float value : buffer) require(value == outputSentinel, "a port past the last was written");
}

void loadModule() {
  const char* path = std::getenv("VEXAL_FUZZ_LV2_MODULE");
  if (path == nullptr) path = VEXAL_FUZZ_LV2_MODULE_PATH;
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "cannot load %s: %s\n", path, dlerror());
    std::exit(2);
  }
  using Entry = const LV2_Descriptor* (*)(std::uint32_t);
  const auto entry = reinterpret_cast<Entry>(dlsym(handle, "lv2_descriptor"));
  if (entry == nullptr || entry(0) == nullptr || entry(1) != nullptr ||
      std::strcmp(entry(0)->URI, "urn:vexal:tarvolin") != 0) {
    std::fprintf(stderr, "%s does not describe exactly urn:vexal:tarvolin\n", path);
    std::exit(2);
  }
  descriptor = entry(0);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  tracing = std::getenv("VEXAL_FUZZ_TRACE") != nullptr;
  loadModule();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader reader(data, size);
  Host host;
  for (currentAction = 0; currentAction < actionLimit && !reader.exhausted(); ++currentAction) {
    InstanceModel& model = host.slots[reader.range(0, instanceSlots - 1)];
    const auto kind = reader.range(0, 7);
    if (kind == 0 || model.handle == nullptr) {
      if (model.handle != nullptr) cleanup(model);
      instantiate(reader, host, model);
      continue;
    }
    switch (kind) {
      case 1: cleanup(model); break;
      case 2:
        if (model.active) descriptor->deactivate(model.handle);
        descriptor->activate(model.handle);
        model.active = true;
        model.ringsMayHoldNonFinite = false;  // activation empties the rings
        break;
      case 3:
        if (model.active) descriptor->deactivate(model.handle);
        model.active = false;
        break;
      case 4: connectBeyond(reader, model); break;
      default:
        // A host runs only an active instance.
        if (!model.active) {
          descriptor->activate(model.handle);
          model.active = true;
          model.ringsMayHoldNonFinite = false;
        }
        run(reader, host, model);
        break;
    }
  }
  for (InstanceModel& model : host.slots) {
    if (model.handle != nullptr) cleanup(model);
  }
  currentAction = -1;
  return 0;
}
