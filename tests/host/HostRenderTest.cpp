// Audio through the descriptor's render entries: the 256-frame lag from construction, both
// precisions on one signal, one time request per call, null buffers, and the transport's rewind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "tests/host/HostAudio.h"
#include "tests/host/PluginHostTest.h"

namespace vexal::test {
namespace {

using HostRender = PluginHostTest;

// The filter word the effect sends with its time request.
constexpr std::intptr_t transportFilter = 0xAA00;

// A quiet float-valued signal (never reaching the onset level 0.6) with distinct channels.
StereoSignal quietSignal(std::size_t frames) {
  StereoSignal signal(frames);
  for (std::size_t i = 0; i < frames; ++i) {
    signal.left[i] = static_cast<float>(0.4 * std::sin(0.031 * static_cast<double>(i)));
    signal.right[i] = static_cast<float>(0.3 * std::cos(0.017 * static_cast<double>(i)));
  }
  return signal;
}

TEST_F(HostRender, ImpulseComesOut256FramesLaterAfterConstruction) {
  PluginInstance instance = open();
  StereoSignal impulse(512);
  impulse.left[0] = 0.5;
  impulse.right[5] = -0.25;
  const StereoSignal output = renderThrough(instance, impulse, 512, Precision::single);
  EXPECT_EQ(soundingFrames(output.left), std::vector<std::size_t>{256});
  EXPECT_EQ(soundingFrames(output.right), std::vector<std::size_t>{261});
  EXPECT_EQ(output.left[256], 0.5);
  EXPECT_EQ(output.right[261], -0.25);
}

TEST_F(HostRender, FloatAndDoubleCallsContinueOneSignal) {
  const StereoSignal input = quietSignal(4000);
  const StereoSignal expected = delayedByLag(input);
  for (Precision precision : {Precision::single, Precision::dual, Precision::alternating}) {
    for (std::int32_t blockFrames : {1, 64, 100, 4000}) {
      scriptedHost.reset();
      PluginInstance instance = open();
      const StereoSignal output = renderThrough(instance, input, blockFrames, precision);
      EXPECT_EQ(firstDifferingFrame(output, expected), -1)
          << "precision " << static_cast<int>(precision) << ", blocks of " << blockFrames;
    }
  }
}

TEST_F(HostRender, EachRenderCallAsksTheHostOnceForTime) {
  PluginInstance instance = open();
  for (std::int32_t frames : {256, 0, -5, 1, 4744, 4745, 20000}) {
    for (bool useFloat : {true, false}) {
      SCOPED_TRACE(::testing::Message() << frames << " frames, float " << useFloat);
      const std::size_t before = scriptedHost.requestCount();
      StereoSignal block(static_cast<std::size_t>(std::max(frames, 0)));
      if (useFloat) {
        std::vector<float> left(block.frames()), right(block.frames());
        float* buffers[2] = {left.data(), right.data()};
        instance.render(buffers, buffers, frames);
      } else {
        double* buffers[2] = {block.left.data(), block.right.data()};
        instance.render(buffers, buffers, frames);
      }
      ASSERT_EQ(scriptedHost.requestCount(), before + 1);
      EXPECT_EQ(scriptedHost.lastRequest(), (HostRequest{instance.get(), hostRequest::timeInfo, 0,
                                                         transportFilter, nullptr, 0.0f}));
    }
  }
}

// Renders 64 frames in each way of leaving a buffer out: no input array, no output array, and a
// null channel on either side of either array; then the accumulating entry, which does nothing at
// all. Answers whether any output sample changed.
template <typename Sample>
bool outputChangedByNullBuffers(const PluginInstance& instance) {
  constexpr std::int32_t frames = 64;
  std::vector<Sample> input(frames, Sample(0.125)), output(frames, Sample(7));
  Sample* inputs[2] = {input.data(), input.data()};
  Sample* outputs[2] = {output.data(), output.data()};
  Sample** const noArray = nullptr;
  instance.render(noArray, outputs, frames);
  instance.render(inputs, noArray, frames);
  for (std::size_t missing : {0, 1}) {
    Sample* halfInputs[2] = {input.data(), input.data()};
    Sample* halfOutputs[2] = {output.data(), output.data()};
    halfInputs[missing] = nullptr;
    halfOutputs[missing] = nullptr;
    instance.render(halfInputs, outputs, frames);
    instance.render(inputs, halfOutputs, frames);
  }
  if constexpr (sizeof(Sample) == sizeof(float)) {
    instance->accumulateFn(instance.get(), inputs, outputs, frames);
  }
  return output != std::vector<Sample>(frames, Sample(7));
}

TEST_F(HostRender, NullBuffersReturnAtOnceWithoutAskingTheHost) {
  PluginInstance instance = open();
  const std::size_t before = scriptedHost.requestCount();
  EXPECT_FALSE(outputChangedByNullBuffers<float>(instance));
  EXPECT_FALSE(outputChangedByNullBuffers<double>(instance));
  EXPECT_EQ(scriptedHost.requestCount(), before);

  // With no frames there is nothing to read or write, but the time request is still made.
  instance.render(static_cast<float**>(nullptr), nullptr, 0);
  instance.render(static_cast<double**>(nullptr), nullptr, 0);
  EXPECT_EQ(scriptedHost.requestCount(), before + 2);

  // None of those calls moved the signal path: the lag is intact.
  StereoSignal impulse(512);
  impulse.left[0] = impulse.right[0] = 0.5;
  const StereoSignal output = renderThrough(instance, impulse, 512, Precision::single);
  EXPECT_EQ(soundingFrames(output.left), std::vector<std::size_t>{256});
  EXPECT_EQ(soundingFrames(output.right), std::vector<std::size_t>{256});
}

// Renders 512 frames of a constant and answers how many leading output frames are silent.
std::size_t silentLead(const PluginInstance& instance, Precision precision) {
  StereoSignal constant(512);
  for (std::size_t i = 0; i < constant.frames(); ++i) constant.left[i] = constant.right[i] = 0.25;
  const double before = scriptedHost.transport.samplePosition;
  const StereoSignal output = renderThrough(instance, constant, 512, precision);
  scriptedHost.transport.samplePosition = before;  // the test places the transport itself
  std::size_t lead = 0;
  while (lead < output.frames() && output.left[lead] == 0.0 && output.right[lead] == 0.0) ++lead;
  return lead;
}

TEST_F(HostRender, TransportMovingBackEmptiesTheRings) {
  PluginInstance instance = open();
  EXPECT_EQ(silentLead(instance, Precision::single), 256u) << "construction";
  struct Step {
    bool answersTransport;
    double position;
    std::size_t silentFrames;
  };
  const Step steps[] = {
      {true, 1000.0, 0},   // forward: the rings keep the constant
      {true, 1000.0, 0},   // standing still: likewise
      {true, 999.0, 256},  // back by one frame: emptied
      {true, 5000.0, 0},
      {false, 0.0, 0},      // no record: no test, and the last position is kept
      {true, 4999.0, 256},  // lower than the kept 5000
      {true, std::numeric_limits<double>::quiet_NaN(), 256},  // a position that does not compare
      {true, 0.0, 256},  // nor does anything compare with the NaN kept from before
      {true, 0.0, 0},
  };
  for (std::size_t i = 0; i < std::size(steps); ++i) {
    const Step& step = steps[i];
    scriptedHost.answersTransport = step.answersTransport;
    scriptedHost.transport.samplePosition = step.position;
    EXPECT_EQ(silentLead(instance, i % 2 ? Precision::dual : Precision::single), step.silentFrames)
        << "step " << i;
  }
}

}  // namespace
}  // namespace vexal::test
