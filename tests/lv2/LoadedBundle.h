// The built LV2 bundle as a host sees it: loaded with lilv from its own directory (not from any
// search path), its plug-in found by URI, instances made with a urid:map feature or without.
#pragma once

#include <gtest/gtest.h>
#include <lilv/lilv.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/lv2/UridTable.h"

namespace vexal::test {

inline constexpr const char* bundlePath = VEXAL_LV2_BUNDLE_PATH "/";
inline constexpr const char* tarvolinUri = "urn:vexal:tarvolin";

class LoadedBundle {
 public:
  LoadedBundle() : world(lilv_world_new()) {
    LilvNode* bundle = lilv_new_file_uri(world, nullptr, bundlePath);
    lilv_world_load_bundle(world, bundle);
    lilv_node_free(bundle);
    LilvNode* uri = lilv_new_uri(world, tarvolinUri);
    plugin = lilv_plugins_get_by_uri(lilv_world_get_all_plugins(world), uri);
    lilv_node_free(uri);
  }
  ~LoadedBundle() { lilv_world_free(world); }
  LoadedBundle(const LoadedBundle&) = delete;
  LoadedBundle& operator=(const LoadedBundle&) = delete;

  LilvWorld* const world;
  const LilvPlugin* plugin = nullptr;

  // The index of the port with this symbol; fails the test when there is none.
  std::uint32_t portIndex(const char* symbol) const {
    LilvNode* node = lilv_new_string(world, symbol);
    const LilvPort* port = lilv_plugin_get_port_by_symbol(plugin, node);
    lilv_node_free(node);
    EXPECT_NE(port, nullptr) << "no port " << symbol;
    return port != nullptr ? lilv_port_get_index(plugin, port) : 0;
  }
};

// One instance, activated on creation, deactivated and freed at the end.
class Lv2Instance {
 public:
  Lv2Instance(const LoadedBundle& bundle, const UridTable* urids) {
    std::vector<const LV2_Feature*> features;
    if (urids != nullptr) features.push_back(urids->mapFeature());
    features.push_back(nullptr);
    instance = lilv_plugin_instantiate(bundle.plugin, 48000.0, features.data());
    if (instance != nullptr) lilv_instance_activate(instance);
  }
  ~Lv2Instance() {
    if (instance != nullptr) {
      lilv_instance_deactivate(instance);
      lilv_instance_free(instance);
    }
  }
  Lv2Instance(const Lv2Instance&) = delete;
  Lv2Instance& operator=(const Lv2Instance&) = delete;

  bool valid() const { return instance != nullptr; }
  void connect(std::uint32_t port, void* data) { lilv_instance_connect_port(instance, port, data); }
  void run(std::uint32_t frames) { lilv_instance_run(instance, frames); }
  void activate() { lilv_instance_activate(instance); }

 private:
  LilvInstance* instance = nullptr;
};

}  // namespace vexal::test
