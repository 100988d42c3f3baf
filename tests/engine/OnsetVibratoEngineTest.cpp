// The rendering engine against expectations derived by hand from its algorithm.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "EngineTestSupport.h"
#include "effect/LiteralEngine.h"
#include "effect/OnsetVibratoEngine.h"

namespace vexal::test {
namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
constexpr std::int32_t int32Min = std::numeric_limits<std::int32_t>::min();

// Every test runs on both engines, the fast one and the literal one, with both sample types.
template <typename EngineType, typename SampleType>
struct EngineAndSample {
  using Engine = EngineType;
  using Sample = SampleType;
};

// Each TYPED_TEST on this fixture runs once for each of the four engine and sample-type pairs in
// EnginesAndSamples.
template <typename Case>
class EngineTest : public ::testing::Test {};

struct EngineAndSampleNames {
  template <typename Case>
  static std::string GetName(int) {
    // Gives each instantiation a readable suffix such as "fast_float", so a failure names both the
    // engine and the sample type.
    const bool literal = std::is_same_v<typename Case::Engine, LiteralEngine>;
    const bool isFloat = std::is_same_v<typename Case::Sample, float>;
    return std::string(literal ? "literal_" : "fast_") + (isFloat ? "float" : "double");
  }
};

using EnginesAndSamples =
    ::testing::Types<EngineAndSample<OnsetVibratoEngine, float>,
                     EngineAndSample<OnsetVibratoEngine, double>,
                     EngineAndSample<LiteralEngine, float>, EngineAndSample<LiteralEngine, double>>;
TYPED_TEST_SUITE(EngineTest, EnginesAndSamples, EngineAndSampleNames);

// Renders 256 frames whose first one is (left, right) and the rest silence: the next frame's
// first tap reads that pair.
template <typename Sample, typename Engine>
void queuePulse(Engine& engine, Sample left, Sample right, const EngineParameters& parameters) {
  // Frame 0 is written 256 slots ahead of the read position, so the read side reaches it only
  // after exactly lag frames.
  Signal<Sample> input(lag);
  input.set(0, left, right);
  Signal<Sample> output(lag);
  renderRange(engine, input, output, 0, lag, parameters);
}

// An engine that has just started a vibrato: a pulse of 1.0 read back with DELAY 0, on a frame
// whose block held the pulse, so it is still modulating.
template <typename Sample, typename Engine>
void startVibrato(Engine& engine, EngineParameters& parameters) {
  // With DELAY 0 the countdown ends on the onset frame itself, so a single silent frame both reads
  // the pulse and starts modulating; KEYON 0.5 lies below the pulse of 1.0.
  parameters.delaySamples = 0;
  parameters.keyOnLevel = 0.5;
  queuePulse<Sample>(engine, Sample(1), Sample(1), parameters);
  renderSilence<Sample>(engine, 1, parameters);
  ASSERT_EQ(engine.state().engineState, engine::modulating);
}

// ---- The 256-frame lag ----------------------------------------------------------------------

TYPED_TEST(EngineTest, IdleOutputIsInputDelayedBy256InEveryBlockLength) {
  using Engine = typename TypeParam::Engine;
  using Sample = typename TypeParam::Sample;
  constexpr std::size_t frames = 30000;  // six trips around the ring
  Signal<Sample> impulses(frames);
  impulses.set(0, Sample(1), Sample(-1));
  // The second impulse comes after the first trip around the ring and has different values in each
  // channel, so a swap of the channels or a wrong wrap would show.
  impulses.set(7777, Sample(-0.5), Sample(0.75));
  struct Case {
    const char* name;
    Signal<Sample> input;
  };
  // The random signal stays within -1..1, so idleParameters (KEYON 2.0) never start a countdown
  // and the output must be a pure delay.
  const Case cases[] = {{"dc", Signal<Sample>(frames, Sample(0.25))},
                        {"impulses", impulses},
                        {"random", randomSignal<Sample>(frames, 1.0, 11)}};
  for (const Case& signal : cases) {
    Signal<Sample> expected(frames);  // 256 zero frames, then the input
    for (std::size_t i = lag; i < frames; ++i) {
      expected.set(i, signal.input.left[i - lag], signal.input.right[i - lag]);
    }
    // The reference run uses 64-frame blocks; every other block length must end in the same state
    // bit for bit, so the state cannot depend on how the signal is split into calls.
    Engine smallBlocks;
    renderInBlocks(smallBlocks, signal.input, {64}, idleParameters);

    // The lengths straddle the 4744-frame sub-block size and exceed the 5000-slot ring, so both
    // splitting inside a call and calls longer than the ring are covered.
    for (const std::int32_t blockLength : {1, 64, 256, 4744, 4745, 5000, 20000}) {
      SCOPED_TRACE(std::string(signal.name) + ", blocks of " + std::to_string(blockLength));
      Engine engine;
      const Signal<Sample> output =
          renderInBlocks(engine, signal.input, {blockLength}, idleParameters);
      EXPECT_EQ(firstDifference(output, expected), std::nullopt);
      EXPECT_EQ(engine.state().engineState, engine::idle);
      EXPECT_TRUE(statesEqual(engine.state(), smallBlocks.state()));
    }
  }
}

// ---- Onset ----------------------------------------------------------------------------------

TYPED_TEST(EngineTest, OnsetNeedsAFirstTapStrictlyBeyondKeyOn) {
  using Engine = typename TypeParam::Engine;
  using Sample = typename TypeParam::Sample;
  // The next float above 0.5 is exact in both sample types, so it is the smallest step past KEYON
  // that either type can carry.
  const double aboveHalf = std::nextafter(0.5f, 1.0f);
  // The smallest float subnormal is also exact as a double; with KEYON 0 it shows that the test is
  // strict, since +0.0 and -0.0 do not start a countdown and this value does.
  const double tiny = std::numeric_limits<float>::denorm_min();
  struct Case {
    double keyOn, left, right;
    bool starts;
  };
  // Either channel, of either sign, starts a countdown once its magnitude is strictly above KEYON;
  // a NaN KEYON never does, and a negative KEYON makes even silence exceed it.
  const Case cases[] = {
      {0.5, 0.5, 0.0, false},      {0.5, -0.5, 0.0, false},      {0.5, 0.0, 0.5, false},
      {0.5, 0.0, -0.5, false},     {0.5, aboveHalf, 0.0, true},  {0.5, -aboveHalf, 0.0, true},
      {0.5, 0.0, aboveHalf, true}, {0.5, 0.0, -aboveHalf, true}, {0.0, 0.0, 0.0, false},
      {0.0, -0.0, -0.0, false},    {0.0, tiny, 0.0, true},       {0.0, 0.0, -tiny, true},
      {nan, 1.0, -1.0, false},     {-0.5, 0.0, 0.0, true},  // a negative KEYON takes silence
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "KEYON " << c.keyOn << ", first tap (" << c.left << ", " << c.right << ")");
    Engine engine;
    EngineParameters parameters = idleParameters;
    parameters.delaySamples = 100;
    // The pulse is queued under idleParameters so that nothing starts while it is written; only
    // the next frame, rendered with the case's KEYON, reads it.
    queuePulse<Sample>(engine, Sample(c.left), Sample(c.right), idleParameters);
    ASSERT_EQ(engine.state().engineState, engine::idle);
    parameters.keyOnLevel = c.keyOn;
    renderSilence<Sample>(engine, 1, parameters);
    EXPECT_EQ(engine.state().engineState, c.starts ? engine::countingDown : engine::idle);
    // The onset frame counts as the first of DELAY frames, so a DELAY of 100 leaves 99.
    EXPECT_EQ(engine.state().delayCountdown, c.starts ? 99 : 0);
  }
}

