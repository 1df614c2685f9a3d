#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

#include "core/xa_layout.h"

// Random XA streams for tests, benchmarks and the file generator: random data
// bytes under block headers of valid filters (0 to 4) and any shift. The same
// seed gives the same stream on every platform (mt19937 is fully specified, and
// only its raw output is used).
struct RandomStreamShape {
    std::uint32_t channels = 2;
    std::size_t groups = 0;          // whole groups of one byte per channel
    std::size_t extraBytes = 0;      // bytes after the last group (fewer than `channels`)
    unsigned invalidHeaderOdds = 0;  // 1 in this many headers names a filter above 4; 0: none
};

inline std::vector<std::uint8_t> RandomStream(const RandomStreamShape& shape, std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> stream(shape.groups * shape.channels + shape.extraBytes);
    for (auto& byte : stream) byte = static_cast<std::uint8_t>(random());
    for (std::size_t group = 0; group < shape.groups; group += xa::kBlockSize)
        for (std::uint32_t c = 0; c < shape.channels; ++c) {
            std::uint8_t& header = stream[group * shape.channels + c];
            const bool invalid =
                shape.invalidHeaderOdds != 0 && random() % shape.invalidHeaderOdds == 0;
            const auto filter = invalid ? 5 + random() % 11 : random() % 5;
            header = static_cast<std::uint8_t>(filter << 4 | (header & 15));
        }
    return stream;
}

// About `bytes` bytes of whole groups in `channels` channels, all headers valid.
inline std::vector<std::uint8_t> RandomValidStream(std::uint32_t channels, std::size_t bytes,
                                                   std::uint32_t seed) {
    return RandomStream({channels, bytes / channels, 0, 0}, seed);
}
