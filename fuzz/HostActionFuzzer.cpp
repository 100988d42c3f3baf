// Drives the plug-in module as a host does, from a script of host actions read off the fuzz input:
// instances created and closed in any order, every opcode with any arguments and the pointers a
// host hands over, parameters with any float bit pattern, and render calls of any length with
// hostile samples and transport. After every action it checks what a host relies on: nothing
// written past a buffer's end, outputs written only for the frames asked for, inputs left alone,
// texts bounded, and finite output while the signal fed in was finite.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "framework/EffectDescriptor.h"
#include "framework/Opcodes.h"
#include "fuzz/FuzzSupport.h"
#include "hosting/PluginInstance.h"
#include "hosting/PluginModule.h"
#include "tests/support/CanaryBuffer.h"

namespace {

using vexal::EffectDescriptor;
using vexal::fuzz::ByteReader;
using vexal::hosting::PluginInstance;
using vexal::test::CanaryBuffer;
namespace opcode = vexal::opcode;
namespace hostRequest = vexal::hostRequest;

// Up to four instances live at once. Each action picks its slot first, so instances are created
// and closed in any order.
constexpr int instanceSlots = 4;
// Caps the actions run from one input. The loop also stops as soon as the input is used up.
constexpr int actionLimit = 64;
// The answer opcode::identify must give; fixedAnswer checks it on every identify dispatch.
constexpr std::intptr_t identifyAnswer = 0x4E764566;

// Where the module is found: the build passes its path; VEXAL_FUZZ_MODULE overrides it. It stays
// loaded for the whole run, never unloaded: libFuzzer reads its coverage counters until the
// process ends.
const vexal::hosting::PluginModule* module = nullptr;
// Resolved once by loadModule. Every createInstance call goes through it, with or without a
// callback.
vexal::EntryFunction pluginEntry = nullptr;

// The host's view of one instance: what it set and what the plug-in must therefore answer.
struct InstanceModel {
  // Empty until createInstance succeeds. Closing replaces the whole model, so the next instance in
  // this slot starts from fresh expectations.
  PluginInstance instance;
  // Mirrors every setParameter on a valid index. The initial values are what a new instance must
  // read back before anything is set.
  std::array<float, 4> parameters{0.5f, 0.5f, 0.6f, 0.1f};
  // The text programName must write, replaced by each renameProgram buffer.
  std::string programName = "Default";
  // The answer currentProgram must give.
  std::int32_t program = 0;
  // The last transport position this host answered; the plug-in empties its rings when the next
  // one is lower or does not compare.
  double lastAnsweredPosition = 0.0;
  // True once a non-finite sample, or one beyond the float range, may sit in the rings.
  bool ringsMayHoldNonFinite = false;
};

// The plug-in's callback carries no fuzzer context, so it reaches this state through the global
// host pointer.
struct Host {
  std::array<InstanceModel, instanceSlots> slots{};
  // The number of the running action, which fail reports with a finding.
  long action = 0;
  // The callback's answer to the version probe; createInstance sets it to 0 to pose as a caller
  // that is no host.
  std::intptr_t probeAnswer = 2400;
  // The answer to the next time request: a position, or no record at all.
  std::optional<double> transportAnswer;
  // The callback returns this record's address. Only samplePosition is ever set; every other field
  // stays zero.
  vexal::TransportInfo transportRecord{};
  // Non-null only while a render call runs, so a time request at any other moment is a finding.
  InstanceModel* rendering = nullptr;
  // Reset before each render call and counted by the callback.
  int timeRequests = 0;
};

// Points at the Host on the stack of the running input and is null between inputs; require then
// reports action -1.
Host* host = nullptr;

// VEXAL_FUZZ_TRACE=1 prints every action, for turning a finding into a test case.
const bool tracing = std::getenv("VEXAL_FUZZ_TRACE") != nullptr;

template <typename... Arguments>
void trace(const char* format, Arguments... arguments) {
  if (tracing) std::fprintf(stderr, format, arguments...);
}

// Reports the current action number, or -1 when no input is running.
void require(bool condition, const char* what) {
  if (!condition) vexal::fuzz::fail(what, host != nullptr ? host->action : -1);
}

// Answers only the version probe (null descriptor) and timeInfo; every other request gets 0. A
// time request is checked to come during a render call, for the instance being rendered.
std::intptr_t hostCallback(EffectDescriptor* descriptor, std::int32_t request, std::int32_t,
                           std::intptr_t, void*, float) {
  if (request == hostRequest::version && descriptor == nullptr) return host->probeAnswer;
  if (request != hostRequest::timeInfo) return 0;
  require(host->rendering != nullptr, "time requested outside a render call");
  require(descriptor == host->rendering->instance.get(), "time requested for another instance");
  ++host->timeRequests;
  // With no answer the record address is 0, and both the model's last position and its flag stay
  // as they were.
  if (!host->transportAnswer) return 0;
  const double position = *host->transportAnswer;
  InstanceModel& model = *host->rendering;
  // A position lower than the last one, or NaN, clears the flag, because the plug-in empties its
  // rings then. Example: last 100 and answer 40 clears it. The last position is updated either
  // way.
  if (!(position >= model.lastAnsweredPosition)) model.ringsMayHoldNonFinite = false;
  model.lastAnsweredPosition = position;
  host->transportRecord.samplePosition = position;
  return reinterpret_cast<std::intptr_t>(&host->transportRecord);
}

// --- Creating and closing ---

void createInstance(ByteReader& reader, InstanceModel& model) {
  // An occupied slot is left alone and consumes no more input.
  if (model.instance) return;
  const std::uint8_t how = reader.byte();
  // Byte 0 calls the entry without a callback, and byte 1 makes the probe answer 0. Any other byte
  // expects a real instance.
  if (how == 0) {
    require(pluginEntry(nullptr) == nullptr, "an entry call without a callback made an instance");
    return;
  }
  host->probeAnswer = how == 1 ? 0 : 2400;
  EffectDescriptor* descriptor = pluginEntry(hostCallback);
  if (host->probeAnswer == 0) {
    require(descriptor == nullptr, "an instance was made for a caller that is no host");
    return;
  }
  require(descriptor != nullptr, "the entry made no instance");
  require(descriptor->magicWord == vexal::descriptorMagicWord, "descriptor magic word");
  require(descriptor->dispatchFn && descriptor->setParameterFn && descriptor->getParameterFn &&
              descriptor->renderFloatFn && descriptor->renderDoubleFn && descriptor->accumulateFn,
          "descriptor function pointer missing");
  // The model is reset before the new instance is stored, so nothing expected of an earlier
  // instance carries over.
  model = InstanceModel{};
  model.instance = PluginInstance(descriptor);
  trace("create -> %p\n", static_cast<void*>(descriptor));
}

void closeInstance(InstanceModel& model) {
  trace("close %p\n", static_cast<void*>(model.instance.get()));
  // Afterwards the model is replaced, so the slot counts as empty.
  require(model.instance.close() == 1, "close answers 1");
  model = InstanceModel{};
}

// --- Parameters ---

std::int32_t pickIndex(ByteReader& reader) {
  // Mostly a valid index 0..3, sometimes just outside (-2..6), otherwise any 32-bit value.
  switch (reader.range(0, 2)) {
    case 0: return static_cast<std::int32_t>(reader.range(0, 3));
    case 1: return static_cast<std::int32_t>(reader.range(-2, 6));
    default: return reader.raw<std::int32_t>();
  }
}

bool isParameterIndex(std::int32_t index) { return index >= 0 && index < 4; }

void setParameter(ByteReader& reader, InstanceModel& model) {
  const std::int32_t index = pickIndex(reader);
  const float value = reader.hostileFloat();
  trace("setParameter(%d, %a)\n", index, static_cast<double>(value));
  model.instance.setParameter(index, value);
  // Only valid indexes update the model. Setting an invalid one must leave every parameter as it
  // was, since later reads compare with the model.
  if (isParameterIndex(index)) model.parameters[static_cast<std::size_t>(index)] = value;
}

// Any NaN matches any other NaN, whatever its payload. All other values must match bit for bit, so
// 0.0 and -0.0 differ.
bool sameFloat(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return std::memcmp(&a, &b, sizeof a) == 0;
}

void getParameter(ByteReader& reader, InstanceModel& model) {
  const std::int32_t index = pickIndex(reader);
  const float value = model.instance.getParameter(index);
  // An index outside 0..3 must read back 1.0.
  const float expected =
      isParameterIndex(index) ? model.parameters[static_cast<std::size_t>(index)] : 1.0f;
  require(sameFloat(value, expected), "a parameter reads back other than it was set");
}

// --- Opcodes ---

// The text bound of each opcode that writes or reads a text, 0 for the others.
std::size_t textBound(std::int32_t code) {
  // Each bound excludes the terminator; the buffer handed over is bound + 1 bytes.
  switch (code) {
    case opcode::renameProgram:
    case opcode::programName: return 24;
    case opcode::parameterUnit:
    case opcode::parameterValueText:
    case opcode::parameterTitle: return 8;
    case opcode::effectName: return 32;
    case opcode::vendorText:
    case opcode::productText: return 64;
    default: return 0;
  }
}

// Example: -12.5 and Huge! pass, while 1e3 fails on the e.
bool isValueText(const char* text) {
  if (std::strcmp(text, "Huge!") == 0 || std::strcmp(text, "NaN") == 0) return true;
  for (const char* c = text; *c != '\0'; ++c) {
    const bool sign = *c == '-' && c == text;
    if (!sign && *c != '.' && (*c < '0' || *c > '9')) return false;
  }
  return true;
}

// What a text opcode must have left in a buffer of bound + 1 bytes that held `before`.
void checkText(std::int32_t code, std::int32_t index, std::intptr_t result,
               const InstanceModel& model, CanaryBuffer& buffer,
               const std::vector<unsigned char>& before) {
  constexpr const char* titles[] = {"DELAY", "DEPTH", "KEYON", "KEYOFF"};
  const std::size_t bound = textBound(code);
  const char* text = buffer.text();
  const bool perParameter = code == opcode::parameterUnit || code == opcode::parameterValueText ||
                            code == opcode::parameterTitle;
  // For an index outside the parameters, every byte, the terminator slot included, must hold what
  // it held before.
  if (perParameter && !isParameterIndex(index)) {
    require(buffer.payload() == before, "a text for no parameter was written");
    return;
  }
  require(buffer.holdsBoundedText(bound), "text not bounded and terminated");
  const std::string written(text);
  switch (code) {
    case opcode::programName: require(written == model.programName, "program name"); break;
    case opcode::parameterUnit:
      require(written == (index == 0 ? "sasmples" : " "), "parameter unit");
      break;
    case opcode::parameterValueText: require(isValueText(text), "parameter value text"); break;
    case opcode::parameterTitle: require(written == titles[index], "parameter title"); break;
    case opcode::effectName:
    case opcode::productText:
      // Both opcodes must give the same name and answer 1.
      require(written == "Tarvolin" && result == 1, "effect or product name");
      break;
    case opcode::vendorText: require(written == "Pelosu" && result == 1, "vendor text"); break;
    default: break;
  }
}

// Fixed answers a host relies on; nullopt where the answer depends on more than the opcode.
std::optional<std::intptr_t> fixedAnswer(std::int32_t code, std::intptr_t value,
                                         const InstanceModel& model) {
  // Codes outside 0..79 must answer 0. Codes inside the range with no case below are not checked
  // for their result.
  if (code < opcode::open || code > opcode::midiOutputChannels) return 0;
  switch (code) {
    case opcode::currentProgram: return model.program;
    case opcode::identify: return identifyAnswer;
    case opcode::parameterAutomatable: return 1;
    case opcode::category: return 0;
    case opcode::vendorVersion: return 1000;
    case opcode::interfaceVersion: return 2400;
    case opcode::currentMidiProgram: return -1;
    // Example: a value of 2^32 + 5 must come back as 5.
    case opcode::totalSamples: return static_cast<std::int32_t>(value);
    default: return std::nullopt;
  }
}

void dispatch(ByteReader& reader, InstanceModel& model) {
  // The range reaches 10 below and 21 above the named codes, so unnamed and out-of-range codes
  // reach the plug-in too.
  const auto code = static_cast<std::int32_t>(reader.range(-10, 100));
  // Close goes through closeInstance, which checks its answer and empties the slot; it reads no
  // other argument.
  if (code == opcode::close) return closeInstance(model);
  const std::int32_t index = pickIndex(reader);
  std::intptr_t value = reader.flag() ? reader.range(-2, 4) : reader.raw<std::intptr_t>();
  const float opt = reader.hostileFloat();
  // 0 hands over a null pointer; 1..3 hand over a buffer.
  const std::uint8_t pointerKind = reader.range(0, 3);
  const std::size_t bound = textBound(code);
  const bool takesLayouts =
      code == opcode::setSpeakerArrangement || code == opcode::getSpeakerArrangement;

  // The pointer a host hands over: a text buffer of the promised size for text opcodes, a pair
  // of speaker-arrangement pointers for the arrangement opcodes, otherwise any buffer or a time
  // record. A pointer the interface says the plug-in may read or write is never arbitrary.
  std::optional<CanaryBuffer> buffer;
  std::optional<CanaryBuffer> secondBuffer;
  void* ptr = nullptr;
  // The layout opcodes carry their first pointer in value, so the value read above is dropped.
  // With pointerKind 0 they get value 0 and a null pointer.
  if (takesLayouts) value = 0;
  if (pointerKind != 0) {
    // A terminated text of 0..40 nonzero bytes, which can be longer than the 24 characters the
    // program name keeps.
    if (code == opcode::renameProgram) {
      const auto length = static_cast<std::size_t>(reader.range(0, 40));
      buffer.emplace(length + 1);
      for (std::size_t i = 0; i < length; ++i) buffer->data()[i] = reader.range(1, 255);
      buffer->data()[length] = 0;
    } else if (bound != 0) {
      // Exactly bound + 1 bytes, so any write past the terminator hits the canary fence.
      buffer.emplace(bound + 1);
    } else if (takesLayouts) {
      // 42 takes two layouts, 69 two addresses of layout pointers; both come as a pair.
      const std::size_t size = code == opcode::setSpeakerArrangement ? 8 + 2 * 112 : sizeof(void*);
      // The two buffers are filled with different bytes, so a stray write shows which one it went
      // through.
      buffer.emplace(size, 0x33);
      secondBuffer.emplace(size, 0x44);
      value = reinterpret_cast<std::intptr_t>(buffer->data());
      ptr = secondBuffer->data();
    } else if (pointerKind == 3) {
      // Opcodes with no text or layout get, for pointerKind 3, a buffer the size of a transport
      // record.
      buffer.emplace(sizeof(vexal::TransportInfo), 0x11);
    } else {
      buffer.emplace(256);
      // The last byte is zeroed so that a read of it as a string stops inside the buffer.
      buffer->data()[255] = 0;
    }
    // The layout branch has already set ptr to the second buffer.
    if (ptr == nullptr) ptr = buffer->data();
  }
  const std::vector<unsigned char> before =
      buffer ? buffer->payload() : std::vector<unsigned char>{};
  const std::vector<unsigned char> secondBefore =
      secondBuffer ? secondBuffer->payload() : std::vector<unsigned char>{};

  trace("dispatch(%d, %d, %ld, %p, %a)\n", code, index, static_cast<long>(value), ptr,
        static_cast<double>(opt));
  const std::intptr_t result = model.instance.dispatch(code, index, value, ptr, opt);

  // Only values below 1 are mirrored, e.g. 0 or -2. A value of 1 or more leaves the expected
  // current program unchanged.
  if (code == opcode::selectProgram && value < 1) model.program = static_cast<std::int32_t>(value);
  if (code == opcode::renameProgram && buffer)
    model.programName = std::string(buffer->text()).substr(0, 24);
  if (const auto answer = fixedAnswer(code, value, model)) {
    require(result == *answer, "an opcode with a fixed answer answered otherwise");
  }
  if (buffer) require(buffer->fencesIntact(), "write past the end of a host buffer");
  if (secondBuffer) require(secondBuffer->fencesIntact(), "write past a layout pointer");

  // renameProgram reads its buffer rather than writing it, so it falls through to the unchanged
  // check below.
  if (buffer && bound != 0 && code != opcode::renameProgram) {
    checkText(code, index, result, model, *buffer, before);
  } else if (code == opcode::getSpeakerArrangement && secondBuffer) {
    // The two pointers the plug-in stored through the addresses it was given.
    void* inputs = nullptr;
    void* outputs = nullptr;
    std::memcpy(&inputs, buffer->data(), sizeof inputs);
    std::memcpy(&outputs, secondBuffer->data(), sizeof outputs);
    require(inputs == nullptr && outputs == nullptr && result == 0,
            "speaker arrangement query must clear both pointers and answer 0");
  } else {
    // Every other opcode must leave both buffers exactly as handed over.
    if (buffer) require(buffer->payload() == before, "an opcode wrote through its pointer");
    if (secondBuffer) require(secondBuffer->payload() == secondBefore, "layout written");
  }
  // With pointerKind 0 the name opcodes get a null pointer and must answer 0 instead of 1.
  if ((code == opcode::effectName || code == opcode::vendorText || code == opcode::productText) &&
      !buffer) {
    require(result == 0, "a name opcode without a buffer answers 0");
  }
}

// --- Rendering ---

std::int32_t pickFrames(ByteReader& reader) {
  // Zero or negative counts, short blocks, and long blocks up to 20000 frames; the last two ranges
  // overlap at 4700..4800.
  switch (reader.range(0, 3)) {
    case 0: return static_cast<std::int32_t>(reader.range(-5, 0));
    case 1: return static_cast<std::int32_t>(reader.range(1, 64));
    case 2: return static_cast<std::int32_t>(reader.range(65, 4800));
    default: return static_cast<std::int32_t>(reader.range(4700, 20000));
  }
}

template <typename Sample>
Sample hostileSample(ByteReader& reader) {
  // Byte 0 gives any double bit pattern, including values beyond the float range; otherwise a
  // float from the palette is widened.
  if constexpr (sizeof(Sample) == sizeof(double)) {
    if (reader.byte() == 0) return reader.raw<double>();
  }
  return static_cast<Sample>(reader.hostileFloat());
}

// A plausible signal (silence, a level, a sine or noise) with hostile samples sprinkled in.
template <typename Sample>
void fillInput(ByteReader& reader, std::vector<Sample>& channel, std::size_t frames) {
  const auto shape = reader.range(0, 3);
  const double level = static_cast<double>(reader.hostileFloat());
  const double period = static_cast<double>(reader.range(2, 2000));
  // ORing in 1 keeps the xorshift state nonzero, since a zero state would stay zero forever.
  std::uint32_t noise = reader.raw<std::uint32_t>() | 1u;
  for (std::size_t i = 0; i < frames; ++i) {
    double sample = 0.0;
    if (shape == 1) sample = level;
    if (shape == 2) sample = level * std::sin(6.283185307179586 * static_cast<double>(i) / period);
    if (shape == 3) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      // Scales a uniform value in [-0.5, 0.5) by the level.
      sample = level * (static_cast<double>(noise) / 4294967296.0 - 0.5);
    }
    channel[i] = static_cast<Sample>(sample);
  }
  // The frame pick below needs at least one frame; with none, range(0, -1) would be asked for.
  if (frames == 0) return;
  for (auto count = reader.range(0, 8); count > 0; --count) {
    const auto frame =
        static_cast<std::size_t>(reader.range(0, static_cast<std::int64_t>(frames) - 1));
    channel[frame] = hostileSample<Sample>(reader);
  }
}

