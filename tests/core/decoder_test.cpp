#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

#include "core/xa_decoder.h"
#include "memory_sink.h"
#include "random_stream.h"
#include "xa_files.h"
#include "xa_model.h"

namespace {

struct Decoded {
    bool ok;
    Bytes samples;
    std::uint64_t consumed;
    std::optional<XaInvalidHeader> invalidHeader;
};

Decoded Decode(const Bytes& stream, std::uint32_t channels) {
    MemorySink output;
    CXaDecoder decoder;
    decoder.Init(channels, stream.data(), static_cast<std::uint32_t>(stream.size()), &output);
    const bool ok = decoder.Decode();
    EXPECT_EQ(decoder.GetBytesWritten(), output.Bytes().size());
    return {ok, output.Bytes(), decoder.GetBytesConsumed(), decoder.GetInvalidHeader()};
}

Bytes Tail(const Bytes& bytes, std::size_t count) {
    return Bytes(bytes.end() - static_cast<std::ptrdiff_t>(std::min(count, bytes.size())),
                 bytes.end());
}

// A sink that refuses one write, the `failing`th, and takes every other.
class FailOnceSink : public MemorySink {
public:
    explicit FailOnceSink(int failing) : m_failing(failing) {}
    void Write(std::span<const std::uint8_t> bytes) override {
        if (++m_calls == m_failing) throw std::runtime_error("no room");
        MemorySink::Write(bytes);
    }

private:
    int m_failing;
    int m_calls = 0;
};

struct Example {
    std::string name;
    std::uint32_t channels;
    Bytes stream;
    bool ok;
    std::size_t size;  // bytes of samples written
    Bytes tail;        // the last bytes written
};

}  // namespace

TEST(XaDecoder, WorkedExamples) {
    const Example examples[] = {
        {"filter 0 shift 12 codes 1 and 15", 1, {0x0C, 0x1F}, true, 4, {0x01, 0x00, 0xFF, 0xFF}},
        // Histories 1 and -1 carry into a filter-1 block: 28672 - 0.9375 -> 28671,
        // then 28671 x 0.9375 + 28672 = 55551.0625 -> 55551, written as its low 16 bits.
        {"prediction carries across blocks",
         1,
         Join({{0x0C}, Repeat(0x00, 13), {0x1F, 0x10, 0x77}}),
         true,
         60,
         {0xFF, 0x6F, 0xFF, 0xD8}},
        // A first block at full scale leaves both histories at 28672.
        {"filter 4 weighs nothing",
         1,
         Join({{0x00}, Repeat(0x77, 14), {0x4C, 0x78}}),
         true,
         60,
         {0x07, 0x00, 0xF8, 0xFF}},
        // Shift 13 silences the codes: 28672 x 0.9375 = 26880, then x 0.9375 = 25200.
        {"shift 13 decays from the histories",
         1,
         Join({{0x00}, Repeat(0x77, 14), {0x1D, 0x77}}),
         true,
         60,
         {0x00, 0x69, 0x70, 0x62}},
        {"two channels interleave by frame",
         2,
         {0x0C, 0x0C, 0x12, 0x34},
         true,
         8,
         {0x01, 0x00, 0x03, 0x00, 0x02, 0x00, 0x04, 0x00}},
        {"filter 5 in the first header", 1, {0x5C, 0x11}, false, 0, {}},
        {"filter 15 on the last byte after a block",
         1,
         Join({{0x0C}, Repeat(0x11, 14), {0xFC}}),
         false,
         56,
         {0x01, 0x00, 0x01, 0x00}},
        {"second channel's bad header", 2, {0x0C, 0x5C, 0x11, 0x11}, false, 0, {}},
        {"short block at the end",
         1,
         Join({{0x0C}, Repeat(0x11, 14), {0x0C}, Repeat(0x11, 13)}),
         true,
         108,
         {0x01, 0x00, 0x01, 0x00}},
        // The last group misses channel 2's byte, and channel 1's is not read either.
        {"short last group ignored",
         3,
         {0x0C, 0x0C, 0x0C, 0x11, 0x22, 0x33, 0x44, 0x55},
         true,
         12,
         {0x01, 0x00, 0x02, 0x00, 0x03, 0x00}},
        {"a lone header yields nothing", 1, {0x0C}, true, 0, {}},
        {"empty stream", 1, {}, true, 0, {}},
        {"no channels, no data", 0, {}, true, 0, {}},
        {"no channels cannot carry data", 0, {0x0C, 0x11}, false, 0, {}},
    };
    for (const Example& example : examples) {
        SCOPED_TRACE(example.name);
        const Decoded decoded = Decode(example.stream, example.channels);
        EXPECT_EQ(decoded.ok, example.ok);
        EXPECT_EQ(decoded.samples.size(), example.size);
        EXPECT_EQ(Tail(decoded.samples, example.tail.size()), example.tail);
    }
}

