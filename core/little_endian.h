#pragma once

#include <bit>
#include <cstdint>
#include <cstring>

// Multi-byte numbers in both file layouts are little-endian; they are always
// assembled and stored byte by byte, whatever the host's byte order. On a
// little-endian host a store is one move, which keeps the decoder's inner loop
// from spending its store slots one byte at a time.
namespace le {

constexpr void Store16(std::uint8_t* at, std::uint32_t value) {
    if constexpr (std::endian::native == std::endian::little) {
        if (!std::is_constant_evaluated()) {
            const auto narrow = static_cast<std::uint16_t>(value);
            std::memcpy(at, &narrow, sizeof narrow);
            return;
        }
    }
    at[0] = static_cast<std::uint8_t>(value);
    at[1] = static_cast<std::uint8_t>(value >> 8);
}

constexpr void Store32(std::uint8_t* at, std::uint32_t value) {
    Store16(at, value);
    Store16(at + 2, value >> 16);
}

constexpr std::uint16_t Load16(const std::uint8_t* at) {
    return static_cast<std::uint16_t>(at[0] | at[1] << 8);
}

constexpr std::uint32_t Load32(const std::uint8_t* at) {
    return std::uint32_t{at[0]} | std::uint32_t{at[1]} << 8 | std::uint32_t{at[2]} << 16 |
           std::uint32_t{at[3]} << 24;
}

}  // namespace le