// ---- Countdown ------------------------------------------------------------------------------

TYPED_TEST(EngineTest, VibratoStartsOnTheNthFrameCountingTheOnsetFrame) {
  using Engine = typename TypeParam::Engine;
  using Sample = typename TypeParam::Sample;
  struct Case {
    std::int32_t delaySamples;
    std::int32_t startFrame;  // 1 = the onset frame
    std::int32_t countdownAtStart;
  };
  // Worked counts: DELAY 2 leaves 1 after the onset frame and reaches 0 on frame 2; DELAY 1
  // reaches 0 at once and DELAY 0 goes to -1, so both start on the onset frame; -10000 also starts
  // at once with -10001; int32Min stays at int32Min rather than wrapping.
  const Case cases[] = {{0, 1, -1},
                        {1, 1, 0},
                        {2, 2, 0},
                        {20000, 20000, 0},
                        {40000, 40000, 0},
                        {-10000, 1, -10001},
                        {int32Min, 1, int32Min}};  // saturated DELAY
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "delaySamples " << c.delaySamples);
    Engine engine;
    EngineParameters parameters{.delaySamples = c.delaySamples,
                                .depthAmount = 0.5,
                                .keyOnLevel = 0.5,
                                .keyOffLevel = 0.0};  // never released
    queuePulse<Sample>(engine, Sample(1), Sample(0), parameters);
    renderSilence<Sample>(engine, 1, parameters);  // the onset frame
    // The 20000 and 40000 cases still start on their own frames, which shows that changing DELAY
    // does not shorten a count already running.
    parameters.delaySamples = 3;                   // a running count keeps its length
    if (c.startFrame > 1) {
      EXPECT_EQ(engine.state().engineState, engine::countingDown);
      // Renders up to the frame before the expected start, where the countdown must read 1.
      renderSilence<Sample>(engine, c.startFrame - 2, parameters);
      EXPECT_EQ(engine.state().engineState, engine::countingDown);
      EXPECT_EQ(engine.state().delayCountdown, 1);
      renderSilence<Sample>(engine, 1, parameters);
    }
    EXPECT_EQ(engine.state().engineState, engine::modulating);
    EXPECT_EQ(engine.state().delayCountdown, c.countdownAtStart);
    // An accumulator of 1 shows that the starting frame already took one LFO step.
    EXPECT_EQ(engine.state().lfoAccumulator, 1);  // this was the first modulating frame
  }
}