// Samples whose mean of eight taps is finite in either precision: a double sample beyond the
// float range legitimately comes out as an infinity from a later single-precision call.
template <typename Sample>
bool fitsTheRings(Sample sample) {
  // Example: a double of 1e39 is finite, but it is beyond the float maximum of about 3.4e38, so it
  // fails.
  return std::isfinite(sample) &&
         std::fabs(static_cast<double>(sample)) <= std::numeric_limits<float>::max();
}

template <typename Sample>
bool sameBits(const std::vector<Sample>& a, const std::vector<Sample>& b) {
  return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(Sample)) == 0;
}

void answerTransportFor(ByteReader& reader, InstanceModel& model, std::int32_t frames) {
  const double last = model.lastAnsweredPosition;
  switch (reader.range(0, 5)) {
    case 0: host->transportAnswer.reset(); break;
    // Case 1 advances by the block, case 2 repeats the last position, cases 3 and 5 go backwards
    // or give NaN (both empty the rings), and case 4 is any bit pattern.
    case 1: host->transportAnswer = last + std::max(frames, 0); break;
    case 2: host->transportAnswer = last; break;
    case 3: host->transportAnswer = last - static_cast<double>(reader.range(1, 100000)); break;
    case 4: host->transportAnswer = reader.raw<double>(); break;
    default: host->transportAnswer = std::nan(""); break;
  }
}

