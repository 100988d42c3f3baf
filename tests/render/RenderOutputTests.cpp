// What vexal-render writes when it renders through the real plug-in.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "AudioFiles.h"
#include "ToolRunner.h"

namespace vexal::test {
namespace {

constexpr int lag = 256;                   // the plug-in's initial delay
constexpr std::int64_t countdown = 20000;  // DELAY at its default, in frames
constexpr float keyOn = 0.6f;

std::vector<std::string> withPlugin(std::vector<std::string> arguments) {
  arguments.insert(arguments.end(), {"--plugin", VEXAL_PLUGIN_PATH, "--quiet"});
  return arguments;
}

// The largest difference between two renders, over the frames both have.
float largestDifference(const Audio& a, const Audio& b, std::int64_t from, std::int64_t to) {
  float largest = 0.0f;
  for (std::int64_t frame = from; frame < to; ++frame) {
    for (int channel = 0; channel < a.channels; ++channel) {
      largest = std::max(largest, std::abs(a.at(frame, channel) - b.at(frame, channel)));
    }
  }
  return largest;
}

// Whether `processed` is, over [from, to), a fixed delay of `dry` by a whole number of frames
// plus a fixed fraction: a read position moving at exactly one slot per frame, no vibrato.
bool isSteadyDelay(const Audio& dry, const Audio& processed, std::int64_t from, std::int64_t to) {
  for (int shift = -lag; shift <= lag; ++shift) {
    for (int share = 0; share <= 8; ++share) {
      bool fits = true;
      for (std::int64_t frame = from; frame < to && fits; ++frame) {
        const std::int64_t source = frame + shift;
        if (source < 0 || source + 1 >= dry.frames()) {
          fits = false;
          break;
        }
        for (int channel = 0; channel < 2 && fits; ++channel) {
          const double expected = (share * static_cast<double>(dry.at(source, channel)) +
                                   (8 - share) * static_cast<double>(dry.at(source + 1, channel))) /
                                  8.0;
          fits = std::abs(expected - processed.at(frame, channel)) < 1e-6;
        }
      }
      if (fits) {
        return true;
      }
    }
  }
  return false;
}

TEST(RenderOutput, DemoShowsTheVibratoAfterTheOnsetAndReleasesIt) {
  ScratchFolder folder;
  // Without --plugin the tool finds the vexal.so built beside it.
  const ToolRun run = runTool({"-o", folder / "demo.wav"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("demo.wav"), std::string::npos);
  EXPECT_NE(run.out.find("real time"), std::string::npos);
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"demo-dry.wav", "demo.wav"}));

  const Audio dry = readAudio(folder / "demo-dry.wav");
  const Audio processed = readAudio(folder / "demo.wav");
  ASSERT_EQ(dry.channels, 2);
  ASSERT_EQ(processed.frames(), dry.frames());
  EXPECT_NEAR(static_cast<double>(dry.frames()) / dry.sampleRate, 10.0, 1.0);

  std::int64_t onset = 0;
  while (std::abs(dry.at(onset, 0)) <= keyOn && std::abs(dry.at(onset, 1)) <= keyOn) {
    ++onset;
  }
  // Aligned with the input, the idle effect is an exact copy until the countdown ends...
  const std::int64_t vibratoStart = onset + countdown - 1;
  EXPECT_EQ(largestDifference(dry, processed, 0, vibratoStart), 0.0f);
  // ...then the pitch swings and the copy is lost within a cycle of the vibrato.
  EXPECT_GT(largestDifference(dry, processed, vibratoStart, vibratoStart + 8000), 0.05f);

  // The last note stays below the onset level: after the release the effect is a steady delay.
  std::int64_t lastLoud = dry.frames() - 1;
  while (std::abs(dry.at(lastLoud, 0)) <= keyOn && std::abs(dry.at(lastLoud, 1)) <= keyOn) {
    --lastLoud;
  }
  const std::int64_t softFrom = lastLoud + 3 * dry.sampleRate;
  ASSERT_LT(softFrom + 2000, dry.frames());
  EXPECT_TRUE(isSteadyDelay(dry, processed, softFrom, softFrom + 2000));
  EXPECT_FALSE(isSteadyDelay(dry, processed, vibratoStart + 2000, vibratoStart + 4000));
}