TYPED_TEST(EngineTest, CountdownGlidesTheReadPositionTowardTheTarget) {
  using Engine = typename TypeParam::Engine;
  using Sample = typename TypeParam::Sample;
  struct Case {
    double readPosition;  // injected; the target is at 256
    double glided;        // after the glide, before the frame's eight steps of 1/8
  };
  // The expected values are written as the same sequence of floating additions the engine makes,
  // because EXPECT_EQ compares exactly and a simplified expression could round differently.
  const Case cases[] = {{300.5, 300.5 - 0.02},
                        {200.0, 200.0 + 0.02},
                        {255.99, (255.99 + 0.02) - 0.02},  // overshoots, so comes back
                        {256.0, 256.0}};
  for (const Case& c : cases) {
    double expected = c.glided;
    // Eight additions of 0.125 rather than one of 1.0 reproduce the engine's rounding tap by tap.
    for (int tap = 0; tap < 8; ++tap) expected += 0.125;
    SCOPED_TRACE(::testing::Message() << "read position " << c.readPosition);
    Engine engine;
    EngineParameters parameters = idleParameters;
    // After lag frames of silence the target stands at 256, which the cases assume; after one more
    // frame it has moved to 257.
    renderSilence<Sample>(engine, lag, parameters);
    engine.mutableControl().readPosition = c.readPosition;
    // -1.0 is below silence, so the first frame after the injection starts the countdown and its
    // glide.
    parameters.keyOnLevel = -1.0;  // silence starts the countdown
    renderSilence<Sample>(engine, 1, parameters);
    EXPECT_EQ(engine.state().engineState, engine::countingDown);
    EXPECT_EQ(engine.state().readPosition, expected);
    EXPECT_EQ(engine.state().targetPosition, 257.0);
  }
}

// ---- LFO ------------------------------------------------------------------------------------

