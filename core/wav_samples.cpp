#include "core/wav_samples.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "core/little_endian.h"

namespace {

static_assert(std::numeric_limits<float>::is_iec559 && std::numeric_limits<double>::is_iec559,
              "float samples are read by reinterpreting their bits");

// The float whose bits these are (by copy, not std::bit_cast, which the
// WebAssembly build's library lacks).
template <typename Float, typename Bits>
Float FromBits(Bits bits) {
    static_assert(sizeof(Float) == sizeof(Bits));
    Float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

constexpr std::int16_t Saturate(std::int64_t value) {
    return static_cast<std::int16_t>(std::clamp<std::int64_t>(value, INT16_MIN, INT16_MAX));
}

// value / 2^shift to the nearest integer, ties to even. The shift floors (it is
// arithmetic on negative numbers), so one below a half rounds down, a half
// rounds down onto an even quotient and up from an odd one.
constexpr std::int64_t DivideRoundingToEven(std::int64_t value, int shift) {
    const std::int64_t half = std::int64_t{1} << (shift - 1);
    return (value + half - 1 + ((value >> shift) & 1)) >> shift;
}

// A float sample already scaled to 16 bits.
std::int16_t RoundScaled(double value) {
    if (std::isnan(value)) return 0;
    // Everything from here outwards rounds to the limit or beyond it.
    if (value >= INT16_MAX) return INT16_MAX;
    if (value <= INT16_MIN) return INT16_MIN;
    // Within 16 bits a double holds the floor and the fraction exactly.
    const double floor = std::floor(value);
    const double fraction = value - floor;
    auto rounded = static_cast<std::int32_t>(floor);
    if (fraction > 0.5 || (fraction == 0.5 && (rounded & 1) != 0)) ++rounded;
    return static_cast<std::int16_t>(rounded);
}

// A sample at `at`, of the container size its encoding has.
template <WavEncoding kEncoding>
std::int16_t Sample(const std::uint8_t* at) {
    if constexpr (kEncoding == WavEncoding::kUnsigned8) {
        return static_cast<std::int16_t>((at[0] - 128) * 256);
    } else if constexpr (kEncoding == WavEncoding::kSigned16) {
        return static_cast<std::int16_t>(le::Load16(at));
    } else if constexpr (kEncoding == WavEncoding::kSigned24) {
        // Read as the top 24 of 32 bits, where the sign lands by itself and the
        // rounding is the one 32-bit samples take.
        const std::uint32_t top =
            std::uint32_t{at[0]} << 8 | std::uint32_t{at[1]} << 16 | std::uint32_t{at[2]} << 24;
        return Saturate(DivideRoundingToEven(static_cast<std::int32_t>(top), 16));
    } else if constexpr (kEncoding == WavEncoding::kSigned32) {
        return Saturate(DivideRoundingToEven(static_cast<std::int32_t>(le::Load32(at)), 16));
    } else if constexpr (kEncoding == WavEncoding::kFloat32) {
        // Scaling by a power of two is exact in double, whatever the float.
        return RoundScaled(double{FromBits<float>(le::Load32(at))} * 32768.0);
    } else {
        const std::uint64_t bits = le::Load32(at) | std::uint64_t{le::Load32(at + 4)} << 32;
        return RoundScaled(FromBits<double>(bits) * 32768.0);
    }
}

template <WavEncoding kEncoding>
void ConvertSamples(const std::uint8_t* raw, std::size_t count, std::int16_t* out) {
    constexpr std::size_t kStride = SampleBytes(kEncoding);
    for (std::size_t i = 0; i < count; ++i, raw += kStride) out[i] = Sample<kEncoding>(raw);
}

}  // namespace

std::size_t ConvertFrames(const WavFormat& format, std::span<const std::uint8_t> raw,
                          std::span<std::int16_t> out) {
    // A format the parser would not have made could have the reads overrun `raw`.
    if (format.channels == 0 || format.bytesPerSample != SampleBytes(format.encoding) ||
        format.blockAlign != format.channels * format.bytesPerSample)
        return 0;
    const std::size_t frames =
        std::min(raw.size() / format.blockAlign, out.size() / format.channels);
    const std::size_t samples = frames * format.channels;
    const std::uint8_t* from = raw.data();
    switch (format.encoding) {
        case WavEncoding::kUnsigned8:
            ConvertSamples<WavEncoding::kUnsigned8>(from, samples, out.data());
            break;
        case WavEncoding::kSigned16:
            ConvertSamples<WavEncoding::kSigned16>(from, samples, out.data());
            break;
        case WavEncoding::kSigned24:
            ConvertSamples<WavEncoding::kSigned24>(from, samples, out.data());
            break;
        case WavEncoding::kSigned32:
            ConvertSamples<WavEncoding::kSigned32>(from, samples, out.data());
            break;
        case WavEncoding::kFloat32:
            ConvertSamples<WavEncoding::kFloat32>(from, samples, out.data());
            break;
        case WavEncoding::kFloat64:
            ConvertSamples<WavEncoding::kFloat64>(from, samples, out.data());
            break;
    }
    return frames;
}
