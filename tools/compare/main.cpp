// Compares a host's export of vexal (a render by Ardour, Audacity, an LV2 host, ...) with the
// expected audio, sample for sample.
//
//   vexal-compare equal   EXPORT EXPECTED
//       EXPORT must equal EXPECTED exactly (same channels, same length, same bits).
//   vexal-compare vibrato EXPORT REFERENCE INPUT MIN_SNR_DB
//       The vibrato starts at the first frame where REFERENCE (vexal-render's output) leaves
//       INPUT. Before it EXPORT must equal REFERENCE exactly; from it on the ratio of REFERENCE's
//       energy to the energy of EXPORT - REFERENCE must be at least MIN_SNR_DB.
//
// Prints one line of figures; exits 1 on a mismatch, 2 on a usage or file error.
#include <sndfile.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct Audio {
  int channels = 0;
  int rate = 0;
  std::vector<float> samples;  // interleaved
  long frames() const { return channels ? static_cast<long>(samples.size()) / channels : 0; }
};

Audio load(const char* path) {
  SF_INFO info{};
  SNDFILE* file = sf_open(path, SFM_READ, &info);
  if (!file) {
    std::fprintf(stderr, "vexal-compare: cannot read %s: %s\n", path, sf_strerror(nullptr));
    std::exit(2);
  }
  Audio audio;
  audio.channels = info.channels;
  audio.rate = info.samplerate;
  audio.samples.resize(static_cast<size_t>(info.frames) * info.channels);
  // Float files are read as they are stored: no scaling, no conversion.
  sf_command(file, SFC_SET_NORM_FLOAT, nullptr, SF_FALSE);
  const sf_count_t got = sf_readf_float(file, audio.samples.data(), info.frames);
  sf_close(file);
  if (got != info.frames) {
    std::fprintf(stderr, "vexal-compare: short read from %s\n", path);
    std::exit(2);
  }
  return audio;
}

bool sameShape(const Audio& a, const char* aName, const Audio& b, const char* bName) {
  if (a.channels == b.channels && a.rate == b.rate && a.frames() == b.frames()) return true;
  std::printf("%s has %d channels, %d Hz, %ld frames; %s has %d channels, %d Hz, %ld frames\n",
              aName, a.channels, a.rate, a.frames(), bName, b.channels, b.rate, b.frames());
  return false;
}

// Samples are the same when their bits are: -0 is not 0, and a NaN equals only the same NaN.
bool sameBits(float a, float b) {
  return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

// First frame from `from` on where a and b differ in any channel, or -1.
long firstDifference(const Audio& a, const Audio& b, long from = 0) {
  for (long frame = from; frame < a.frames(); ++frame)
    for (int c = 0; c < a.channels; ++c) {
      const size_t i = static_cast<size_t>(frame) * a.channels + c;
      if (!sameBits(a.samples[i], b.samples[i])) return frame;
    }
  return -1;
}

void describeDifference(const Audio& got, const Audio& want, long frame) {
  for (int c = 0; c < got.channels; ++c) {
    const size_t i = static_cast<size_t>(frame) * got.channels + c;
    std::printf("  frame %ld channel %d: export %.9g, expected %.9g\n", frame, c, got.samples[i],
                want.samples[i]);
  }
}

int equal(const Audio& exported, const Audio& expected) {
  if (!sameShape(exported, "export", expected, "expected")) return 1;
  const long frame = firstDifference(exported, expected);
  if (frame >= 0) {
    std::printf("export differs from the expected audio from frame %ld on\n", frame);
    describeDifference(exported, expected, frame);
    return 1;
  }
  std::printf("export equals the expected audio: %ld frames x %d channels, max difference 0\n",
              exported.frames(), exported.channels);
  return 0;
}

int vibrato(const Audio& exported, const Audio& reference, const Audio& input, double minSnr) {
  if (!sameShape(exported, "export", reference, "reference") ||
      !sameShape(input, "input", reference, "reference"))
    return 1;
  const long start = firstDifference(reference, input);
  if (start <= 0) {
    std::printf(
        "the reference never takes on the vibrato (or differs from the input at once): "
        "first difference at %ld\n",
        start);
    return 1;
  }
  const long early = firstDifference(exported, reference);
  if (early >= 0 && early < start) {
    std::printf(
        "export differs from the reference at frame %ld, before the vibrato starts at %ld\n", early,
        start);
    describeDifference(exported, reference, early);
    return 1;
  }
  double signal = 0, noise = 0, maxDiff = 0;
  long differing = 0;
  for (size_t i = static_cast<size_t>(start) * reference.channels; i < reference.samples.size();
       ++i) {
    const double want = reference.samples[i], diff = exported.samples[i] - want;
    signal += want * want;
    noise += diff * diff;
    maxDiff = std::fmax(maxDiff, std::fabs(diff));
    differing += diff != 0;
  }
  const double snr = noise > 0 ? 10 * std::log10(signal / noise) : INFINITY;
  std::printf(
      "vibrato starts at frame %ld; export equals the reference before it; after it: "
      "SNR %.1f dB (minimum %.1f), max difference %.3g, %ld of %ld samples differ\n",
      start, snr, minSnr, maxDiff, differing,
      static_cast<long>(reference.samples.size()) - start * reference.channels);
  return snr >= minSnr ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "equal" && argc == 4) return equal(load(argv[2]), load(argv[3]));
  if (mode == "vibrato" && argc == 6)
    return vibrato(load(argv[2]), load(argv[3]), load(argv[4]), std::atof(argv[5]));
  std::fprintf(stderr,
               "usage: vexal-compare equal EXPORT EXPECTED\n"
               "       vexal-compare vibrato EXPORT REFERENCE INPUT MIN_SNR_DB\n");
  return 2;
}