TYPED_TEST(EngineTest, FirstModulatingFrameStepsByTheSmallestTriangle) {
  using Engine = typename TypeParam::Engine;
  using Sample = typename TypeParam::Sample;
  // The depths include 0, a negative value and values above 1; the expectation below is (depth *
  // 0.1) * triangle for each of them, so none is clamped.
  for (const double depth : {0.5, 1.0, 0.0, -1.0, 9.0}) {
    SCOPED_TRACE(::testing::Message() << "DEPTH " << depth);
    Engine engine;
    EngineParameters parameters{
        .delaySamples = 0, .depthAmount = depth, .keyOnLevel = 0.5, .keyOffLevel = 0.0};
    // The pulse sits one slot past the target, where the read position is put: the first tap
    // still reads the old position, the snap to the target applies from the second tap on.
    Signal<Sample> input(lag);
    // The pulse goes at frame 1, not 0, so that it sits one slot past the target, as the comment
    // above explains.
    input.set(1, Sample(1), Sample(1));
    Signal<Sample> output(lag);
    renderRange(engine, input, output, 0, lag, parameters);
    ASSERT_EQ(engine.state().targetPosition, 256.0);
    // Moves the read position onto the pulse's slot, so the first modulating frame reads it.
    engine.mutableControl().readPosition = 257.0;
    renderSilence<Sample>(engine, 1, parameters);

    const double triangle = 1.0 / 2000.0;
    // Worked example for DEPTH 0.5: 0.05 / 2000 = 2.5e-5, each of the eight taps advances by
    // 1.000025 * 0.125, and the read position ends near 257.000025, starting from the target of
    // 256.
    const double modulation = (depth * 0.1) * triangle;
    const double step = (modulation + 1.0) * 0.125;
    double position = 256.0;  // the target
    for (int tap = 0; tap < 8; ++tap) position += step;
    const EngineState& state = engine.state();
    EXPECT_EQ(state.lfoAccumulator, 1);
    // The phase count starts at 2000 in a fresh engine and gains one per modulating frame.
    EXPECT_EQ(state.lfoPhaseCount, 2001);
    EXPECT_EQ(state.lfoDirection, +1);
    EXPECT_EQ(state.modulation, modulation);
    EXPECT_EQ(state.readPosition, position);
    EXPECT_EQ(state.targetPosition, 257.0);
  }
}

TYPED_TEST(EngineTest, TriangleTurnsOnThe2000thModulatingFrameAndThenEvery4000) {
  using Engine = typename TypeParam::Engine;
  using Sample = typename TypeParam::Sample;
  struct Case {
    std::int32_t modulatingFrames, accumulator, direction, phaseCount;
  };
  // 1900 and -1900: acc / 2000.0 is not acc * (1.0 / 2000.0) there; the engine divides.
  const Case cases[] = {{1, 1, +1, 2001},        {1900, 1900, +1, 3900}, {1999, 1999, +1, 3999},
                        {2000, 1998, -1, 0},     {2001, 1997, -1, 1},    {5898, -1900, -1, 3898},
                        {5999, -2001, -1, 3999}, {6000, -2000, +1, 0},   {9999, 1999, +1, 3999},
                        {10000, 1998, -1, 0}};
  // A single engine serves every case: each case renders only the frames since the previous one,
  // so the cases must stay in ascending order.
  Engine engine;
  EngineParameters parameters{
      .delaySamples = 0, .depthAmount = 0.5, .keyOnLevel = 0.5, .keyOffLevel = 0.0};
  // With DELAY 0, the first silent frame after the pulse is already modulating frame 1.
  queuePulse<Sample>(engine, Sample(1), Sample(1), parameters);
  std::int32_t rendered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "after " << c.modulatingFrames << " modulating frames");
    renderSilence<Sample>(engine, c.modulatingFrames - rendered, parameters);
    rendered = c.modulatingFrames;
    const EngineState& state = engine.state();
    EXPECT_EQ(state.engineState, engine::modulating);
    EXPECT_EQ(state.lfoAccumulator, c.accumulator);
    EXPECT_EQ(state.lfoDirection, c.direction);
    EXPECT_EQ(state.lfoPhaseCount, c.phaseCount);
    EXPECT_EQ(state.modulation, (0.5 * 0.1) * (c.accumulator / 2000.0));
  }
}

// ---- Release --------------------------------------------------------------------------------

