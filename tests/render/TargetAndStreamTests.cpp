// Where vexal-render reads and writes: links, devices and FIFOs as targets, standard input and
// output in pipes, inputs that end early, signals while a read blocks, and the hidden named file
// that replaces the unnamed one on file systems without those.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <csignal>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <thread>

#include "AudioFiles.h"
#include "ToolRunner.h"

namespace vexal::test {
namespace {

mode_t kindOf(const std::string& path) {
  struct stat status {};
  lstat(path.c_str(), &status);
  return status.st_mode & S_IFMT;
}

// A WAV file's data begins after its "data" tag and the four bytes of its size.
std::size_t dataOffset(const std::string& wav) { return wav.find("data") + 8; }

// The bytes of `audio` as a float WAV whose header promises all its frames, cut after
// `presentFrames`.
std::string wavCutShort(const Audio& audio, std::int64_t presentFrames, const ScratchFolder& dir) {
  writeAudio(dir / "whole.wav", audio);
  std::string bytes = bytesOf(dir / "whole.wav");
  std::filesystem::remove(dir / "whole.wav");
  const std::size_t frameBytes = static_cast<std::size_t>(audio.channels) * sizeof(float);
  bytes.resize(dataOffset(bytes) + static_cast<std::size_t>(presentFrames) * frameBytes);
  return bytes;
}

// Writes `bytes` into a FIFO from a thread once a reader opens it, then holds it open until
// release() (a stalled writer) or closes it at once. Should the tool never open the FIFO, the
// destructor opens it instead, so that the thread ends.
class FifoWriter {
 public:
  FifoWriter(std::string fifo, std::string bytes, bool stall)
      : path(std::move(fifo)), thread([this, data = std::move(bytes), stall] {
          const int descriptor = open(path.c_str(), O_WRONLY | O_CLOEXEC);
          for (std::size_t done = 0; descriptor >= 0 && done < data.size();) {
            const ssize_t written = write(descriptor, data.data() + done, data.size() - done);
            if (written <= 0) break;
            done += static_cast<std::size_t>(written);
          }
          while (stall && !released) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
          }
          if (descriptor >= 0) close(descriptor);
        }) {}
  ~FifoWriter() {
    released = true;
    const int unblocking = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    thread.join();
    if (unblocking >= 0) close(unblocking);
  }
  FifoWriter(const FifoWriter&) = delete;
  FifoWriter& operator=(const FifoWriter&) = delete;
  void release() { released = true; }

 private:
  std::string path;
  std::atomic<bool> released{false};
  std::thread thread;
};

// Reads a FIFO to its end from a thread. Should the tool never open the FIFO, finish() does, so
// that the thread ends.
class FifoReader {
 public:
  explicit FifoReader(std::string fifo)
      : path(std::move(fifo)), thread([this] {
          std::ifstream stream(path, std::ios::binary);
          std::stringstream all;
          all << stream.rdbuf();
          bytes = all.str();
        }) {}
  FifoReader(const FifoReader&) = delete;
  FifoReader& operator=(const FifoReader&) = delete;
  ~FifoReader() {
    if (thread.joinable()) finish();
  }
  std::string finish() {
    const int unblocking = open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (unblocking >= 0) close(unblocking);
    thread.join();
    return bytes;
  }

 private:
  std::string path;
  std::string bytes;
  std::thread thread;
};

class IgnoringBrokenPipes : public testing::Test {
 protected:
  void SetUp() override { previous = std::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { std::signal(SIGPIPE, previous); }

 private:
  void (*previous)(int) = nullptr;
};

TEST(Targets, ALinkIsFollowedAndOnlyTheFileItLeadsToIsReplaced) {
  ScratchFolder folder;
  const Audio input = quietNoise(2, 8000, 3000, 0.5f);
  writeAudio(folder / "in.wav", input);
  writeAudio(folder / "real.wav", quietNoise(1, 8000, 10, 0.3f));
  std::filesystem::create_directory(folder / "links");
  std::filesystem::create_symlink("../real.wav", folder / "links/out.wav");

  const ToolRun refused = runTool(withProbe({folder / "in.wav", "-o", folder / "links/out.wav"}));
  EXPECT_EQ(refused.exitCode, 1);
  EXPECT_NE(refused.err.find("exists; use --force"), std::string::npos) << refused.err;
  EXPECT_EQ(readAudio(folder / "real.wav").frames(), 10);

  const ToolRun run =
      runTool(withProbe({folder / "in.wav", "-o", folder / "links/out.wav", "--force"}));
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(kindOf(folder / "links/out.wav"), S_IFLNK);
  EXPECT_EQ(std::filesystem::read_symlink(folder / "links/out.wav"), "../real.wav");
  EXPECT_EQ(readAudio(folder / "real.wav").samples, input.samples);
  EXPECT_EQ(folder.entries(), (std::vector<std::string>{"in.wav", "links", "real.wav"}));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder / "links"), {}), 1);
}

