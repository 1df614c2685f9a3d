// Pieces of a stream decoded from guessed histories and settled in order give
// exactly what one decode of the whole stream gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "piecewise_decode.h"
#include "random_stream.h"
#include "xa_files.h"

namespace {

// Held apart but for one block of filter 0 in every channel, where any two
// decodes meet.
Bytes MeetingAt(std::size_t block) {
    Bytes stream = HistoriesHeldApart(2, 300);
    stream[block * 30] = stream[block * 30 + 1] = 0x0D;
    return stream;
}

struct StreamCase {
    std::string name;
    std::uint32_t channels;
    Bytes stream;
};

std::vector<StreamCase> Streams() {
    return {
        // Mono streams are long enough for pieces that decode as two halves.
        {"mono", 1, RandomValidStream(1, 15 * 600 + 7, 1)},
        {"stereo", 2, RandomValidStream(2, 30 * 300, 2)},
        {"three channels, a short last group", 3, RandomStream({3, 15 * 200 + 4, 2, 0}, 3)},
        {"255 channels", 255, RandomValidStream(255, 255 * 15 * 40, 4)},
        {"loud mono", 1, LoudStream(1, 600, 5)},
        {"loud stereo", 2, LoudStream(2, 300, 6)},
        {"histories held apart, mono", 1, HistoriesHeldApart(1, 600)},
        {"histories held apart, stereo", 2, HistoriesHeldApart(2, 300)},
        {"histories held apart until 40 blocks after a cut", 2, MeetingAt(190)},
        {"invalid header in the second channel", 2,
         WithInvalidHeader(RandomValidStream(2, 30 * 300, 7), 2, 157, 1)},
        {"invalid header in the first block", 2,
         WithInvalidHeader(RandomValidStream(2, 30 * 300, 8), 2, 0, 0)},
        {"invalid header with histories held apart", 1,
         WithInvalidHeader(HistoriesHeldApart(1, 600), 1, 222, 0)},
        {"invalid header late in a mono stream", 1,
         WithInvalidHeader(RandomValidStream(1, 15 * 600, 9), 1, 500, 0)},
    };
}

struct Cutting {
    std::string name;
    std::vector<std::uint64_t> cuts;
    std::uint64_t warmUpBlocks;
};

std::vector<Cutting> Cuttings() {
    std::vector<std::uint64_t> everyBlock, everySeven, random;
    for (std::uint64_t block = 1; block < 300; ++block) everyBlock.push_back(block);
    for (std::uint64_t block = 7; block < 300; block += 7) everySeven.push_back(block);
    std::mt19937 pick(11);
    for (std::uint64_t block = 1 + pick() % 40; block < 300; block += 1 + pick() % 40)
        random.push_back(block);
    return {
        {"one cut, no warm-up", {150}, 0},
        {"one cut, warmed up", {150}, 32},
        {"every block, one block of warm-up", everyBlock, 1},
        {"every seven blocks, no warm-up", everySeven, 0},
        {"every seven blocks, warm-up longer than a piece", everySeven, 20},
        {"random cuts, warmed up", random, 8},
        {"a cut at the invalid header", {157, 158, 222, 223}, 4},
    };
}

}  // namespace

TEST(XaSpeculativePiece, PiecesSettledInOrderMatchTheWholeDecode) {
    for (const StreamCase& s : Streams())
        for (const Cutting& cutting : Cuttings())
            for (const bool clamp : {false, true}) {
                SCOPED_TRACE(s.name + ", " + cutting.name + (clamp ? ", clamped" : ""));
                const StreamDecode whole = DecodeWhole(s.stream, s.channels, clamp);
                const StreamDecode pieces =
                    DecodeInPieces(s.stream, s.channels, clamp, cutting.cuts, cutting.warmUpBlocks);
                ASSERT_EQ(pieces.samples, whole.samples);
                EXPECT_EQ(pieces.stop, whole.stop);
                EXPECT_TRUE(SameInvalidHeader(pieces.invalidHeader, whole.invalidHeader));
                EXPECT_EQ(pieces.consumed, whole.consumed);
                EXPECT_EQ(pieces.outOfRange, whole.outOfRange);
            }
}

// The streams above must put each way of settling to the test: a guess that
// was right, one that meets the truth after a block, and one that never does.
TEST(XaSpeculativePiece, SettlingDecodesAgainOnlyAsFarAsTheGuessWasWrong) {
    const std::vector<std::uint64_t> cut{100};
    // Random blocks forget their start quickly: 32 blocks of warm-up guess right.
    const Bytes random = RandomValidStream(2, 30 * 200, 21);
    EXPECT_EQ(DecodeInPieces(random, 2, false, cut, 32).redecodedBlocks, 0u);
    // From silence the guess is wrong, but a block of filter 0 in every channel
    // is the same from any start: the decodes meet after it.
    Bytes reset = random;
    reset[100 * 30] = reset[100 * 30 + 1] = 0x0C;
    EXPECT_EQ(DecodeInPieces(reset, 2, false, cut, 0).redecodedBlocks, 1u);
    // Meeting far from the cut: decoded again up to the first note of the
    // histories past the meeting (40 blocks after the cut, noted at 47).
    EXPECT_EQ(DecodeInPieces(MeetingAt(140), 2, false, cut, 32).redecodedBlocks, 47u);
    // Held apart: all 100 blocks after the cut are decoded again.
    EXPECT_EQ(DecodeInPieces(HistoriesHeldApart(2, 200), 2, false, cut, 32).redecodedBlocks, 100u);
    // A mono piece decodes as two halves, the second settled against the first:
    // guessed right on random blocks, decoded again where histories are held apart.
    EXPECT_EQ(DecodeInPieces(RandomValidStream(1, 15 * 600, 22), 1, false, {}, 0).redecodedBlocks,
              0u);
    EXPECT_EQ(DecodeInPieces(HistoriesHeldApart(1, 600), 1, false, {}, 0).redecodedBlocks, 300u);
}
