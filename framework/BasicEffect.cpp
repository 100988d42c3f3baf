/*
 * Builds the record the host holds and routes every host call back into the effect object. The
 * constructor zeroes the record, then fills in its magic word, the six entry pointers, the counts
 * and a pointer to the object itself. Each static entry recovers the object from that pointer
 * through from() and forwards one call to a virtual operation; it does nothing, or returns zero,
 * when the descriptor is null or holds no object. The close opcode alone ends the object: it is
 * dispatched first and the object deleted after.
 */
#include "framework/BasicEffect.h"

#include <cstring>

#include "framework/Opcodes.h"

namespace vexal {

BasicEffect::BasicEffect(HostCallback callback, std::int32_t programs,
                         std::int32_t parameters) noexcept
    : hostCallback(callback), programTotal(programs), parameterTotal(parameters) {
  // Every field not set below, flagBits among them, starts at zero, so the OR in
  // declareFloatRendering leaves exactly one bit set.
  std::memset(&descriptorRecord, 0, sizeof(descriptorRecord));
  descriptorRecord.magicWord = descriptorMagicWord;
  descriptorRecord.dispatchFn = &BasicEffect::dispatchEntry;
  descriptorRecord.accumulateFn = &BasicEffect::accumulateEntry;
  descriptorRecord.setParameterFn = &BasicEffect::setParameterEntry;
  descriptorRecord.getParameterFn = &BasicEffect::getParameterEntry;
  descriptorRecord.programCount = programs;
  descriptorRecord.parameterCount = parameters;
  descriptorRecord.inputCount = 1;
  descriptorRecord.outputCount = 2;
  descriptorRecord.ioRatioValue = 1.0f;
  // from() casts this pointer back; since the record is a member, its address stays valid exactly
  // as long as the object does.
  descriptorRecord.effectObject = this;
  descriptorRecord.effectId = unassignedEffectId;
  descriptorRecord.effectVersion = 1;
  descriptorRecord.renderFloatFn = &BasicEffect::renderFloatEntry;
  // Called from the constructor, this resolves to BasicEffect's own version; the doubleRendering
  // bit stays clear even though renderDoubleFn is filled in.
  declareFloatRendering(true);
  descriptorRecord.renderDoubleFn = &BasicEffect::renderDoubleEntry;
}

BasicEffect::~BasicEffect() { delete attachedEditor; }

void BasicEffect::setFlag(std::int32_t bit, bool on) noexcept {
  if (on) {
    descriptorRecord.flagBits |= bit;
  } else {
    // Clears only the given bits: with clipping (0x2), ~bit keeps every other flag as it was.
    descriptorRecord.flagBits &= ~bit;
  }
}

// --- The six functions the host calls: recover the object, forward one call. ---

BasicEffect* BasicEffect::from(EffectDescriptor* descriptor) noexcept {
  return descriptor != nullptr ? static_cast<BasicEffect*>(descriptor->effectObject) : nullptr;
}

std::intptr_t BasicEffect::dispatchEntry(EffectDescriptor* descriptor, std::int32_t opcode,
                                         std::int32_t index, std::intptr_t value, void* ptr,
                                         float opt) noexcept {
  BasicEffect* effect = from(descriptor);
  if (effect == nullptr) return 0;
  // Every other opcode returns dispatch's result; close returns 1 whatever dispatch gives, and
  // after the delete the descriptor is gone with the object.
  if (opcode != opcode::close) return effect->dispatch(opcode, index, value, ptr, opt);
  effect->dispatch(opcode, index, value, ptr, opt);
  delete effect;  // the descriptor lives inside the object and ends with it
  return 1;
}

void BasicEffect::accumulateEntry(EffectDescriptor* descriptor, float** inputs, float** outputs,
                                  std::int32_t frames) noexcept {
  if (BasicEffect* effect = from(descriptor)) effect->renderAccumulating(inputs, outputs, frames);
}

void BasicEffect::setParameterEntry(EffectDescriptor* descriptor, std::int32_t index,
                                    float value) noexcept {
  if (BasicEffect* effect = from(descriptor)) effect->applyParameter(index, value);
}

float BasicEffect::getParameterEntry(EffectDescriptor* descriptor, std::int32_t index) noexcept {
  BasicEffect* effect = from(descriptor);
  return effect != nullptr ? effect->readParameter(index) : 0.0f;
}

void BasicEffect::renderFloatEntry(EffectDescriptor* descriptor, float** inputs, float** outputs,
                                   std::int32_t frames) noexcept {
  if (BasicEffect* effect = from(descriptor)) effect->renderFloat(inputs, outputs, frames);
}

void BasicEffect::renderDoubleEntry(EffectDescriptor* descriptor, double** inputs, double** outputs,
                                    std::int32_t frames) noexcept {
  if (BasicEffect* effect = from(descriptor)) effect->renderDouble(inputs, outputs, frames);
}

}  // namespace vexal
