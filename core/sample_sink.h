#pragma once

#include <cstdint>
#include <span>

// Where a decoder's samples go: each run of whole frames (16-bit little-endian
// samples, interleaved by frame) is handed over as soon as it is decoded.
class SampleSink {
public:
    virtual ~SampleSink() = default;
    // Takes all of `bytes`. A sink that cannot store them throws; the decoder
    // lets the exception pass and stays where it was.
    virtual void Write(std::span<const std::uint8_t> bytes) = 0;
};
