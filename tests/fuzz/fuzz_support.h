#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// What the fuzzers share: a failure that names the input, and choices that
// every saved input makes again.

// Each fuzzer names itself and, where it helps, the input in hand ("decoder
// fuzz: 2 channel(s), 300 stream bytes"), before a failure's own words.
void DescribeFuzzInput(std::FILE* out);

// Says what went wrong and stops, so that libFuzzer keeps the input.
[[noreturn]] __attribute__((format(printf, 1, 2))) inline void Fail(const char* format, ...) {
    std::fputc('\n', stderr);
    DescribeFuzzInput(stderr);
    std::fputs(": ", stderr);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::abort();
}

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
