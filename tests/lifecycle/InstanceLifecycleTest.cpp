// A host that keeps a thousand instances of the plug-in alive at once, renders through all of them
// and closes them in random order: every instance keeps its own signal while others come and go,
// and nothing is left on the heap afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <numeric>
#include <random>
#include <vector>

#include "framework/EffectDescriptor.h"
#include "hosting/PluginInstance.h"
#include "hosting/PluginModule.h"
#include "tests/support/SanitizedBuild.h"
#include "tests/support/ScriptedHost.h"
#if VEXAL_TEST_LEAK_CHECKED
#include <sanitizer/lsan_interface.h>
#endif

namespace {

using vexal::hosting::PluginInstance;
using vexal::test::ScriptedHost;
using vexal::test::scriptedHost;

constexpr int instanceCount = 1000;
constexpr std::int32_t blockFrames = 512;
constexpr std::int32_t initialDelay = 256;

// Each instance carries its own level, below the default onset level and exact in binary, so an
// instance that picked up another's signal or state shows a wrong number.
float levelOf(int instance) { return static_cast<float>(instance % 64 + 1) / 128.0f; }

// Renders one block of the instance's own DC level and returns both output channels.
std::array<std::vector<float>, 2> renderLevel(const PluginInstance& instance, float level) {
  std::array<std::vector<float>, 2> inputs{std::vector<float>(blockFrames, level),
                                           std::vector<float>(blockFrames, -level)};
  std::array<std::vector<float>, 2> outputs{std::vector<float>(blockFrames, 99.0f),
                                            std::vector<float>(blockFrames, 99.0f)};
  float* in[2] = {inputs[0].data(), inputs[1].data()};
  float* out[2] = {outputs[0].data(), outputs[1].data()};
  instance.render(in, out, blockFrames);
  return outputs;
}

// Frames from `from` on carry the level (left) and its negation (right); earlier frames are silent.
void expectLevelFrom(const std::array<std::vector<float>, 2>& outputs, float level, int from,
                     int instance) {
  for (int frame = 0; frame < blockFrames; ++frame) {
    const float expected = frame < from ? 0.0f : level;
    ASSERT_EQ(outputs[0][frame], expected) << "instance " << instance << " frame " << frame;
    ASSERT_EQ(outputs[1][frame], -expected) << "instance " << instance << " frame " << frame;
  }
}

// Creates the instances, renders through them and closes them. Its own function, so that no
// pointer to an instance is left in a live stack frame when the leak check runs.
void runThousandInstances() {
  const vexal::hosting::PluginModule plugin(VEXAL_PLUGIN_PATH);
  ASSERT_TRUE(plugin.loaded()) << plugin.error();
  const vexal::EntryFunction entry = plugin.entry();
  ASSERT_NE(entry, nullptr);
  // The host answers the entry's probe and nothing else, the time request included.
  scriptedHost.reset();
  scriptedHost.answersTransport = false;

  std::vector<PluginInstance> instances(instanceCount);
  for (int i = 0; i < instanceCount; ++i) {
    instances[i] = PluginInstance(entry(&ScriptedHost::callback));
    ASSERT_TRUE(instances[i]) << "instance " << i;
  }
  for (int i = 0; i < instanceCount; ++i) {
    expectLevelFrom(renderLevel(instances[i], levelOf(i)), levelOf(i), initialDelay, i);
  }

  std::vector<int> closingOrder(instanceCount);
  std::iota(closingOrder.begin(), closingOrder.end(), 0);
  std::mt19937 random(20240611);
  std::shuffle(closingOrder.begin(), closingOrder.end(), random);

  // Close half, then every survivor goes on with its own signal from where it stopped.
  const auto half = closingOrder.begin() + instanceCount / 2;
  for (auto it = closingOrder.begin(); it != half; ++it) {
    ASSERT_EQ(instances[*it].close(), 1);
  }
  for (auto it = half; it != closingOrder.end(); ++it) {
    expectLevelFrom(renderLevel(instances[*it], levelOf(*it)), levelOf(*it), 0, *it);
  }
  for (auto it = half; it != closingOrder.end(); ++it) {
    ASSERT_EQ(instances[*it].close(), 1);
  }
}

TEST(InstanceLifecycle, ThousandInstancesKeepTheirOwnSignalAndLeaveNothingBehind) {
  runThousandInstances();
  // The scripted host keeps the descriptors of the requests it received; forgotten, they cannot
  // make a leaked instance look reachable.
  scriptedHost.reset();
#if VEXAL_TEST_LEAK_CHECKED
  EXPECT_EQ(__lsan_do_recoverable_leak_check(), 0) << "LeakSanitizer reported leaks above";
#endif
}

}  // namespace
