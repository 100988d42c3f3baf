// Renders a stereo file through a JACK plug-in host (jalv) and records the host's output.
//
//   vexal-jack-feed INPUT OUTPUT HOST_CLIENT LEAD_BLOCKS -- HOST_COMMAND...
//
// Against the running JACK server (JACK_DEFAULT_SERVER) it opens a feeding and a recording
// client, starts HOST_COMMAND, waits for the client HOST_CLIENT's ports in_l, in_r, out_l and
// out_r and wires feed -> host -> record. Then it switches the server to freewheel mode, where
// every cycle waits for every client, and starts the JACK transport. From the first cycle in which
// the transport rolls it feeds LEAD_BLOCKS cycles of silence, then the file; the recording starts
// with the file and is the host's output frame for frame with the input (the plug-in's latency is
// not taken out), written as 32-bit float WAV. The host is then ended (SIGTERM, by its process
// id). With jack-start-gate.so preloaded the host runs no cycle before the transport rolls, so its
// plug-in runs exactly LEAD_BLOCKS blocks of silence before the file.
//
// Exit codes: 0 written; 1 a failure (one line on stderr); 2 a usage error. OUTPUT appears only
// when complete.
#include <jack/jack.h>
#include <jack/transport.h>
#include <signal.h>
#include <sndfile.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int channels = 2;

[[noreturn]] void fail(const std::string& message) {
  std::fprintf(stderr, "vexal-jack-feed: %s\n", message.c_str());
  std::exit(1);
}

// What the two clients' process callbacks share with the main thread.
struct Session {
  std::vector<float> input;   // interleaved stereo
  std::vector<float> output;  // interleaved stereo, as long as the input
  std::size_t frames = 0;
  jack_client_t* feeder = nullptr;
  jack_client_t* recorder = nullptr;
  jack_port_t* feedPorts[channels] = {};
  jack_port_t* recordPorts[channels] = {};
  std::size_t leadBlocks = 0;
  std::size_t fedBlocks = 0;     // rolling cycles run by the feeding client
  std::size_t recordBlocks = 0;  // rolling cycles run by the recording client
  std::size_t fed = 0;           // frames of the input handed out (feeding client only)
  std::size_t recorded = 0;      // frames of the output taken in (recording client only)
  std::atomic<bool> done{false};
};

bool rolling(jack_client_t* client) {
  return jack_transport_query(client, nullptr) == JackTransportRolling;
}

int feed(jack_nframes_t frames, void* argument) {
  auto& session = *static_cast<Session*>(argument);
  const bool feeding = rolling(session.feeder) && session.fedBlocks++ >= session.leadBlocks;
  for (int c = 0; c < channels; ++c) {
    auto* out = static_cast<float*>(jack_port_get_buffer(session.feedPorts[c], frames));
    for (jack_nframes_t i = 0; i < frames; ++i) {
      const std::size_t frame = session.fed + i;
      out[i] = feeding && frame < session.frames ? session.input[frame * channels + c] : 0.0f;
    }
  }
  if (feeding) session.fed += frames;
  return 0;
}

int record(jack_nframes_t frames, void* argument) {
  auto& session = *static_cast<Session*>(argument);
  if (!rolling(session.recorder) || session.recordBlocks++ < session.leadBlocks || session.done)
    return 0;
  for (int c = 0; c < channels; ++c) {
    const auto* in =
        static_cast<const float*>(jack_port_get_buffer(session.recordPorts[c], frames));
    for (jack_nframes_t i = 0; i < frames && session.recorded + i < session.frames; ++i)
      session.output[(session.recorded + i) * channels + c] = in[i];
  }
  session.recorded += frames;
  if (session.recorded >= session.frames) session.done = true;
  return 0;
}

template <typename Condition>
bool waitFor(Condition condition, double seconds) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The server may still be starting: tried for up to ten seconds.
jack_client_t* openClient(const char* name) {
  jack_client_t* client = nullptr;
  waitFor(
      [&] {
        jack_status_t status{};
        client = jack_client_open(name, JackNoStartServer, &status);
        return client != nullptr;
      },
      10);
  if (client == nullptr) fail("cannot open a JACK client (is the server running?)");
  return client;
}

void readInput(const char* path, Session& session, int& rate) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (file == nullptr) fail(std::string("cannot read ") + path + ": " + sf_strerror(nullptr));
  if (info.channels != channels) fail(std::string(path) + " is not stereo");
  session.frames = static_cast<std::size_t>(info.frames);
  session.input.resize(session.frames * channels);
  session.output.assign(session.frames * channels, 0.0f);
  sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
  const sf_count_t got = sf_readf_float(file, session.input.data(), info.frames);
  sf_close(file);
  if (got != info.frames) fail(std::string("short read from ") + path);
  rate = info.samplerate;
}

// Written beside the destination and renamed, so that no partial file is left under its name.
void writeOutput(const char* path, const Session& session, int rate) {
  const std::string partial = std::string(path) + ".partial";
  SF_INFO info{};
  info.channels = channels;
  info.samplerate = rate;
  info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
  SNDFILE* file = sf_open(partial.c_str(), SFM_WRITE, &info);
  if (file == nullptr) fail("cannot write " + partial + ": " + sf_strerror(nullptr));
  const auto frames = static_cast<sf_count_t>(session.frames);
  const bool written = sf_writef_float(file, session.output.data(), frames) == frames;
  if (sf_close(file) != 0 || !written || std::rename(partial.c_str(), path) != 0) {
    std::remove(partial.c_str());
    fail(std::string("cannot write ") + path);
  }
}

