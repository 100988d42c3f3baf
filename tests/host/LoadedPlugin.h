// The built vexal.so as a host sees it: loaded with dlopen, reached through its exported entry,
// and each instance through the descriptor's six function pointers only.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/EffectDescriptor.h"
#include "tests/host/ScriptedHost.h"

namespace vexal::test {

inline constexpr const char* pluginPath = VEXAL_PLUGIN_PATH;

class LoadedPlugin {
 public:
  LoadedPlugin() : handle(dlopen(pluginPath, RTLD_NOW | RTLD_LOCAL)) {}
  ~LoadedPlugin() {
    if (handle != nullptr) dlclose(handle);
  }
  LoadedPlugin(const LoadedPlugin&) = delete;
  LoadedPlugin& operator=(const LoadedPlugin&) = delete;

  bool loaded() const { return handle != nullptr; }
  void* symbol(const char* name) const { return handle ? dlsym(handle, name) : nullptr; }
  EntryFunction entry(const char* name = "VSTPluginMain") const {
    return reinterpret_cast<EntryFunction>(symbol(name));
  }

 private:
  void* handle;
};

// One instance through its descriptor, with the calls a host makes.
struct Instance {
  EffectDescriptor* descriptor;

  std::intptr_t dispatch(std::int32_t opcode, std::int32_t index = 0, std::intptr_t value = 0,
                         void* ptr = nullptr, float opt = 0.0f) const {
    return descriptor->dispatchFn(descriptor, opcode, index, value, ptr, opt);
  }
  void setParameter(std::int32_t index, float value) const {
    descriptor->setParameterFn(descriptor, index, value);
  }
  float getParameter(std::int32_t index) const {
    return descriptor->getParameterFn(descriptor, index);
  }
  void render(float** inputs, float** outputs, std::int32_t frames) const {
    descriptor->renderFloatFn(descriptor, inputs, outputs, frames);
  }
  void render(double** inputs, double** outputs, std::int32_t frames) const {
    descriptor->renderDoubleFn(descriptor, inputs, outputs, frames);
  }
  std::intptr_t close() const { return dispatch(closeOpcode); }

  static constexpr std::int32_t closeOpcode = 1;
};

// Loads the module, resets the script and opens instances; closes whatever a test left open.
class PluginHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    scriptedHost.reset();
    ASSERT_TRUE(plugin.loaded()) << pluginPath << ": " << dlerror();
    ASSERT_NE(plugin.entry(), nullptr);
  }
  void TearDown() override {
    for (EffectDescriptor* descriptor : openDescriptors) Instance{descriptor}.close();
  }

  // A new instance from the named entry; the test fails if there is none.
  Instance open(const char* entryName = "VSTPluginMain") {
    EffectDescriptor* descriptor = plugin.entry(entryName)(&scriptedHostCallback);
    EXPECT_NE(descriptor, nullptr);
    if (descriptor != nullptr) openDescriptors.push_back(descriptor);
    return Instance{descriptor};
  }
  // Closes an instance opened by open(), as the host does, and answers what dispatch answered.
  std::intptr_t close(Instance instance) {
    std::erase(openDescriptors, instance.descriptor);
    return instance.close();
  }

  LoadedPlugin plugin;

 private:
  std::vector<EffectDescriptor*> openDescriptors;
};

// Fills a text buffer with a canary byte so that a test sees every byte an operation wrote.
inline constexpr char canaryByte = '~';

// Expects a bounded copy of text with bound n: the text, zeros up to index n, a terminator at n,
// and the canary untouched after it.
template <std::size_t size>
void expectBoundedText(const char (&buffer)[size], const char* text, std::size_t n) {
  static_assert(size > 0);
  ASSERT_LT(n, size);
  const std::size_t length = std::strlen(text);
  ASSERT_LE(length, n);
  EXPECT_EQ(std::string(buffer, length), std::string(text));
  for (std::size_t i = length; i <= n; ++i) EXPECT_EQ(buffer[i], '\0') << "index " << i;
  for (std::size_t i = n + 1; i < size; ++i) EXPECT_EQ(buffer[i], canaryByte) << "index " << i;
}

template <std::size_t size>
void fillCanary(char (&buffer)[size]) {
  std::memset(buffer, canaryByte, size);
}

template <std::size_t size>
bool untouched(const char (&buffer)[size]) {
  for (char c : buffer) {
    if (c != canaryByte) return false;
  }
  return true;
}

}  // namespace vexal::test
