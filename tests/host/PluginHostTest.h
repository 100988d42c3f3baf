// The built vexal.so as a host sees it: loaded through the shared host side (hosting/), reached
// through its exported entry, and each instance through the descriptor's function pointers only.
#pragma once

#include <gtest/gtest.h>

#include "framework/EffectDescriptor.h"
#include "hosting/PluginInstance.h"
#include "hosting/PluginModule.h"
#include "tests/support/ScriptedHost.h"

namespace vexal::test {

using hosting::PluginInstance;

inline constexpr const char* pluginPath = VEXAL_PLUGIN_PATH;

// Loads the module and resets the scripted host. Instances close when they go out of scope, before
// the module is unloaded.
class PluginHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scriptedHost.reset();
    ASSERT_TRUE(plugin.loaded()) << plugin.error();
    ASSERT_NE(plugin.entry(), nullptr);
  }

  // A new instance from the named entry, bound to the scripted host; the test fails if there is
  // none.
  PluginInstance open(const char* entryName = "VSTPluginMain") {
    const EntryFunction entry = plugin.entry(entryName);
    EXPECT_NE(entry, nullptr) << entryName;
    PluginInstance instance(entry != nullptr ? entry(&ScriptedHost::callback) : nullptr);
    EXPECT_TRUE(instance) << entryName << " made no instance";
    return instance;
  }

  hosting::PluginModule plugin{pluginPath};
};

}  // namespace vexal::test
