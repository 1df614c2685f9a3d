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

// Fills whole groups of a random stream piece by piece, so that a stream of any
// length takes no more memory than one piece. The pieces of one generator
// follow on from each other: any split gives the same stream.
class RandomStreamGenerator {
public:
    RandomStreamGenerator(std::uint32_t channels, unsigned invalidHeaderOdds, std::uint32_t seed)
        : m_channels(channels), m_invalidHeaderOdds(invalidHeaderOdds), m_random(seed) {}

    // Fills `groups` groups at `out` (groups x channels bytes).
    void Fill(std::uint8_t* out, std::size_t groups) {
        for (std::size_t group = 0; group < groups; ++group, ++m_group) {
            std::uint8_t* bytes = out + group * m_channels;
            for (std::uint32_t c = 0; c < m_channels; ++c) bytes[c] = Next();
            if (m_group % xa::kBlockSize != 0) continue;
            for (std::uint32_t c = 0; c < m_channels; ++c) {
                const bool invalid =
                    m_invalidHeaderOdds != 0 && m_random() % m_invalidHeaderOdds == 0;
                const auto filter = invalid ? 5 + m_random() % 11 : m_random() % 5;
                bytes[c] = static_cast<std::uint8_t>(filter << 4 | (bytes[c] & 15));
            }
        }
    }
    std::uint8_t Next() { return static_cast<std::uint8_t>(m_random()); }

private:
    std::uint32_t m_channels;
    unsigned m_invalidHeaderOdds;
    std::mt19937 m_random;
    std::size_t m_group = 0;
};

inline std::vector<std::uint8_t> RandomStream(const RandomStreamShape& shape, std::uint32_t seed) {
    std::vector<std::uint8_t> stream(shape.groups * shape.channels + shape.extraBytes);
    RandomStreamGenerator generator(shape.channels, shape.invalidHeaderOdds, seed);
    generator.Fill(stream.data(), shape.groups);
    for (std::size_t i = shape.groups * shape.channels; i < stream.size(); ++i)
        stream[i] = generator.Next();
    return stream;
}

// About `bytes` bytes of whole groups in `channels` channels, all headers valid.
inline std::vector<std::uint8_t> RandomValidStream(std::uint32_t channels, std::size_t bytes,
                                                   std::uint32_t seed) {
    return RandomStream({channels, bytes / channels, 0, 0}, seed);
}
