// The pipeline that decodes a stream on two threads writes exactly what one
// decoder gives, in order, whatever the pieces and however the threads meet.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "convert/piece_pipeline.h"
#include "piecewise_decode.h"
#include "piped_decode.h"
#include "random_stream.h"
#include "xa_files.h"

TEST(PiecePipeline, WritesWhatOneDecoderGives) {
    const struct {
        std::string name;
        std::uint32_t channels;
        Bytes stream;
    } streams[] = {
        {"stereo", 2, RandomValidStream(2, 30 * 2000, 1)},
        {"mono ending in a short block", 1, RandomValidStream(1, 15 * 2000 + 9, 2)},
        {"five channels, a short last group", 5, RandomStream({5, 15 * 400 + 3, 4, 0}, 3)},
        {"histories held apart", 2, HistoriesHeldApart(2, 2000)},
        {"invalid header", 2, WithInvalidHeader(RandomValidStream(2, 30 * 2000, 4), 2, 1234, 1)},
        {"invalid header in the first block", 1,
         WithInvalidHeader(RandomValidStream(1, 15 * 2000, 5), 1, 0, 0)},
    };
    const struct {
        std::string name;
        PieceLayout layout;
    } layouts[] = {
        {"a block a piece, two slots", {1, 1, 2}},
        {"small pieces, warm-up longer than a piece", {7, 20, 3}},
        {"the program's", PieceLayout::Of(2, 4096)},
        {"pieces long enough for mono halves", {600, 32, 3}},
    };
    for (const auto& s : streams)
        for (const auto& l : layouts)
            for (const bool clamp : {false, true}) {
                SCOPED_TRACE(s.name + ", " + l.name + (clamp ? ", clamped" : ""));
                const StreamDecode whole = DecodeWhole(s.stream, s.channels, clamp);
                const StreamDecode piped =
                    DecodePiped(s.stream, s.channels, clamp, l.layout).decoded;
                ASSERT_EQ(piped.samples, whole.samples);
                EXPECT_EQ(piped.stop, whole.stop);
                EXPECT_TRUE(SameInvalidHeader(piped.invalidHeader, whole.invalidHeader));
                EXPECT_EQ(piped.consumed, whole.consumed);
                EXPECT_EQ(piped.outOfRange, whole.outOfRange);
            }
}

// Nothing after an invalid header is written, so the caller is told to read no
// further than a few pieces past it.
TEST(PiecePipeline, StopsAskingForPiecesAfterAnInvalidHeader) {
    const PieceLayout layout{10, 4, 3};
    const Bytes stream = WithInvalidHeader(RandomValidStream(2, 30 * 10 * 500, 6), 2, 25, 0);
    const PipedDecode piped = DecodePiped(stream, 2, false, layout);
    EXPECT_EQ(piped.decoded.stop, XaStop::kInvalidHeader);
    EXPECT_LT(piped.piecesRead, 10u);
}

// A writer that fails (a full disk) ends the decoding: the failure reaches the
// caller, and the pipeline's threads end with it.
TEST(PiecePipeline, AWritersFailureReachesTheCaller) {
    const Bytes stream = RandomValidStream(2, 30 * 5000, 7);
    for (const int failing : {1, 3}) {
        SCOPED_TRACE(failing);
        int writes = 0;
        bool thrown = false;
        try {
            PiecePipeline pipeline(2, false, {50, 4, 3}, {}, [&](std::span<const std::uint8_t>) {
                if (++writes == failing) throw std::runtime_error("no room");
            });
            for (std::size_t at = 0; at < stream.size();) {
                const std::span<std::uint8_t> piece = pipeline.NextPiece();
                const std::size_t bytes = std::min(piece.size(), stream.size() - at);
                std::memcpy(piece.data(), stream.data() + at, bytes);
                pipeline.Submit(bytes);
                at += bytes;
            }
            pipeline.Finish();
        } catch (const std::runtime_error& error) {
            thrown = true;
            EXPECT_STREQ(error.what(), "no room");
        }
        EXPECT_TRUE(thrown);
        EXPECT_EQ(writes, failing);
    }
}

// The warm-up is the stream right before each piece: on ordinary audio the
// guesses are right and the writer decodes nothing again. (A wrong warm-up
// costs time, not bytes, so only this shows it.)
TEST(PiecePipeline, WarmUpGuessesOrdinaryStreamsRight) {
    const Bytes stream = RandomValidStream(2, 30 * 20'000, 8);
    EXPECT_EQ(DecodePiped(stream, 2, false, PieceLayout::Of(2, 30 * 500)).decoded.redecodedBlocks,
              0u);
}
