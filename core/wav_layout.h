#pragma once

#include <array>
#include <cstdint>

#include "core/little_endian.h"

// The 44-byte header of the WAV files we write (all numbers little-endian):
//
//   offset  size  content
//   0       4     "RIFF"
//   4       4     RIFF size = data size + 36
//   8       8     "WAVEfmt "
//   16      4     fmt chunk size = 16
//   20      16    wave-format record, as found in the XA file
//   36      4     "data"
//   40      4     data size
//   44      ...   16-bit samples, interleaved by frame
namespace wav {

inline constexpr std::uint32_t kHeaderSize = 44;
inline constexpr std::uint32_t kRiffSizeOffset = 4;
inline constexpr std::uint32_t kDataSizeOffset = 40;
inline constexpr std::uint32_t kRiffSizeOverData = kHeaderSize - 8;  // 36
inline constexpr std::uint32_t kFormatChunkSize = 16;

// The largest data size whose RIFF size still fits 32 bits.
inline constexpr std::uint64_t kMaxDataSize = UINT32_MAX - kRiffSizeOverData;

using Header = std::array<std::uint8_t, kHeaderSize>;

// The header of a file with `dataSize` bytes of samples in the format that
// `waveFormat` (16 bytes, copied as they are) describes.
constexpr Header MakeHeader(const std::uint8_t* waveFormat, std::uint32_t dataSize) {
    Header header{'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' '};
    le::Store32(&header[kRiffSizeOffset], dataSize + kRiffSizeOverData);
    le::Store32(&header[16], kFormatChunkSize);
    for (int i = 0; i < 16; ++i) header[20 + static_cast<std::size_t>(i)] = waveFormat[i];
    header[36] = 'd';
    header[37] = 'a';
    header[38] = 't';
    header[39] = 'a';
    le::Store32(&header[kDataSizeOffset], dataSize);
    return header;
}

}  // namespace wav
