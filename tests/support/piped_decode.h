#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

#include "convert/piece_pipeline.h"
#include "piecewise_decode.h"

// A stream decoded through the two-thread pipeline, read into its buffers as
// a file would be read, with what it wrote and told. For tests that link the
// conversions.
struct PipedDecode {
    StreamDecode decoded;
    std::size_t piecesRead = 0;
};

inline PipedDecode DecodePiped(std::span<const std::uint8_t> stream, std::uint32_t channels,
                               bool clamp, const PieceLayout& layout) {
    PipedDecode out;
    PiecePipeline pipeline(channels, clamp, layout, {}, [&](std::span<const std::uint8_t> bytes) {
        out.decoded.samples.insert(out.decoded.samples.end(), bytes.begin(), bytes.end());
    });
    for (std::size_t at = 0; at < stream.size() && !pipeline.Stopped();) {
        const std::span<std::uint8_t> piece = pipeline.NextPiece();
        if (piece.empty()) break;
        const std::size_t bytes = std::min(piece.size(), stream.size() - at);
        std::memcpy(piece.data(), stream.data() + at, bytes);
        pipeline.Submit(bytes);
        at += bytes;
        ++out.piecesRead;
    }
    const PipelineResult result = pipeline.Finish();
    out.decoded.stop = result.stop;
    out.decoded.invalidHeader = result.invalidHeader;
    out.decoded.consumed = result.consumed;
    out.decoded.outOfRange = result.outOfRange;
    out.decoded.redecodedBlocks = result.redecodedBlocks;
    return out;
}
