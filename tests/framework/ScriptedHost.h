// A stand-in host for the framework tests: it keeps every request it receives, with all six
// arguments, and gives one scripted answer.
#pragma once

#include <cstdint>
#include <vector>

#include "framework/EffectDescriptor.h"
#include "tests/support/HostRequest.h"

namespace vexal::test {

// The callback carries no user argument, so the script is process-wide; every test that uses it
// starts with reset().
class ScriptedHost {
 public:
  static void reset(std::intptr_t answer = 0) {
    state().requests.clear();
    state().answer = answer;
  }
  static void answerWith(std::intptr_t answer) { state().answer = answer; }
  static const std::vector<HostRequest>& requests() { return state().requests; }

  static std::intptr_t callback(EffectDescriptor* descriptor, std::int32_t opcode,
                                std::int32_t index, std::intptr_t value, void* ptr, float opt) {
    state().requests.push_back(HostRequest{descriptor, opcode, index, value, ptr, opt});
    return state().answer;
  }

 private:
  struct State {
    std::vector<HostRequest> requests;
    std::intptr_t answer = 0;
  };
  static State& state() {
    static State shared;
    return shared;
  }
};

}  // namespace vexal::test