TYPED_TEST(EngineTest, ReleaseAtBlockEndNeedsEveryExtremeStrictlyInsideKeyOff) {
  using Engine = typename TypeParam::Engine;
  using Sample = typename TypeParam::Sample;
  struct Case {
    double left, right, keyOff;  // the levels read back during a 100-frame block
    bool released;
  };
  // Release needs the magnitude of every level read back in both channels to be strictly below
  // KEYOFF: 0.25 against 0.25 holds, 0.125 releases, and a KEYOFF of zero, a negative one or NaN
  // never releases, not even on silence.
  const Case cases[] = {{0.25, 0.0, 0.25, false},   {0.0, -0.25, 0.25, false},
                        {-0.25, 0.25, 0.25, false}, {0.125, -0.125, 0.25, true},
                        {0.0, 0.0, 0.25, true},     {0.0, 0.0, 0.0, false},
                        {0.0, 0.0, -1.0, false},    {0.0, 0.0, nan, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "levels (" << c.left << ", " << c.right << "), KEYOFF " << c.keyOff);
    // Frame 0 loud, then the levels of the case.
    Signal<Sample> input(lag + 101, Sample(0));
    for (std::size_t i = 1; i < input.frames(); ++i) input.set(i, Sample(c.left), Sample(c.right));
    input.set(0, Sample(1), Sample(1));
    const auto run = [&](double keyOff) {
      Engine engine;
      EngineParameters parameters{
          .delaySamples = 0, .depthAmount = 0.5, .keyOnLevel = 0.5, .keyOffLevel = keyOff};
      Signal<Sample> output(input.frames());
      // This first call reads the loud pulse on its last frame, where DELAY 0 starts the vibrato,
      // so its block is not quiet and nothing is released at its end.
      renderRange(engine, input, output, 0, lag + 1, parameters);  // onset and vibrato start
      EXPECT_EQ(engine.state().engineState, engine::modulating);
      // The second call reads only the case's levels, so a release at its end depends on them
      // alone.
      renderRange(engine, input, output, lag + 1, 100, parameters);
      return engine.state();
    };
    const EngineState state = run(c.keyOff);
    // A NaN KEYOFF never releases, which gives the same run as a reference; a released state may
    // differ from it only in the two fields reset below.
    EngineState held = run(nan);  // the same run, never released
    EXPECT_EQ(held.engineState, engine::modulating);
    if (c.released) {
      held.engineState = engine::idle;  // only these two fields change; readPosition stays
      held.modulation = 0.0;
    }
    EXPECT_TRUE(statesEqual(state, held));
  }
}

TYPED_TEST(EngineTest, CountdownIsNotReleasedButAVibratoStartedInAQuietBlockIs) {
  using Engine = typename TypeParam::Engine;
  using Sample = typename TypeParam::Sample;
  Engine engine;
  EngineParameters parameters{
      .delaySamples = 10, .depthAmount = 0.5, .keyOnLevel = 0.5, .keyOffLevel = 0.1};
  queuePulse<Sample>(engine, Sample(1), Sample(0), parameters);
  renderSilence<Sample>(engine, 1, parameters);  // onset: frame 1 of 10
  // A countdown is never released, so these quiet frames leave it running.
  renderSilence<Sample>(engine, 5, parameters);  // frames 2..6, quiet
  EXPECT_EQ(engine.state().engineState, engine::countingDown);
  renderSilence<Sample>(engine, 10, parameters);  // starts on frame 10, quiet block
  // This block covers frames 7..16; the vibrato started on frame 10 and the whole block read
  // silence, so it is released at the block's end even though it began in the middle.
  EXPECT_EQ(engine.state().engineState, engine::idle);
  EXPECT_EQ(engine.state().modulation, 0.0);
  EXPECT_EQ(engine.state().lfoAccumulator, 7);  // it ran frames 10..16 before the release
}

TYPED_TEST(EngineTest, LongCallIsReleasedOnceOnTheExtremesOfAllItsSubBlocks) {
  using Engine = typename TypeParam::Engine;
  using Sample = typename TypeParam::Sample;
  struct Case {
    std::size_t loudFrom;  // 1000 input frames at 0.75 from here, the rest of 9000 quiet
    bool released;
  };
  // Input is read back 256 frames later: loud input from 0 is read in frames 256..1255 and loud
  // input from 6000 in frames 6256..7255, while for 9000 the range below is empty; a release
  // decided per sub-block would fire in either of the first two cases.
  const Case cases[] = {{0, false},     // read back in the first sub-block only
                        {6000, false},  // read back in the second sub-block only
                        {9000, true}};  // not at all
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "loud from frame " << c.loudFrom);
    Engine engine;
    EngineParameters parameters = idleParameters;
    startVibrato<Sample>(engine, parameters);
    parameters.delaySamples = 100000;  // a second onset would show as a countdown
    Signal<Sample> input(9000);
    // min keeps the loud range inside the 9000-frame signal; for a start of 9000 the range is
    // empty.
    for (std::size_t i = c.loudFrom; i < std::min<std::size_t>(c.loudFrom + 1000, 9000); ++i) {
      input.set(i, Sample(0.75), Sample(0.75));
    }
    Signal<Sample> output(9000);
    renderRange(engine, input, output, 0, 9000, parameters);
    EXPECT_EQ(engine.state().engineState, c.released ? engine::idle : engine::modulating);
  }
}

