// The constants of the rendering engine, named once for the literal and the fast engine alike.
#pragma once

#include <cstdint>

namespace vexal::engine {

inline constexpr std::int32_t ringSlots = 5000;  // slots per ring
inline constexpr double ringLength = 5000.0;     // positions wrap at this value
inline constexpr std::int32_t readLag = 256;     // initial writePosition minus targetPosition
inline constexpr std::int32_t tapsPerFrame = 8;
inline constexpr double tapWeight = 0.125;           // each tap's share of an output sample
inline constexpr double unmodulatedTapStep = 0.125;  // eight steps make one slot per frame
inline constexpr double targetStep = 1.0;            // targetPosition advances one slot per frame
inline constexpr std::int32_t lfoStartPhase = 2000;  // lfoPhaseCount at the start of a vibrato
inline constexpr std::int32_t lfoHalfPeriod = 4000;  // frames between changes of direction
inline constexpr double triangleDivisor = lfoHalfPeriod * 0.5;
inline constexpr double lfoScale = 0.1;
inline constexpr double glideStep = 0.02;
// Longer blocks are processed as consecutive sub-blocks of at most this many frames (the free
// slots ahead of the write position while reads lag writes by 256), so that the write pass never
// overwrites a slot that the read pass has still to read.
inline constexpr std::int32_t maxSubBlockFrames = ringSlots - readLag;  // 4744

// engineState values.
inline constexpr std::int32_t idle = 0;
inline constexpr std::int32_t countingDown = 1;
inline constexpr std::int32_t modulating = 2;

}  // namespace vexal::engine
