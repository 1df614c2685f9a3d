#pragma once

#include <string>

#include "convert/conversion_options.h"
#include "convert/outcome.h"

// Decodes the XA file at `inputPath` into a WAV file at `outputPath`, as the
// options say (by default replacing any file there, written where it is).
// Reads and writes in bounded pieces, so memory stays the same whatever the
// file's size. With discardOutput it writes nothing and only tells what the
// input holds. Never throws for a file error: the result says which file
// failed and how.
ConversionResult DecodeXaFile(const std::string& inputPath, const std::string& outputPath,
                              const ConversionOptions& options = {});