template <typename Sample>
void render(ByteReader& reader, InstanceModel& model) {
  using Buffers = std::array<std::vector<Sample>, 2>;
  // Sixteen frames after the used ones hold the sentinel, so a write past the block is seen.
  constexpr std::size_t guardFrames = 16;
  const std::int32_t frames = pickFrames(reader);
  // A zero or negative frame count leaves no used frames; then the whole buffer is guard.
  const std::size_t used = frames > 0 ? static_cast<std::size_t>(frames) : 0;
  const auto layout =
      reader.range(0, 7);  // 0..3 separate, 4..5 in place, 6 null array, 7 null channel
  // Layouts 4 and 5 hand the output arrays over as inputs, so the plug-in reads and writes the
  // same memory.
  const bool inPlace = layout == 4 || layout == 5;
  answerTransportFor(reader, model, frames);

  Buffers inputs;
  Buffers outputs;
  bool inputsFitTheRings = true;
  for (std::size_t channel = 0; channel < 2; ++channel) {
    inputs[channel].assign(used + guardFrames, Sample(0));
    fillInput(reader, inputs[channel], used);
    for (std::size_t i = 0; i < used; ++i) inputsFitTheRings &= fitsTheRings(inputs[channel][i]);
    // The sentinel fills every output frame the call must not write.
    outputs[channel].assign(used + guardFrames, static_cast<Sample>(-12345.6789));
    if (inPlace)
      std::copy(inputs[channel].begin(), inputs[channel].begin() + used, outputs[channel].begin());
  }
  const Buffers inputsBefore = inputs;
  const Buffers outputsBefore = outputs;

  Sample* inputPointers[2] = {inputs[0].data(), inputs[1].data()};
  Sample* outputPointers[2] = {outputs[0].data(), outputs[1].data()};
  Sample** inputArray = inPlace ? outputPointers : inputPointers;
  Sample** outputArray = outputPointers;
  bool nullBuffers = false;
  // Layout 6 nulls a whole pointer array; layout 7 nulls one channel pointer in either array.
  if (layout == 6) {
    (reader.flag() ? inputArray : outputArray) = nullptr;
    nullBuffers = true;
  } else if (layout == 7) {
    (reader.flag() ? inputPointers : outputPointers)[reader.range(0, 1)] = nullptr;
    nullBuffers = true;
  }

  trace("render%s(frames %d, layout %d, transport %s%a, first inputs %a %a)\n",
        sizeof(Sample) == sizeof(float) ? "Float" : "Double", frames, static_cast<int>(layout),
        host->transportAnswer ? "" : "none ", host->transportAnswer ? *host->transportAnswer : 0.0,
        used ? static_cast<double>(inputs[0][0]) : 0.0,
        used ? static_cast<double>(inputs[1][0]) : 0.0);
  // Lets the callback accept time requests for this instance during the call only.
  host->rendering = &model;
  host->timeRequests = 0;
  model.instance.render(inputArray, outputArray, frames);
  host->rendering = nullptr;

  // Null buffers with frames above 0 must be refused before any time request and any write. With 0
  // or fewer frames the call still asks for the time once.
  const bool refused = nullBuffers && frames > 0;
  require(host->timeRequests == (refused ? 0 : 1), "a render call must ask for the time once");
  // In place, the inputs are the outputs, so they are allowed to change.
  if (!inPlace) {
    require(sameBits(inputs[0], inputsBefore[0]) && sameBits(inputs[1], inputsBefore[1]),
            "a render call wrote into its inputs");
  }
  for (std::size_t channel = 0; channel < 2; ++channel) {
    const std::vector<Sample>& out = outputs[channel];
    const std::vector<Sample>& was = outputsBefore[channel];
    // Example: for 10 frames, output frames 10..25 must still hold the sentinel. A refused call
    // must leave all 26 untouched.
    const std::size_t written = refused ? 0 : used;
    require(std::memcmp(out.data() + written, was.data() + written,
                        (out.size() - written) * sizeof(Sample)) == 0,
            "a render call wrote outside frames 0..frames-1");
  }
  if (refused || used == 0) return;

  // The flag is sticky. Once a sample that does not fit the rings went in, finite output is not
  // required until a position going backwards, or NaN, clears the flag.
  model.ringsMayHoldNonFinite |= !inputsFitTheRings;
  if (model.ringsMayHoldNonFinite) return;
  for (std::size_t channel = 0; channel < 2; ++channel) {
    for (std::size_t i = 0; i < used; ++i) {
      if (!std::isfinite(outputs[channel][i])) {
        trace("channel %zu frame %zu: %a\n", channel, i, static_cast<double>(outputs[channel][i]));
      }
      require(std::isfinite(outputs[channel][i]), "non-finite output from finite input");
    }
  }
}

