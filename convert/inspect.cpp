/*
 * Gathers what --info reports about one XA file. It reads the 24-byte-or-longer header into an
 * XaFileInfo, derives block counts from the stream length, then decodes the whole stream into a
 * discarded buffer to learn the real WAV data size, the samples out of range and the first invalid
 * header. Open failures, short files and any CFileException thrown while reading become the info's
 * error text instead of escaping.
 */
#include "convert/inspect.h"

#include <memory>

#include "core/little_endian.h"
#include "core/wav_layout.h"
#include "core/xa_layout.h"
#include "io/file.h"

namespace {

constexpr std::uint32_t kReadSize = std::uint32_t{1} << 19;
constexpr std::uint32_t kScratchSize = std::uint32_t{1} << 16;

// Decodes the stream piece by piece into a scratch buffer that is thrown away:
// only what the decoder says about it is kept.
void DecodeCheck(CFile& file, XaFileInfo& info) {
    CXaDecoder decoder;
    decoder.Init(info.channels);
    const auto input = std::make_unique_for_overwrite<std::uint8_t[]>(kReadSize + 255);
    const auto scratch = std::make_unique_for_overwrite<std::uint8_t[]>(kScratchSize + 1020);
    std::uint32_t end = 0, position = 0;
    for (;;) {
        // Each step decodes input from position to end into the scratch buffer. A full scratch
        // buffer means decoding again into it; any other stop except the two fatal ones asks for
        // more input, and since end and position start at zero the first pass reads.
        const XaStep step = decoder.DecodeStep({input.get() + position, end - position},
                                               {scratch.get(), kScratchSize + 1020});
        position += step.consumed;
        if (step.stop == XaStop::kInvalidHeader || step.stop == XaStop::kNoChannels) break;
        if (step.stop == XaStop::kOutputFull) continue;
        const std::uint32_t kept = end - position;
        // Moves the unconsumed tail to the front; copying upward is correct even when the ranges
        // overlap, because each source byte lies at or after its destination.
        for (std::uint32_t i = 0; i < kept; ++i) input[i] = input[position + i];
        const std::uint32_t got = file.Read(input.get() + kept, kReadSize);
        position = 0;
        end = kept + got;
        if (got == 0) break;
    }
    info.wavDataSize = decoder.GetBytesWritten();
    info.samplesOutOfRange = decoder.GetSamplesOutOfRange();
    if (const auto& bad = decoder.GetInvalidHeader()) {
        info.invalidHeader = *bad;
        // The decoder counts offsets from the start of the stream; adding the header size makes it
        // a position in the file.
        info.invalidHeader->offset += xa::kHeaderSize;
    }
}

}  // namespace

XaFileInfo InspectFile(const std::string& path) {
    XaFileInfo info;
    info.path = path;
    CFile file;
    CFileException error(CFileException::none);
    if (!file.Open(path, CFile::modeRead, &error)) {
        info.error = error.m_lOsError == CFile::kNotARegularFile
                         ? "not a regular file (a folder, pipe or device)"
                         : "cannot open: " + SystemErrorText(error.m_lOsError);
        return info;
    }
    try {
        const std::uint64_t length = file.GetLength64();
        std::uint8_t header[xa::kHeaderSize];
        if (length < xa::kHeaderSize || file.Read(header, xa::kHeaderSize) < xa::kHeaderSize) {
            info.error = "too short for an XA file (" + std::to_string(length) +
                         " bytes; its header alone takes 24)";
            return info;
        }
        const std::uint8_t* record = header + xa::kWaveFormatOffset;
        info.formatTag = le::Load16(record);
        info.channelField = le::Load16(record + 2);
        info.channels = header[xa::kChannelCountOffset];
        info.sampleRate = le::Load32(record + 4);
        info.bytesPerSecond = le::Load32(record + 8);
        info.blockAlign = le::Load16(record + 12);
        info.bitsPerSample = le::Load16(record + 14);
        info.streamLength = length - xa::kHeaderSize;
        if (info.channels > 0) {
            // For example 10 stream bytes over 3 channels give 3 bytes per channel and 1
            // short-group byte; with zero channels these fields keep their initial values.
            const std::uint64_t groups = info.streamLength / info.channels;
            info.wholeBlocks = groups / xa::kBlockSize;
            info.partialBlockBytes = static_cast<std::uint32_t>(groups % xa::kBlockSize);
            info.shortGroupBytes = static_cast<std::uint32_t>(info.streamLength % info.channels);
        }
        const std::uint64_t announced = xa::AnnouncedDataSize(info.streamLength);
        info.tooLargeForWav = announced > wav::kMaxDataSize;
        DecodeCheck(file, info);
        // Too large when either the size the length announces or the size actually decoded passes
        // the WAV limit.
        info.tooLargeForWav |= info.wavDataSize > wav::kMaxDataSize;
        // Frames are decoded bytes over 2 times the channels, rounded down: 176400 bytes in stereo
        // at 44100 Hz give 44100 frames, 1.0 s.
        if (info.channels > 0 && info.sampleRate > 0)
            info.durationSeconds =
                static_cast<double>(info.wavDataSize / (2ull * info.channels)) / info.sampleRate;
    } catch (const CFileException& failure) {
        // Rebuilt from its cause and the path, so the message names this file.
        info.error = CFileException(failure.m_cause, path).GetErrorMessage();
    }
    return info;
}
