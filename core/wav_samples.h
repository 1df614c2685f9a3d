#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

// How the samples of a WAV file are coded, and their conversion to the 16-bit
// samples the encoder takes.
enum class WavEncoding : std::uint8_t {
    kUnsigned8,  // offset binary: 128 is silence
    kSigned16,
    kSigned24,
    kSigned32,
    kFloat32,  // IEEE 754, full scale at +-1.0
    kFloat64,
};

// The size of one sample's container.
constexpr std::uint32_t SampleBytes(WavEncoding encoding) {
    switch (encoding) {
        case WavEncoding::kUnsigned8:
            return 1;
        case WavEncoding::kSigned16:
            return 2;
        case WavEncoding::kSigned24:
            return 3;
        case WavEncoding::kSigned32:
        case WavEncoding::kFloat32:
            return 4;
        case WavEncoding::kFloat64:
            return 8;
    }
    return 0;
}

// The sample format of an accepted fmt chunk. Samples are read by their
// container, so 20 valid bits in 24 are read as 24 (the valid bits sit at the
// top and the rest are zero).
struct WavFormat {
    std::uint16_t formatTag = 0;       // the fmt chunk's: 0x0001, 0x0003 or 0xFFFE (extensible)
    std::uint16_t sampleTag = 0;       // how samples are coded: 0x0001 PCM or 0x0003 float
    std::uint32_t channels = 0;        // 1..255 once accepted
    std::uint32_t sampleRate = 0;      // frames per second
    std::uint32_t bitsPerSample = 0;   // as written in the fmt chunk
    std::uint32_t bytesPerSample = 0;  // the container: 1, 2, 3, 4 or 8
    std::uint32_t blockAlign = 0;      // bytes per frame: channels x bytesPerSample
    WavEncoding encoding = WavEncoding::kSigned16;

    bool operator==(const WavFormat&) const = default;
};

// Whole frames in `bytes` bytes of samples; a last frame cut short is not one.
constexpr std::uint64_t WholeFrames(const WavFormat& format, std::uint64_t bytes) {
    return format.blockAlign == 0 ? 0 : bytes / format.blockAlign;
}

// Converts the whole frames at the front of `raw` into interleaved 16-bit
// samples at the front of `out`: as many frames as both hold. Returns how many
// frames that was (none for a format whose sizes disagree). What 16 bits
// cannot hold is rounded to the nearest value, ties to even (ties go up as
// often as down, so they make the signal neither louder nor offset), then
// saturated:
//  - 8-bit: (x - 128) x 256, exactly;
//  - 24 and 32-bit: x / 2^8 and x / 2^16, rounded and saturated (0x7FFFFF
//    rounds to 32768 and is saturated to 32767);
//  - float: x x 32768, rounded and saturated, so that a 16-bit sample s made
//    into the float s / 32768 comes back as s; NaN becomes 0, infinities
//    saturate.
std::size_t ConvertFrames(const WavFormat& format, std::span<const std::uint8_t> raw,
                          std::span<std::int16_t> out);
