#include "web/crc32.h"

#include <array>
#include <cstring>

namespace {

constexpr std::uint32_t kPolynomial = 0xEDB88320;

// Slicing by eight: table k holds the CRC of a byte followed by k zero bytes.
constexpr std::array<std::array<std::uint32_t, 256>, 8> MakeTables() {
    std::array<std::array<std::uint32_t, 256>, 8> tables{};
    for (std::uint32_t n = 0; n < 256; ++n) {
        std::uint32_t c = n;
        for (int bit = 0; bit < 8; ++bit) c = c & 1 ? kPolynomial ^ (c >> 1) : c >> 1;
        tables[0][n] = c;
    }
    for (std::size_t k = 1; k < 8; ++k)
        for (std::size_t n = 0; n < 256; ++n)
            tables[k][n] = (tables[k - 1][n] >> 8) ^ tables[0][tables[k - 1][n] & 0xFF];
    return tables;
}
constexpr auto kTables = MakeTables();

// Polynomials modulo the CRC's, bit-reflected as the CRC is: a * b mod P.
constexpr std::uint32_t MultiplyModP(std::uint32_t a, std::uint32_t b) {
    std::uint32_t product = 0;
    for (std::uint32_t m = 1u << 31; m != 0; m >>= 1) {
        if (a & m) product ^= b;
        b = b & 1 ? (b >> 1) ^ kPolynomial : b >> 1;
    }
    return product;
}

// x^(2^k) mod P for every k, by squaring from x^1.
constexpr std::array<std::uint32_t, 64> MakePowers() {
    std::array<std::uint32_t, 64> powers{};
    std::uint32_t p = 1u << 30;  // x^1
    for (auto& power : powers) {
        power = p;
        p = MultiplyModP(p, p);
    }
    return powers;
}
constexpr auto kPowers = MakePowers();

// x^(8 * bytes) mod P: what appending `bytes` zero bytes multiplies a CRC by.
std::uint32_t ShiftFor(std::uint64_t bytes) {
    std::uint32_t shift = 1u << 31;  // x^0
    for (std::size_t k = 3; bytes != 0; bytes >>= 1, ++k)
        if (bytes & 1) shift = MultiplyModP(kPowers[k % kPowers.size()], shift);
    return shift;
}

std::uint32_t Load32(const std::uint8_t* at) {
    std::uint32_t word;
    std::memcpy(&word, at, sizeof word);  // WebAssembly and x86 are little-endian
    return word;
}

// Eight bytes into a raw (unconditioned) CRC state.
std::uint32_t Step8(std::uint32_t state, const std::uint8_t* at) {
    const std::uint32_t a = Load32(at) ^ state, b = Load32(at + 4);
    return kTables[7][a & 0xFF] ^ kTables[6][(a >> 8) & 0xFF] ^ kTables[5][(a >> 16) & 0xFF] ^
           kTables[4][a >> 24] ^ kTables[3][b & 0xFF] ^ kTables[2][(b >> 8) & 0xFF] ^
           kTables[1][(b >> 16) & 0xFF] ^ kTables[0][b >> 24];
}

std::uint32_t Crc32Serial(std::uint32_t crc, const std::uint8_t* at, std::size_t size) {
    std::uint32_t state = ~crc;
    for (; size >= 8; size -= 8, at += 8) state = Step8(state, at);
    for (; size > 0; --size, ++at) state = kTables[0][(state ^ *at) & 0xFF] ^ (state >> 8);
    return ~state;
}

}  // namespace

std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes) {
    // Each step waits on the one before: four stretches side by side keep the
    // processor's pipelines full, a third faster in WebAssembly, and are joined
    // by the CRC's algebra.
    constexpr std::size_t kLanes = 4;
    const std::size_t lane = bytes.size() / (kLanes * 8) * 8;
    if (lane < 256) return Crc32Serial(crc, bytes.data(), bytes.size());
    const std::uint8_t* at = bytes.data();
    std::uint32_t s0 = ~crc, s1 = ~0u, s2 = ~0u, s3 = ~0u;
    for (std::size_t i = 0; i < lane; i += 8) {
        s0 = Step8(s0, at + i);
        s1 = Step8(s1, at + lane + i);
        s2 = Step8(s2, at + 2 * lane + i);
        s3 = Step8(s3, at + 3 * lane + i);
    }
    const std::uint32_t shift = ShiftFor(lane);
    std::uint32_t joined = ~s0;
    for (const std::uint32_t state : {s1, s2, s3}) joined = MultiplyModP(shift, joined) ^ ~state;
    return Crc32Serial(joined, at + kLanes * lane, bytes.size() - kLanes * lane);
}

std::uint32_t Crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB) {
    return MultiplyModP(ShiftFor(lengthB), crcA) ^ crcB;
}
