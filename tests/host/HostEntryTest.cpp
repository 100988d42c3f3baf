// The exported entry as a host meets it: the probe, instance creation under both names, and the
// lifecycle of independent instances up to their close.
#include <gtest/gtest.h>

#include <cstdint>

#include "tests/host/HostAudio.h"
#include "tests/host/PluginHostTest.h"

namespace vexal::test {
namespace {

using HostEntry = PluginHostTest;

TEST_F(HostEntry, BothNamesResolveToOneFunction) {
  void* first = plugin.symbol("VSTPluginMain");
  void* second = plugin.symbol("main");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first, second);
}

TEST_F(HostEntry, ProbeArrivesWithNullDescriptorAndZeroArguments) {
  PluginInstance instance = open();
  ASSERT_NE(instance.get(), nullptr);
  // Construction asks the host nothing beyond the probe.
  ASSERT_EQ(scriptedHost.requestCount(), 1u);
  EXPECT_EQ(scriptedHost.request(0),
            (HostRequest{nullptr, hostRequest::version, 0, 0, nullptr, 0.0f}));
}

TEST_F(HostEntry, CallerThatDoesNotAnswerAsHostGetsNothing) {
  for (const char* name : {"VSTPluginMain", "main"}) {
    scriptedHost.reset();
    scriptedHost.versionAnswer = 0;
    EXPECT_EQ(plugin.entry(name)(&ScriptedHost::callback), nullptr) << name;
    EXPECT_EQ(scriptedHost.requestCount(), 1u) << name << ": no call may follow the refused probe";
    EXPECT_EQ(plugin.entry(name)(nullptr), nullptr) << name << " with a null callback";
  }
}

TEST_F(HostEntry, AnyNonzeroVersionAnswerCreatesAnInstance) {
  for (std::intptr_t answer : {std::intptr_t{1}, std::intptr_t{2400}, std::intptr_t{-1}}) {
    for (const char* name : {"VSTPluginMain", "main"}) {
      scriptedHost.reset();
      scriptedHost.versionAnswer = answer;
      PluginInstance instance = open(name);
      ASSERT_TRUE(instance) << name << " answer " << answer;
      EXPECT_NE(instance.get()->effectObject, nullptr);
      EXPECT_EQ(instance.get()->magicWord, 0x56737450);
      EXPECT_EQ(instance.close(), 1);
    }
  }
}

TEST_F(HostEntry, InstancesAreIndependentAndSurviveEachOthersClose) {
  PluginInstance first = open("VSTPluginMain");
  PluginInstance second = open("main");
  ASSERT_TRUE(first);
  ASSERT_TRUE(second);
  EffectDescriptor* const firstDescriptor = first.get();
  EXPECT_NE(firstDescriptor, second.get());
  EXPECT_NE(first->effectObject, second->effectObject);
  first.start(48000.0f, 256);
  second.start(48000.0f, 256);

  first.setParameter(0, 0.7f);
  EXPECT_EQ(second.getParameter(0), 0.5f) << "parameters are per instance";

  StereoSignal impulse(1024);
  impulse.left[3] = 0.5;
  impulse.right[7] = -0.25;
  const StereoSignal silence(1024);

  // Signal through the first instance leaves the second one's rings silent.
  EXPECT_EQ(firstDifferingFrame(renderThrough(first, impulse, 256, Precision::single),
                                delayedByLag(impulse)),
            -1);
  EXPECT_EQ(firstDifferingFrame(renderThrough(second, silence, 256, Precision::single), silence),
            -1);
  const std::size_t callsBeforeClose = scriptedHost.requestCount();
  EXPECT_EQ(first.close(), 1);

  EXPECT_EQ(firstDifferingFrame(renderThrough(second, impulse, 256, Precision::dual),
                                delayedByLag(impulse)),
            -1);
  EXPECT_EQ(second.getParameter(0), 0.5f);

  // After the two probes, every request was a time request carrying the caller's own descriptor:
  // four blocks of the first instance, then only the second one's.
  ASSERT_EQ(scriptedHost.requestCount(), 2u + 3u * 4u);
  for (std::size_t i = 2; i < scriptedHost.requestCount(); ++i) {
    const HostRequest& call = scriptedHost.request(i);
    EXPECT_EQ(call.opcode, hostRequest::timeInfo) << "call " << i;
    EXPECT_EQ(call.descriptor, i < 6 ? firstDescriptor : second.get()) << "call " << i;
  }
  EXPECT_EQ(callsBeforeClose, 10u);
  EXPECT_EQ(second.close(), 1);
}

}  // namespace
}  // namespace vexal::test
