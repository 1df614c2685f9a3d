#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/xa_predict.h"
#include "core/xa_tables.h"

// The encoder's exhaustive search written the plain way, as a yardstick for
// its speed and a check on its choices: every filter 0 to 3 and shift 0 to 12
// in that order, every sample trying all sixteen codes through the decoder's
// prediction and keeping the nearest within 16 bits (the largest code of
// equally near ones), the least error winning and the first of equal ones.
// With `earlyExit` a candidate stops once its running error passes the best;
// without, all 52 run to the end: the search by brute force.
struct ReferenceBlock {
    int filter = 0, shift = 0;
    std::array<int, 28> codes{};
    std::array<std::int64_t, 28> samples{};
    std::uint64_t error = UINT64_MAX;  // UINT64_MAX: some sample has no code within 16 bits
};

// One candidate's block from the histories `newer` and `older`.
inline ReferenceBlock ReferenceCandidate(const std::array<std::int32_t, 28>& targets,
                                         std::int64_t newer, std::int64_t older, int filter,
                                         int shift, std::uint64_t stopAbove = UINT64_MAX) {
    ReferenceBlock block;
    block.filter = filter;
    block.shift = shift;
    std::uint64_t error = 0;
    for (std::size_t i = 0; i < 28; ++i) {
        std::uint64_t nearest = UINT64_MAX;
        for (int code = -8; code <= 7; ++code) {
            const std::int64_t sample =
                xa::PredictWide(newer, older, xa::kK0Scaled[static_cast<std::size_t>(filter)],
                                xa::kK1Scaled[static_cast<std::size_t>(filter)],
                                std::int64_t{code} * (64 << (12 - shift)));
            if (sample < -32768 || sample > 32767) continue;
            const std::int64_t miss = targets[i] - sample;
            const auto squared = static_cast<std::uint64_t>(miss * miss);
            if (squared <= nearest) {
                nearest = squared;
                block.codes[i] = code;
                block.samples[i] = sample;
            }
        }
        if (nearest == UINT64_MAX) return block;
        error += nearest;
        if (error > stopAbove) {
            block.error = error;
            return block;
        }
        older = newer;
        newer = block.samples[i];
    }
    block.error = error;
    return block;
}

inline ReferenceBlock ReferenceSearch(const std::array<std::int32_t, 28>& targets,
                                      std::int64_t newer, std::int64_t older, bool earlyExit) {
    ReferenceBlock best;
    for (int filter = 0; filter < 4; ++filter)
        for (int shift = 0; shift <= 12; ++shift) {
            const ReferenceBlock block = ReferenceCandidate(targets, newer, older, filter, shift,
                                                            earlyExit ? best.error : UINT64_MAX);
            if (block.error < best.error) best = block;
        }
    return best;
}

struct ReferenceEncoding {
    std::vector<std::uint8_t> stream;
    std::vector<std::int16_t> samples;  // decoded, interleaved by frame
};

// A whole stream: block groups of 28 frames, the last one padded by holding
// each channel's last sample.
inline ReferenceEncoding ReferenceEncode(std::span<const std::int16_t> input,
                                         std::uint32_t channels, bool earlyExit = true) {
    ReferenceEncoding out;
    const std::size_t frames = input.size() / channels;
    std::vector<std::int64_t> newer(channels), older(channels);
    for (std::size_t first = 0; first < frames; first += 28) {
        const std::size_t groupAt = out.stream.size();
        out.stream.resize(groupAt + 15 * std::size_t{channels});
        out.samples.resize(out.samples.size() + 28 * std::size_t{channels});
        std::int16_t* decoded = out.samples.data() + first * channels;
        for (std::uint32_t c = 0; c < channels; ++c) {
            std::array<std::int32_t, 28> targets;
            for (std::size_t i = 0; i < 28; ++i)
                targets[i] = input[std::min(first + i, frames - 1) * channels + c];
            const ReferenceBlock block = ReferenceSearch(targets, newer[c], older[c], earlyExit);
            out.stream[groupAt + c] = static_cast<std::uint8_t>(block.filter << 4 | block.shift);
            for (std::size_t k = 0; k < 14; ++k)
                out.stream[groupAt + (k + 1) * channels + c] = static_cast<std::uint8_t>(
                    (block.codes[2 * k] & 15) << 4 | (block.codes[2 * k + 1] & 15));
            for (std::size_t i = 0; i < 28; ++i)
                decoded[i * channels + c] = static_cast<std::int16_t>(block.samples[i]);
            newer[c] = block.samples[27];
            older[c] = block.samples[26];
        }
    }
    return out;
}
