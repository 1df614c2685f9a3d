#pragma once

#include <cstddef>
#include <cstdint>

// Deterministic choices from a seed taken from the fuzzer's input: the same
// input always takes the same steps, so every saved input reproduces.
class Choices {
public:
    explicit Choices(std::uint64_t seed) : m_state(seed) {}
    std::uint64_t Next() {
        std::uint64_t z = (m_state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // 0..bound inclusive.
    std::size_t UpTo(std::size_t bound) { return static_cast<std::size_t>(Next() % (bound + 1)); }
    bool OneIn(unsigned n) { return Next() % n == 0; }

private:
    std::uint64_t m_state;
};