TEST(RenderOutput, IdleEffectGivesTheInputBackExactlyAlignedOrRawOrWithTail) {
  ScratchFolder folder;
  const Audio input = quietNoise(2, 48000, 30000, 0.5f);  // never reaches the onset level
  writeAudio(folder / "in.wav", input);

  ASSERT_EQ(runTool(withPlugin({folder / "in.wav"})).exitCode, 0);
  const Audio aligned = readAudio(folder / "in-vexal.wav");
  EXPECT_EQ(aligned.sampleRate, 48000);
  EXPECT_EQ(aligned.samples, input.samples);

  ASSERT_EQ(runTool(withPlugin({folder / "in.wav", "-o", folder / "raw.wav", "--raw"})).exitCode,
            0);
  const Audio raw = readAudio(folder / "raw.wav");
  ASSERT_EQ(raw.frames(), input.frames());
  std::vector<float> delayed(lag * 2, 0.0f);
  delayed.insert(delayed.end(), input.samples.begin(), input.samples.end() - lag * 2);
  EXPECT_EQ(raw.samples, delayed);

  ASSERT_EQ(
      runTool(withPlugin({folder / "in.wav", "-o", folder / "tail.wav", "--tail", "0.5"})).exitCode,
      0);
  const Audio tailed = readAudio(folder / "tail.wav");
  ASSERT_EQ(tailed.frames(), input.frames() + 24000);
  EXPECT_TRUE(std::equal(input.samples.begin(), input.samples.end(), tailed.samples.begin()));
  EXPECT_TRUE(
      std::all_of(tailed.samples.begin() + static_cast<std::ptrdiff_t>(input.samples.size()),
                  tailed.samples.end(), [](float sample) { return sample == 0.0f; }));
}

TEST(RenderOutput, MonoInputFeedsBothChannels) {
  ScratchFolder folder;
  const Audio input = quietNoise(1, 22050, 5000, 0.4f);
  writeAudio(folder / "mono.flac", input, SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
  ASSERT_EQ(runTool(withPlugin({folder / "mono.flac", "-o", folder / "out.wav"})).exitCode, 0);
  const Audio output = readAudio(folder / "out.wav");
  const Audio reread = readAudio(folder / "mono.flac");
  ASSERT_EQ(output.channels, 2);
  ASSERT_EQ(output.frames(), reread.frames());
  for (std::int64_t frame = 0; frame < output.frames(); ++frame) {
    ASSERT_EQ(output.at(frame, 0), reread.at(frame, 0)) << frame;
    ASSERT_EQ(output.at(frame, 1), reread.at(frame, 0)) << frame;
  }
}

class BlockPatterns : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(runTool(withPlugin({"-o", folder / "demo.wav"})).exitCode, 0);
    reference = render("512");
    // The vibrato must run for the comparison to mean anything.
    ASSERT_GT(
        largestDifference(reference, readAudio(folder / "demo-dry.wav"), 0, reference.frames()),
        0.05f);
  }

  // With KEYOFF at 0 the vibrato is never released, so block ends cannot matter.
  Audio render(const std::string& blocks) {
    const std::string name = folder / ("blocks-" + blocks + ".wav");
    const ToolRun run = runTool(
        withPlugin({folder / "demo-dry.wav", "-o", name, "--set", "KEYOFF=0", "-b", blocks}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return readAudio(name);
  }

  ScratchFolder folder;
  Audio reference;
};

// Blocks near or beyond the ring's free room (5000 slots less the 256-slot lag, less the drift
// of a long vibrato) overwrite slots before they are read, unless the plug-in guards against it.
TEST_F(BlockPatterns, AnyBlockSizesGiveTheSameUnreleasedVibrato) {
  for (const std::string blocks : {"1", "64", "4096", "1,64,4000",   // within the ring's free room
                                   "4744", "10000", "1,64,4745"}) {  // near or beyond it
    EXPECT_EQ(render(blocks).samples, reference.samples) << "block sizes " << blocks;
  }
}

TEST(RenderOutput, DoublePrecisionMatchesFloatToFloatRounding) {
  ScratchFolder folder;
  ASSERT_EQ(runTool(withPlugin({"-o", folder / "float.wav"})).exitCode, 0);
  ASSERT_EQ(runTool(withPlugin({folder / "float-dry.wav", "-o", folder / "double.wav",
                                "--precision", "double"}))
                .exitCode,
            0);
  const Audio single = readAudio(folder / "float.wav");
  const Audio twice = readAudio(folder / "double.wav");
  ASSERT_EQ(single.samples.size(), twice.samples.size());
  for (std::size_t i = 0; i < single.samples.size(); ++i) {
    const float tolerance =
        std::numeric_limits<float>::epsilon() * std::max(1.0f, std::abs(single.samples[i]));
    ASSERT_NEAR(single.samples[i], twice.samples[i], tolerance) << "sample " << i;
  }
}

TEST(RenderOutput, PeakMemoryStaysFlatForALongInput) {
  ScratchFolder folder;
  const auto peakMemory = [&](double seconds) {
    const int rate = 8000;
    // Generated in chunks: the child's peak memory includes the test's at the moment it starts.
    writeQuietNoise(folder / "long.wav", 2, rate, static_cast<std::int64_t>(seconds * rate), 0.9f,
                    SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const ToolRun run = runTool(withPlugin(
        {folder / "long.wav", "-o", folder / "long-out.wav", "--sample-format", "16", "--force"}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    return run.peakMemoryKb;
  };
  const long shortRun = peakMemory(5.0);
  // Ten minutes: holding it whole would take 38 MB of floats for the input alone.
  const long longRun = peakMemory(600.0);
  EXPECT_LT(longRun - shortRun, 6 * 1024)
      << "short " << shortRun << " kB, long " << longRun << " kB";
}

}  // namespace
}  // namespace vexal::test