TEST(XaDecoder, BadHeaderInSecondChannelConsumesTheFirstOnly) {
    // A full block in each channel, then a valid header for channel 0 and a bad one for channel 1.
    const Bytes blocks = Join({{0x0C, 0x0C}, Repeat(0x11, 28), {0x3A, 0x7B}});
    MemorySink output;
    CXaDecoder decoder;
    decoder.Init(2, blocks.data(), static_cast<std::uint32_t>(blocks.size()), &output);
    EXPECT_FALSE(decoder.Decode());
    EXPECT_EQ(output.Bytes().size(), 14u * 8u);
    EXPECT_EQ(decoder.GetChannelState(0).byteCount, 16u);
    EXPECT_EQ(decoder.GetChannelState(0).filter, 3);
    EXPECT_EQ(decoder.GetChannelState(0).shift, 10);
    EXPECT_EQ(decoder.GetChannelState(1).byteCount, 15u);
    EXPECT_EQ(decoder.GetChannelState(1).filter, 7);
    // Asked again, it stops at the same header and writes nothing more.
    EXPECT_FALSE(decoder.Decode());
    EXPECT_EQ(output.Bytes().size(), 14u * 8u);
}

TEST(XaDecoder, InitStartsAfresh) {
    const Bytes stream = Join({{0x2C}, Repeat(0x73, 14), {0x3B}, Repeat(0x9E, 14)});
    MemorySink first, second;
    CXaDecoder decoder;
    decoder.Init(1, stream.data(), static_cast<std::uint32_t>(stream.size()), &first);
    ASSERT_TRUE(decoder.Decode());
    decoder.Init(1, stream.data(), static_cast<std::uint32_t>(stream.size()), &second);
    ASSERT_TRUE(decoder.Decode());
    EXPECT_EQ(first.Bytes(), second.Bytes());
}

// Streams of every shape against the model: random channel counts and lengths,
// every filter and shift, now and then an invalid header.
TEST(XaDecoder, MatchesTheModelOnRandomStreams) {
    std::mt19937 random(1211);
    for (int round = 0; round < RandomCases(3000); ++round) {
        const auto channels =
            static_cast<std::uint32_t>(round % 10 == 0 ? 1 + random() % 255 : 1 + random() % 8);
        const std::size_t groups = random() % (round % 7 == 0 ? 2000 : 80);
        // Mostly valid filters (0 to 4), so that decoding goes on long enough.
        const Bytes stream =
            RandomStream({channels, groups, random() % channels, round % 5 == 0 ? 50u : 0u},
                         static_cast<std::uint32_t>(random()));
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << channels << " channels, "
                                        << stream.size() << " bytes");
        const Decoded decoded = Decode(stream, channels);
        const ModelOutput expected = ModelDecode(stream, channels);
        ASSERT_EQ(decoded.ok, expected.decoded);
        ASSERT_EQ(decoded.samples, expected.samples);
        ASSERT_EQ(decoded.consumed, expected.consumed);
        ASSERT_EQ(decoded.invalidHeader.has_value(), expected.invalidHeader.has_value());
        if (const auto& stop = expected.invalidHeader) {
            EXPECT_EQ(decoded.invalidHeader->offset, stop->offset);
            EXPECT_EQ(decoded.invalidHeader->channel, stop->channel);
            EXPECT_EQ(decoded.invalidHeader->value, stop->value);
        }
    }
}

// The largest histories come from the two strong filters driven the same way at
// full scale for a long time; they must stay exact.
TEST(XaDecoder, MatchesTheModelAtFullScale) {
    for (int header : {0x20, 0x30}) {
        for (int code : {0x77, 0x88, 0x78, 0x87, 0x70, 0x08}) {
            Bytes stream;
            for (int block = 0; block < 400; ++block) {
                stream.push_back(static_cast<std::uint8_t>(header));
                stream.insert(stream.end(), 14, static_cast<std::uint8_t>(code));
            }
            SCOPED_TRACE(testing::Message() << std::hex << header << " " << code);
            const Decoded decoded = Decode(stream, 1);
            ASSERT_TRUE(decoded.ok);
            ASSERT_EQ(decoded.samples, ModelDecode(stream, 1).samples);
        }
    }
}