// A replaced file keeps its permissions: a private file stays private, a read-only one read-only.
TEST(Targets, AReplacedFileKeepsItsPermissions) {
  ScratchFolder folder;
  writeAudio(folder / "in.wav", quietNoise(2, 8000, 3000, 0.5f));
  for (const mode_t mode : {0600, 0640, 0444, 0664}) {
    writeAudio(folder / "out.wav", quietNoise(1, 8000, 10, 0.3f));
    ASSERT_EQ(chmod((folder / "out.wav").c_str(), mode), 0);
    const ToolRun run = runTool(withProbe({folder / "in.wav", "-o", folder / "out.wav", "-f"}));
    ASSERT_EQ(run.exitCode, 0) << run.err;
    struct stat status {};
    ASSERT_EQ(stat((folder / "out.wav").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(readAudio(folder / "out.wav").frames(), 3000);
  }
}

// A file that cannot grow (here the file size limit, as a full disk) fails the run, wherever the
// write that fails comes: among the samples (WAV) or in the last frame, written as the file closes
// (FLAC, less than one block here).
TEST(Targets, AFileThatCannotGrowFailsTheRunAndLeavesNothing) {
  for (const std::string extension : {"flac", "wav"}) {
    ScratchFolder folder;
    ScratchFolder streams;
    writeAudio(folder / "in.wav", quietNoise(2, 8000, 4000, 0.5f));
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit previous{};
    getrlimit(RLIMIT_FSIZE, &previous);
    rlimit limited = previous;
    limited.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    RunningTool tool(withProbe({folder / "in.wav", "-o", folder / ("out." + extension), "-q"}), {},
                     streams.path());
    setrlimit(RLIMIT_FSIZE, &previous);
    std::signal(SIGXFSZ, previousHandler);
    const ToolRun run = tool.wait();
    EXPECT_EQ(run.exitCode, 1) << extension << ": " << run.err;
    EXPECT_NE(run.err.find("cannot write " + (folder / ("out." + extension)) + ": File too large"),
              std::string::npos)
        << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"in.wav"});
  }
}

