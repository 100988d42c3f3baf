// The LV2 entry: the descriptor of urn:vexal:tarvolin, whose functions forward to
// TarvolinInstance. Nothing here throws (the module is built without exceptions) and the instance
// is allocated without throwing, so a failed allocation is a null handle, as LV2 wants.
#include <lv2/core/lv2.h>

#include <new>

#include "lv2/TarvolinInstance.h"
#include "lv2/TarvolinPorts.h"

namespace vexal::lv2 {
namespace {

TarvolinInstance* instanceOf(LV2_Handle handle) { return static_cast<TarvolinInstance*>(handle); }

LV2_Handle instantiate(const LV2_Descriptor*, double, const char*,
                       const LV2_Feature* const* features) {
  return new (std::nothrow) TarvolinInstance(features);
}

void connectPort(LV2_Handle handle, std::uint32_t port, void* data) {
  instanceOf(handle)->connect(port, data);
}

void activate(LV2_Handle handle) { instanceOf(handle)->activate(); }

void run(LV2_Handle handle, std::uint32_t frames) { instanceOf(handle)->run(frames); }

void deactivate(LV2_Handle) {}

void cleanup(LV2_Handle handle) { delete instanceOf(handle); }

const void* extensionData(const char*) { return nullptr; }

constexpr LV2_Descriptor descriptor = {pluginUri, instantiate, connectPort, activate,
                                       run,       deactivate,  cleanup,     extensionData};

}  // namespace
}  // namespace vexal::lv2

LV2_SYMBOL_EXPORT const LV2_Descriptor* lv2_descriptor(std::uint32_t index) {
  return index == 0 ? &vexal::lv2::descriptor : nullptr;
}
