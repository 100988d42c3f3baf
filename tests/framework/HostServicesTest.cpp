// Every request the framework sends to its host, as a scripted host receives it: the six
// arguments, the conversion of the answer, the fallback without a host, the refresh requests,
// and the event request on resume.
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "framework/ExtendedEffect.h"
#include "tests/framework/PlainEffect.h"
#include "tests/support/ScriptedHost.h"

namespace vexal::test {
namespace {

// Records each applyParameter together with how many host requests existed at that moment. It
// counts the change operations so a test can show that refreshes bypass them.
class ServiceEffect final : public PlainEffect<> {
 public:
  explicit ServiceEffect(HostCallback callback) : PlainEffect(callback) {}

  void applyParameter(std::int32_t index, float value) noexcept override {
    applied.push_back({index, value, scriptedHost.requests().size()});
  }
  // Forwards to the base after counting, so the stored rate still updates when the change
  // operation is called.
  void changeSampleRate(float rate) noexcept override {
    ++rateChanges;
    ExtendedEffect::changeSampleRate(rate);
  }
  void changeBlockSize(std::int32_t frames) noexcept override {
    ++blockSizeChanges;
    ExtendedEffect::changeBlockSize(frames);
  }

  struct Applied {
    std::int32_t index;
    float value;
    std::size_t hostRequestsBefore;
  };
  std::vector<Applied> applied;
  int rateChanges = 0;
  int blockSizeChanges = 0;
};

// Objects whose addresses the requests carry.
char hostText[64];
// Its address is sent as the capability text. The ptr column compares that address, not the
// characters.
const char capabilityWord[] = "sizeWindow";
// Only its address matters; it is a recognisable non-null pointer for the record-taking requests.
int offlineRecord;
// Uses the full width of intptr_t. Any truncation of value or answer to 32 bits would change it on
// a 64-bit target.
constexpr std::intptr_t wideValue =
    sizeof(std::intptr_t) == 8 ? static_cast<std::intptr_t>(0x7123456789ABCDEFll) : 0x71234567;

// How the host's answer becomes the operation's result.
enum class Conversion { none, answer, flag, zeroOrOne, invertedFlag, hostVersion, refresh };

// One row per host operation. It holds the request's expected opcode, index, value, pointer and
// opt (the test adds the descriptor), how the answer is converted, and the result when there is no
// host.
struct RequestCase {
  const char* operation;
  std::intptr_t (*call)(ServiceEffect&);  // the operation's result widened to an integer
  std::int32_t opcode;
  std::int32_t index;
  std::intptr_t value;
  void* ptr;
  float opt;
  Conversion conversion;
  std::intptr_t fallback;  // the result without a host
};

// Widens bool results so every row's call can share one function type.
std::intptr_t fromFlag(bool flag) { return flag ? 1 : 0; }

// clang-format off
const RequestCase requestTable[] = {
  {"applyParameterAndNotify(1, 0.25)",
   [](ServiceEffect& e) { e.applyParameterAndNotify(1, 0.25f); return std::intptr_t{0}; },
   0, 1, 0, nullptr, 0.25f, Conversion::none, 0},
  {"hostVersion", [](ServiceEffect& e) { return e.hostVersion(); },
   1, 0, 0, nullptr, 0.0f, Conversion::hostVersion, 1},
  {"hostCurrentUniqueId", [](ServiceEffect& e) { return e.hostCurrentUniqueId(); },
   2, 0, 0, nullptr, 0.0f, Conversion::answer, 0},
  {"hostIdle", [](ServiceEffect& e) { e.hostIdle(); return std::intptr_t{0}; },
   3, 0, 0, nullptr, 0.0f, Conversion::none, 0},
  {"isInputPinConnected(3)", [](ServiceEffect& e) { return fromFlag(e.isInputPinConnected(3)); },
   4, 3, 0, nullptr, 0.0f, Conversion::invertedFlag, 1},
  {"isOutputPinConnected(3)", [](ServiceEffect& e) { return fromFlag(e.isOutputPinConnected(3)); },
   4, 3, 1, nullptr, 0.0f, Conversion::invertedFlag, 1},
  {"requestEvents(-3)", [](ServiceEffect& e) { return e.requestEvents(-3); },
   6, 0, -3, nullptr, 0.0f, Conversion::answer, 0},
  {"queryTimeInfo(0x2F03)",
   [](ServiceEffect& e) { return reinterpret_cast<std::intptr_t>(e.queryTimeInfo(0x2F03)); },
   7, 0, 0x2F03, nullptr, 0.0f, Conversion::answer, 0},
  {"hostTempoAt(4410)", [](ServiceEffect& e) { return e.hostTempoAt(4410); },
   10, 0, 4410, nullptr, 0.0f, Conversion::answer, 0},
  {"hostAutomatableCount", [](ServiceEffect& e) { return e.hostAutomatableCount(); },
   11, 0, 0, nullptr, 0.0f, Conversion::answer, 0},
  {"hostParameterQuantization", [](ServiceEffect& e) { return e.hostParameterQuantization(); },
   12, 0, 0, nullptr, 0.0f, Conversion::answer, 0},
  {"notifyIoChanged", [](ServiceEffect& e) { return fromFlag(e.notifyIoChanged()); },
   13, 0, 0, nullptr, 0.0f, Conversion::flag, 0},
  {"requestIdle", [](ServiceEffect& e) { return fromFlag(e.requestIdle()); },
   14, 0, 0, nullptr, 0.0f, Conversion::flag, 0},
  {"requestWindowSize(640, 480)",
   [](ServiceEffect& e) { return fromFlag(e.requestWindowSize(640, 480)); },
   15, 640, 480, nullptr, 0.0f, Conversion::flag, 0},
  {"refreshSampleRate",
   [](ServiceEffect& e) { return static_cast<std::intptr_t>(e.refreshSampleRate()); },
   16, 0, 0, nullptr, 0.0f, Conversion::refresh, 44100},
  {"refreshBlockSize", [](ServiceEffect& e) { return std::intptr_t{e.refreshBlockSize()}; },
   17, 0, 0, nullptr, 0.0f, Conversion::refresh, 1024},
  {"hostInputLatency", [](ServiceEffect& e) { return e.hostInputLatency(); },
   18, 0, 0, nullptr, 0.0f, Conversion::answer, 0},
  {"hostOutputLatency", [](ServiceEffect& e) { return e.hostOutputLatency(); },
   19, 0, 0, nullptr, 0.0f, Conversion::answer, 0},
  {"hostPreviousEffect(5)", [](ServiceEffect& e) { return e.hostPreviousEffect(5); },
   20, 0, 0, nullptr, 0.0f, Conversion::answer, 0},
  {"hostNextEffect(5)", [](ServiceEffect& e) { return e.hostNextEffect(5); },
   21, 0, 0, nullptr, 0.0f, Conversion::answer, 0},
  {"hostReplaceOrAccumulate", [](ServiceEffect& e) { return e.hostReplaceOrAccumulate(); },
   22, 0, 0, nullptr, 0.0f, Conversion::answer, 0},
  {"hostProcessLevel", [](ServiceEffect& e) { return e.hostProcessLevel(); },
   23, 0, 0, nullptr, 0.0f, Conversion::answer, 0},
  {"hostAutomationState", [](ServiceEffect& e) { return e.hostAutomationState(); },
   24, 0, 0, nullptr, 0.0f, Conversion::answer, 0},
  {"hostOfflineStart(record, 11, 12)",
   [](ServiceEffect& e) { return fromFlag(e.hostOfflineStart(&offlineRecord, 11, 12)); },
   25, 12, 11, &offlineRecord, 0.0f, Conversion::flag, 0},
  {"hostOfflineRead(record, 11, true)",
   [](ServiceEffect& e) { return fromFlag(e.hostOfflineRead(&offlineRecord, 11, true)); },
   26, 1, 11, &offlineRecord, 0.0f, Conversion::flag, 0},
  {"hostOfflineRead(record, 11, false)",
   [](ServiceEffect& e) { return fromFlag(e.hostOfflineRead(&offlineRecord, 11, false)); },
   26, 0, 11, &offlineRecord, 0.0f, Conversion::flag, 0},
  {"hostOfflineWrite(record, -11)",
   [](ServiceEffect& e) { return fromFlag(e.hostOfflineWrite(&offlineRecord, -11)); },
   27, 0, -11, &offlineRecord, 0.0f, Conversion::flag, 0},
  {"hostOfflineCurrentPass",
   [](ServiceEffect& e) { return std::intptr_t{e.hostOfflineCurrentPass()}; },
   28, 0, 0, nullptr, 0.0f, Conversion::zeroOrOne, 0},
  {"hostOfflineCurrentMetaPass",
   [](ServiceEffect& e) { return std::intptr_t{e.hostOfflineCurrentMetaPass()}; },
   29, 0, 0, nullptr, 0.0f, Conversion::zeroOrOne, 0},
  {"hostSetOutputSampleRate(96000.5)",
   [](ServiceEffect& e) { return e.hostSetOutputSampleRate(96000.5f); },
   30, 0, 0, nullptr, 96000.5f, Conversion::answer, 0},
  {"hostOutputArrangement", [](ServiceEffect& e) { return e.hostOutputArrangement(); },
   31, 0, 0, nullptr, 0.0f, Conversion::answer, 0},
  {"hostVendorText", [](ServiceEffect& e) { return fromFlag(e.hostVendorText(hostText)); },
   32, 0, 0, hostText, 0.0f, Conversion::flag, 0},
  {"hostProductText", [](ServiceEffect& e) { return fromFlag(e.hostProductText(hostText)); },
   33, 0, 0, hostText, 0.0f, Conversion::flag, 0},
  {"hostVendorVersion", [](ServiceEffect& e) { return e.hostVendorVersion(); },
   34, 0, 0, nullptr, 0.0f, Conversion::answer, 0},
  {"hostVendorRequest(-9, wide, text, -1.5)",
   [](ServiceEffect& e) { return e.hostVendorRequest(-9, wideValue, hostText, -1.5f); },
   35, -9, wideValue, hostText, -1.5f, Conversion::answer, 0},
  {"askHostCapability(sizeWindow)",
   [](ServiceEffect& e) { return std::intptr_t{e.askHostCapability(capabilityWord)}; },
   37, 0, 0, const_cast<char*>(capabilityWord), 0.0f, Conversion::zeroOrOne, 0},
  {"hostLanguage", [](ServiceEffect& e) { return e.hostLanguage(); },
   38, 0, 0, nullptr, 0.0f, Conversion::answer, 0},
  {"hostOpenWindow", [](ServiceEffect& e) { return e.hostOpenWindow(&offlineRecord); },
   39, 0, 0, &offlineRecord, 0.0f, Conversion::answer, 0},
  {"hostCloseWindow", [](ServiceEffect& e) { return fromFlag(e.hostCloseWindow(&offlineRecord)); },
   40, 0, 0, &offlineRecord, 0.0f, Conversion::flag, 0},
  {"hostDirectory", [](ServiceEffect& e) { return e.hostDirectory(); },
   41, 0, 0, nullptr, 0.0f, Conversion::answer, 0},
  {"requestDisplayRefresh", [](ServiceEffect& e) { return fromFlag(e.requestDisplayRefresh()); },
   42, 0, 0, nullptr, 0.0f, Conversion::flag, 0},
  {"beginParameterGesture(2)",
   [](ServiceEffect& e) { return fromFlag(e.beginParameterGesture(2)); },
   43, 2, 0, nullptr, 0.0f, Conversion::flag, 0},
  {"endParameterGesture(2)", [](ServiceEffect& e) { return fromFlag(e.endParameterGesture(2)); },
   44, 2, 0, nullptr, 0.0f, Conversion::flag, 0},
  {"openFileChooser", [](ServiceEffect& e) { return fromFlag(e.openFileChooser(&offlineRecord)); },
   45, 0, 0, &offlineRecord, 0.0f, Conversion::flag, 0},
  {"closeFileChooser",
   [](ServiceEffect& e) { return fromFlag(e.closeFileChooser(&offlineRecord)); },
   46, 0, 0, &offlineRecord, 0.0f, Conversion::flag, 0},
  {"hostStateFilePath",
   [](ServiceEffect& e) { return fromFlag(e.hostStateFilePath(&offlineRecord)); },
   48, 0, 0, &offlineRecord, 0.0f, Conversion::flag, 0},
  {"hostInputArrangement", [](ServiceEffect& e) { return e.hostInputArrangement(); },
   49, 0, 0, nullptr, 0.0f, Conversion::answer, 0},
};
// clang-format on

TEST(FrameworkHostServices, EachRequestReachesTheHostOnceWithItsSixArguments) {
  // The table pins down argument placement. hostOfflineStart(record, 11, 12) sends 12 as index and
  // 11 as value. Output pins differ from input pins on opcode 4 only by value 1. hostOfflineRead
  // sends its bool as index 1 or 0.
  for (const RequestCase& row : requestTable) {
    SCOPED_TRACE(row.operation);
    // scriptedHost is shared by all tests. Resetting it clears earlier requests, so requests()
    // holds only this row's request.
    scriptedHost.resetAnswering(0);
    ServiceEffect effect(&ScriptedHost::callback);
    row.call(effect);
    // ASSERT stops the row if not exactly one request was sent, before front() is read.
    ASSERT_EQ(scriptedHost.requests().size(), 1u);
    EXPECT_EQ(
        scriptedHost.requests().front(),
        (HostRequest{effect.descriptor(), row.opcode, row.index, row.value, row.ptr, row.opt}));
  }
}

// The expected result for each conversion. Examples: flag turns answer 2 into 1. invertedFlag
// turns 0 into 1, so a pin counts as connected when the host answers 0. hostVersion turns 0 into
// 1. none and refresh rows are skipped by the caller.
std::intptr_t converted(Conversion conversion, std::intptr_t answer) {
  switch (conversion) {
    case Conversion::answer: return answer;
    case Conversion::flag:
    case Conversion::zeroOrOne: return answer != 0 ? 1 : 0;
    case Conversion::invertedFlag: return answer == 0 ? 1 : 0;
    case Conversion::hostVersion: return answer != 0 ? answer : 1;
    case Conversion::none:
    case Conversion::refresh: break;
  }
  return 0;
}

TEST(FrameworkHostServices, EachResultIsTheHostsAnswerConverted) {
  // The last answer is zero in its low 32 bits on a 64-bit target: a flag must still read it.
  std::vector<std::intptr_t> answers = {0, 1, 2, -1, 0x7FFFFFFF, wideValue};
  // 1 << 32 has all-zero low 32 bits. A flag that read only 32 bits would give 0, where 1 is
  // expected.
  if constexpr (sizeof(std::intptr_t) == 8) {
    answers.push_back(static_cast<std::intptr_t>(std::int64_t{1} << 32));
  }
  for (const RequestCase& row : requestTable) {
    // none rows have no result to convert, and refresh rows store the answer and are tested
    // separately.
    if (row.conversion == Conversion::none || row.conversion == Conversion::refresh) continue;
    for (std::intptr_t answer : answers) {
      SCOPED_TRACE(std::string(row.operation) + " answered " + std::to_string(answer));
      scriptedHost.resetAnswering(answer);
      ServiceEffect effect(&ScriptedHost::callback);
      EXPECT_EQ(row.call(effect), converted(row.conversion, answer));
    }
  }
}

// Without a host, hostVersion gives 1 and pin queries give 1, meaning connected. The refresh rows
// give the stored values of a fresh effect, 44100 and 1024. Everything else gives 0.
TEST(FrameworkHostServices, WithoutAHostEachRequestReturnsItsFallback) {
  for (const RequestCase& row : requestTable) {
    SCOPED_TRACE(row.operation);
    ServiceEffect effect(nullptr);
    EXPECT_EQ(row.call(effect), row.fallback);
  }
}

// The host would answer 1. The three pointer-taking operations still return false with a null
// pointer and send nothing.
TEST(FrameworkHostServices, GuardedRequestsWithANullPointerAreNotSent) {
  scriptedHost.resetAnswering(1);
  ServiceEffect effect(&ScriptedHost::callback);
  EXPECT_FALSE(effect.openFileChooser(nullptr));
  EXPECT_FALSE(effect.closeFileChooser(nullptr));
  EXPECT_FALSE(effect.hostStateFilePath(nullptr));
  EXPECT_TRUE(scriptedHost.requests().empty());
}

// The answer is reinterpreted as a pointer to the host's own TransportInfo; the same address comes
// back, not a copy.
TEST(FrameworkHostServices, TimeInfoIsTheHostsOwnRecord) {
  TransportInfo transport{12345.0};
  scriptedHost.resetAnswering(reinterpret_cast<std::intptr_t>(&transport));
  ServiceEffect effect(&ScriptedHost::callback);
  TransportInfo* answered = effect.queryTimeInfo(0);
  EXPECT_EQ(answered, &transport);
  EXPECT_EQ(answered->samplePosition, 12345.0);
  EXPECT_EQ(transport.samplePosition, 12345.0);
}

TEST(FrameworkHostServices, ParameterIsAppliedBeforeTheHostHearsOfIt) {
  for (bool withHost : {true, false}) {
    SCOPED_TRACE(withHost ? "with a host" : "without a host");
    scriptedHost.resetAnswering(0);
    ServiceEffect effect(withHost ? &ScriptedHost::callback : nullptr);
    effect.applyParameterAndNotify(1, 0.1f);
    ASSERT_EQ(effect.applied.size(), 1u);
    EXPECT_EQ(effect.applied[0].index, 1);
    // Comparing bits rather than floats shows the value reaches applyParameter exactly as given.
    EXPECT_EQ(std::bit_cast<std::uint32_t>(effect.applied[0].value),
              std::bit_cast<std::uint32_t>(0.1f));
    // Zero prior requests means the parameter was applied before the notification reached the
    // host.
    EXPECT_EQ(effect.applied[0].hostRequestsBefore, 0u);
    EXPECT_EQ(scriptedHost.requests().size(), withHost ? 1u : 0u);
  }
}

struct RefreshCase {
  std::intptr_t answer;
  float sampleRateAfter;
  std::int32_t blockSizeAfter;
};

// Positive answers replace both stored values: 48000 gives 48000.0f and 48000. 0, -1 and INT32_MIN
// keep 22050 and 256. 16777217 has no exact float, so the rate becomes 16777216.0f while the block
// size keeps the exact integer.
TEST(FrameworkHostServices, RefreshKeepsOnlyPositiveAnswersAndSkipsTheChangeOperations) {
  std::vector<RefreshCase> cases = {
      {48000, 48000.0f, 48000},   {512, 512.0f, 512},
      {0, 22050.0f, 256},         {-1, 22050.0f, 256},
      {INT32_MIN, 22050.0f, 256}, {16777217, 16777216.0f, 16777217},  // the nearest float
  };
  // Read as int32, 0x10000BB80 keeps its low bits 0xBB80, which is 48000, and is accepted.
  // 0xFFFFFFFF reads as -1 and is rejected.
  if constexpr (sizeof(std::intptr_t) == 8) {
    // The answer is read as a signed 32-bit integer.
    cases.push_back({static_cast<std::intptr_t>(0x10000BB80ll), 48000.0f, 48000});
    cases.push_back({static_cast<std::intptr_t>(0xFFFFFFFFll), 22050.0f, 256});
  }
  for (const RefreshCase& row : cases) {
    SCOPED_TRACE("host answers " + std::to_string(row.answer));
    scriptedHost.resetAnswering(row.answer);
    ServiceEffect effect(&ScriptedHost::callback);
    // The change counters stay at zero below, so neither this assignment nor the refreshes go
    // through changeSampleRate or changeBlockSize.
    effect.assignBlockSizeAndSampleRate(256, 22050.0f);
    EXPECT_EQ(effect.refreshSampleRate(), row.sampleRateAfter);
    EXPECT_EQ(effect.readSampleRate(), row.sampleRateAfter);
    EXPECT_EQ(effect.refreshBlockSize(), row.blockSizeAfter);
    EXPECT_EQ(effect.readBlockSize(), row.blockSizeAfter);
    EXPECT_EQ(effect.rateChanges, 0);
    EXPECT_EQ(effect.blockSizeChanges, 0);
  }
}

// With no host, both refreshes return the stored values unchanged.
TEST(FrameworkHostServices, RefreshWithoutAHostReturnsTheStoredValues) {
  ServiceEffect effect(nullptr);
  effect.assignBlockSizeAndSampleRate(256, 22050.0f);
  EXPECT_EQ(effect.refreshSampleRate(), 22050.0f);
  EXPECT_EQ(effect.refreshBlockSize(), 256);
}

// An effect whose answer to "receiveVstMidiEvent" is scripted.
class ResumingEffect final : public PlainEffect<> {
 public:
  ResumingEffect(HostCallback callback, std::int32_t midiAnswer)
      : PlainEffect(callback), capabilityAnswer(midiAnswer) {}
  // Records every capability word asked, so the test can show whether resume asked at all.
  std::int32_t answerCapability(const char* word) noexcept override {
    askedWords.emplace_back(word);
    return capabilityAnswer;
  }