// The accumulating entry does nothing at all.
void accumulate(ByteReader& reader, InstanceModel& model) {
  // Frame counts -5..64 stay within the 80-sample buffers.
  const auto frames = static_cast<std::int32_t>(reader.range(-5, 64));
  std::array<std::vector<float>, 4> buffers;
  for (auto& buffer : buffers) buffer.assign(80, 0.25f);
  const auto before = buffers;
  float* inputs[2] = {buffers[0].data(), buffers[1].data()};
  float* outputs[2] = {buffers[2].data(), buffers[3].data()};
  // Hands over either both pointer arrays or two null pointers.
  const bool withBuffers = reader.flag();
  model.instance->accumulateFn(model.instance.get(), withBuffers ? inputs : nullptr,
                               withBuffers ? outputs : nullptr, frames);
  require(buffers == before, "the accumulating entry touched a buffer");
}

void loadModule() {
  const char* path = std::getenv("VEXAL_FUZZ_MODULE");
  // VEXAL_FUZZ_MODULE_PATH comes from the build.
  if (path == nullptr) path = VEXAL_FUZZ_MODULE_PATH;
  // Never deleted, so the module stays loaded until the process ends.
  module = new vexal::hosting::PluginModule(path);
  if (!module->loaded()) {
    std::fprintf(stderr, "%s\n", module->error().c_str());
    std::exit(2);
  }
  pluginEntry = module->entry("VSTPluginMain");
  // The entry must be exported as both VSTPluginMain and main, at the same address.
  if (pluginEntry == nullptr || module->symbol("main") != reinterpret_cast<void*>(pluginEntry)) {
    std::fprintf(stderr, "%s does not export its entry as VSTPluginMain and main\n", path);
    std::exit(2);
  }
}

}  // namespace

// Runs once, before any input; a module that fails to load ends the process with status 2.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  loadModule();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  ByteReader reader(data, size);
  // A fresh Host per input, so every input starts with empty slots and default answers.
  Host state;
  host = &state;
  for (; state.action < actionLimit && !reader.exhausted(); ++state.action) {
    // Each action reads its slot first and then its kind.
    InstanceModel& model = state.slots[reader.range(0, instanceSlots - 1)];
    const auto kind = reader.range(0, 7);
    // Kind 0, or any action on an empty slot, tries to create an instance, so the first action on
    // a slot creates whatever kind was read.
    if (kind == 0 || !model.instance) {
      createInstance(reader, model);
      continue;
    }
    switch (kind) {
      case 1: closeInstance(model); break;
      case 2: dispatch(reader, model); break;
      case 3: setParameter(reader, model); break;
      case 4: getParameter(reader, model); break;
      case 5: render<float>(reader, model); break;
      case 6: render<double>(reader, model); break;
      default: accumulate(reader, model); break;
    }
  }
  // Instances still open are closed here, so each must still answer 1 to close and none carries
  // over into the next input.
  for (InstanceModel& model : state.slots) {
    if (model.instance) closeInstance(model);
  }
  host = nullptr;
  return 0;
}
