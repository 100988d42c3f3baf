// The LV2 bundle renders the same bits as vexal.so: both modules loaded as hosts load them (the
// bundle through lilv, vexal.so through its entry), the same float input rendered through each
// with the same settings, block pattern and transport, every output sample compared bit for bit.
//
// The bundle's DELAY port carries the sample count; vexal.so gets a 0..1 value that its own mapping
// turns into the same count. Every other value goes to both as the same float.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "hosting/PluginInstance.h"
#include "hosting/PluginModule.h"
#include "tests/lv2/LoadedBundle.h"
#include "tests/lv2/PositionSequence.h"
#include "tests/support/ScriptedHost.h"

namespace vexal::test {
namespace {

constexpr float nan = std::numeric_limits<float>::quiet_NaN();
constexpr float infinity = std::numeric_limits<float>::infinity();

// Loud notes with quiet gaps, so that the vibrato starts, runs and stops more than once.
struct Input {
  std::vector<float> left, right;
};
Input makeInput() {
  constexpr std::size_t frames = 72000;
  Input input{std::vector<float>(frames), std::vector<float>(frames)};
  for (std::size_t i = 0; i < frames; ++i) {
    double level = 0.0;
    if (i >= 1000 && i < 30000) level = 0.9;
    if (i >= 30000 && i < 38000) level = 0.02;
    if (i >= 38000 && i < 60000) level = 0.8;
    if (i >= 60000) level = 0.05;
    input.left[i] = static_cast<float>(level * std::sin(0.0571 * static_cast<double>(i)));
    input.right[i] = static_cast<float>(level * std::sin(0.0853 * static_cast<double>(i) + 1.0));
  }
  return input;
}

// One setting of the four controls. delaySamples is what the bundle's port gets; vexal.so gets a
// 0..1 value that maps to the same count (see delayValueFor).
struct Settings {
  const char* name;
  float delaySamples, depth, keyOn, keyOff;
};

// A float v whose vexal.so mapping, trunc(v * 40000) saturated, gives the same count as the
// bundle's rule gives for samples.
float delayValueFor(float samples) {
  if (std::isnan(samples)) return nan;
  if (samples >= 2147483647.0f) return 1e30f;
  if (samples <= -2147483648.0f) return -1e30f;
  const double count = std::trunc(static_cast<double>(samples));
  float value = static_cast<float>(count / 40000.0);
  while (std::trunc(static_cast<double>(value) * 40000.0) < count)
    value = std::nextafter(value, infinity);
  while (std::trunc(static_cast<double>(value) * 40000.0) > count)
    value = std::nextafter(value, -infinity);
  EXPECT_EQ(std::trunc(static_cast<double>(value) * 40000.0), count) << samples;
  return value;
}

using BlockPattern = std::vector<std::uint32_t>;

// Walks the input in consecutive blocks whose lengths cycle through the pattern:
// visit(block, start, frames) for each.
template <typename Visit>
void forEachBlock(const Input& input, const BlockPattern& pattern, Visit visit) {
  const auto total = static_cast<std::uint32_t>(input.left.size());
  std::uint32_t start = 0;
  for (std::size_t block = 0; start < total; ++block) {
    const std::uint32_t frames =
        std::min<std::uint32_t>(pattern[block % pattern.size()], total - start);
    visit(block, start, frames);
    start += frames;
  }
}

// A time:Position record the bundle gets at frame `at` of the stream (in the block holding it, at
// the offset that frame has there); either property may be missing.
struct Record {
  std::uint32_t at;
  std::optional<std::int64_t> frame;
  std::optional<float> speed;
};

// From frame `from` of the stream on, vexal.so is told position + speed * (blockStart - from) at
// the start of each block; at `from` itself exactly `position`.
struct Stretch {
  std::uint32_t from;
  double position, speed;
};

// What the host knows of its transport: the records the bundle gets, and what vexal.so is told
// at each block's start (before the first stretch: no transport record).
struct Transport {
  const char* name;
  std::vector<Record> records;
  std::vector<Stretch> told;
  bool lv2HasMap = true;
  bool lv2ControlConnected = true;

