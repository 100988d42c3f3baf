// The record a host holds for each effect instance, and the function types it calls through.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vexal {

// Declared ahead because HostCallback and the function types below take a pointer to it before its
// fields are given.
struct EffectDescriptor;

// The host's function. Arguments: the calling effect's descriptor (null only in the entry's
// probe), request number, index, pointer-width value, untyped pointer, float opt.
using HostCallback = std::intptr_t (*)(EffectDescriptor* descriptor, std::int32_t opcode,
                                       std::int32_t index, std::intptr_t value, void* ptr,
                                       float opt);

using DispatchFunction = std::intptr_t (*)(EffectDescriptor* descriptor, std::int32_t opcode,
                                           std::int32_t index, std::intptr_t value, void* ptr,
                                           float opt);
using AccumulateFunction = void (*)(EffectDescriptor* descriptor, float** inputs, float** outputs,
                                    std::int32_t frames);
using SetParameterFunction = void (*)(EffectDescriptor* descriptor, std::int32_t index,
                                      float value);
using GetParameterFunction = float (*)(EffectDescriptor* descriptor, std::int32_t index);
using RenderFloatFunction = void (*)(EffectDescriptor* descriptor, float** inputs, float** outputs,
                                     std::int32_t frames);
using RenderDoubleFunction = void (*)(EffectDescriptor* descriptor, double** inputs,
                                      double** outputs, std::int32_t frames);

// "VstP" and "NoEf", first character in the most significant byte.
inline constexpr std::int32_t descriptorMagicWord = 0x56737450;
// The constructor stores this in effectId until assignUniqueId replaces it.
inline constexpr std::int32_t unassignedEffectId = 0x4E6F4566;

// Bits of EffectDescriptor::flagBits.
namespace effectFlag {
// Each flag is a distinct single bit, so setFlag can set or clear any one of them without touching
// the others.
inline constexpr std::int32_t clipping = 0x2;
inline constexpr std::int32_t meter = 0x4;
inline constexpr std::int32_t monoCapable = 0x8;
inline constexpr std::int32_t floatRendering = 0x10;
inline constexpr std::int32_t stateAsBlob = 0x20;
inline constexpr std::int32_t instrument = 0x100;
inline constexpr std::int32_t silentWhenStopped = 0x200;
inline constexpr std::int32_t asyncExtension = 0x400;
inline constexpr std::int32_t extensionBuffer = 0x800;
inline constexpr std::int32_t doubleRendering = 0x1000;
}  // namespace effectFlag

