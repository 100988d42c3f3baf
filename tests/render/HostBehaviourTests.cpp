// How vexal-render meets the ways real plug-ins behave: delay reported late, questions about the
// host, channel layouts beyond stereo, side-chain inputs, programs, crashes of their own. The
// probe plug-in plays each part (see ProbePlugin.cpp).
#include <gtest/gtest.h>

#include <csignal>
#include <nlohmann/json.hpp>

#include "AudioFiles.h"
#include "ToolRunner.h"

namespace vexal::test {
namespace {

// `dry` delayed by `frames` (silence before), cut to its own length.
std::vector<float> delayed(const Audio& dry, std::int64_t frames) {
  // The shift is clamped to the input length so the end iterator below never moves before begin.
  // For example, a 7000-frame delay on a 6000-frame input yields all silence.
  frames = std::min(frames, dry.frames());
  std::vector<float> samples(static_cast<std::size_t>(frames * dry.channels), 0.0f);
  // The result keeps dry's length: frames × channels zeros, followed by everything of dry except
  // its last frames × channels values.
  samples.insert(samples.end(), dry.samples.begin(),
                 dry.samples.end() - static_cast<std::ptrdiff_t>(frames * dry.channels));
  return samples;
}

// One late-latency case. blocks is the -b argument, delay is the frame count the probe states, and
// reportedAfterCall is the render call the summary must name: 0 when stated at open, 1 when stated
// during the first call.
struct LatencyCase {
  std::string report;  // when the probe states its delay: open, render, notice (request 13)
  std::string blocks;
  int delay;
  std::int64_t reportedAfterCall;
};

// gtest uses this to print the parameter in failure messages instead of raw bytes.
void PrintTo(const LatencyCase& latency, std::ostream* out) {
  *out << latency.report << " " << latency.blocks << " " << latency.delay;
}

class LateLatency : public testing::TestWithParam<LatencyCase> {};

// The output is the input exactly, whenever the plug-in says how late its audio comes.
TEST_P(LateLatency, IsCompensatedExactlyAndReportedWithItsMoment) {
  const LatencyCase& latency = GetParam();
  ScratchFolder folder;
  const Audio input = quietNoise(2, 48000, 6000, 0.5f);
  writeAudio(folder / "in.wav", input);
  // These variables tell the probe how many frames late its output is and when it announces that.
  const std::vector<std::string> environment{"VEXAL_PROBE_DELAY=" + std::to_string(latency.delay),
                                             "VEXAL_PROBE_REPORT=" + latency.report};
  const ToolRun run = runTool(
      withProbe({folder / "in.wav", "-o", folder / "out.wav", "-b", latency.blocks, "--json"}),
      environment);
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // Exact equality means the tool removed the whole delay and still wrote exactly the input's
  // length.
  EXPECT_EQ(readAudio(folder / "out.wav").samples, input.samples);
  const auto summary = nlohmann::json::parse(run.out);
  EXPECT_EQ(summary["latency"]["frames"], latency.delay);
  EXPECT_EQ(summary["latency"]["compensated"], true);
  EXPECT_EQ(summary["latency"]["reportedAfterRenderCall"], latency.reportedAfterCall);
  // The notice flag is expected only in the notice cases; open and render report without one.
  EXPECT_EQ(summary["latency"]["withNotice"], latency.report == "notice");

  // --raw keeps the delay: the probe's audio as it comes, the input's length.
  const ToolRun raw = runTool(
      withProbe({folder / "in.wav", "-o", folder / "raw.wav", "-b", latency.blocks, "--raw"}),
      environment);
  ASSERT_EQ(raw.exitCode, 0) << raw.err;
  // Without compensation the file is the input shifted and cut. With delay 7000 on 6000 frames it
  // is entirely silent.
  EXPECT_EQ(readAudio(folder / "raw.wav").samples, delayed(input, latency.delay));
  EXPECT_NE(raw.out.find(std::to_string(latency.delay) + " frames, kept (--raw)"),
            std::string::npos)
      << raw.out;
}

INSTANTIATE_TEST_SUITE_P(
    RenderTool, LateLatency,
    testing::Values(LatencyCase{"open", "512", 1000, 0},
                    // Stated during the first call: blocks shorter and longer than the delay.
                    LatencyCase{"render", "512", 1000, 1}, LatencyCase{"render", "3000", 1000, 1},
                    LatencyCase{"notice", "1,4000", 1000, 1}, LatencyCase{"notice", "64", 1000, 1},
                    // A delay longer than the whole input.
                    LatencyCase{"render", "512", 7000, 1}),
    [](const testing::TestParamInfo<LatencyCase>& latency) {
      // The suffix is the number after the last comma in blocks, or the whole string when there is
      // none. So "1,4000" gives noticeBlocks4000Delay1000, and "512" gives
      // renderBlocks512Delay1000. The six names stay distinct.
      return latency.param.report + "Blocks" +
             std::to_string(std::stoi(
                 latency.param.blocks.substr(latency.param.blocks.rfind(',') == std::string::npos
                                                 ? 0
                                                 : latency.param.blocks.rfind(',') + 1))) +
             "Delay" + std::to_string(latency.param.delay);
    });

// The probe asks the rate when it is created and passes nothing at another rate, like a plug-in
// that found 0 there and fell back to a default.
TEST(HostRequests, ThePluginLearnsTheFilesRateAndBlockAtCreation) {
  // Each rate gets its own folder and file, so the answer about the rate can only come from the
  // file read.
  for (const int rate : {22050, 48000, 96000}) {
    ScratchFolder folder;
    const Audio input = quietNoise(2, rate, 3000, 0.5f);
    writeAudio(folder / "in.wav", input);
    const ToolRun run = runTool(
        withProbe({folder / "in.wav", "-o", folder / "out.wav", "-b", "64,700", "--verbose"}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(readAudio(folder / "out.wav").samples, input.samples) << rate;
    // --verbose shows the conversation, every kind of request with its answer.
    for (const std::string& line :
         {"plug-in asks 16 (sample rate): answered " + std::to_string(rate),
          std::string("plug-in asks 17 (block size): answered 700"),
          std::string("plug-in asks 33 (host product): answered \"vexal-render\""),
          std::string("plug-in asks 37 (host capability) \"acceptIOChanges\": answered 1"),
          std::string("plug-in asks 37 (host capability) \"offline\": answered 0"),
          std::string("plug-in asks 7 (time record) (index 0, value 43520, opt 0): answered the "
                      "time record at sample 64")}) {
      // The verbose conversation is looked for on stderr, while the summary goes to stdout.
      EXPECT_NE(run.err.find(line), std::string::npos) << line << "\n" << run.err;
    }
  }
}

TEST(HostRequests, VerboseShowsTheIoChangedNotice) {
  ScratchFolder folder;
  writeAudio(folder / "in.wav", quietNoise(2, 8000, 3000, 0.5f));
  const ToolRun run =
      runTool(withProbe({folder / "in.wav", "-o", folder / "out.wav", "--verbose", "-b", "100"}),
              {"VEXAL_PROBE_DELAY=300", "VEXAL_PROBE_REPORT=notice"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("plug-in asks 13 (I/O changed): answered 1"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("plug-in asked 7 (time record) 33 times in all"), std::string::npos)
      << run.err;
  // This is the text form of the latency summary: the frames, the first render call, the notice,
  // and 0 at setup.
  EXPECT_NE(run.out.find("latency:   300 frames, compensated; reported after render call 1, "
                         "with an I/O changed notice (at setup: 0)"),
            std::string::npos)
      << run.out;
}

// One channel-layout case. The size of written is the channel count the output file must have.
struct ChannelCase {
  std::string name;
  int fileChannels;
  int sidechainChannels;  // 0: no --sidechain
  int pluginInputs;
  int pluginOutputs;
  std::string pickedOutputs;  // --channels, empty for all
  // What each written channel holds: "f1" file channel 1, "s1" side-chain channel 1, "0" silence.
  std::vector<std::string> written;
  std::string mapping;       // the summary's inputs line
  std::string outputs = "";  // the summary's outputs line, where checked
};

void PrintTo(const ChannelCase& channels, std::ostream* out) { *out << channels.name; }

class Channels : public testing::TestWithParam<ChannelCase> {};

// The probe copies input k to output k (outputs beyond its inputs repeat them).
TEST_P(Channels, FeedInputsInOrderAndWriteTheOutputsAsked) {
  const ChannelCase& layout = GetParam();
  ScratchFolder folder;
  const Audio input = quietNoise(layout.fileChannels, 16000, 3000, 0.5f);
  writeAudio(folder / "in.wav", input);
  // A shorter side-chain: its end is padded with silence.
  const Audio side = quietNoise(std::max(layout.sidechainChannels, 1), 16000, 1000, 0.25f);
  std::vector<std::string> arguments{folder / "in.wav", "-o", folder / "out.wav"};
  if (layout.sidechainChannels > 0) {
    writeAudio(folder / "side.wav", side);
    arguments.insert(arguments.end(), {"--sidechain", folder / "side.wav"});
  }
  if (!layout.pickedOutputs.empty()) {
    arguments.insert(arguments.end(), {"--channels", layout.pickedOutputs});
  }
  const ToolRun run = runTool(withProbe(arguments),
                              {"VEXAL_PROBE_INPUTS=" + std::to_string(layout.pluginInputs),
                               "VEXAL_PROBE_OUTPUTS=" + std::to_string(layout.pluginOutputs)});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.out.find("inputs:    " + layout.mapping), std::string::npos) << run.out;
  // With outputs empty this only checks that an outputs line exists; cases that set outputs check
  // its text too.
  EXPECT_NE(run.out.find("outputs:   " + layout.outputs), std::string::npos) << run.out;

  const Audio output = readAudio(folder / "out.wav");
  ASSERT_EQ(output.channels, static_cast<int>(layout.written.size()));
  // The output runs the input's full length even when the side-chain is shorter.
  ASSERT_EQ(output.frames(), input.frames());
  for (int channel = 0; channel < output.channels; ++channel) {
    const std::string& holds = layout.written[static_cast<std::size_t>(channel)];
    for (std::int64_t frame = 0; frame < output.frames(); ++frame) {
      // "f2" and "s2" give index 1. For "0" the index is unused.
      const int from = holds == "0" ? 0 : std::stoi(holds.substr(1)) - 1;
      // "s1" at frame 1500 expects 0, because the side-chain ends at frame 1000.
      const float expected = holds == "0"            ? 0.0f
                             : holds[0] == 'f'       ? input.at(frame, from)
                             : frame < side.frames() ? side.at(frame, from)
                                                     : 0.0f;
      ASSERT_EQ(output.at(frame, channel), expected) << "channel " << channel << " frame " << frame;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    RenderTool, Channels,
    testing::Values(
        ChannelCase{
            "MonoIntoStereoFeedsBoth", 1, 0, 2, 2, "", {"f1", "f1"}, "file 1 -> 1, file 1 -> 2"},
        ChannelCase{"MonoWithSidechain", 1, 1, 2, 1, "", {"f1"}, "file 1 -> 1, side-chain 1 -> 2"},
        ChannelCase{"MonoWithSidechainBothOutputs",
                    1,
                    1,
                    2,
                    2,
                    "",
                    {"f1", "s1"},
                    "file 1 -> 1, side-chain 1 -> 2"},
        ChannelCase{"StereoWithMonoSidechain",
                    2,
                    1,
                    3,
                    3,
                    "",
                    {"f1", "f2", "s1"},
                    "file 1-2 -> 1-2, side-chain 1 -> 3"},
        ChannelCase{"StereoWithStereoSidechainPicked",
                    2,
                    2,
                    4,
                    4,
                    "4,1",
                    {"s2", "f1"},
                    "file 1-2 -> 1-2, side-chain 1-2 -> 3-4",
                    "4, 1 of 4 written"},
        ChannelCase{"SpareInputsGetSilence",
                    1,
                    0,
                    3,
                    3,
                    "",
                    {"f1", "0", "0"},
                    "file 1 -> 1, silence -> 2-3"},
        ChannelCase{"SixChannels",
                    6,
                    0,
                    6,
                    6,
                    "",
                    {"f1", "f2", "f3", "f4", "f5", "f6"},
                    "file 1-6 -> 1-6",
                    "1-6 of 6 written"},
        ChannelCase{"StereoIntoOneOutput", 2, 0, 2, 1, "", {"f1"}, "file 1-2 -> 1-2"}),
    [](const testing::TestParamInfo<ChannelCase>& layout) { return layout.param.name; });

TEST(Programs, InfoListsThemAndProgramSelectsOneBeforeTheSettings) {
  // Plug-ins that name programs by index, and those that name only the current one.
  for (const std::string byIndex : {"0", "1"}) {
    // Both naming styles must yield the same three program names and the same selection.
    const std::vector<std::string> environment{"VEXAL_PROBE_UNNAMED_PROGRAMS=" + byIndex};
    const ToolRun text = runTool(withProbe({"--info"}), environment);
    ASSERT_EQ(text.exitCode, 0) << text.err;
    EXPECT_NE(text.out.find("programs:       3 (current: Bright)\n  0  Bright\n  1  Dark\n"
                            "  2  Warm\n"),
              std::string::npos)
        << text.out;
    // Each call appends --info --json and returns the selected program's name and the first
    // reported parameter's value.
    const auto parameterAfter = [&](std::vector<std::string> arguments) {
      arguments.insert(arguments.end(), {"--info", "--json"});
      const ToolRun run = runTool(withProbe(arguments), environment);
      EXPECT_EQ(run.exitCode, 0) << run.err;
      const auto report = nlohmann::json::parse(run.out);
      EXPECT_EQ(report["programNames"], nlohmann::json({"Bright", "Dark", "Warm"}));
      return std::make_pair(report["programName"].get<std::string>(),
                            report["parameters"][0]["value"].get<float>());
    };
    // "warm" in lower case selects Warm, so names are matched regardless of case. "1" selects by
    // index.
    EXPECT_EQ(parameterAfter({"--program", "warm"}), std::make_pair(std::string("Warm"), 0.8f));
    EXPECT_EQ(parameterAfter({"--program", "1"}), std::make_pair(std::string("Dark"), 0.5f));
    // Warm alone gives 0.8, so 0.25 shows that the program is applied first and --set overrides
    // it.
    EXPECT_EQ(parameterAfter({"--program", "Warm", "--set", "level=0.25"}),
              std::make_pair(std::string("Warm"), 0.25f));
  }
}

TEST(Parameters, ADuplicatedTitleIsReachedByIndexAndAUniqueOneByTitle) {
  const std::vector<std::string> environment{"VEXAL_PROBE_DUPLICATE_TITLES=1"};
  // Both settings are expected to reach the same reported parameter: one by index, one by its
  // title, while titles are duplicated.
  for (const std::string setting : {"2=0.125", "mix=0.125"}) {
    const ToolRun run = runTool(withProbe({"--info", "--json", "--set", setting}), environment);
    ASSERT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(nlohmann::json::parse(run.out)["parameters"][0]["value"], 0.125) << setting;
  }
}

TEST(Tail, AutoTakesTheTailThePluginReports) {
  ScratchFolder folder;
  const Audio input = quietNoise(2, 8000, 2000, 0.5f);
  writeAudio(folder / "in.wav", input);
  for (const auto& [reported, line] :
       {std::pair<int, std::string>{3000, "tail:      3000 frames, as the plug-in reports"},
        std::pair<int, std::string>{0, "tail:      none, the plug-in reports no tail"}}) {
    // -f is passed because the second pass writes over the out.wav left by the first.
    const ToolRun run =
        runTool(withProbe({folder / "in.wav", "-o", folder / "out.wav", "-f", "--tail", "auto"}),
                {"VEXAL_PROBE_TAIL=" + std::to_string(reported)});
    ASSERT_EQ(run.exitCode, 0) << run.err;
    // The output is the input plus the reported tail: 2000 + 3000 = 5000 frames, or 2000 when the
    // tail is 0.
    EXPECT_EQ(readAudio(folder / "out.wav").frames(), input.frames() + reported);
    EXPECT_NE(run.out.find(line), std::string::npos) << run.out;
  }
}

TEST(OutputCheck, SamplesThatAreNotFiniteAreCountedAndLeaveThePeakAlone) {
  ScratchFolder folder;
  const Audio input = quietNoise(2, 8000, 40000, 0.5f);
  writeAudio(folder / "in.wav", input);
  // Frame 20000 lies in the second chunk the tool writes: NaN on the left, -infinity on the right.
  const ToolRun run = runTool(withProbe({folder / "in.wav", "-o", folder / "out.wav", "--json"}),
                              {"VEXAL_PROBE_NAN_AT=20000"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto summary = nlohmann::json::parse(run.out);
  // One NaN on the left and one -infinity on the right at frame 20000 make 2.
  EXPECT_EQ(summary["nonFiniteSamples"], 2);
  // The non-finite values are left out of the peak, so the probe's passthrough keeps the output
  // peak equal to the input's.
  EXPECT_EQ(summary["outputPeak"], summary["inputPeak"]);
  // A NaN alone, followed by finite samples, is counted too.
  const ToolRun left = runTool(
      withProbe({folder / "in.wav", "-o", folder / "left.wav", "--json", "--channels", "1"}),
      {"VEXAL_PROBE_NAN_AT=20000"});
  ASSERT_EQ(left.exitCode, 0) << left.err;
  // Writing only channel 1 keeps just the NaN, so the count drops to 1.
  EXPECT_EQ(nlohmann::json::parse(left.out)["nonFiniteSamples"], 1);
  const ToolRun text = runTool(withProbe({folder / "in.wav", "-o", folder / "text.wav"}),
                               {"VEXAL_PROBE_NAN_AT=20000"});
  EXPECT_NE(text.out.find("warning:   2 output samples are not finite (NaN or infinite)"),
            std::string::npos)
      << text.out;
}

// A plug-in that kills the process, while rendering or when it is closed after the last block,
// leaves neither a temporary nor an output behind, and an existing target as it was.
TEST(Crashes, APluginAbortingLeavesNoFile) {
  // Two crash moments times two target states give four runs, each in a fresh folder.
  for (const std::string crash : {"VEXAL_PROBE_ABORT_AT=35000", "VEXAL_PROBE_ABORT_ON_CLOSE=1"}) {
    for (const bool replacing : {false, true}) {
      ScratchFolder folder;
      writeAudio(folder / "in.wav", quietNoise(2, 8000, 40000, 0.5f));
      if (replacing) {
        // A 10-frame mono file stands as the existing target. --force lets the tool replace it,
        // had it finished.
        writeAudio(folder / "out.wav", quietNoise(1, 8000, 10, 0.3f));
      }
      // The folder listing taken before the run is compared afterwards, so any leftover temporary
      // or new output fails the check.
      const auto before = folder.entries();
      std::vector<std::string> arguments{folder / "in.wav", "-o", folder / "out.wav", "-b", "512"};
      if (replacing) {
        arguments.push_back("--force");
      }
      // At 35000 the output file already holds the first chunks written.
      const ToolRun run = runTool(withProbe(arguments), {crash});
      // A crashed plug-in must end the tool with exit code 3.
      EXPECT_EQ(run.exitCode, 3) << crash << run.err;
      // The whole stderr is compared: the probe's path, the phase (closing or rendering), the
      // signal, and the target path.
      EXPECT_EQ(run.err, "vexal-render: plug-in " + probePlugin + " crashed while " +
                             (crash.find("CLOSE") != std::string::npos ? "closing" : "rendering") +
                             " (SIGABRT); nothing written to " + (folder / "out.wav") + "\n");
      EXPECT_EQ(folder.entries(), before) << crash;
      if (replacing) {
        // The existing target is still the original 10-frame file, untouched by the crashed
        // render.
        EXPECT_EQ(readAudio(folder / "out.wav").frames(), 10) << crash;
      }
    }
  }
}

}  // namespace
}  // namespace vexal::test