// Strong filters driven at full scale leave the 16-bit range: every such sample
// is counted, and written as its low 16 bits or, clamped, as the nearest value.
TEST(XaDecoder, CountsAndClampsSamplesBeyondSixteenBits) {
    std::mt19937 random(77);
    std::uint64_t beyond = 0;
    for (int round = 0; round < RandomCases(200); ++round) {
        const auto channels = static_cast<std::uint32_t>(1 + round % 3);
        Bytes stream = RandomStream({channels, 15 * (1 + random() % 40), 0, 0},
                                    static_cast<std::uint32_t>(random()));
        // Mostly filters 2 and 3 at shift 0 with extreme codes, so that samples overflow.
        for (std::size_t i = 0; i < stream.size(); ++i) {
            const bool header = i / channels % 15 == 0;
            if (header && random() % 4 != 0)
                stream[i] = static_cast<std::uint8_t>((2 + random() % 2) << 4);
            else if (!header && random() % 3 != 0)
                stream[i] = random() % 2 ? 0x77 : 0x88;
        }
        for (bool clamp : {false, true}) {
            SCOPED_TRACE(testing::Message() << "round " << round << (clamp ? " clamped" : ""));
            MemorySink output;
            CXaDecoder decoder;
            decoder.SetClamp(clamp);
            decoder.Init(channels, stream.data(), static_cast<std::uint32_t>(stream.size()),
                         &output);
            ASSERT_TRUE(decoder.Decode());
            const ModelOutput expected = ModelDecode(stream, channels, clamp);
            ASSERT_EQ(output.Bytes(), expected.samples);
            ASSERT_EQ(decoder.GetSamplesOutOfRange(), expected.outOfRange);
            beyond += expected.outOfRange;
        }
    }
    EXPECT_GT(beyond, 1000u) << "the streams must leave the range often";
}

// The same stream offered in pieces of any size, into buffers of any size,
// gives the same bytes, stop and channel states as one Decode.
TEST(XaDecoder, StepsOfAnySizeMatchTheWholeDecode) {
    std::mt19937 random(5150);
    for (int round = 0; round < RandomCases(400); ++round) {
        const auto channels = static_cast<std::uint32_t>(1 + random() % 5);
        const Bytes stream =
            RandomStream({channels, random() % 300, random() % channels, round % 3 == 0 ? 30u : 0u},
                         static_cast<std::uint32_t>(random()));
        SCOPED_TRACE(testing::Message() << "round " << round << ", " << channels << " channels");
        MemorySink whole;
        CXaDecoder reference;
        reference.Init(channels, stream.data(), static_cast<std::uint32_t>(stream.size()), &whole);
        const bool ok = reference.Decode();

        CXaDecoder stepped;
        stepped.Init(channels);
        Bytes out;
        std::size_t offered = 0, position = 0;
        XaStop stop = XaStop::kInputUsed;
        for (;;) {
            // Offer up to a random number of further bytes, and a random buffer.
            offered = std::min(stream.size(), offered + random() % 70);
            Bytes buffer(stepped.MinStepOutput() + random() % 200);
            const XaStep step =
                stepped.DecodeStep({stream.data() + position, offered - position}, buffer);
            position += step.consumed;
            out.insert(out.end(), buffer.begin(), buffer.begin() + step.produced);
            stop = step.stop;
            if (stop == XaStop::kInvalidHeader || stop == XaStop::kNoChannels) break;
            if (stop == XaStop::kInputUsed && offered == stream.size()) break;
        }
        EXPECT_EQ(out, whole.Bytes());
        EXPECT_EQ(stop == XaStop::kInputUsed, ok);
        EXPECT_EQ(stepped.GetBytesConsumed(), reference.GetBytesConsumed());
        ASSERT_EQ(stepped.GetInvalidHeader().has_value(), reference.GetInvalidHeader().has_value());
        if (const auto& bad = reference.GetInvalidHeader()) {
            EXPECT_EQ(stepped.GetInvalidHeader()->offset, bad->offset);
            EXPECT_EQ(stepped.GetInvalidHeader()->channel, bad->channel);
            EXPECT_EQ(stepped.GetInvalidHeader()->value, bad->value);
        }
        for (std::uint32_t c = 0; c < channels; ++c) {
            const XaChannelState &a = stepped.GetChannelState(c), &b = reference.GetChannelState(c);
            EXPECT_EQ(std::tie(a.filter, a.shift, a.historyA, a.historyB, a.highCode, a.lowCode,
                               a.byteCount),
                      std::tie(b.filter, b.shift, b.historyA, b.historyB, b.highCode, b.lowCode,
                               b.byteCount));
            EXPECT_EQ(a.coefficient1, b.coefficient1);
            EXPECT_EQ(a.coefficient2, b.coefficient2);
        }
    }
}

