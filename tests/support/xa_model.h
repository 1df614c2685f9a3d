#pragma once

#include <cmath>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// A plain reading of the decoding rules, kept independent of the decoder: sums
// in double precision, rounded by the hardware's default round-half-to-even,
// coefficients written out as the listed decimals, one byte at a time. The
// tests and both fuzzers hold the decoder to it.

// The block header that stopped the decoding.
struct ModelStop {
    std::uint64_t offset;   // of the header byte, from the start of the stream
    std::uint32_t channel;  // whose header it is
    std::uint8_t value;     // the header byte itself
};

struct ModelOutput {
    std::vector<std::uint8_t> samples;  // 16-bit little-endian, interleaved by frame
    bool decoded = true;                // false: a header with a filter above 4, or data
                                        // with no channel to carry it
    std::optional<ModelStop> invalidHeader;
    std::uint64_t consumed = 0;    // stream bytes read: the whole groups, or those
                                   // before the invalid header
    std::uint64_t outOfRange = 0;  // samples beyond the 16-bit range
};

inline std::int32_t ModelRound(double sum) {
    // The low 32 bits of the nearest integer, as a 32-bit conversion keeps them.
    return static_cast<std::int32_t>(
        static_cast<std::uint32_t>(static_cast<std::int64_t>(std::nearbyint(sum))));
}

inline double ModelDelta(int shift, int code) {
    if (shift > 12) return 0.0;
    return std::ldexp(code < 8 ? code : code - 16, 12 - shift);
}

// With `clamp`, samples beyond 16 bits are written as the nearest 16-bit value.
inline ModelOutput ModelDecode(std::span<const std::uint8_t> stream, unsigned channels,
                               bool clamp = false) {
    static constexpr double kNewer[] = {0.0, 0.9375, 1.796875, 1.53125, 0.0};
    static constexpr double kOlder[] = {0.0, 0.0, -0.8125, -0.859375, 0.0};
    struct Channel {
        int filter = 0, shift = 0;
        std::int32_t older = 0, newer = 0;
    };
    ModelOutput out;
    if (channels == 0) {
        out.decoded = stream.empty();
        return out;
    }
    std::vector<Channel> state(channels);
    // Puts `sample` at byte `at` of the samples.
    auto put = [&](std::size_t at, std::int32_t sample) {
        if (sample < -32768 || sample > 32767) {
            ++out.outOfRange;
            if (clamp) sample = sample < 0 ? -32768 : 32767;
        }
        out.samples[at] = static_cast<std::uint8_t>(sample & 0xFF);
        out.samples[at + 1] = static_cast<std::uint8_t>((sample >> 8) & 0xFF);
    };
    const std::size_t frameBytes = std::size_t{channels} * 2;
    for (std::size_t group = 0; (group + 1) * channels <= stream.size(); ++group) {
        const bool headers = group % 15 == 0;
        // A data group makes two frames: each channel's first sample, then its second.
        const std::size_t frames = out.samples.size();
        if (!headers) out.samples.resize(frames + 2 * frameBytes);
        for (unsigned c = 0; c < channels; ++c) {
            const std::size_t at = group * channels + c;
            const int byte = stream[at];
            Channel& ch = state[c];
            if (headers) {
                ch.filter = byte >> 4;
                ch.shift = byte & 15;
                if (ch.filter > 4) {
                    out.decoded = false;
                    out.invalidHeader = ModelStop{at, c, static_cast<std::uint8_t>(byte)};
                    out.consumed = at;
                    return out;
                }
                continue;
            }
            const double k0 = kNewer[ch.filter], k1 = kOlder[ch.filter];
            ch.older = ModelRound(ch.newer * k0 + ch.older * k1 + ModelDelta(ch.shift, byte >> 4));
            ch.newer = ModelRound(ch.older * k0 + ch.newer * k1 + ModelDelta(ch.shift, byte & 15));
            put(frames + c * 2, ch.older);
            put(frames + frameBytes + c * 2, ch.newer);
        }
    }
    out.consumed = stream.size() / channels * channels;
    return out;
}
