// A host callback driven by a script: it answers the version request with a chosen number, the
// time request with a transport record the test controls, everything else with 0, and records
// every call it receives.
//
// The callback carries no context pointer, so the script is one object shared by the process.
// Calls are kept in a fixed array, never on the heap, so that the callback itself allocates
// nothing while a test counts allocations; calls beyond the array are counted but not kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "framework/EffectDescriptor.h"
#include "tests/support/HostRequest.h"

namespace vexal::test {

using HostCall = HostRequest;

inline constexpr std::int32_t hostVersionRequest = 1;
inline constexpr std::int32_t hostTimeRequest = 7;
inline constexpr std::intptr_t transportFilter = 0xAA00;

struct ScriptedHost {
  static constexpr std::size_t keptCalls = 256;

  std::intptr_t versionAnswer = 2400;
  bool answersTransport = true;
  TransportInfo transport{0.0};

  std::array<HostCall, keptCalls> calls{};
  std::size_t callCount = 0;

  void reset() { *this = ScriptedHost{}; }
  const HostCall& call(std::size_t i) const { return calls.at(i); }
  const HostCall& lastCall() const { return calls.at(callCount - 1); }
};

inline ScriptedHost scriptedHost;

inline std::intptr_t scriptedHostCallback(EffectDescriptor* descriptor, std::int32_t opcode,
                                          std::int32_t index, std::intptr_t value, void* ptr,
                                          float opt) {
  ScriptedHost& host = scriptedHost;
  if (host.callCount < ScriptedHost::keptCalls) {
    host.calls[host.callCount] = HostCall{descriptor, opcode, index, value, ptr, opt};
  }
  ++host.callCount;
  switch (opcode) {
    case hostVersionRequest: return host.versionAnswer;
    case hostTimeRequest:
      return host.answersTransport ? reinterpret_cast<std::intptr_t>(&host.transport) : 0;
    default: return 0;
  }
}

}  // namespace vexal::test
