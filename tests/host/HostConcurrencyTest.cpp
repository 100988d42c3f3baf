// A host's threads at once: one sets (and reads, and shows) parameters in a tight loop, values far
// out of range included, while another renders blocks in both precisions. Under ThreadSanitizer
// this shows whether the parameter fields are shared without a data race.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <thread>
#include <vector>

#include "tests/host/PluginHostTest.h"

namespace vexal::test {
namespace {

using HostConcurrency = PluginHostTest;

// The same float, NaN matching any NaN.
bool sameFloat(float a, float b) { return std::isnan(a) ? std::isnan(b) : a == b; }

TEST_F(HostConcurrency, ParametersChangeWhileBlocksRender) {
  PluginInstance instance = open();
  ASSERT_NE(instance.get(), nullptr);
  constexpr float values[] = {0.0f,
                              0.7f,
                              1.0f,
                              0.001f,
                              -0.25f,
                              0.05f,
                              1e30f,
                              -1e30f,
                              std::numeric_limits<float>::quiet_NaN(),
                              std::numeric_limits<float>::infinity(),
                              -std::numeric_limits<float>::infinity(),
                              12.0f};

  std::atomic<bool> rendering{true};
  std::atomic<long> parameterCalls{0};
  // Only this thread sets parameters, so each reads back as it just set it (index 4 reads 1), and
  // each value text is a bounded text of at most eight characters (none for index 4).
  long wrongReadBacks = 0;
  long wrongTexts = 0;
  std::thread setter([&] {
    for (std::size_t i = 0; rendering.load(std::memory_order_relaxed); ++i) {
      const auto index = static_cast<std::int32_t>(i % 5);  // index 4 lies outside the four
      const float value = values[i % std::size(values)];
      instance.setParameter(index, value);
      const float readBack = instance.getParameter(index);
      const bool inRange = index < 4;
      if (inRange ? !sameFloat(readBack, value) : readBack != 1.0f) ++wrongReadBacks;
      char text[16];
      std::memset(text, '~', sizeof text);
      instance.dispatch(opcode::parameterValueText, index, 0, text);
      const bool bounded = text[8] == '\0' && std::strlen(text) <= 8;
      const bool untouched = text[0] == '~' && text[15] == '~';
      if (inRange ? !bounded : !untouched) ++wrongTexts;
      parameterCalls.fetch_add(1, std::memory_order_relaxed);
    }
  });

  // Loud bursts between quiet stretches, so that onsets, countdowns, vibratos and releases happen
  // with whatever values the setter has just stored.
  constexpr std::int32_t blockFrames = 256;
  std::vector<float> floatLeft(blockFrames), floatRight(blockFrames);
  std::vector<double> doubleLeft(blockFrames), doubleRight(blockFrames);
  // One block in place, in the channels' sample type; answers how many samples came out not finite.
  const auto renderInPlace = [&instance](auto& left, auto& right) {
    decltype(left.data()) buffers[2] = {left.data(), right.data()};
    instance.render(buffers, buffers, blockFrames);
    long nonFinite = 0;
    for (std::int32_t i = 0; i < blockFrames; ++i) {
      nonFinite += !std::isfinite(left[i]) + !std::isfinite(right[i]);
    }
    return nonFinite;
  };
  long blocks = 0;
  long nonFiniteSamples = 0;
  // At least a second, and long enough for both threads to have done real work even when a slow
  // scheduler (valgrind runs one thread at a time) starts the setter late; a hard cap keeps a
  // stuck setter from hanging the test.
  constexpr long minimumBlocks = 64;
  constexpr long minimumParameterCalls = 1000;
  const auto start = std::chrono::steady_clock::now();
  const auto enough = [&] {
    return blocks >= minimumBlocks &&
           parameterCalls.load(std::memory_order_relaxed) >= minimumParameterCalls;
  };
  while (true) {
    const auto elapsed = std::chrono::steady_clock::now() - start;
    if (elapsed > std::chrono::seconds(60) || (elapsed > std::chrono::seconds(1) && enough())) {
      break;
    }
    const double level = blocks % 8 < 2 ? 0.9 : 0.01;
    for (std::int32_t i = 0; i < blockFrames; ++i) {
      const double sample = level * std::sin(0.05 * (blocks * blockFrames + i));
      floatLeft[i] = static_cast<float>(sample);
      floatRight[i] = static_cast<float>(-sample);
      doubleLeft[i] = sample;
      doubleRight[i] = -sample;
    }
    nonFiniteSamples += blocks % 2 == 0 ? renderInPlace(floatLeft, floatRight)
                                        : renderInPlace(doubleLeft, doubleRight);
    scriptedHost.transport.samplePosition += blockFrames;
    ++blocks;
  }
  rendering.store(false);
  setter.join();

  EXPECT_GE(blocks, minimumBlocks);
  EXPECT_GE(parameterCalls.load(), minimumParameterCalls);
  EXPECT_EQ(wrongReadBacks, 0);
  EXPECT_EQ(wrongTexts, 0);
  EXPECT_EQ(nonFiniteSamples, 0) << "finite input must give finite output, whatever the values";
  // One time request per block after the probe.
  EXPECT_EQ(scriptedHost.requestCount(), 1u + static_cast<std::size_t>(blocks));
}

}  // namespace
}  // namespace vexal::test
