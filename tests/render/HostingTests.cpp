// How vexal-render drives a plug-in, reports on it and fails.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

#include "AudioFiles.h"
#include "ToolRunner.h"

namespace vexal::test {
namespace {

// Returns the file's lines without their line breaks. A file that does not exist yet gives an
// empty list rather than an error, which lets the interruption test poll a log before the probe
// has created it.
std::vector<std::string> readLines(const std::string& path) {
  std::ifstream stream(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(stream, line);) {
    lines.push_back(line);
  }
  return lines;
}

// The input's 5000 frames are split by the pattern 1000,3000, and the pattern repeats. That gives
// blocks of 1000 at frame 0, 3000 at frame 1000, and 1000 again at frame 4000, which ends exactly
// at frame 5000. The largest block, 3000, is what the host announces before resuming.
TEST(Hosting, DrivesThePluginInOrderWithARunningTransportPosition) {
  ScratchFolder folder;
  // Two channels at 32000 Hz and 5000 frames; the log below confirms the rate and frame count as
  // the host reports them.
  const Audio input = quietNoise(2, 32000, 5000, 0.9f);
  writeAudio(folder / "in.wav", input);
  const std::string log = folder / "calls.log";
  // VEXAL_PROBE_LOG tells the probe plug-in where to write one line per call it receives, so the
  // test can read back the exact call order.
  const ToolRun run = runTool({folder / "in.wav", "-o", folder / "out.wav", "--plugin",
                               PROBE_PLUGIN_PATH, "-b", "1000,3000", "--set", "level=0.25"},
                              {"VEXAL_PROBE_LOG=" + log});
  // ASSERT rather than EXPECT, so a failed run stops here instead of going on to read an output
  // file and log that may not exist.
  ASSERT_EQ(run.exitCode, 0) << run.err;
  // The probe passes audio through: the host's reading, block splitting and writing are exact.
  EXPECT_EQ(readAudio(folder / "out.wav").samples, input.samples);
  // The second number of each render line is the block's start frame: 0, 1000, 4000. This is the
  // running transport position that the test's name refers to.
  const std::vector<std::string> expected{
      "probe 2400",  // the version answered to the entry's probe
      // What a plug-in may ask before its descriptor exists: the file's rate, the largest block,
      // the host's identity and the capabilities it really has.
      "host rate 32000 block 3000", "host vendor 1 vexal", "host product 1 vexal-render",
      "host version 100", "host can acceptIOChanges 1", "host can sendVstTimeInfo 1",
      "host can startStopProcess 1", "host can offline 0", "host can sizeWindow 0",
      "host can notAWord 0",
      "dispatch 0 0 0 0",                                                // open
      "dispatch 29 0 -1 0", "dispatch 29 1 -1 0", "dispatch 29 2 -1 0",  // program names
      "dispatch 8 0 0 0",  // title, value text and unit, to find "level" by its title
      "dispatch 7 0 0 0", "dispatch 6 0 0 0",
      "set 0 0.25",             // parameters between open and resume
      "dispatch 10 0 0 32000",  // sample rate
      "dispatch 11 0 3000 0",   // largest block
      "dispatch 12 0 1 0",      // resume
      "dispatch 71 0 0 0",      // process start
      "render 1000 0 same-record", "render 3000 1000 same-record", "render 1000 4000 same-record",
      "dispatch 72 0 0 0",  // process stop
      "dispatch 12 0 0 0",  // suspend
      "dispatch 1 0 0 0"};  // close
  // Comparing the whole log at once fails on any extra, missing or reordered call, not only on a
  // wrong value.
  EXPECT_EQ(readLines(log), expected);
}

// "--set delay=1" is given in lower case, yet the text row shows DELAY at 1.000000 with value text
// 40000. The JSON run, which has no --set, shows 0.5 and 20000 instead. So the setting is applied
// before the report is made, and the name is matched regardless of case.
TEST(Hosting, InfoReportsIdentityAndParametersAsTextAndJson) {
  const ToolRun text = runTool({"--info", "--plugin", VEXAL_PLUGIN_PATH, "--set", "delay=1"});
  ASSERT_EQ(text.exitCode, 0) << text.err;
  for (const char* line :
       {"name:           Tarvolin", "vendor:         Pelosu", "product:        Tarvolin",
        "vendor version: 1000", "unique id:      PoTv (1349473398)", "inputs:         2",
        "outputs:        2", "initial delay:  256 samples", "precisions:     float, double",
        "  0      DELAY     1.000000  40000"}) {
    // Each expected line is searched for as a substring of the whole output. Column padding must
    // therefore match exactly, while the order of the lines is not checked.
    EXPECT_NE(text.out.find(line), std::string::npos) << line << "\n" << text.out;
  }

  const ToolRun json = runTool({"--info", "--json", "--plugin", VEXAL_PLUGIN_PATH});
  ASSERT_EQ(json.exitCode, 0) << json.err;
  // parse throws on output that is not valid JSON, which fails the test.
  const auto report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["name"], "Tarvolin");
  EXPECT_EQ(report["vendor"], "Pelosu");
  EXPECT_EQ(report["product"], "Tarvolin");
  EXPECT_EQ(report["vendorVersion"], 1000);
  EXPECT_EQ(report["uniqueId"], "PoTv");
  // The same number the text report prints beside "PoTv": 0x506F5476 is 1349473398.
  EXPECT_EQ(report["uniqueIdNumber"], 0x506F5476);
  EXPECT_EQ(report["inputs"], 2);
  EXPECT_EQ(report["outputs"], 2);
  EXPECT_EQ(report["initialDelay"], 256);
  EXPECT_EQ(report["precisions"], nlohmann::json({"float", "double"}));
  EXPECT_EQ(report["instrument"], false);
  // ASSERT keeps the loop below from indexing past the end of a shorter list.
  ASSERT_EQ(report["parameters"].size(), 4u);
  const std::vector<std::tuple<std::string, float, std::string>> parameters{
      {"DELAY", 0.5f, "20000"},
      {"DEPTH", 0.5f, "0.500000"},
      {"KEYON", 0.6f, "0.600000"},
      {"KEYOFF", 0.1f, "0.100000"}};
  for (std::size_t index = 0; index < parameters.size(); ++index) {
    const auto& parameter = report["parameters"][index];
    EXPECT_EQ(parameter["index"], index);
    EXPECT_EQ(parameter["title"], std::get<0>(parameters[index]));
    // Comparing as float accepts the plug-in's float value widened into the JSON number, so values
    // such as 0.6f match exactly.
    EXPECT_EQ(parameter["value"].get<float>(), std::get<1>(parameters[index]));
    EXPECT_EQ(parameter["text"], std::get<2>(parameters[index]));
  }
}

// A WAV whose format chunk states a sample rate of 0.
std::string withRateZero(std::string wav) {
  // In a WAV format chunk, the 4-byte id and the 4-byte size are followed by a 2-byte format tag
  // and a 2-byte channel count. The 4-byte sample rate therefore starts 12 bytes after "fmt ", and
  // all four of its bytes are set to zero.
  wav.replace(wav.find("fmt ") + 12, 4, std::string(4, '\0'));
  return wav;
}

// The module with its ELF header's machine changed to one this tool does not run on.
std::string forAnotherMachine(std::string module) {
  // Offset 18 is the ELF header's 16-bit machine field, read little-endian. Rewriting its low byte
  // and zeroing its high byte makes the whole field exactly 62 or 183.
  constexpr std::size_t machineOffset = 18;
  constexpr unsigned char x86_64 = 62;
  constexpr unsigned char arm64 = 183;
  const auto own = static_cast<unsigned char>(module[machineOffset]);
  // The module gets whichever of the two values it does not already carry, so it is foreign on
  // either of those hosts.
  module[machineOffset] = static_cast<char>(own == arm64 ? x86_64 : arm64);
  module[machineOffset + 1] = '\0';
  return module;
}

// A 16-bit FLAC file with bytes spoilt halfway, inside a frame: there the decoder gives a frame
// of zeros or skips ahead, with an error.
std::string damagedFlac(const ScratchFolder& folder) {
  // Two channels at 8000 Hz, 20000 frames, written as 16-bit FLAC so the damage below lands inside
  // compressed frame data.
  writeAudio(folder / "whole.flac", quietNoise(2, 8000, 20000, 0.3f),
             SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  std::string bytes = bytesOf(folder / "whole.flac");
  // Only the damaged copy is kept, so the fixture folder holds no intact FLAC file.
  std::filesystem::remove(folder / "whole.flac");
  // XOR with the nonzero 0x5a changes every one of the 16 bytes starting at the file's midpoint.
  for (std::size_t at = bytes.size() / 2; at < bytes.size() / 2 + 16; ++at) {
    bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
  }
  return bytes;
}

// One run that must fail, given as the arguments, the expected exit code and a substring of the
// error line. The cases use 2 for rejected usage, 1 for files or modules that cannot be used, and
// 3 for plug-in crashes.
struct FailureCase {
  std::string name;
  std::vector<std::string> arguments;  // run in a scratch folder holding the fixtures below
  int exitCode;
  std::string message;
  // Extra environment entries for the run; the crash cases use them to tell the probe where to
  // crash.
  std::vector<std::string> environment = {};  // for the probe
};

// Makes GoogleTest print a failing case by its name rather than as raw bytes of the struct.
void PrintTo(const FailureCase& failure, std::ostream* out) { *out << failure.name; }

class Failures : public testing::TestWithParam<FailureCase> {};

// Every case must give the expected code, the expected message on a single line of standard error,
// and leave the folder exactly as it was. That last check catches written outputs and left-over
// temporary files alike.
TEST_P(Failures, ExplainInOneLineAndLeaveNoOutput) {
  ScratchFolder folder;
  writeAudio(folder / "in.wav", quietNoise(2, 8000, 800, 0.3f));
  writeAudio(folder / "surround.wav", quietNoise(3, 8000, 800, 0.3f));
  // Exists but holds no audio, for the input and plug-in cases that must reject non-audio files.
  std::ofstream(folder / "notes.txt") << "not audio\n";
  // A pre-existing output, for the case that refuses to overwrite without --force and the crash
  // case that overwrites with -f.
  writeAudio(folder / "taken.wav", quietNoise(1, 8000, 10, 0.3f));
  writeAudio(folder / "mono.wav", quietNoise(1, 8000, 800, 0.3f));
  writeAudio(folder / "fast.wav", quietNoise(1, 16000, 800, 0.3f));
  // A copy of in.wav that differs only in its sample rate field.
  writeBytes(folder / "rate0.wav", withRateZero(bytesOf(folder / "in.wav")));
  writeBytes(folder / "damaged.flac", damagedFlac(folder));
  const std::string probeModule = bytesOf(PROBE_PLUGIN_PATH);
  // Only the first 4096 bytes of a real module, so its header describes data that lies past the
  // end of the file.
  writeBytes(folder / "cut.so", probeModule.substr(0, 4096));
  writeBytes(folder / "foreign.so", forAnotherMachine(probeModule));
  // A relative link to a name that does not exist in the folder.
  std::filesystem::create_symlink("nowhere.wav", folder / "dangling.wav");
  // A FIFO, so the module check sees a path that is not a regular file.
  mkfifo((folder / "module.fifo").c_str(), 0600);
  // Taken after every fixture is in place, so the comparison at the end sees only what the tool
  // added or removed.
  const auto fixtures = folder.entries();

  std::vector<std::string> arguments;
  for (const auto& argument : GetParam().arguments) {
    // "@" stands for the scratch folder.
    arguments.push_back(argument.starts_with("@") ? folder / argument.substr(2) : argument);
  }
  const ToolRun run = runTool(arguments, GetParam().environment);
  EXPECT_EQ(run.exitCode, GetParam().exitCode) << run.err;
  EXPECT_NE(run.err.find(GetParam().message), std::string::npos) << run.err;
  // Exactly one newline in standard error: the whole explanation fits on one line, with no trace
  // output and no second message.
  EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
  EXPECT_EQ(folder.entries(), fixtures);
}

// Plain strings, so the case list can name the two plug-ins briefly.
const std::string probe = PROBE_PLUGIN_PATH;
const std::string vexal = VEXAL_PLUGIN_PATH;

INSTANTIATE_TEST_SUITE_P(
    RenderTool, Failures,
    testing::Values(
        FailureCase{"UnknownOption", {"--bogus"}, 2, "--bogus"},
        FailureCase{"ZeroBlockSize",
                    {"@/in.wav", "-b", "0"},
                    2,
                    "--block-size: '0' is not a whole number from 1 to 1048576"},
        FailureCase{"WordInBlockPattern", {"@/in.wav", "-b", "64,x,2"}, 2, "--block-size"},
        FailureCase{"BlockBeyondLargest", {"@/in.wav", "-b", "64,1048577"}, 2, "--block-size"},
        FailureCase{"BadPrecision", {"@/in.wav", "--precision", "half"}, 2, "--precision"},
        FailureCase{"NegativeTail", {"@/in.wav", "--tail", "-1"}, 2, "--tail"},
        FailureCase{"MissingInput", {"@/absent.wav"}, 1, "cannot read "},
        FailureCase{"InputNotAudio", {"@/notes.txt", "-o", "@/out.wav"}, 1, "notes.txt"},
        FailureCase{
            "ThreeChannelsIntoStereo", {"@/surround.wav"}, 1, "the input has 3 channels; plug-in "},
        FailureCase{"MissingPlugin", {"@/in.wav", "--plugin", "@/none.so"}, 1, "does not exist"},
        FailureCase{
            "PluginNotALibrary", {"@/in.wav", "--plugin", "@/notes.txt"}, 1, "will not load"},
        FailureCase{"PluginWithoutEntry",
                    {"@/in.wav", "--plugin", PROBE_WITHOUT_ENTRY_PATH},
                    1,
                    "exports neither VSTPluginMain nor main"},
        FailureCase{"EntryAnsweringNull",
                    {"@/in.wav", "--plugin", PROBE_ANSWERING_NULL_PATH},
                    1,
                    "its entry answered null"},
        FailureCase{"WrongMagicWord",
                    {"@/in.wav", "--plugin", PROBE_WITH_WRONG_MAGIC_PATH},
                    1,
                    "magic word 0x12345678"},
        FailureCase{"UnknownParameter",
                    {"@/in.wav", "--plugin", vexal, "--set", "SPEED=0.5"},
                    2,
                    "unknown parameter 'SPEED'"},
        FailureCase{"ParameterIndexOutOfRange",
                    {"@/in.wav", "--plugin", vexal, "--set", "4=0.5"},
                    2,
                    "no parameter with index 4"},
        FailureCase{"ValueNotANumber",
                    {"@/in.wav", "--plugin", vexal, "--set", "DEPTH=deep"},
                    2,
                    "'deep' is not a number"},
        FailureCase{"ValueOutOfRange",
                    {"@/in.wav", "--plugin", vexal, "--set", "DEPTH=2"},
                    2,
                    "from 0 to 1"},
        FailureCase{"ValueInExponentNotation",
                    {"@/in.wav", "--plugin", vexal, "--set", "DEPTH=1e-1"},
                    2,
                    "vexal-render: --set DEPTH=1e-1: '1e-1' is not a number from 0 to 1\n"},
        FailureCase{"NegativeZeroValue",
                    {"@/in.wav", "--plugin", vexal, "--set", "DEPTH=-0"},
                    2,
                    "--set DEPTH=-0: '-0' is not a number from 0 to 1"},
        FailureCase{"SettingWithoutValue",
                    {"@/in.wav", "--plugin", vexal, "--set", "DEPTH"},
                    2,
                    "expected NAME=VALUE"},
        // Damage inside a FLAC file is no early end: what the decoder gives there is not the
        // audio.
        FailureCase{"FlacDamagedInside",
                    {"@/damaged.flac", "--plugin", probe, "-o", "@/out.wav"},
                    1,
                    "damaged.flac: Error : "},
        FailureCase{"DoubleNotOffered",
                    {"@/in.wav", "--plugin", probe, "--precision", "double"},
                    2,
                    "renders single precision only"},
        FailureCase{"OutputExists",
                    {"@/in.wav", "--plugin", vexal, "-o", "@/taken.wav"},
                    1,
                    "taken.wav exists; use --force"},
        FailureCase{"OutputFolderMissing",
                    {"@/in.wav", "--plugin", vexal, "-o", "@/missing/out.wav"},
                    1,
                    "cannot write "},
        FailureCase{"UnknownExtension",
                    {"@/in.wav", "--plugin", vexal, "-o", "@/out.xyz"},
                    2,
                    "cannot tell the file type"},
        FailureCase{"FlacCannotHoldFloat",
                    {"@/in.wav", "--plugin", vexal, "-o", "@/out.flac", "--sample-format", "float"},
                    2,
                    "cannot hold float samples"},
        // Numbers are plain decimals in range: no NaN, infinity, hexadecimal or empty items.
        FailureCase{"NanTail",
                    {"@/in.wav", "--tail", "nan"},
                    2,
                    "--tail: 'nan' is not a number of seconds from 0 to 86400"},
        FailureCase{"CapitalNanTail", {"@/in.wav", "--tail", "NaN"}, 2, "--tail: 'NaN' is not"},
        FailureCase{"NegativeNanTail", {"@/in.wav", "--tail", "-nan"}, 2, "--tail: '-nan' is not"},
        FailureCase{"HexadecimalTail", {"@/in.wav", "--tail", "0x10"}, 2, "--tail: '0x10' is not"},
        FailureCase{"InfiniteTail", {"@/in.wav", "--tail", "inf"}, 2, "--tail: 'inf' is not"},
        FailureCase{"HugeTail", {"@/in.wav", "--tail", "1e999"}, 2, "--tail: '1e999' is not"},
        FailureCase{"TailBeyondADay", {"@/in.wav", "--tail", "86401"}, 2, "--tail: '86401' is not"},
        FailureCase{"EmptyTail", {"@/in.wav", "--tail", ""}, 2, "--tail: '' is not"},
        FailureCase{"EmptyItemInBlockPattern",
                    {"@/in.wav", "-b", "1,,64"},
                    2,
                    "--block-size: '1,,64' has an empty item"},
        FailureCase{"HexadecimalBlockSize",
                    {"@/in.wav", "-b", "0x10"},
                    2,
                    "--block-size: '0x10' is not a whole number from 1 to 1048576"},
        FailureCase{"EmptyItemInChannels",
                    {"@/in.wav", "--channels", "1,,2"},
                    2,
                    "--channels: '1,,2' has an empty item"},
        FailureCase{"SampleFormatNamesListed",
                    {"@/in.wav", "--sample-format", "8"},
                    2,
                    "--sample-format: '8' is not one of float, 16, 24"},
        // Empty names are refused, not taken as "the default".
        FailureCase{"EmptyProgram", {"@/in.wav", "--program", ""}, 2, "--program: empty value"},
        FailureCase{"EmptyPlugin", {"@/in.wav", "--plugin", ""}, 2, "--plugin: empty value"},
        FailureCase{"EmptyOutput", {"@/in.wav", "-o", ""}, 2, "--output: empty value"},
        FailureCase{"EmptyInput", {"", "-o", "@/out.wav"}, 2, "INPUT: empty value"},
        FailureCase{"StandardInputWithoutOutput", {"-"}, 2, "name the output with -o"},
        FailureCase{"SidechainAndInputBothStandardInput",
                    {"-", "-o", "@/out.wav", "--sidechain", "-"},
                    2,
                    "standard input already carries INPUT"},
        FailureCase{"DemoIntoAStream",
                    {"-o", "/dev/null"},
                    2,
                    "the demo writes its processed and dry phrases as two files"},
        FailureCase{"FormatContradictsExtension",
                    {"@/in.wav", "--plugin", probe, "--format", "flac", "-o", "@/x.wav"},
                    2,
                    "--format flac contradicts the extension of "},
        FailureCase{"AiffTooLongForItsHeader",
                    {"@/in.wav", "--plugin", probe, "--tail", "86400", "-o", "@/long.aiff"},
                    2,
                    "long.aiff would hold 691200800 frames (86400 s), more than AIFF can"},
        FailureCase{"RateZero",
                    {"@/rate0.wav", "--plugin", probe, "-o", "@/out.wav"},
                    1,
                    "rate0.wav: its header declares a sample rate or channel count of 0"},
        // Targets the tool does not write, and names it does not follow.
        FailureCase{"DanglingLinkTarget",
                    {"@/in.wav", "--plugin", probe, "-o", "@/dangling.wav"},
                    1,
                    "dangling.wav: it is a symbolic link to nowhere.wav, which does not exist"},
        FailureCase{"FolderTarget",
                    {"@/in.wav", "--plugin", probe, "-o", "@/", "--format", "wav", "-f"},
                    1,
                    "it is a folder"},
        // Modules that cannot load here, told before the loader maps them.
        FailureCase{"ModuleCutShort",
                    {"@/in.wav", "--plugin", "@/cut.so"},
                    1,
                    "cut.so is cut short or damaged: its header places data up to byte "},
        FailureCase{"ModuleIsAFifo",
                    {"@/in.wav", "--plugin", "@/module.fifo"},
                    1,
                    "module.fifo is not a file: a FIFO"},
        FailureCase{"ModuleIsADevice",
                    {"@/in.wav", "--plugin", "/dev/zero"},
                    1,
                    "plug-in /dev/zero is not a file: a character device"},
        FailureCase{"ModuleForAnotherMachine",
                    {"@/in.wav", "--plugin", "@/foreign.so"},
                    1,
                    "foreign.so is built for "},
        // A plug-in that crashes the process, at each stage.
        FailureCase{"CrashWhileLoading",
                    {"@/in.wav", "--plugin", probe, "-o", "@/out.wav"},
                    3,
                    "probe_plugin.so crashed while loading (SIGSEGV); nothing written",
                    {"VEXAL_PROBE_CRASH=load"}},
        FailureCase{"CrashWhileOpening",
                    {"@/in.wav", "--plugin", probe, "-o", "@/out.wav"},
                    3,
                    "probe_plugin.so crashed while opening (SIGSEGV)",
                    {"VEXAL_PROBE_CRASH=open"}},
        FailureCase{"CrashWhileRendering",
                    {"@/in.wav", "--plugin", probe, "-o", "@/out.wav"},
                    3,
                    "probe_plugin.so crashed while rendering (SIGSEGV)",
                    {"VEXAL_PROBE_CRASH=render"}},
        FailureCase{"CrashWhileRenderingIntoAStream",
                    {"@/in.wav", "--plugin", probe, "-o", "-"},
                    3,
                    "probe_plugin.so crashed while rendering (SIGSEGV); the stream to standard "
                    "output ends incomplete",
                    {"VEXAL_PROBE_CRASH=render"}},
        FailureCase{"CrashWhileClosing",
                    {"@/in.wav", "--plugin", probe, "-o", "@/taken.wav", "-f"},
                    3,
                    "probe_plugin.so crashed while closing (SIGSEGV)",
                    {"VEXAL_PROBE_CRASH=close"}}),
    [](const testing::TestParamInfo<FailureCase>& failure) { return failure.param.name; });

// The existing one-channel out.wav must be replaced by the probe's pass-through of the input. The
// folder afterwards must hold only in.wav and out.wav, with no temporary file left behind.
TEST(Hosting, ForceReplacesAnExistingOutput) {
  ScratchFolder folder;
  const Audio input = quietNoise(2, 8000, 800, 0.3f);
  writeAudio(folder / "in.wav", input);
  writeAudio(folder / "out.wav", quietNoise(1, 8000, 10, 0.3f));
  const ToolRun run =
      runTool({folder / "in.wav", "-o", folder / "out.wav", "--plugin", PROBE_PLUGIN_PATH, "-f"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(readAudio(folder / "out.wav").samples, input.samples);
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"in.wav", "out.wav"}));
}

// SIGINT is sent only once the probe has logged its first render, so the interrupt arrives
// mid-render. The target must then keep its earlier samples, and the exit code must be 130, which
// is 128 plus SIGINT's number 2.
TEST(Hosting, InterruptionLeavesTheTargetUntouched) {
  ScratchFolder folder;
  // The log lives in a second folder, so the entries check below sees only files the tool made
  // beside its target.
  ScratchFolder streams;
  // 80000 frames in 64-frame blocks make 1250 blocks. At 1 ms each, that is about 1.25 s of
  // rendering, which leaves time to interrupt.
  writeAudio(folder / "in.wav", quietNoise(2, 8000, 80000, 0.3f));
  writeAudio(folder / "out.wav", quietNoise(1, 8000, 10, 0.3f));
  // Read before the run, so the final check can compare the target's samples against its own
  // earlier content.
  const Audio before = readAudio(folder / "out.wav");
  // The probe pauses 1 ms per 64-frame block, so the render takes over a second.
  const std::string log = streams / "calls.log";
  RunningTool tool({folder / "in.wav", "-o", folder / "out.wav", "--force", "--plugin",
                    PROBE_PLUGIN_PATH, "-b", "64"},
                   {"VEXAL_PROBE_PAUSE_US=1000", "VEXAL_PROBE_LOG=" + log}, streams.path());
  // Rereads the whole log on each poll; until the probe creates the file, readLines returns
  // nothing and this gives false.
  const auto rendering = [&] {
    const auto lines = readLines(log);
    return std::any_of(lines.begin(), lines.end(),
                       [](const std::string& line) { return line.starts_with("render"); });
  };
  // The 20-second bound keeps a tool that never reaches rendering from hanging the test.
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!rendering() && std::chrono::steady_clock::now() < giveUp) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // Checked once more after the loop, since the loop also ends when time runs out.
  ASSERT_TRUE(rendering()) << "the render never started";
  kill(tool.pid(), SIGINT);
  const ToolRun run = tool.wait();
  EXPECT_EQ(run.exitCode, 130);
  EXPECT_NE(run.err.find("interrupted"), std::string::npos) << run.err;
  // No temporary or partial file may remain beside the target after the interruption.
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"in.wav", "out.wav"}));
  EXPECT_EQ(readAudio(folder / "out.wav").samples, before.samples);
}

}  // namespace
}  // namespace vexal::test
