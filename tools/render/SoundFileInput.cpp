/*
 * Opens an audio file for reading through libsndfile and refuses files with more than two channels
 * or no sample rate. It reads interleaved float frames on request and turns a libsndfile error
 * into a runtime error that names the file.
 */
#include "SoundFileInput.h"

#include "RenderError.h"

namespace vexal {

SoundFileInput::SoundFileInput(const std::string& inputPath) : path(inputPath) {
  // sf_open fills info with the channel count, rate, frame count and format. On failure there is
  // no handle, so the error text is asked for with nullptr.
  file = sf_open(path.c_str(), SFM_READ, &info);
  if (file == nullptr) {
    throw runtimeError("cannot read " + path + ": " + sf_strerror(nullptr));
  }
  // Each refusal closes the handle itself, because a constructor that throws does not run the
  // destructor.
  if (info.channels > 2) {
    sf_close(file);
    throw runtimeError(path + " has " + std::to_string(info.channels) +
                       " channels; vexal-render takes mono or stereo input");
  }
  if (info.samplerate <= 0) {
    sf_close(file);
    throw runtimeError(path + " declares no sample rate");
  }
}

SoundFileInput::~SoundFileInput() { sf_close(file); }

std::int64_t SoundFileInput::read(float* interleaved, std::int64_t frames) {
  const sf_count_t got = sf_readf_float(file, interleaved, frames);
  // A short count alone means the file has ended. Only a short count with an error set throws.
  if (got < frames && sf_error(file) != SF_ERR_NO_ERROR) {
    throw runtimeError("cannot read " + path + ": " + sf_strerror(file));
  }
  return got;
}

}  // namespace vexal
