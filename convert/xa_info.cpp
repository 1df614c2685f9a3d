/*
 * Gathers what an XA file holds by running the full decode with discardOutput set, so nothing is
 * written, and then reading the 16-byte wave-format record that the decode copied from the file's
 * header. Block counts come from the stream length, and the duration comes from the byte count of
 * the decoded samples.
 */
#include "convert/xa_info.h"

#include "convert/xa_to_wav.h"
#include "core/little_endian.h"
#include "core/wav_layout.h"
#include "core/xa_layout.h"

XaFileInfo InspectXaFile(const std::string& path) {
    XaFileInfo info;
    info.path = path;
    ConversionOptions options;
    options.discardOutput = true;
    const ConversionResult result = DecodeXaFile(path, {}, options);
    // A decode that stops at a bad block header or finds no channels still read the header, so its
    // numbers are reported rather than an error.
    const bool read = result.Succeeded() ||
                      result.outcome == ConversionOutcome::kInvalidBlockHeader ||
                      result.outcome == ConversionOutcome::kNoChannels;
    if (!read || !result.waveFormat) {
        info.error = DescribeResult(result);
        return info;
    }
    const std::uint8_t* record = result.waveFormat->data();
    info.formatTag = le::Load16(record);
    info.channelField = le::Load16(record + 2);
    info.channels = result.channels;
    info.sampleRate = le::Load32(record + 4);
    info.bytesPerSecond = le::Load32(record + 8);
    info.blockAlign = le::Load16(record + 12);
    info.bitsPerSample = le::Load16(record + 14);
    // The wave-format record is set only after the whole header was read, so inputLength is at
    // least the header size here.
    info.streamLength = result.inputLength - xa::kHeaderSize;
    if (info.channels > 0) {
        // Example: 2 channels and 41 stream bytes give 20 groups and 1 short-group byte.
        const std::uint64_t groups = info.streamLength / info.channels;
        info.wholeBlocks = groups / xa::kBlockSize;
        info.partialBlockBytes = static_cast<std::uint32_t>(groups % xa::kBlockSize);
        info.shortGroupBytes = static_cast<std::uint32_t>(info.streamLength % info.channels);
    }
    info.wavDataSize = result.dataSize;
    info.samplesOutOfRange = result.samplesOutOfRange;
    info.invalidHeader = result.invalidHeader;
    info.tooLargeForWav = xa::AnnouncedDataSize(info.streamLength) > wav::kMaxDataSize ||
                          info.wavDataSize > wav::kMaxDataSize;
    // Each frame holds 2 bytes per channel. Example: 176400 bytes at 2 channels and 44100 Hz is
    // 44100 frames, which is one second.
    if (info.channels > 0 && info.sampleRate > 0)
        info.durationSeconds =
            static_cast<double>(info.wavDataSize / (2ull * info.channels)) / info.sampleRate;
    return info;
}