TYPED_TEST(EngineTest, EmptyCallReleasesAModulatingEngineWhenKeyOffIsPositive) {
  using Engine = typename TypeParam::Engine;
  using Sample = typename TypeParam::Sample;
  struct Case {
    std::int32_t frames;
    double keyOff;
    bool released;
  };
  // A call with no frames reads no levels, so it releases exactly when 0 lies strictly below
  // KEYOFF: even 1e-300 releases, while 0 and -0.1 do not.
  const Case cases[] = {
      {0, 0.1, true}, {-1, 0.1, true}, {int32Min, 1e-300, true}, {0, 0.0, false}, {0, -0.1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "frames " << c.frames << ", KEYOFF " << c.keyOff);
    Engine engine;
    EngineParameters parameters = idleParameters;
    startVibrato<Sample>(engine, parameters);
    parameters.keyOffLevel = c.keyOff;
    // The buffers are null: with zero or negative frames the engine is expected to touch neither
    // array.
    engine.template render<Sample>(nullptr, nullptr, c.frames, &steadyPosition, parameters);
    EXPECT_EQ(engine.state().engineState, c.released ? engine::idle : engine::modulating);
  }
}

// ---- Transport ------------------------------------------------------------------------------

TYPED_TEST(EngineTest, RingsAreClearedUnlessTheTransportPositionHoldsOrAdvances) {
  using Engine = typename TypeParam::Engine;
  using Sample = typename TypeParam::Sample;
  struct Case {
    std::optional<double> before, after;  // nothing: the host gave no record
    bool cleared;
  };
  // The rings survive when the new position is >= the stored one: 0.0 then -0.0 compare equal, and
  // infinity counts as advancing; NaN on either side fails the comparison and clears; with no
  // record before, the stored position stays at 0.0, so -infinity is a step back.
  const Case cases[] = {{1000.0, 2000.0, false},
                        {1000.0, 1000.0, false},
                        {0.0, -0.0, false},
                        {1000.0, infinity, false},
                        {1000.0, 500.0, true},
                        {0.0, -1.0, true},
                        {1000.0, nan, true},
                        {nan, 100.0, true},
                        {nan, nan, true},
                        {1000.0, std::nullopt, false},
                        {std::nullopt, -infinity, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "position " << c.before.value_or(-12345) << " then "
                                      << c.after.value_or(-12345) << " (-12345: no record)");
    Engine engine;
    const Signal<Sample> dc(300, Sample(0.25));
    Signal<Sample> output(300);
    // 300 frames of 0.25 fill more than the 256 slots that the next lag frames will read back.
    renderRange(engine, dc, output, 0, 300, idleParameters, c.before ? &*c.before : nullptr);

    EngineState expected = engine.state();
    // A zero-frame call runs only the transport check, so the state may change only in
    // transportPosition and the rings.
    renderRange(engine, dc, output, 0, 0, idleParameters, c.after ? &*c.after : nullptr);
    // The stored position is replaced only when the host gives a record.
    if (c.after) expected.transportPosition = *c.after;
    if (c.cleared) {
      for (double& slot : expected.leftRing) slot = 0.0;
      for (double& slot : expected.rightRing) slot = 0.0;
    }
    EXPECT_TRUE(statesEqual(engine.state(), expected));

    // The read position is on the target: the next 256 frames are what the rings held.
    const Signal<Sample> louder(lag, Sample(0.5));
    Signal<Sample> next(lag);
    renderRange(engine, louder, next, 0, lag, idleParameters, nullptr);
    EXPECT_EQ(firstDifference(next, Signal<Sample>(lag, Sample(c.cleared ? 0.0 : 0.25))),
              std::nullopt);
  }
}

// ---- Block lengths and buffers --------------------------------------------------------------