// Devices and FIFOs are written in place, never replaced by a file; the FIFO's reader gets the
// render frame for frame.
TEST_F(IgnoringBrokenPipes, DevicesAndFifosAreWrittenAsStreams) {
  ScratchFolder folder;
  const Audio input = quietNoise(2, 8000, 20000, 0.5f);
  writeAudio(folder / "in.wav", input);

  for (const bool force : {false, true}) {
    std::vector<std::string> arguments = withProbe({folder / "in.wav", "-o", "/dev/null"});
    if (force) arguments.push_back("-f");
    const ToolRun run = runTool(arguments);
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(kindOf("/dev/null"), S_IFCHR);
  }
  // A device node of the user's own, replaced by a regular file in earlier versions.
  if (mknod((folder / "null").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
    const ToolRun run = runTool(withProbe({folder / "in.wav", "-o", folder / "null", "-f"}));
    EXPECT_EQ(run.exitCode, 0) << run.err;
    EXPECT_EQ(kindOf(folder / "null"), S_IFCHR);
    std::filesystem::remove(folder / "null");
  }

  const ToolRun full = runTool(withProbe({folder / "in.wav", "-o", "/dev/full"}));
  EXPECT_EQ(full.exitCode, 1);
  EXPECT_NE(full.err.find("cannot write /dev/full: "), std::string::npos) << full.err;
  EXPECT_EQ(std::count(full.err.begin(), full.err.end(), '\n'), 1) << full.err;

  ASSERT_EQ(mkfifo((folder / "stream").c_str(), 0600), 0);
  FifoReader reader(folder / "stream");
  const ToolRun run = runTool(withProbe({folder / "in.wav", "-o", folder / "stream", "-q"}));
  const std::string stream = reader.finish();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(kindOf(folder / "stream"), S_IFIFO);
  writeBytes(folder / "captured.wav", stream);
  EXPECT_EQ(readAudio(folder / "captured.wav").samples, input.samples);
}

struct PipeCase {
  std::string name;
  bool openLengthInput;  // the input's header states no length, as streaming writers leave it
  std::string format;    // --format, empty for the input's
};

void PrintTo(const PipeCase& pipe, std::ostream* out) { *out << pipe.name; }

class Pipes : public testing::TestWithParam<PipeCase> {
 protected:
  void SetUp() override { previous = std::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { std::signal(SIGPIPE, previous); }

 private:
  void (*previous)(int) = nullptr;
};

// "- -o -" between two pipes: the frames come through exactly, and all the tool says goes to
// standard error.
TEST_P(Pipes, StandardInputToStandardOutputFrameForFrame) {
  const PipeCase& pipe = GetParam();
  ScratchFolder folder;
  const Audio input = quietNoise(2, 8000, 30000, 0.5f);
  writeAudio(folder / "in.wav", input);
  std::string bytes = bytesOf(folder / "in.wav");
  if (pipe.openLengthInput) {
    bytes.replace(4, 4, "\xFF\xFF\xFF\xFF");
    bytes.replace(dataOffset(bytes) - 4, 4, "\xFF\xFF\xFF\xFF");
  }
  ASSERT_EQ(mkfifo((folder / "in.fifo").c_str(), 0600), 0);
  ASSERT_EQ(mkfifo((folder / "stream").c_str(), 0600), 0);
  FifoWriter writer(folder / "in.fifo", bytes, false);
  FifoReader reader(folder / "stream");
  std::vector<std::string> arguments = withProbe({"-", "-o", "-"});
  if (!pipe.format.empty()) {
    arguments.insert(arguments.end(), {"--format", pipe.format, "--sample-format", "24"});
  }
  const ToolRun run = runTool(arguments, {}, {folder / "in.fifo", folder / "stream"});
  const std::string stream = reader.finish();
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("processed: standard output"), std::string::npos) << run.err;
  EXPECT_EQ(run.err.find('\r'), std::string::npos) << "no progress bar";
  writeBytes(folder / "captured", stream);
  const Audio output = readAudio(folder / "captured");
  if (pipe.format.empty()) {
    EXPECT_EQ(output.samples, input.samples);
  } else {
    ASSERT_EQ(output.frames(), input.frames());
    for (std::size_t i = 0; i < input.samples.size(); ++i) {
      ASSERT_NEAR(output.samples[i], input.samples[i], 1.0 / (1 << 23)) << i;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(RenderTool, Pipes,
                         testing::Values(PipeCase{"KnownLength", false, ""},
                                         PipeCase{"OpenLength", true, ""},
                                         PipeCase{"FlacStream", false, "flac"}),
                         [](const testing::TestParamInfo<PipeCase>& pipe) {
                           return pipe.param.name;
                         });

// From a pipe whose header states no length the output's length is unknown, so a WAV file is
// begun as RF64; staying small, it ends as plain WAV.
TEST_F(IgnoringBrokenPipes, AWavOfUnknownLengthEndsAsPlainWavWhenSmall) {
  ScratchFolder folder;
  const Audio input = quietNoise(2, 8000, 30000, 0.5f);
  writeAudio(folder / "in.wav", input);
  std::string bytes = bytesOf(folder / "in.wav");
  bytes.replace(4, 4, "\xFF\xFF\xFF\xFF");
  bytes.replace(dataOffset(bytes) - 4, 4, "\xFF\xFF\xFF\xFF");
  ASSERT_EQ(mkfifo((folder / "in.fifo").c_str(), 0600), 0);
  FifoWriter writer(folder / "in.fifo", bytes, false);
  const ToolRun run =
      runTool(withProbe({"-", "-o", folder / "out.wav", "--json"}), {}, {folder / "in.fifo", ""});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(nlohmann::json::parse(run.out)["inputFramesPromised"], nullptr);
  const std::string written = bytesOf(folder / "out.wav");
  EXPECT_EQ(written.substr(0, 4), "RIFF");
  EXPECT_EQ(written.substr(8, 4), "WAVE");
  EXPECT_EQ(readAudio(folder / "out.wav").samples, input.samples);
}

TEST(StandardOutput, AWriteErrorFailsTheRun) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{"--info", "--plugin", probePlugin},
        std::vector<std::string>{"--info", "--json", "--plugin", probePlugin}}) {
    const ToolRun run = runTool(arguments, {}, {"/dev/null", "/dev/full"});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err, "vexal-render: cannot write standard output: No space left on device\n");
  }
}

