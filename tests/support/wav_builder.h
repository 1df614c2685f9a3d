#pragma once

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <string_view>

#include "xa_files.h"

// Builders of the WAV files the tests read: chunks in any order and of any
// size, fmt bodies of every kind, samples in every encoding.
//
//   Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 16)), Chunk("data", Pcm16({1, -1}))})

inline Bytes Id(std::string_view id) {
    return Bytes(id.begin(), id.end());
}

// A chunk whose size field says `size`, with `body` after it as it is.
inline Bytes ChunkSized(std::string_view id, std::uint32_t size, const Bytes& body) {
    Bytes chunk = Id(id);
    AppendLE(chunk, size, 4);
    chunk.insert(chunk.end(), body.begin(), body.end());
    return chunk;
}

// A chunk as a writer makes it: its body's size, and a pad byte after an odd body.
inline Bytes Chunk(std::string_view id, const Bytes& body) {
    Bytes chunk = ChunkSized(id, static_cast<std::uint32_t>(body.size()), body);
    if (body.size() % 2 == 1) chunk.push_back(0);
    return chunk;
}

// "RIFF", the size of what follows, "WAVE", then the chunks.
inline Bytes Riff(std::initializer_list<Bytes> chunks, std::string_view magic = "RIFF") {
    const Bytes body = Join(chunks);
    Bytes file = Id(magic);
    AppendLE(file, static_cast<std::uint32_t>(body.size() + 4), 4);
    return Join({file, Id("WAVE"), body});
}

// A 16-byte fmt body (18 with `cbSize`, as some writers make it). The block
// align is the channels' containers unless given.
inline Bytes FmtBody(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                     std::uint16_t bits, int blockAlign = -1, bool cbSize = false) {
    const auto align =
        static_cast<std::uint32_t>(blockAlign >= 0 ? blockAlign : channels * ((bits + 7) / 8));
    Bytes body;
    AppendLE(body, tag, 2);
    AppendLE(body, channels, 2);
    AppendLE(body, rate, 4);
    AppendLE(body, rate * align, 4);
    AppendLE(body, align, 2);
    AppendLE(body, bits, 2);
    if (cbSize) AppendLE(body, 0, 2);
    return body;
}

// The subformat GUID's bytes after its 4-byte tag, for PCM and IEEE float alike.
inline const Bytes kGuidTail = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00,
                                0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// A 40-byte extensible fmt body whose subformat GUID starts with `subformat`.
inline Bytes ExtensibleFmtBody(std::uint32_t subformat, std::uint16_t channels, std::uint32_t rate,
                               std::uint16_t bits, std::uint16_t validBits,
                               const Bytes& guidTail = kGuidTail) {
    Bytes body = FmtBody(0xFFFE, channels, rate, bits);
    AppendLE(body, 22, 2);
    AppendLE(body, validBits, 2);
    AppendLE(body, channels == 2 ? 3 : 0, 4);  // front left and right
    AppendLE(body, subformat, 4);
    body.insert(body.end(), guidTail.begin(), guidTail.end());
    return body;
}

// Samples in each encoding, little-endian, in the order given.
template <int kBytes, typename T>
Bytes SamplesOf(std::initializer_list<T> values) {
    Bytes bytes;
    for (T value : values) AppendLE(bytes, static_cast<std::uint32_t>(value), kBytes);
    return bytes;
}
inline Bytes Pcm8(std::initializer_list<std::uint8_t> values) {
    return SamplesOf<1>(values);
}
inline Bytes Pcm16(std::initializer_list<std::int16_t> values) {
    return SamplesOf<2>(values);
}
inline Bytes Pcm24(std::initializer_list<std::int32_t> values) {
    return SamplesOf<3>(values);
}
inline Bytes Pcm32(std::initializer_list<std::int32_t> values) {
    return SamplesOf<4>(values);
}
inline Bytes Float32(std::initializer_list<float> values) {
    Bytes bytes;
    for (float value : values) AppendLE(bytes, std::bit_cast<std::uint32_t>(value), 4);
    return bytes;
}
inline Bytes Float64(std::initializer_list<double> values) {
    Bytes bytes;
    for (double value : values) {
        const auto bits = std::bit_cast<std::uint64_t>(value);
        AppendLE(bytes, static_cast<std::uint32_t>(bits), 4);
        AppendLE(bytes, static_cast<std::uint32_t>(bits >> 32), 4);
    }
    return bytes;
}

// A plain file: a 16-byte fmt chunk, then the data.
inline Bytes SimpleWav(std::uint16_t tag, std::uint16_t channels, std::uint16_t bits,
                       const Bytes& samples, std::uint32_t rate = 44100) {
    return Riff({Chunk("fmt ", FmtBody(tag, channels, rate, bits)), Chunk("data", samples)});
}