// Shared memory between host and plug-in: the layout is fixed to the byte. The reserved words are
// pointer-width like the callback's value, so 64-bit hosts read the record as they declare it.
struct EffectDescriptor {
  // The record's first word, written by the constructor before anything else is filled in.
  std::int32_t magicWord;
  // On 64-bit, this sits at 8, not 4: the compiler pads after the 4-byte magicWord to align the
  // pointer, as the asserts below require.
  DispatchFunction dispatchFn;
  AccumulateFunction accumulateFn;
  SetParameterFunction setParameterFn;
  GetParameterFunction getParameterFn;
  // The four 4-byte counts follow the pointers back to back: 40, 44, 48 and 52 on 64-bit.
  std::int32_t programCount;
  std::int32_t parameterCount;
  std::int32_t inputCount;
  std::int32_t outputCount;
  std::int32_t flagBits;
  // flagBits ends at 60, so 4 bytes of padding put this pointer-width word at 64 on 64-bit; on
  // 32-bit it follows directly at 40.
  std::intptr_t reservedWord1;
  std::intptr_t reservedWord2;
  std::int32_t initialDelaySamples;
  std::int32_t realtimeQualities;
  std::int32_t offlineQualities;
  // Ends at 96 on 64-bit, so effectObject needs no padding.
  float ioRatioValue;
  // The object pointer that BasicEffect::from casts back to recover the effect; null makes every
  // entry a no-op.
  void* effectObject;
  // Zeroed by the constructor and not touched by BasicEffect.
  void* userPointer;
  std::int32_t effectId;
  std::int32_t effectVersion;
  // Filled in by the constructor alongside the four pointers at the start of the record.
  RenderFloatFunction renderFloatFn;
  RenderDoubleFunction renderDoubleFn;
  // Fills out the record: 136 + 56 = 192 bytes on 64-bit, 88 + 56 = 144 on 32-bit.
  unsigned char spareBytes[56];
};

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
// Each offset is pinned, so a compiler that lays the record out differently stops the build
// instead of handing the host a misread record.
static_assert(offsetof(EffectDescriptor, magicWord) == 0);
static_assert(offsetof(EffectDescriptor, dispatchFn) == 8);
static_assert(offsetof(EffectDescriptor, accumulateFn) == 16);
static_assert(offsetof(EffectDescriptor, setParameterFn) == 24);
static_assert(offsetof(EffectDescriptor, getParameterFn) == 32);
static_assert(offsetof(EffectDescriptor, programCount) == 40);
static_assert(offsetof(EffectDescriptor, parameterCount) == 44);
static_assert(offsetof(EffectDescriptor, inputCount) == 48);
static_assert(offsetof(EffectDescriptor, outputCount) == 52);
static_assert(offsetof(EffectDescriptor, flagBits) == 56);
static_assert(offsetof(EffectDescriptor, reservedWord1) == 64);
static_assert(offsetof(EffectDescriptor, reservedWord2) == 72);
static_assert(offsetof(EffectDescriptor, initialDelaySamples) == 80);
static_assert(offsetof(EffectDescriptor, realtimeQualities) == 84);
static_assert(offsetof(EffectDescriptor, offlineQualities) == 88);
static_assert(offsetof(EffectDescriptor, ioRatioValue) == 92);
static_assert(offsetof(EffectDescriptor, effectObject) == 96);
static_assert(offsetof(EffectDescriptor, userPointer) == 104);
static_assert(offsetof(EffectDescriptor, effectId) == 112);
static_assert(offsetof(EffectDescriptor, effectVersion) == 116);
static_assert(offsetof(EffectDescriptor, renderFloatFn) == 120);
static_assert(offsetof(EffectDescriptor, renderDoubleFn) == 128);
static_assert(offsetof(EffectDescriptor, spareBytes) == 136);
// Checks that no tail padding follows spareBytes.
static_assert(sizeof(EffectDescriptor) == 192);
#elif UINTPTR_MAX == 0xFFFFFFFFu
// With 4-byte pointers there is no padding: every field follows the one before it directly.
static_assert(offsetof(EffectDescriptor, magicWord) == 0);
static_assert(offsetof(EffectDescriptor, dispatchFn) == 4);
static_assert(offsetof(EffectDescriptor, accumulateFn) == 8);
static_assert(offsetof(EffectDescriptor, setParameterFn) == 12);
static_assert(offsetof(EffectDescriptor, getParameterFn) == 16);
static_assert(offsetof(EffectDescriptor, programCount) == 20);
static_assert(offsetof(EffectDescriptor, parameterCount) == 24);
static_assert(offsetof(EffectDescriptor, inputCount) == 28);
static_assert(offsetof(EffectDescriptor, outputCount) == 32);
static_assert(offsetof(EffectDescriptor, flagBits) == 36);
static_assert(offsetof(EffectDescriptor, reservedWord1) == 40);
static_assert(offsetof(EffectDescriptor, reservedWord2) == 44);
static_assert(offsetof(EffectDescriptor, initialDelaySamples) == 48);
static_assert(offsetof(EffectDescriptor, realtimeQualities) == 52);
static_assert(offsetof(EffectDescriptor, offlineQualities) == 56);
static_assert(offsetof(EffectDescriptor, ioRatioValue) == 60);
static_assert(offsetof(EffectDescriptor, effectObject) == 64);
static_assert(offsetof(EffectDescriptor, userPointer) == 68);
static_assert(offsetof(EffectDescriptor, effectId) == 72);
static_assert(offsetof(EffectDescriptor, effectVersion) == 76);
static_assert(offsetof(EffectDescriptor, renderFloatFn) == 80);
static_assert(offsetof(EffectDescriptor, renderDoubleFn) == 84);
static_assert(offsetof(EffectDescriptor, spareBytes) == 88);
// 88 bytes of fields and 56 spare bytes, with no tail padding.
static_assert(sizeof(EffectDescriptor) == 144);
#else
#error "the descriptor layout is defined for 32- and 64-bit pointers only"
#endif

// The host's time record. Only the sample position at offset 0 is read.
struct TransportInfo {
  // Read as the first 8 bytes of whatever record the host returns, so this struct needs no other
  // fields.
  double samplePosition;
};
// Pins the one field read at the record's start.
static_assert(offsetof(TransportInfo, samplePosition) == 0);

// The signature of the exported entry function.
using EntryFunction = EffectDescriptor* (*)(HostCallback hostCallback);

}  // namespace vexal