// The bytes of `audio` as a 16-bit FLAC file (frames of 4096) cut three fifths of the way in,
// inside a frame.
std::string flacCutShort(const Audio& audio, const ScratchFolder& dir) {
  writeAudio(dir / "whole.flac", audio, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
  std::string bytes = bytesOf(dir / "whole.flac");
  std::filesystem::remove(dir / "whole.flac");
  bytes.resize(bytes.size() * 3 / 5);
  return bytes;
}

struct EarlyEnd {
  std::string name;
  std::function<std::string(const Audio&, const ScratchFolder&)> cutShort;
  std::string extension;
  int format;                  // of the whole file, to compare with what was read
  bool piped;                  // fed on standard input from a FIFO
  std::int64_t presentFrames;  // -1: as many as the decoder gave, fewer than promised
};

void PrintTo(const EarlyEnd& early, std::ostream* out) { *out << early.name; }

class EarlyEnds : public testing::TestWithParam<EarlyEnd> {
 protected:
  void SetUp() override { previous = std::signal(SIGPIPE, SIG_IGN); }
  void TearDown() override { std::signal(SIGPIPE, previous); }

 private:
  void (*previous)(int) = SIG_DFL;
};

// A file cut short, or a pipe that ends before its header's promise: a warning with both counts,
// the output with what was read, success. A whole file of the same type says nothing of the kind.
TEST_P(EarlyEnds, AreReportedAndRenderedAsFarAsTheyGo) {
  const EarlyEnd& early = GetParam();
  ScratchFolder folder;
  // Tones, as music has: in a FLAC file of noise, libsndfile often cannot tell a cut from damage
  // (see SoundFileInput::read), and the run then fails.
  const Audio input = makeAudio(2, 8000, 20000, [](std::int64_t frame, int channel) {
    return 0.5f * static_cast<float>(std::sin(0.05 * static_cast<double>(frame) * (channel + 1)));
  });
  const std::string whole = folder / ("complete." + early.extension);
  writeAudio(whole, input, early.format);
  const Audio decoded = readAudio(whole);
  const std::string cut = folder / ("cut." + early.extension);
  writeBytes(cut, early.cutShort(input, folder));
  ASSERT_EQ(mkfifo((folder / "in.fifo").c_str(), 0600), 0);
  std::optional<FifoWriter> writer;
  if (early.piped) writer.emplace(folder / "in.fifo", bytesOf(cut), false);
  const ToolRun run =
      runTool(withProbe({early.piped ? "-" : cut, "-o", folder / "out.wav", "--json"}), {},
              {early.piped ? folder / "in.fifo" : "/dev/null", ""});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const auto summary = nlohmann::json::parse(run.out);
  const std::int64_t read = summary["inputFrames"];
  if (early.presentFrames >= 0) {
    EXPECT_EQ(read, early.presentFrames);
  }
  EXPECT_GT(read, 0);
  EXPECT_LT(read, input.frames());
  EXPECT_EQ(run.err, "vexal-render: warning: " + (early.piped ? "standard input" : cut) +
                         " ended early: " + std::to_string(read) +
                         " of the 20000 frames its header promises were read; the output holds "
                         "those\n");
  EXPECT_EQ(summary["inputFramesPromised"], 20000);
  EXPECT_EQ(summary["inputEndedEarly"], true);
  std::vector<float> present = decoded.samples;
  present.resize(static_cast<std::size_t>(read * decoded.channels));
  EXPECT_EQ(readAudio(folder / "out.wav").samples, present);

  const ToolRun wholeRun = runTool(withProbe({whole, "-o", folder / "w.wav", "--json"}));
  ASSERT_EQ(wholeRun.exitCode, 0) << wholeRun.err;
  EXPECT_EQ(nlohmann::json::parse(wholeRun.out)["inputEndedEarly"], false);
  EXPECT_EQ(wholeRun.err, "");

  // -q silences the summary, not the one sign that the output is shorter than the input claims.
  if (!early.piped) {
    const ToolRun quietRun = runTool(withProbe({cut, "-o", folder / "q.wav", "-q"}));
    ASSERT_EQ(quietRun.exitCode, 0) << quietRun.err;
    EXPECT_EQ(quietRun.out, "");
    EXPECT_EQ(quietRun.err, run.err);
  }
}

std::string wavCutAt8000(const Audio& audio, const ScratchFolder& dir) {
  return wavCutShort(audio, 8000, dir);
}

// libsndfile cannot open FLAC on standard input at all, so FLAC is cut as a file only.
INSTANTIATE_TEST_SUITE_P(RenderTool, EarlyEnds,
                         testing::Values(EarlyEnd{"WavFile", wavCutAt8000, "wav",
                                                  SF_FORMAT_WAV | SF_FORMAT_FLOAT, false, 8000},
                                         EarlyEnd{"WavPiped", wavCutAt8000, "wav",
                                                  SF_FORMAT_WAV | SF_FORMAT_FLOAT, true, 8000},
                                         EarlyEnd{"FlacCutInsideAFrame", flacCutShort, "flac",
                                                  SF_FORMAT_FLAC | SF_FORMAT_PCM_16, false, -1}),
                         [](const testing::TestParamInfo<EarlyEnd>& early) {
                           return early.param.name;
                         });

// SIGINT and SIGTERM end a run whose input stalls (a FIFO whose writer pauses) at once; nothing
// is left and the status tells which signal it was.
TEST_F(IgnoringBrokenPipes, ASignalEndsARunBlockedOnAStalledReadWithinASecond) {
  for (const int signal : {SIGINT, SIGTERM}) {
    ScratchFolder folder;
    ScratchFolder streams;
    const Audio input = quietNoise(2, 8000, 40000, 0.5f);
    writeAudio(streams / "in.wav", input);
    const std::string bytes = bytesOf(streams / "in.wav");
    ASSERT_EQ(mkfifo((folder / "in.fifo").c_str(), 0600), 0);
    // A part of the data, then the writer holds the pipe open and sends nothing.
    FifoWriter writer(folder / "in.fifo", bytes.substr(0, bytes.size() / 3), true);
    RunningTool tool(withProbe({folder / "in.fifo", "-o", folder / "out.wav"}), {}, streams.path());
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const auto sent = std::chrono::steady_clock::now();
    kill(tool.pid(), signal);
    const ToolRun run = tool.wait();
    const auto took = std::chrono::steady_clock::now() - sent;
    writer.release();
    EXPECT_LT(took, std::chrono::seconds(1));
    EXPECT_EQ(run.exitCode, 128 + signal);
    EXPECT_NE(
        run.err.find(std::string("interrupted by ") + (signal == SIGINT ? "SIGINT" : "SIGTERM") +
                     "; nothing written to " + (folder / "out.wav")),
        std::string::npos)
        << run.err;
    EXPECT_EQ(folder.entries(), std::vector<std::string>{"in.fifo"});
  }
}

// The last bytes of a stream may wait on a reader that has stopped reading: an interruption still
// ends the run there. A FLAC stream of less than one block is written only when the output closes;
// the FIFO holds one page, so that write blocks.
TEST_F(IgnoringBrokenPipes, ASignalEndsARunBlockedOnTheLastWriteOfAStream) {
  ScratchFolder folder;
  ScratchFolder streams;
  writeAudio(folder / "in.wav", quietNoise(2, 8000, 4000, 0.5f));
  ASSERT_EQ(mkfifo((folder / "out.fifo").c_str(), 0600), 0);
  std::atomic<int> reading = open((folder / "out.fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(reading.load(), 0);
  ASSERT_GT(fcntl(reading, F_SETPIPE_SZ, 4096), 0);
  RunningTool tool(
      withProbe({folder / "in.wav", "-o", folder / "out.fifo", "--format", "flac", "-q"}), {},
      streams.path());
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto sent = std::chrono::steady_clock::now();
  kill(tool.pid(), SIGINT);
  // Should the signal be held, the reader goes away after a while, so that the run ends.
  std::atomic<bool> ended{false};
  std::thread unblocker([&reading, &ended] {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!ended && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(reading.exchange(-1));
  });
  const ToolRun run = tool.wait();
  const auto took = std::chrono::steady_clock::now() - sent;
  ended = true;
  unblocker.join();
  EXPECT_LT(took, std::chrono::seconds(1));
  EXPECT_EQ(run.exitCode, 130) << run.err;
  EXPECT_NE(run.err.find("interrupted by SIGINT; the stream to " + (folder / "out.fifo") +
                         " ends incomplete"),
            std::string::npos)
      << run.err;
}

struct FallbackCase {
  std::string name;
  std::vector<std::string> environment;
  bool interrupt;
  bool replacing;
  int exitCode;
};

void PrintTo(const FallbackCase& fallback, std::ostream* out) { *out << fallback.name; }

class NamedFallback : public testing::TestWithParam<FallbackCase> {};

// Without unnamed files the output is a hidden .partial file until it is complete: it is renamed
// on success and removed on a failure, a crash of the plug-in or an interruption.
TEST_P(NamedFallback, LeavesNothingButACompleteOutput) {
  const FallbackCase& fallback = GetParam();
  ScratchFolder folder;
  ScratchFolder streams;
  const Audio input = quietNoise(2, 8000, 40000, 0.5f);
  writeAudio(folder / "in.wav", input);
  if (fallback.replacing) {
    writeAudio(folder / "out.wav", quietNoise(1, 8000, 10, 0.3f));
  }
  const auto before = folder.entries();
  // The sanitizer runtime must otherwise come first among the preloaded libraries.
  const char* sanitizer = std::getenv("ASAN_OPTIONS");
  std::vector<std::string> environment = fallback.environment;
  environment.push_back(std::string("LD_PRELOAD=") + NO_UNNAMED_FILES_PATH);
  environment.push_back(std::string("ASAN_OPTIONS=") + (sanitizer != nullptr ? sanitizer : "") +
                        ":verify_asan_link_order=0");
  std::vector<std::string> arguments =
      withProbe({folder / "in.wav", "-o", folder / "out.wav", "-b", "64"});
  if (fallback.replacing) arguments.push_back("--force");
  RunningTool tool(arguments, environment, streams.path());
  if (fallback.interrupt) {
    // Interrupted once the hidden file is there: the fallback is in use.
    const auto partial = [&] {
      const auto names = folder.entries();
      return std::any_of(names.begin(), names.end(), [](const std::string& name) {
        return name.starts_with(".out.wav.partial-");
      });
    };
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!partial() && std::chrono::steady_clock::now() < giveUp) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    ASSERT_TRUE(partial()) << "no hidden file appeared";
    kill(tool.pid(), SIGINT);
  }
  const ToolRun run = tool.wait();
  EXPECT_EQ(run.exitCode, fallback.exitCode) << run.err;
  if (fallback.exitCode == 0) {
    EXPECT_EQ(readAudio(folder / "out.wav").samples, input.samples);
    auto expected = before;
    if (!fallback.replacing) {
      expected.push_back("out.wav");
    }
    EXPECT_EQ(folder.entries(), expected);
  } else {
    EXPECT_EQ(folder.entries(), before);
    if (fallback.replacing) {
      EXPECT_EQ(readAudio(folder / "out.wav").frames(), 10);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    RenderTool, NamedFallback,
    testing::Values(
        FallbackCase{"Success", {}, false, false, 0},
        FallbackCase{"SuccessReplacing", {}, false, true, 0},
        FallbackCase{"PluginCrash", {"VEXAL_PROBE_ABORT_AT=35000"}, false, false, 3},
        FallbackCase{"PluginCrashReplacing", {"VEXAL_PROBE_CRASH=close"}, false, true, 3},
        FallbackCase{"Interrupted", {"VEXAL_PROBE_PAUSE_US=300"}, true, false, 130},
        FallbackCase{"InterruptedReplacing", {"VEXAL_PROBE_PAUSE_US=300"}, true, true, 130}),
    [](const testing::TestParamInfo<FallbackCase>& fallback) { return fallback.param.name; });

}  // namespace
}  // namespace vexal::test