// The host reads commands from its standard input: it gets a pipe that stays open and empty.
pid_t startHost(char** command) {
  int pipeEnds[2];
  if (pipe(pipeEnds) != 0) fail("cannot make a pipe");
  const pid_t pid = fork();
  if (pid < 0) fail("cannot start the host");
  if (pid == 0) {
    dup2(pipeEnds[0], STDIN_FILENO);
    execvp(command[0], command);
    std::fprintf(stderr, "vexal-jack-feed: cannot run %s\n", command[0]);
    _exit(127);
  }
  close(pipeEnds[0]);
  return pid;
}

void endHost(pid_t pid) {
  kill(pid, SIGTERM);
  if (!waitFor([&] { return waitpid(pid, nullptr, WNOHANG) != 0; }, 10)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// The host's ports exist a moment before the host is active, when they cannot be connected yet.
bool connectPorts(jack_client_t* client, const std::string& from, const std::string& to) {
  return waitFor([&] { return jack_connect(client, from.c_str(), to.c_str()) == 0; }, 10);
}

}  // namespace

int main(int argc, char** argv) {
  char* end = nullptr;
  const long leadBlocks = argc > 4 ? std::strtol(argv[4], &end, 10) : -1;
  if (argc < 7 || std::strcmp(argv[5], "--") != 0 || end == argv[4] || *end != 0 ||
      leadBlocks < 0) {
    std::fprintf(
        stderr, "usage: vexal-jack-feed INPUT OUTPUT HOST_CLIENT LEAD_BLOCKS -- HOST_COMMAND...\n");
    return 2;
  }
  const char* inputPath = argv[1];
  const char* outputPath = argv[2];
  const std::string host = argv[3];

  Session session;
  session.leadBlocks = static_cast<std::size_t>(leadBlocks);
  int rate = 0;
  readInput(inputPath, session, rate);

  session.feeder = openClient("vexal-feed");
  session.recorder = openClient("vexal-record");
  if (static_cast<int>(jack_get_sample_rate(session.feeder)) != rate)
    fail("the JACK server runs at " + std::to_string(jack_get_sample_rate(session.feeder)) +
         " Hz, the input is at " + std::to_string(rate) + " Hz");
  jack_transport_stop(session.feeder);
  jack_transport_locate(session.feeder, 0);
  const char* feedNames[channels] = {"out_l", "out_r"};
  const char* recordNames[channels] = {"in_l", "in_r"};
  for (int c = 0; c < channels; ++c) {
    session.feedPorts[c] = jack_port_register(session.feeder, feedNames[c], JACK_DEFAULT_AUDIO_TYPE,
                                              JackPortIsOutput, 0);
    session.recordPorts[c] = jack_port_register(session.recorder, recordNames[c],
                                                JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
    if (!session.feedPorts[c] || !session.recordPorts[c]) fail("cannot register JACK ports");
  }
  jack_set_process_callback(session.feeder, feed, &session);
  jack_set_process_callback(session.recorder, record, &session);
  if (jack_activate(session.feeder) != 0 || jack_activate(session.recorder) != 0)
    fail("cannot activate the JACK clients");

  const pid_t hostPid = startHost(argv + 6);
  const std::string wiring[][2] = {{"vexal-feed:out_l", host + ":in_l"},
                                   {"vexal-feed:out_r", host + ":in_r"},
                                   {host + ":out_l", "vexal-record:in_l"},
                                   {host + ":out_r", "vexal-record:in_r"}};
  const bool hostUp = waitFor(
      [&] {
        for (const char* port : {"in_l", "in_r", "out_l", "out_r"})
          if (jack_port_by_name(session.feeder, (host + ":" + port).c_str()) == nullptr)
            return false;
        return true;
      },
      30);
  if (!hostUp) {
    endHost(hostPid);
    fail("the host's ports " + host + ":in_l ... did not appear within 30 s");
  }
  for (const auto& [from, to] : wiring)
    if (!connectPorts(session.feeder, from, to)) {
      endHost(hostPid);
      fail("cannot connect " + from + " to " + to);
    }

  // Freewheel mode first: a real-time cycle that runs late may go on without a client.
  if (jack_set_freewheel(session.feeder, 1) != 0) {
    endHost(hostPid);
    fail("cannot switch to freewheel mode");
  }
  jack_transport_start(session.feeder);
  const double seconds = 60.0 + static_cast<double>(session.frames) / rate;
  const bool recorded = waitFor([&] { return session.done.load(); }, seconds);
  jack_set_freewheel(session.feeder, 0);
  jack_transport_stop(session.feeder);
  jack_deactivate(session.feeder);
  jack_deactivate(session.recorder);
  endHost(hostPid);
  jack_client_close(session.feeder);
  jack_client_close(session.recorder);
  if (!recorded) fail("the host's output did not arrive");
  writeOutput(outputPath, session, rate);
  return 0;
}