// An invalid header records what it read, but the weights stay those of the
// block before it: nothing is decoded with a filter that does not exist.
TEST(XaDecoder, InvalidHeaderLeavesTheLastBlocksWeights) {
    const Bytes stream = Join({{0x3A}, Repeat(0x12, 14), {0x9C}});
    MemorySink output;
    CXaDecoder decoder;
    decoder.Init(1, stream.data(), static_cast<std::uint32_t>(stream.size()), &output);
    EXPECT_FALSE(decoder.Decode());
    const XaChannelState& st = decoder.GetChannelState(0);
    EXPECT_EQ(st.filter, 9);
    EXPECT_EQ(st.shift, 12);
    EXPECT_EQ(st.coefficient1, CXaDecoder::K0[3]);
    EXPECT_EQ(st.coefficient2, CXaDecoder::K1[3]);
    EXPECT_EQ(st.byteCount, 15u);
}

// A sink that throws leaves the decoder where it was: what it took is what the
// decoder counts, and decoding again picks up the refused frames, so that the
// sink ends with the whole decode whichever write failed.
TEST(XaDecoder, SinkThatThrowsOnceLosesNothing) {
    Bytes stoppedByHeader = RandomValidStream(2, 200'000, 31);
    // Channel 1's header of the last whole block names filter 9.
    stoppedByHeader[stoppedByHeader.size() / 30 * 30 - 30 + 1] = 0x9C;
    const struct {
        const char* name;
        std::uint32_t channels;
        Bytes stream;
    } streams[] = {
        {"mono", 1, RandomValidStream(1, 200'000, 29)},
        {"stereo", 2, RandomValidStream(2, 200'000, 30)},
        {"stereo stopped by a header", 2, stoppedByHeader},
    };
    for (const auto& s : streams) {
        const auto length = static_cast<std::uint32_t>(s.stream.size());
        MemorySink whole;
        CXaDecoder reference;
        reference.Init(s.channels, s.stream.data(), length, &whole);
        const bool ok = reference.Decode();
        ASSERT_GT(whole.Writes(), 2);
        ASSERT_GT(reference.GetSamplesOutOfRange(), 0u) << "the count must be put to the test";
        for (int failing : {1, whole.Writes() / 2, whole.Writes()}) {
            SCOPED_TRACE(testing::Message() << s.name << ", write " << failing << " fails");
            FailOnceSink sink(failing);
            CXaDecoder decoder;
            decoder.Init(s.channels, s.stream.data(), length, &sink);
            EXPECT_THROW(decoder.Decode(), std::runtime_error);
            // The counters say what the sink holds: the decode of the bytes consumed.
            const ModelOutput taken = ModelDecode(
                std::span(s.stream).first(static_cast<std::size_t>(decoder.GetBytesConsumed())),
                s.channels);
            EXPECT_EQ(decoder.GetBytesWritten(), sink.Bytes().size());
            EXPECT_EQ(taken.samples, sink.Bytes());
            EXPECT_EQ(decoder.GetSamplesOutOfRange(), taken.outOfRange);
            EXPECT_FALSE(decoder.GetInvalidHeader().has_value());

            EXPECT_EQ(decoder.Decode(), ok);
            EXPECT_EQ(sink.Bytes(), whole.Bytes());
            EXPECT_EQ(decoder.GetBytesWritten(), reference.GetBytesWritten());
            EXPECT_EQ(decoder.GetBytesConsumed(), reference.GetBytesConsumed());
            EXPECT_EQ(decoder.GetSamplesOutOfRange(), reference.GetSamplesOutOfRange());
            EXPECT_EQ(decoder.GetInvalidHeader().has_value(), !ok);
            for (std::uint32_t c = 0; c < s.channels; ++c)
                EXPECT_EQ(decoder.GetChannelState(c).byteCount,
                          reference.GetChannelState(c).byteCount);
        }
    }
}