TYPED_TEST(EngineTest, ZeroOrNegativeFramesTouchNoSample) {
  using Engine = typename TypeParam::Engine;
  using Sample = typename TypeParam::Sample;
  // -4745 is one frame past the sub-block size, negated, and int32Min is the most negative count
  // possible.
  for (const std::int32_t frames : {0, -1, -4745, int32Min}) {
    SCOPED_TRACE(::testing::Message() << "frames " << frames);
    Engine engine;
    const Signal<Sample> input = randomSignal<Sample>(1000, 0.5, 3);
    renderInBlocks(engine, input, {1000}, idleParameters);
    const EngineState before = engine.state();
    // The output is prefilled with 7 so that any write to it would show.
    Signal<Sample> output(16, Sample(7));
    renderRange(engine, input, output, 0, frames, idleParameters);
    EXPECT_TRUE(statesEqual(engine.state(), before));
    EXPECT_EQ(firstDifference(output, Signal<Sample>(16, Sample(7))), std::nullopt);
  }
}

// Mixed block lengths, short and past 4744, over a signal with onsets, vibratos and releases.
const std::vector<std::int32_t> mixedBlocks = {1, 64, 4744, 4745, 300, 5000, 7, 10000, 20000};
constexpr EngineParameters livelyParameters{
    .delaySamples = 500, .depthAmount = 1.0, .keyOnLevel = 0.3, .keyOffLevel = 0.05};

TYPED_TEST(EngineTest, InPlaceBuffersGiveTheSameResultAsSeparateOnes) {
  using Engine = typename TypeParam::Engine;
  using Sample = typename TypeParam::Sample;
  const Signal<Sample> input = burstSignal<Sample>(60000, 5);
  Engine separate;
  const Signal<Sample> expected = renderInBlocks(separate, input, mixedBlocks, livelyParameters);

  Engine inPlace;
  Signal<Sample> buffer = input;
  bool sawVibrato = false;
  forEachBlock(
      buffer.frames(), mixedBlocks, [&](std::size_t, std::size_t first, std::size_t frames) {
        // The same pointers serve as input and output, so each output write overwrites an input
        // frame.
        Sample* channels[2] = {buffer.left.data() + first, buffer.right.data() + first};
        inPlace.template render<Sample>(channels, channels, static_cast<std::int32_t>(frames),
                                        &steadyPosition, livelyParameters);
        // This checks that the run really reached a vibrato, so the comparison covers modulated
        // reads and not only the plain delay.
        sawVibrato = sawVibrato || inPlace.state().engineState == engine::modulating;
      });
  EXPECT_TRUE(sawVibrato);
  EXPECT_EQ(firstDifference(buffer, expected), std::nullopt);
  EXPECT_TRUE(statesEqual(inPlace.state(), separate.state()));
}

template <typename Engine>
class EngineMixedPrecisionTest : public ::testing::Test {};

struct EngineNames {
  template <typename Engine>
  static std::string GetName(int) {
    return std::is_same_v<Engine, LiteralEngine> ? "literal" : "fast";
  }
};

using Engines = ::testing::Types<OnsetVibratoEngine, LiteralEngine>;
TYPED_TEST_SUITE(EngineMixedPrecisionTest, Engines, EngineNames);

TYPED_TEST(EngineMixedPrecisionTest, AlternatingFloatAndDoubleCallsContinueOneSignal) {
  using Engine = TypeParam;
  // Float-grid input, so both precisions store the same values in the rings.
  const Signal<double> input = burstSignal<double>(60000, 8);
  Engine doubleOnly;
  const Signal<double> expected = renderInBlocks(doubleOnly, input, mixedBlocks, livelyParameters);

  Engine alternating;
  forEachBlock(
      input.frames(), mixedBlocks, [&](std::size_t call, std::size_t first, std::size_t frames) {
        const auto length = static_cast<std::int32_t>(frames);
        // Even calls use float buffers and odd calls double buffers, so the sample type changes on
        // every call while the engine keeps one state.
        if (call % 2 == 0) {
          Signal<float> in(frames);
          Signal<float> out(frames);
          for (std::size_t i = 0; i < frames; ++i) {
            // The conversion is exact because burstSignal draws its values from the float grid.
            in.set(i, static_cast<float>(input.left[first + i]),
                   static_cast<float>(input.right[first + i]));
          }
          renderRange(alternating, in, out, 0, length, livelyParameters);
          for (std::size_t i = 0; i < frames; ++i) {  // the double result rounded to float
            ASSERT_TRUE(sameSample(out.left[i], static_cast<float>(expected.left[first + i])) &&
                        sameSample(out.right[i], static_cast<float>(expected.right[first + i])))
                << "float call, frame " << first + i;
          }
        } else {
          // The output covers the whole signal because renderRange writes at offset first.
          Signal<double> out(input.frames());
          renderRange(alternating, input, out, first, length, livelyParameters);
          for (std::size_t i = first; i < first + frames; ++i) {
            ASSERT_TRUE(sameSample(out.left[i], expected.left[i]) &&
                        sameSample(out.right[i], expected.right[i]))
                << "double call, frame " << i;
          }
        }
      });
  // The state must match the double-only run, so a float call leaves the rings with the same
  // values a double call would.
  EXPECT_TRUE(statesEqual(alternating.state(), doubleOnly.state()));
}

