#pragma once

#include <cstdint>
#include <span>

// The CRC-32 of zip files (reflected, polynomial 0xEDB88320), in pieces:
// Crc32(Crc32(0, a), b) == Crc32(0, a + b).
std::uint32_t Crc32(std::uint32_t crc, std::span<const std::uint8_t> bytes);

// The CRC of a + b from the CRCs of a and of b and b's length, so that the
// head of a file can be counted last, once it is final.
std::uint32_t Crc32Combine(std::uint32_t crcA, std::uint32_t crcB, std::uint64_t lengthB);
