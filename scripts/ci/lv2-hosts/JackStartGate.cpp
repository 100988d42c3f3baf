// Preloaded into a JACK host (LD_PRELOAD), it keeps the host's process callback from running until
// the JACK transport first rolls: the host's plug-in then runs no block before the cycle that
// vexal-jack-feed starts counting from, and the lead-in before the file is the number of blocks
// the feeder is told, not however many cycles passed while the host started up. (Counting those
// cycles instead proved unreliable: now and then jalv's callback ran without running the plug-in.)
//
// It defines jack_set_process_callback, which forwards to the library's own with a callback that
// waits for the transport, then calls the host's.
#include <dlfcn.h>
#include <jack/jack.h>
#include <jack/transport.h>

namespace {

struct HostCallback {
  JackProcessCallback process = nullptr;
  void* argument = nullptr;
  jack_client_t* client = nullptr;
  bool rolled = false;
};

HostCallback host;  // jalv has one client and one process callback

int gatedProcess(jack_nframes_t frames, void*) {
  if (!host.rolled) {
    if (jack_transport_query(host.client, nullptr) != JackTransportRolling) return 0;
    host.rolled = true;
  }
  return host.process(frames, host.argument);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int jack_set_process_callback(
    jack_client_t* client, JackProcessCallback process, void* argument) {
  using Setter = int (*)(jack_client_t*, JackProcessCallback, void*);
  static const auto library =
      reinterpret_cast<Setter>(dlsym(RTLD_NEXT, "jack_set_process_callback"));
  if (library == nullptr) return 1;
  host.process = process;
  host.argument = argument;
  host.client = client;
  return library(client, gatedProcess, nullptr);
}