  std::int32_t capabilityAnswer;
  std::vector<std::string> askedWords;
};

struct ResumeCase {
  bool instrument;
  std::int32_t capabilityAnswer;
  bool eventsRequested;
  bool capabilityAsked;
};

// Opcode 12 with value 1 resumes. An instrument requests events without asking anything. Any other
// effect asks "receiveVstMidiEvent" and requests events only when the answer is exactly 1, so 2
// and -1 do not count.
TEST(FrameworkHostServices, ResumeRequestsEventsForInstrumentsAndMidiTakers) {
  const ResumeCase cases[] = {
      {false, 0, false, true},  {false, 1, true, true}, {false, 2, false, true},
      {false, -1, false, true}, {true, 0, true, false}, {true, 1, true, false},
  };
  for (const ResumeCase& row : cases) {
    SCOPED_TRACE(std::string(row.instrument ? "instrument" : "effect") + ", capability answer " +
                 std::to_string(row.capabilityAnswer));
    scriptedHost.resetAnswering(0);
    ResumingEffect effect(&ScriptedHost::callback, row.capabilityAnswer);
    effect.declareInstrument(row.instrument);
    EXPECT_EQ(effect.send(12, 0, 1), 0);

    if (row.capabilityAsked) {
      EXPECT_EQ(effect.askedWords, std::vector<std::string>{"receiveVstMidiEvent"});
    } else {
      EXPECT_TRUE(effect.askedWords.empty());
    }
    if (row.eventsRequested) {
      ASSERT_EQ(scriptedHost.requests().size(), 1u);
      // The event request is opcode 6 with value 1, the same form requestEvents(1) sends.
      EXPECT_EQ(scriptedHost.requests().front(),
                (HostRequest{effect.descriptor(), 6, 0, 1, nullptr, 0.0f}));
    } else {
      EXPECT_TRUE(scriptedHost.requests().empty());
    }

    // Suspending never asks for events.
    scriptedHost.resetAnswering(0);
    // Value 0 suspends. Resetting first proves the suspend itself sends nothing.
    EXPECT_EQ(effect.send(12, 0, 0), 0);
    EXPECT_TRUE(scriptedHost.requests().empty());
  }
}

// An instrument resuming with no host must still return 0 and not attempt the request.
TEST(FrameworkHostServices, ResumeWithoutAHostIsHarmless) {
  ResumingEffect effect(nullptr, 1);
  effect.declareInstrument(true);
  EXPECT_EQ(effect.send(12, 0, 1), 0);
}

}  // namespace
}  // namespace vexal::test
