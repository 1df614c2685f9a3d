#pragma once

#include <optional>
#include <string>

#include "convert/conversion_options.h"
#include "convert/outcome.h"

// Encodes the WAV file at `inputPath` (PCM or float, any sample size, as
// core/wav_reader.h reads them) into an XA file at `outputPath`, keeping its
// rate and channel count. Reads and writes in bounded pieces, so memory stays
// the same whatever the file's size. The result says how close the decoded
// sound comes to the input (snrDb). Never throws for a file error: the result
// says which file failed and how.
ConversionResult EncodeWavFile(const std::string& inputPath, const std::string& outputPath,
                               const ConversionOptions& options = {});

// Reads what an encoded file takes over from the XA file at `path` that it
// replaces: its signature, channel count and rate. None, with `failure` set
// to say why, when the file cannot be read or is too short for an XA file.
std::optional<XaFileTemplate> ReadXaFileTemplate(const std::string& path,
                                                 ConversionResult& failure);
