#pragma once

#include <array>
#include <cstdint>

#include "core/little_endian.h"
#include "core/xa_layout.h"

// The 24-byte header of the XA files we write (all numbers little-endian):
//
//   offset  size  content
//   0       4     signature, by default "XAI" and a zero byte
//   4       4     decoded data size: the bytes of samples that decoding gives
//   8       2     format tag: 1, PCM
//   10      2     channel count (readers take its low byte alone)
//   12      4     sample rate
//   16      4     bytes per second: rate x channels x 2
//   20      2     block align: channels x 2
//   22      2     bits per sample: 16
//
// Bytes 8 to 23 are the wave-format record that decoding copies into the WAV
// file, so they describe the decoded sound, not the stream.
namespace xa {

inline constexpr std::uint32_t kDecodedSizeOffset = 4;

using Signature = std::array<std::uint8_t, 4>;
inline constexpr Signature kDefaultSignature = {'X', 'A', 'I', 0};

using FileHeader = std::array<std::uint8_t, kHeaderSize>;

// The header of a file whose stream decodes to `decodedDataSize` bytes of
// samples. The channel count is one byte: that is all a reader takes of it. A
// rate so high that its bytes per second pass 32 bits keeps their low 32.
constexpr FileHeader MakeFileHeader(std::uint8_t channels, std::uint32_t sampleRate,
                                    std::uint32_t decodedDataSize,
                                    const Signature& signature = kDefaultSignature) {
    FileHeader header{};
    for (std::size_t i = 0; i < signature.size(); ++i) header[i] = signature[i];
    le::Store32(&header[kDecodedSizeOffset], decodedDataSize);
    std::uint8_t* record = &header[kWaveFormatOffset];
    const std::uint32_t frameBytes = std::uint32_t{channels} * kBytesPerSample;
    le::Store16(record + 0, 1);
    le::Store16(record + 2, channels);
    le::Store32(record + 4, sampleRate);
    le::Store32(record + 8, static_cast<std::uint32_t>(std::uint64_t{sampleRate} * frameBytes));
    le::Store16(record + 12, frameBytes);
    le::Store16(record + 14, 16);
    return header;
}

}  // namespace xa
