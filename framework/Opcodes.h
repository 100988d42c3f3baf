// The numbers of the interface's calls, named once: the opcodes a host sends through the
// descriptor's dispatch function, and the requests an effect sends through the host's callback.
// The framework's dispatch, the hosts (vexal-render, the test and benchmark hosts, the fuzzers)
// and the framework's services all use these names.
#pragma once

#include <cstdint>

namespace vexal {

// Host to effect: the opcode argument of the descriptor's dispatch function.
namespace opcode {
// Hosts and effects agree only on these numbers, so none may be renumbered. Gaps such as 9 or 16
// have no name here, and the fuzzer still sends those codes.
inline constexpr std::int32_t open = 0;
inline constexpr std::int32_t close = 1;
inline constexpr std::int32_t selectProgram = 2;
// The fuzzer expects this to answer the last value below 1 that selectProgram was given, starting
// from 0.
inline constexpr std::int32_t currentProgram = 3;
// Reads a terminated text through the pointer. The fuzzer keeps its first 24 characters as the
// name that programName must then write back.
inline constexpr std::int32_t renameProgram = 4;
// Writes at most 24 characters plus the terminator into the host's buffer.
inline constexpr std::int32_t programName = 5;
// The three per-parameter text opcodes write at most 8 characters plus the terminator. For an
// index outside the four parameters they write nothing at all.
inline constexpr std::int32_t parameterUnit = 6;
// The fuzzer accepts only digits and points with an optional leading minus, or the texts Huge! and
// NaN. These are the forms BasicEffect's formatters compose.
inline constexpr std::int32_t parameterValueText = 7;
inline constexpr std::int32_t parameterTitle = 8;
inline constexpr std::int32_t sampleRate = 10;
inline constexpr std::int32_t blockSize = 11;
inline constexpr std::int32_t suspendOrResume = 12;  // value 0 suspends, anything else resumes
inline constexpr std::int32_t editorBounds = 13;
inline constexpr std::int32_t editorOpen = 14;
inline constexpr std::int32_t editorClose = 15;
inline constexpr std::int32_t editorIdle = 19;
// Answered with one fixed constant, which the fuzzer checks on every call.
inline constexpr std::int32_t identify = 22;
inline constexpr std::int32_t saveState = 23;
inline constexpr std::int32_t loadState = 24;
inline constexpr std::int32_t incomingEvents = 25;
// Answered 1 whatever the index.
inline constexpr std::int32_t parameterAutomatable = 26;
inline constexpr std::int32_t parameterFromText = 27;
inline constexpr std::int32_t programNameAt = 29;
inline constexpr std::int32_t inputPinProperties = 33;
inline constexpr std::int32_t outputPinProperties = 34;
// Answered 0.
inline constexpr std::int32_t category = 35;
inline constexpr std::int32_t offlineNotice = 38;
inline constexpr std::int32_t offlinePrepare = 39;
inline constexpr std::int32_t offlineRun = 40;
inline constexpr std::int32_t variableIo = 41;
// The value and the pointer each carry one layout: a header and its records. The fuzzer requires
// both blocks to be left byte for byte unchanged.
inline constexpr std::int32_t setSpeakerArrangement = 42;
inline constexpr std::int32_t bypass = 44;
// Writes at most 32 characters and answers 1. With a null pointer it answers 0.
inline constexpr std::int32_t effectName = 45;
// The vendor and product texts may use up to 64 characters each.
inline constexpr std::int32_t vendorText = 47;
inline constexpr std::int32_t productText = 48;
// Answered 1000.
inline constexpr std::int32_t vendorVersion = 49;
inline constexpr std::int32_t vendorRequest = 50;
inline constexpr std::int32_t capability = 51;
inline constexpr std::int32_t tailLength = 52;
inline constexpr std::int32_t parameterDescription = 56;
// Answered 2400, the same number the fuzzer's host gives to the version probe.
inline constexpr std::int32_t interfaceVersion = 58;
inline constexpr std::int32_t editorKeyDown = 59;
inline constexpr std::int32_t editorKeyUp = 60;
inline constexpr std::int32_t editorKnobMode = 61;
inline constexpr std::int32_t midiProgramName = 62;
// Answered -1.
inline constexpr std::int32_t currentMidiProgram = 63;
inline constexpr std::int32_t midiProgramCategory = 64;
inline constexpr std::int32_t midiProgramsChanged = 65;
inline constexpr std::int32_t midiKeyName = 66;
inline constexpr std::int32_t beginProgramChange = 67;
inline constexpr std::int32_t endProgramChange = 68;
// The value and the pointer are the addresses of two layout pointers. The call must store null
// through both and answer 0.
inline constexpr std::int32_t getSpeakerArrangement = 69;
inline constexpr std::int32_t nextShellEffect = 70;
inline constexpr std::int32_t processStart = 71;
inline constexpr std::int32_t processStop = 72;
// Answers its value argument truncated to 32 bits.
inline constexpr std::int32_t totalSamples = 73;
inline constexpr std::int32_t panLaw = 74;
inline constexpr std::int32_t beginBankLoad = 75;
inline constexpr std::int32_t beginProgramLoad = 76;
inline constexpr std::int32_t processPrecision = 77;
inline constexpr std::int32_t midiInputChannels = 78;
// This is the highest named opcode. The fuzzer expects 0 from any code below open or above this
// one.
inline constexpr std::int32_t midiOutputChannels = 79;
}  // namespace opcode

// Effect to host: the opcode argument of the host's callback.
namespace hostRequest {
// These numbers are a space of their own: the same number means a different thing here than among
// the opcodes, as with sampleRate, which is 16 here and 10 there.
inline constexpr std::int32_t automate = 0;
// The fuzzer's host answers 2400, or 0 to pose as a caller that is no host. In that case the entry
// must make no instance.
inline constexpr std::int32_t version = 1;  // also the entry's probe, with a null descriptor
inline constexpr std::int32_t currentUniqueId = 2;
inline constexpr std::int32_t idle = 3;
inline constexpr std::int32_t pinConnected = 4;
inline constexpr std::int32_t wantEvents = 6;
// The fuzzer allows this only during a render call, once per call. It answers with the address of
// a transport record, or 0 for none.
inline constexpr std::int32_t timeInfo = 7;
inline constexpr std::int32_t tempoAt = 10;
inline constexpr std::int32_t automatableCount = 11;
inline constexpr std::int32_t parameterQuantization = 12;
inline constexpr std::int32_t ioChanged = 13;
inline constexpr std::int32_t needIdle = 14;
inline constexpr std::int32_t windowSize = 15;
inline constexpr std::int32_t sampleRate = 16;
inline constexpr std::int32_t blockSize = 17;
inline constexpr std::int32_t inputLatency = 18;
inline constexpr std::int32_t outputLatency = 19;
inline constexpr std::int32_t previousEffect = 20;
inline constexpr std::int32_t nextEffect = 21;
inline constexpr std::int32_t replaceOrAccumulate = 22;
inline constexpr std::int32_t processLevel = 23;
inline constexpr std::int32_t automationState = 24;
inline constexpr std::int32_t offlineStart = 25;
inline constexpr std::int32_t offlineRead = 26;
inline constexpr std::int32_t offlineWrite = 27;
inline constexpr std::int32_t offlineCurrentPass = 28;
inline constexpr std::int32_t offlineCurrentMetaPass = 29;
inline constexpr std::int32_t setOutputSampleRate = 30;
inline constexpr std::int32_t outputArrangement = 31;
inline constexpr std::int32_t vendorText = 32;
inline constexpr std::int32_t productText = 33;
inline constexpr std::int32_t vendorVersion = 34;
inline constexpr std::int32_t vendorRequest = 35;
inline constexpr std::int32_t capability = 37;
inline constexpr std::int32_t language = 38;
inline constexpr std::int32_t openWindow = 39;
inline constexpr std::int32_t closeWindow = 40;
inline constexpr std::int32_t directory = 41;
inline constexpr std::int32_t updateDisplay = 42;
inline constexpr std::int32_t beginEdit = 43;
inline constexpr std::int32_t endEdit = 44;
inline constexpr std::int32_t openFileChooser = 45;
inline constexpr std::int32_t closeFileChooser = 46;
inline constexpr std::int32_t stateFilePath = 48;
inline constexpr std::int32_t inputArrangement = 49;
}  // namespace hostRequest

}  // namespace vexal
