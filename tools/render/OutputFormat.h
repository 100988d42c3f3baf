// The libsndfile format of an output, chosen from the command line, the output's name and the
// length the render will have.
#pragma once

#include <cstdint>
#include <string>

namespace vexal {

// The output's samples: --sample-format; automatic is the best the container holds.
enum class SampleFormat { automatic, float32, pcm16, pcm24 };

struct OutputFormatRequest {
  std::string outputPath;  // its extension names the container, unless --format does
  std::string fileFormat;  // --format, empty when not given
  SampleFormat sampleFormat = SampleFormat::automatic;
  int fallbackMajor = 0;  // the input's container (SF_FORMAT_*), for names without extension
  int channels = 0;
  int sampleRate = 0;
  std::int64_t frames = -1;  // the length the render will have; -1 when the input does not say
  bool stream = false;       // written where nothing can be rewritten later (a pipe, a device)
};

struct OutputFormat {
  int format = 0;             // SF_FORMAT_* container | sample type
  bool mayDowngrade = false;  // RF64 chosen for length: plain WAV again if the file stays small
  std::int64_t frames = -1;   // the length it was chosen for, -1 when unknown
};

// Container from --format or the extension (refusing a --format that contradicts a known
// extension), samples from --sample-format or the best the container holds. A WAV file that may
// pass the 4 GiB its header can state becomes RF64; another container that cannot hold the
// length is refused. Throws a usage error naming what does not fit.
OutputFormat chooseOutputFormat(const OutputFormatRequest& request);

// The most frames a file of `format` with `channels` holds; INT64_MAX when its header sets no
// limit the tool can reach.
std::int64_t framesHeldBy(int format, int channels);

// The bytes one sample of `format` takes in a file; 0 when compressed (no fixed size).
std::int64_t bytesPerSample(int format);

// "WAV", "FLAC" ...: the container's name, for messages.
std::string containerName(int format);

}  // namespace vexal
