// Chooses the libsndfile format of an output: container from --format or the file's extension,
// samples from --sample-format or the best the container holds.
#pragma once

#include <string>

#include "CommandLine.h"

namespace vexal {

// `fallbackMajor` (an SF_FORMAT_* container, 0 for none) serves outputs named without extension.
// Throws a usage error for an unknown type or a sample format the container cannot hold.
int chooseOutputFormat(const std::string& outputPath, const std::string& fileFormat,
                       SampleFormat sampleFormat, int fallbackMajor, int channels,
                       int sampleRate);

}  // namespace vexal
