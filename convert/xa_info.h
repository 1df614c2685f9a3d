#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/xa_decoder.h"

// What an XA file holds, as far as its header and a decode of its stream tell.
struct XaFileInfo {
    std::string path;
    std::string error;  // why the file could not be read, naming it; empty if it could

    std::uint32_t channels = 0;      // the byte the decoder uses (offset 10)
    std::uint16_t channelField = 0;  // the whole 16-bit field it sits in
    std::uint16_t formatTag = 0;
    std::uint32_t sampleRate = 0;
    std::uint32_t bytesPerSecond = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;

    std::uint64_t streamLength = 0;       // bytes after the 24-byte header
    std::uint64_t wholeBlocks = 0;        // per channel
    std::uint32_t partialBlockBytes = 0;  // per channel, in a last block cut short
    std::uint32_t shortGroupBytes = 0;    // bytes after the last whole group, never read
    std::uint64_t wavDataSize = 0;        // bytes of samples a conversion writes
    bool tooLargeForWav = false;
    double durationSeconds = 0;                    // of those samples, at the sample rate
    std::optional<XaInvalidHeader> invalidHeader;  // offset from the start of the file
    std::uint64_t samplesOutOfRange = 0;           // decoded samples beyond 16 bits
};

// Reads the header and decodes the whole stream, as a conversion would, with
// its output thrown away.
XaFileInfo InspectXaFile(const std::string& path);
