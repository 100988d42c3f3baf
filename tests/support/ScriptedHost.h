// The test host: one callback whose answers a test scripts, and which keeps every request it
// receives with all six arguments. By default it answers the version request with 2400, the time
// request with its own transport record, and everything else with 0; resetAnswering() gives one
// answer to all of them instead.
//
// The callback carries no context pointer, so the script is one object shared by the process;
// every test that uses it starts with reset(). Requests are kept in a fixed array, never on the
// heap, so that the callback allocates nothing while a test counts allocations; requests beyond
// the array are counted but not kept.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>

#include "framework/EffectDescriptor.h"
#include "framework/Opcodes.h"

namespace vexal::test {

// One request an effect sent, with all six arguments as the host received them.
struct HostRequest {
  EffectDescriptor* descriptor;
  std::int32_t opcode;
  std::int32_t index;
  std::intptr_t value;
  void* ptr;
  float opt;

  // All six arguments the same, opt bit for bit.
  friend bool operator==(const HostRequest& a, const HostRequest& b) {
    return a.descriptor == b.descriptor && a.opcode == b.opcode && a.index == b.index &&
           a.value == b.value && a.ptr == b.ptr &&
           std::bit_cast<std::uint32_t>(a.opt) == std::bit_cast<std::uint32_t>(b.opt);
  }
  friend void PrintTo(const HostRequest& request, std::ostream* out) {
    *out << "request " << request.opcode << " from " << static_cast<void*>(request.descriptor)
         << " (index " << request.index << ", value " << request.value << ", ptr " << request.ptr
         << ", opt " << request.opt << ")";
  }
};

class ScriptedHost {
 public:
  static constexpr std::size_t keptRequests = 256;

  std::intptr_t versionAnswer = 2400;
  bool answersTransport = true;
  TransportInfo transport{0.0};

  void reset() { *this = ScriptedHost{}; }
  // Starts afresh with one answer to every request.
  void resetAnswering(std::intptr_t everyAnswer) {
    reset();
    uniformAnswer = everyAnswer;
  }

  // Every request received since reset(), kept or not.
  std::size_t requestCount() const { return received; }
  // The kept requests, in the order they arrived.
  std::span<const HostRequest> requests() const {
    return {kept.data(), received < keptRequests ? received : keptRequests};
  }
  const HostRequest& request(std::size_t i) const { return kept.at(i); }
  const HostRequest& lastRequest() const { return kept.at(received - 1); }

  static std::intptr_t callback(EffectDescriptor* descriptor, std::int32_t opcode,
                                std::int32_t index, std::intptr_t value, void* ptr, float opt);

 private:
  std::intptr_t answerTo(std::int32_t opcode) {
    if (uniformAnswer) return *uniformAnswer;
    switch (opcode) {
      case hostRequest::version: return versionAnswer;
      case hostRequest::timeInfo:
        return answersTransport ? reinterpret_cast<std::intptr_t>(&transport) : 0;
      default: return 0;
    }
  }

  std::optional<std::intptr_t> uniformAnswer;
  std::array<HostRequest, keptRequests> kept{};
  std::size_t received = 0;
};

inline ScriptedHost scriptedHost;

inline std::intptr_t ScriptedHost::callback(EffectDescriptor* descriptor, std::int32_t opcode,
                                            std::int32_t index, std::intptr_t value, void* ptr,
                                            float opt) {
  ScriptedHost& host = scriptedHost;
  if (host.received < keptRequests) {
    host.kept[host.received] = HostRequest{descriptor, opcode, index, value, ptr, opt};
  }
  ++host.received;
  return host.answerTo(opcode);
}

}  // namespace vexal::test