// ---- Parameters outside 0..1 ----------------------------------------------------------------

TYPED_TEST(EngineTest, OutOfRangeParametersKeepEveryTapInTheRingAndTheOutputFinite) {
  using Engine = typename TypeParam::Engine;
  using Sample = typename TypeParam::Sample;
  struct Case {
    double depth, keyOn, keyOff;
  };
  // The cases give infinite, NaN and huge depths and NaN key levels; KEYON and KEYOFF otherwise
  // match livelyParameters, so bursts still start vibratos.
  const Case cases[] = {{nan, 0.3, 0.05},  {infinity, 0.3, 0.05}, {-infinity, 0.3, 0.05},
                        {1e30, 0.3, 0.05}, {-1e30, 0.3, 0.05},    {-20.0, 0.3, 0.05},
                        {20.0, 0.3, 0.05}, {-10.0, 0.3, 0.05},    {1e300, 0.3, 0.05},
                        {0.5, nan, 0.05},  {0.5, 0.3, nan},       {nan, nan, nan}};
  const Signal<Sample> input = burstSignal<Sample>(30000, 21);
  const std::vector<std::int32_t> blocks = {1, 7, 100, 5000, 4745, 33};
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "DEPTH " << c.depth << ", KEYON " << c.keyOn << ", KEYOFF " << c.keyOff);
    Engine engine;
    const EngineParameters parameters{
        .delaySamples = 0, .depthAmount = c.depth, .keyOnLevel = c.keyOn, .keyOffLevel = c.keyOff};
    Signal<Sample> output(input.frames());
    bool sawVibrato = false;
    forEachBlock(input.frames(), blocks, [&](std::size_t, std::size_t first, std::size_t frames) {
      renderRange(engine, input, output, first, static_cast<std::int32_t>(frames), parameters);
      const EngineState& state = engine.state();
      sawVibrato = sawVibrato || state.engineState == engine::modulating;
      // Whatever the depth, the read and target positions must stay within the 5000-slot ring.
      ASSERT_TRUE(state.readPosition >= 0.0 && state.readPosition < 5000.0) << state.readPosition;
      ASSERT_TRUE(state.targetPosition >= 0.0 && state.targetPosition < 5000.0);
      // A NaN KEYON fails every comparison, so no onset ever happens; likewise a NaN KEYOFF never
      // releases a running vibrato.
      if (std::isnan(c.keyOn)) {
        ASSERT_EQ(state.engineState, engine::idle);
      }
      if (std::isnan(c.keyOff) && sawVibrato) {
        ASSERT_EQ(state.engineState, engine::modulating);
      }
    });
    // An ASSERT inside the lambda returns only from the lambda; forEachBlock stops walking, and
    // this return then ends the test.
    if (::testing::Test::HasFatalFailure()) return;
    // A vibrato must be reached exactly when KEYON is a number.
    EXPECT_EQ(sawVibrato, !std::isnan(c.keyOn));
    for (std::size_t i = 0; i < output.frames(); ++i) {
      // The output must stay finite even with an infinite or NaN depth.
      ASSERT_TRUE(std::isfinite(output.left[i]) && std::isfinite(output.right[i])) << "frame " << i;
    }
  }
}

}  // namespace
}  // namespace vexal::test