  std::optional<double> vexalPosition(std::uint32_t start) const {
    std::optional<double> position;
    for (const Stretch& stretch : told) {
      if (stretch.from > start) break;
      position = start == stretch.from
                     ? stretch.position
                     : stretch.position + stretch.speed * static_cast<double>(start - stretch.from);
    }
    return position;
  }
  void lv2Records(std::uint32_t start, std::uint32_t frames, PositionSequence& sequence) const {
    for (const Record& record : records) {
      if (record.at < start || record.at >= start + frames) continue;
      sequence.addPosition(record.at - start, record.frame ? &*record.frame : nullptr,
                           record.speed ? &*record.speed : nullptr);
    }
  }
};

// Playing from frame 1000, jumping back to frame 200 at frame 45000 of the stream: the bundle is
// told the position at the start and at the jump only and extrapolates in between.
constexpr std::uint32_t jumpAt = 45000;
Transport playingWithJumpBack() {
  return {"jump back", {{0, 1000, 1.0f}, {jumpAt, 200, 1.0f}}, {{0, 1000, 1}, {jumpAt, 200, 1}}};
}

struct Render {
  std::vector<float> left, right;
};

// Output frames no call wrote keep this value.
constexpr float unwritten = -7.0f;

// A block in which one audio port (0 in_l, 1 in_r, 2 out_l, 3 out_r) is left unconnected.
struct MissingPort {
  std::size_t block;
  std::uint32_t port;
};

// vexal.so: loaded, one instance, parameters set unless unset, one render call per block.
Render renderVexal(const Input& input, const std::optional<Settings>& settings,
                   const BlockPattern& pattern, const Transport& transport,
                   std::optional<MissingPort> missing = std::nullopt) {
  const hosting::PluginModule plugin(VEXAL_PLUGIN_PATH);
  EXPECT_TRUE(plugin.loaded()) << plugin.error();
  scriptedHost.reset();
  hosting::PluginInstance instance(plugin.entry()(&ScriptedHost::callback));
  if (settings) {
    instance.setParameter(0, delayValueFor(settings->delaySamples));
    instance.setParameter(1, settings->depth);
    instance.setParameter(2, settings->keyOn);
    instance.setParameter(3, settings->keyOff);
  }
  Render output{std::vector<float>(input.left.size(), unwritten),
                std::vector<float>(input.left.size(), unwritten)};
  std::vector<float> inLeft, inRight;
  forEachBlock(input, pattern, [&](std::size_t block, std::uint32_t start, std::uint32_t frames) {
    const std::optional<double> position = transport.vexalPosition(start);
    scriptedHost.answersTransport = position.has_value();
    scriptedHost.transport.samplePosition = position.value_or(0.0);
    inLeft.assign(&input.left[start], &input.left[start] + frames);
    inRight.assign(&input.right[start], &input.right[start] + frames);
    float* inputs[2] = {inLeft.data(), inRight.data()};
    float* outputs[2] = {&output.left[start], &output.right[start]};
    if (missing.has_value() && missing->block == block) {
      const std::uint32_t port = missing->port;
      if (port < 2)
        inputs[port] = nullptr;
      else
        outputs[port - 2] = nullptr;
    }
    instance.render(inputs, outputs, static_cast<std::int32_t>(frames));
  });
  instance.close();
  return output;
}

// The bundle: control ports connected to the settings (or left unconnected), the control port
// given the transport's records each block.
Render renderLv2(const Input& input, const std::optional<Settings>& settings,
                 const BlockPattern& pattern, const Transport& transport,
                 std::optional<MissingPort> missing = std::nullopt) {
  LoadedBundle bundle;
  EXPECT_NE(bundle.plugin, nullptr) << bundlePath;
  UridTable urids;
  Lv2Instance instance(bundle, transport.lv2HasMap ? &urids : nullptr);
  EXPECT_TRUE(instance.valid());
  float controls[4] = {};
  float latency = 0.0f;
  if (settings) {
    controls[0] = settings->delaySamples;
    controls[1] = settings->depth;
    controls[2] = settings->keyOn;
    controls[3] = settings->keyOff;
    const char* symbols[4] = {"delay", "depth", "keyon", "keyoff"};
    for (int i = 0; i < 4; ++i) instance.connect(bundle.portIndex(symbols[i]), &controls[i]);
  }
  instance.connect(bundle.portIndex("latency"), &latency);
  // Hosts that compensate what they read before the first run (Audacity) must see it already.
  EXPECT_EQ(latency, 256.0f) << "latency after connecting, before any run";
  PositionSequence sequence(urids);
  if (transport.lv2ControlConnected) {
    instance.connect(bundle.portIndex("control"), sequence.header());
  }
  Render output{std::vector<float>(input.left.size(), unwritten),
                std::vector<float>(input.left.size(), unwritten)};
  std::vector<float> inLeft, inRight;
  forEachBlock(input, pattern, [&](std::size_t block, std::uint32_t start, std::uint32_t frames) {
    sequence.clear();
    transport.lv2Records(start, frames, sequence);
    // The sequence's buffer may have moved as it grew.
    if (transport.lv2ControlConnected) {
      instance.connect(bundle.portIndex("control"), sequence.header());
    }
    inLeft.assign(&input.left[start], &input.left[start] + frames);
    inRight.assign(&input.right[start], &input.right[start] + frames);
    instance.connect(bundle.portIndex("in_l"), inLeft.data());
    instance.connect(bundle.portIndex("in_r"), inRight.data());
    instance.connect(bundle.portIndex("out_l"), &output.left[start]);
    instance.connect(bundle.portIndex("out_r"), &output.right[start]);
    if (missing && missing->block == block) {
      const char* audioPorts[4] = {"in_l", "in_r", "out_l", "out_r"};
      instance.connect(bundle.portIndex(audioPorts[missing->port]), nullptr);
    }
    instance.run(frames);
    EXPECT_EQ(latency, 256.0f);
  });
  return output;
}

// The first frame where the two renders differ in any bit, or -1.
long firstDifference(const Render& a, const Render& b) {
  for (std::size_t i = 0; i < a.left.size(); ++i) {
    if (std::memcmp(&a.left[i], &b.left[i], sizeof(float)) != 0 ||
        std::memcmp(&a.right[i], &b.right[i], sizeof(float)) != 0)
      return static_cast<long>(i);
  }
  return -1;
}

std::string describe(const BlockPattern& pattern) {
  std::string text;
  for (std::uint32_t frames : pattern) text += (text.empty() ? "" : ",") + std::to_string(frames);
  return text;
}

const std::vector<BlockPattern> blockPatterns = {
    {1}, {64}, {512}, {4745}, {1, 64, 4745, 512, 3, 1000, 0, 7}};

// The description's defaults, as a host sets them from it.
constexpr Settings defaults{"defaults", 20000.0f, 0.5f, 0.6f, 0.1f};

TEST(Lv2CrossFormat, EverySettingAndBlockPatternRendersTheSameBits) {
  const Settings table[] = {
      defaults,
      {"KEYOFF 0, never released", 20000.0f, 0.5f, 0.6f, 0.0f},
      {"DEPTH 1", 20000.0f, 1.0f, 0.6f, 0.1f},
      {"DELAY 0", 0.0f, 0.5f, 0.6f, 0.1f},
      {"DELAY 1", 1.0f, 0.5f, 0.6f, 0.1f},
      {"DELAY 40000", 40000.0f, 0.5f, 0.6f, 0.0f},
      {"DELAY fractional", 1234.75f, 0.5f, 0.6f, 0.1f},
      {"below the ranges", -3.0f, -0.5f, -0.25f, -1.0f},
      {"above the ranges", 50000.0f, 3.5f, 1.5f, 2.0f},
      {"beyond int32", 1e12f, 0.5f, 0.6f, 0.1f},
      {"below int32", -1e12f, 0.5f, 0.6f, 0.1f},
      {"NaN", nan, nan, nan, nan},
      {"infinities", infinity, -infinity, infinity, -infinity},
  };
  const Input input = makeInput();
  const Transport transport = playingWithJumpBack();
  for (const Settings& settings : table) {
    for (const BlockPattern& pattern : blockPatterns) {
      SCOPED_TRACE(std::string(settings.name) + ", blocks " + describe(pattern));
      const Render vexal = renderVexal(input, settings, pattern, transport);
      const Render lv2 = renderLv2(input, settings, pattern, transport);
      EXPECT_EQ(firstDifference(vexal, lv2), -1);
    }
  }
}

// Unconnected control ports read as the defaults vexal.so starts with before a host sets any.
TEST(Lv2CrossFormat, UnconnectedControlsRenderAsAnUntouchedVexal) {
  const Input input = makeInput();
  for (const BlockPattern& pattern : blockPatterns) {
    SCOPED_TRACE("blocks " + describe(pattern));
    const Transport transport = playingWithJumpBack();
    EXPECT_EQ(firstDifference(renderVexal(input, std::nullopt, pattern, transport),
                              renderLv2(input, std::nullopt, pattern, transport)),
              -1);
  }
}

// The transport as vexal.so sees it each block, and the records the bundle gets for it.
TEST(Lv2CrossFormat, TransportRecordsGiveThePositionVexalIsTold) {
  // Each case has a record that a wrong position would misjudge: one just behind or just ahead
  // of where the right extrapolation puts the transport, or a jump inside a block.
  const std::vector<Record> jumpInsideABlock = {{0, 1000, 1.0f}, {40000, 500, 1.0f}};
  const std::vector<Transport> table = {
      {"no urid:map", jumpInsideABlock, {}, false, true},
      {"control port unconnected", jumpInsideABlock, {}, true, false},
      {"never a record", {}, {}},
      {"a jump back inside a block (holds from the next block)",
       jumpInsideABlock,
       {{0, 1000, 1}, {40000, 500, 1}}},
      {"stopped, told the same frame again",
       {{0, 5000, 0.0f}, {40000, 5000, 0.0f}},
       {{0, 5000, 0}}},
      // At the starts of blocks 30617 and 50589, just behind and just ahead of the position the
      // block before was told (12936 at 25872, 22421 at 49589).
      {"half speed: told just behind, then just ahead of the extrapolation",
       {{0, 0, 0.5f}, {30617, 12935, 0.5f}, {50589, 22422, 0.5f}},
       {{0, 0, 0.5}, {30617, 12935, 0.5}, {50589, 22422, 0.5}}},
      {"a record without a frame goes on from the extrapolated position at its speed",
       {{1, 7000, 1.0f}, {20000, std::nullopt, 0.5f}, {45001, 39501, 0.5f}},
       {{1, 7000, 1}, {20000, 26999, 0.5}, {45001, 39501, 0.5}}},
      {"backwards at speed -1", {{0, 90000, -1.0f}}, {{0, 90000, -1}}},
      {"NaN speed: the record's own frame, then NaN", {{0, 100, nan}}, {{0, 100, nan}}},
      playingWithJumpBack(),
  };
  const Input input = makeInput();
  const BlockPattern pattern = {512, 64, 4745, 1000, 3};
  for (const Transport& transport : table) {
    SCOPED_TRACE(transport.name);
    EXPECT_EQ(firstDifference(renderVexal(input, defaults, pattern, transport),
                              renderLv2(input, defaults, pattern, transport)),
              -1);
  }
}

// A block with an audio port unconnected renders nothing, writes nothing and leaves the engine
// as it was, as vexal.so does for a block with a missing channel; the transport moves on.
TEST(Lv2CrossFormat, ABlockWithAnAudioPortUnconnectedRendersNothing) {
  const Input input = makeInput();
  for (std::uint32_t port = 0; port < 4; ++port) {
    SCOPED_TRACE("audio port " + std::to_string(port) + " unconnected in block 60");
    const MissingPort missing{60, port};  // frames 30720 to 31231: quiet, after the vibrato ran
    const Render lv2 = renderLv2(input, defaults, {512}, playingWithJumpBack(), missing);
    EXPECT_EQ(
        firstDifference(renderVexal(input, defaults, {512}, playingWithJumpBack(), missing), lv2),
        -1);
    for (std::size_t i = 60 * 512; i < 61 * 512; ++i) {
      ASSERT_EQ(lv2.left[i], unwritten) << i;
      ASSERT_EQ(lv2.right[i], unwritten) << i;
    }
  }
}

// The comparison can fail: a jump back that only vexal.so is told of shows in the output.
TEST(Lv2CrossFormat, AJumpBackOnlyOneFormatIsToldOfShows) {
  Transport lv2Unaware = playingWithJumpBack();
  lv2Unaware.records.pop_back();
  const Input input = makeInput();
  const long difference = firstDifference(renderVexal(input, defaults, {512}, lv2Unaware),
                                          renderLv2(input, defaults, {512}, lv2Unaware));
  EXPECT_GE(difference, static_cast<long>(jumpAt));
}

}  // namespace
}  // namespace vexal::test
