#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/xa_block_search.h"
#include "core/xa_decoder.h"
#include "core/xa_encoder.h"
#include "core/xa_header.h"
#include "core/xa_layout.h"
#include "core/xa_quantize.h"
#include "memory_sink.h"
#include "test_signals.h"
#include "xa_files.h"
#include "xa_model.h"
#include "xa_reference_encoder.h"

namespace {

using Samples = std::vector<std::int16_t>;

struct Encoded {
    Bytes stream;
    Samples reconstruction;
    std::uint64_t squaredError = 0, signalEnergy = 0, decodedDataSize = 0;
};

// Encodes `input` handed over in pieces of up to `maxPiece` frames (0: all at
// once), each into a buffer of exactly the room MaxOutput asks for.
Encoded Encode(const Samples& input, std::uint32_t channels, XaSearch search,
               std::size_t maxPiece = 0, std::uint32_t seed = 0) {
    CXaEncoder encoder;
    encoder.Init(channels, search);
    Encoded out;
    std::mt19937 random(seed);
    const std::size_t frames = input.size() / channels;
    auto take = [&](std::size_t written, const Bytes& bytes, const Samples& samples) {
        out.stream.insert(out.stream.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(written));
        out.reconstruction.insert(
            out.reconstruction.end(), samples.begin(),
            samples.begin() + std::ptrdiff_t(CXaEncoder::ReconstructedSamples(written)));
    };
    for (std::size_t at = 0; at < frames;) {
        const std::size_t piece =
            maxPiece == 0 ? frames : std::min(frames - at, std::size_t(random() % (maxPiece + 1)));
        Bytes bytes(encoder.MaxOutput(piece));
        Samples samples(CXaEncoder::ReconstructedSamples(bytes.size()));
        const std::size_t written = encoder.Encode(
            std::span(input).subspan(at * channels, piece * channels), bytes, samples);
        take(written, bytes, samples);
        at += piece;
    }
    Bytes bytes(encoder.MaxOutput(0));
    Samples samples(CXaEncoder::ReconstructedSamples(bytes.size()));
    take(encoder.Finish(bytes, samples), bytes, samples);
    out.squaredError = encoder.GetSquaredError();
    out.signalEnergy = encoder.GetSignalEnergy();
    out.decodedDataSize = encoder.GetDecodedDataSize();
    return out;
}

struct DecodedStream {
    Samples samples;
    std::uint64_t outOfRange;
};

DecodedStream DecodeStream(const Bytes& stream, std::uint32_t channels) {
    MemorySink sink;
    CXaDecoder decoder;
    decoder.Init(channels, stream.data(), static_cast<std::uint32_t>(stream.size()), &sink);
    EXPECT_TRUE(decoder.Decode());
    const Bytes& bytes = sink.Bytes();
    Samples samples(bytes.size() / 2);
    for (std::size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    return {samples, decoder.GetSamplesOutOfRange()};
}

std::uint64_t SquaredError(const Samples& input, const Samples& decoded) {
    std::uint64_t sum = 0;
    for (std::size_t i = 0; i < input.size(); ++i) {
        const std::int64_t miss = std::int64_t{input[i]} - decoded[i];
        sum += static_cast<std::uint64_t>(miss * miss);
    }
    return sum;
}

struct SignalCase {
    std::string name;
    std::uint32_t channels;
    Samples samples;
};

std::vector<SignalCase> SignalCases() {
    using namespace signals;
    return {
        {"tone", 1, Tone(2000, 440, 44100, 12000)},
        {"high tone near full scale", 1, Tone(1500, 9000, 22050, 32767)},
        {"white noise", 1, WhiteNoise(1400, 20000, 1)},
        {"pink noise", 1, PinkNoise(1400, 16000, 2)},
        {"plucked strings", 1, Plucks(3000, 22050, 3, 1000)},
        {"full-scale square", 1, Square(1000, 50)},
        {"clipped drum", 1, ClippedDrum(3000, 22050, 1500)},
        {"silence with a full-scale click", 1, Click(700, 333)},
        {"silence with a negative click", 1, Click(700, 334, -32768)},
        {"full-scale alternation", 1, Alternation(600)},
        {"runs of the extremes", 1, ExtremeRuns(2000, 4)},
        {"odd length needing padding", 1, Tone(1001, 1000, 44100, 20000)},
        {"shorter than a block", 1, Tone(5, 1000, 44100, 20000)},
        {"stereo", 2, Interleave({Tone(1500, 440, 44100, 15000), PinkNoise(1500, 9000, 5)})},
        {"stereo, one side silent, odd length", 2, Interleave({Square(999, 40), Channel(999, 0)})},
        {"three channels", 3,
         Interleave({Sweep(1200, 50, 15000, 44100, 25000), ExtremeRuns(1200, 6),
                     WhiteNoise(1200, 3000, 7)})},
        {"five channels, odd length", 5,
         Interleave({Tone(333, 100, 22050, 500), Click(333, 100), Alternation(333),
                     Plucks(333, 22050, 8, 200), ClippedDrum(333, 22050, 300)})},
    };
}

class EncoderSignals : public testing::TestWithParam<SignalCase> {};

// The decoder's output is the encoder's reconstruction, bit for bit, within
// 16 bits everywhere; the statistics are those of the decoded samples; the
// stream is the same however the input is cut into pieces.
TEST_P(EncoderSignals, DecodesToTheReconstruction) {
    const SignalCase& signal = GetParam();
    for (const XaSearch search : {XaSearch::kExhaustive, XaSearch::kBest}) {
        SCOPED_TRACE(search == XaSearch::kBest ? "best" : "exhaustive");
        const Encoded whole = Encode(signal.samples, signal.channels, search);
        const DecodedStream decoded = DecodeStream(whole.stream, signal.channels);
        ASSERT_EQ(decoded.samples, whole.reconstruction);
        EXPECT_EQ(decoded.outOfRange, 0u);
        EXPECT_EQ(whole.decodedDataSize, decoded.samples.size() * 2);
        EXPECT_EQ(
            whole.decodedDataSize,
            xa::DecodedDataSize(static_cast<std::uint32_t>(whole.stream.size()), signal.channels));
        EXPECT_EQ(whole.squaredError, SquaredError(signal.samples, decoded.samples));
        EXPECT_EQ(whole.signalEnergy, SquaredError(signal.samples, Samples(signal.samples.size())));

        for (const std::size_t piece : {1, 13, 28, 100}) {
            const Encoded pieces = Encode(signal.samples, signal.channels, search, piece, 9);
            ASSERT_EQ(pieces.stream, whole.stream) << "in pieces of up to " << piece;
            ASSERT_EQ(pieces.reconstruction, whole.reconstruction);
        }
    }
}

// The fast search picks the same candidates and codes as the plain one.
TEST_P(EncoderSignals, MatchesTheReferenceSearch) {
    const SignalCase& signal = GetParam();
    const Encoded encoded = Encode(signal.samples, signal.channels, XaSearch::kExhaustive);
    const ReferenceEncoding reference = ReferenceEncode(signal.samples, signal.channels);
    EXPECT_EQ(encoded.stream, reference.stream);
    EXPECT_EQ(encoded.reconstruction, reference.samples);
}

TEST_P(EncoderSignals, BestIsNeverWorseThanExhaustive) {
    const SignalCase& signal = GetParam();
    const Encoded exhaustive = Encode(signal.samples, signal.channels, XaSearch::kExhaustive);
    const Encoded best = Encode(signal.samples, signal.channels, XaSearch::kBest);
    // The same input energy: the SNR follows the error.
    EXPECT_LE(best.squaredError, exhaustive.squaredError);
}

INSTANTIATE_TEST_SUITE_P(Signals, EncoderSignals, testing::ValuesIn(SignalCases()),
                         [](const testing::TestParamInfo<SignalCase>& row) {
                             std::string name;
                             for (const char c : row.param.name)
                                 if (std::isalnum(static_cast<unsigned char>(c))) name += c;
                             return name;
                         });

// The nearest code by trying all sixteen, through the decoder's prediction
// and, independently, through rounding in double precision.
struct Tried {
    std::int64_t code = xa::kNoCode, sample = 0;
};

Tried TryAllCodes(std::int64_t weighed, std::int64_t target, int shift) {
    Tried best;
    std::int64_t nearest = INT64_MAX;
    for (std::int64_t code = xa::kMinCode; code <= xa::kMaxCode; ++code) {
        const std::int64_t delta = code * (64 << (12 - shift));
        const std::int64_t sample = xa::PredictWide(weighed, 0, 1, 0, delta);
        EXPECT_EQ(sample, ModelRound(static_cast<double>(weighed + delta) / 64.0));
        if (sample < -32768 || sample > 32767) continue;
        const std::int64_t miss = sample > target ? sample - target : target - sample;
        if (miss <= nearest) {  // the largest of equally near codes
            nearest = miss;
            best = {code, sample};
        }
    }
    return best;
}

}  // namespace

// The code chosen by formula is the nearest of all sixteen within 16 bits, on
// random sums and on those the formula treats apart: predictions half-way
// between two samples, and predictions at and beyond the ends of the range.
TEST(EncoderQuantize, NearestCodeIsTheNearestOfAllSixteen) {
    std::mt19937 random(4242);
    std::uniform_int_distribution<std::int64_t> anyWeighed(-6'000'000, 6'000'000);
    std::uniform_int_distribution<std::int64_t> anyTarget(-32768, 32767);
    std::uniform_int_distribution<std::int64_t> near(-300, 300);
    for (int round = 0; round < RandomCases(400'000); ++round) {
        const int shift = round % 13;
        std::int64_t weighed = anyWeighed(random);
        std::int64_t target = anyTarget(random);
        switch (round / 13 % 4) {
            case 0:  // half-way
                weighed = weighed / 64 * 64 + 32;
                break;
            case 1: {  // some code lands on an end of the range, or just beside it
                const std::int64_t step = std::int64_t{1} << (12 - shift);
                const std::int64_t end = random() % 2 ? 32767 : -32768;
                const std::int64_t code = static_cast<std::int64_t>(random() % 16) - 8;
                const std::int64_t predicted = end - code * step + (random() % 3) - 1;
                weighed = predicted * 64 + static_cast<std::int64_t>(random() % 65) - 32;
                const auto inward = static_cast<std::int64_t>(random() % (2 * step + 2));
                target = end > 0 ? end - inward : end + inward;
                break;
            }
            case 2:  // target near the prediction
                target = std::clamp<std::int64_t>(weighed / 64 + near(random), -32768, 32767);
                break;
            default:
                break;
        }
        const Tried tried = TryAllCodes(weighed, target, shift);
        const xa::EncodedSample encoded = xa::EncodeSample(weighed, target, shift);
        ASSERT_EQ(encoded.code, tried.code)
            << "weighed " << weighed << ", target " << target << ", shift " << shift;
        if (tried.code != xa::kNoCode) {
            ASSERT_EQ(encoded.sample, tried.sample);
        }
    }
}

namespace {

// Random blocks of every kind the searches meet: smooth, noisy, at the
// extremes, silent, from histories anywhere in the range.
struct RandomBlock {
    xa::BlockTargets targets;
    xa::History history;
};

RandomBlock MakeRandomBlock(std::mt19937& random) {
    RandomBlock block;
    const std::int64_t extremes[] = {-32768, 32767, 0};
    auto anySample = [&] { return static_cast<std::int64_t>(random() % 65536) - 32768; };
    const auto kind = static_cast<unsigned>(random() % 6);
    const std::int64_t edge = random() % 2 ? 32767 : -32768;
    auto nearEdge = [&] { return edge - (edge > 0 ? 1 : -1) * std::int64_t(random() % 64); };
    block.history = kind == 2   ? xa::History{extremes[random() % 3], extremes[random() % 3]}
                    : kind == 5 ? xa::History{nearEdge(), nearEdge()}
                                : xa::History{anySample(), anySample()};
    const double amplitude = std::ldexp(1.0, static_cast<int>(random() % 16));
    double value = static_cast<double>(block.history.newer);
    for (std::int32_t& target : block.targets) {
        switch (kind) {
            case 0:  // a random walk
                value += amplitude * (static_cast<double>(random() % 2001) / 1000.0 - 1.0);
                break;
            case 1:  // noise
                value = amplitude * (static_cast<double>(random() % 2001) / 1000.0 - 1.0);
                break;
            case 2:  // the extremes
                value = static_cast<double>(extremes[random() % 3]);
                break;
            case 3:  // silence, now and then a click
                value = random() % 9 == 0 ? static_cast<double>(extremes[random() % 2]) : 0.0;
                break;
            case 5:  // hugging an end of the range, where first guesses overshoot it
                value = static_cast<double>(nearEdge());
                break;
            default:  // a slow sine
                value = amplitude * std::sin(static_cast<double>(&target - block.targets.data()) *
                                             0.05 * static_cast<double>(1 + random() % 4));
        }
        target = static_cast<std::int32_t>(std::clamp(std::lround(value), -32768L, 32767L));
    }
    return block;
}

}  // namespace

// By brute force: all 52 candidates to the end, the least error and the first
// of equal ones. The greedy search picks exactly that candidate and its codes,
// whichever candidate it is told to try first, both ways it can search.
TEST(EncoderSearch, GreedyPicksTheBruteForceCandidate) {
    if (!xa::HasVectorSearch()) std::puts("no AVX2 here: the scalar search alone is checked");
    std::mt19937 random(31337);
    for (int round = 0; round < RandomCases(6000); ++round) {
        const RandomBlock block = MakeRandomBlock(random);
        const ReferenceBlock reference =
            ReferenceSearch(block.targets, block.history.newer, block.history.older, false);
        const int first = static_cast<int>(random() % xa::kCandidateCount);
        for (const bool vector : {false, true}) {
            if (vector && !xa::HasVectorSearch()) continue;
            const xa::BlockChoice choice =
                vector ? xa::SearchGreedyVector(block.targets, block.history, first)
                       : xa::SearchGreedyScalar(block.targets, block.history, first);
            SCOPED_TRACE(testing::Message() << "round " << round << ", first " << first
                                            << (vector ? ", vectors" : ", scalar"));
            ASSERT_EQ(xa::FilterOf(choice.candidate), reference.filter);
            ASSERT_EQ(xa::ShiftOf(choice.candidate), reference.shift);
            ASSERT_EQ(choice.error, reference.error);
            for (std::size_t i = 0; i < xa::kSamplesPerBlock; ++i)
                ASSERT_EQ(choice.codes[i], reference.codes[i]) << "sample " << i;
        }
    }
}

// Whole streams against the brute force, one block group after another.
TEST(EncoderSearch, StreamsMatchTheBruteForce) {
    std::mt19937 random(2718);
    for (int round = 0; round < RandomCases(60); ++round) {
        const auto channels = static_cast<std::uint32_t>(1 + round % 3);
        Samples input;
        for (std::size_t frames = 1 + random() % 150; input.size() < frames * channels;) {
            const RandomBlock block = MakeRandomBlock(random);
            input.insert(input.end(), block.targets.begin(), block.targets.end());
        }
        input.resize(input.size() / channels * channels);
        SCOPED_TRACE(testing::Message() << "round " << round);
        const Encoded encoded = Encode(input, channels, XaSearch::kExhaustive);
        const ReferenceEncoding reference = ReferenceEncode(input, channels, false);
        ASSERT_EQ(encoded.stream, reference.stream);
        ASSERT_EQ(encoded.reconstruction, reference.samples);
    }
}

// The trellis from the same history: never more error than the greedy choice,
// the error it reports is its codes' real one, every sample within 16 bits.
TEST(EncoderSearch, TrellisIsNeverWorseInABlock) {
    std::mt19937 random(1618);
    int better = 0;
    for (int round = 0; round < RandomCases(3000); ++round) {
        const RandomBlock block = MakeRandomBlock(random);
        const int first = static_cast<int>(random() % xa::kCandidateCount);
        const xa::BlockChoice greedy = xa::SearchGreedy(block.targets, block.history, first);
        const xa::BlockChoice trellis = xa::SearchTrellis(block.targets, block.history, first);
        SCOPED_TRACE(testing::Message() << "round " << round);
        ASSERT_LE(trellis.error, greedy.error);
        better += trellis.error < greedy.error;
        // Replayed with the decoder's arithmetic, before any cast to 16 bits.
        std::int64_t newer = block.history.newer, older = block.history.older;
        std::uint64_t error = 0;
        const std::size_t filter = static_cast<std::size_t>(xa::FilterOf(trellis.candidate));
        for (std::size_t i = 0; i < xa::kSamplesPerBlock; ++i) {
            const std::int64_t sample =
                xa::PredictWide(newer, older, xa::kK0Scaled[filter], xa::kK1Scaled[filter],
                                xa::ScaledDelta(trellis.codes[i], xa::ShiftOf(trellis.candidate)));
            ASSERT_TRUE(xa::InSampleRange(sample)) << "sample " << i;
            error += static_cast<std::uint64_t>((block.targets[i] - sample) *
                                                (block.targets[i] - sample));
            older = newer;
            newer = sample;
        }
        ASSERT_EQ(error, trellis.error);
    }
    // About one block in twelve; the Windows run tries a tenth as many.
    EXPECT_GT(better, RandomCases(3000) / 20) << "the trellis should often find better codes";
}

// Decoders play the padding of the last block: it holds each channel's last
// sample, so a silent channel stays silent and a loud one does not jump.
TEST(EncoderPadding, HoldsTheLastSample) {
    // Stereo: a square wave beside silence, then a level the filters cannot
    // hit exactly for a block and 5 frames more, the last block's input.
    Samples square = signals::Square(28 * 3, 16);
    square.insert(square.end(), 28 + 5, 20001);
    const Samples input = signals::Interleave({square, signals::Channel(square.size(), 0)});
    for (const XaSearch search : {XaSearch::kExhaustive, XaSearch::kBest}) {
        const Encoded encoded = Encode(input, 2, search);
        const Samples decoded = DecodeStream(encoded.stream, 2).samples;
        ASSERT_EQ(decoded.size(), 2u * 28 * 5);
        for (std::size_t frame = 28 * 4; frame < 28 * 5; ++frame) {
            SCOPED_TRACE(testing::Message() << "frame " << frame);
            EXPECT_EQ(decoded[2 * frame + 1], 0);
            if (frame >= 28 * 4 + 5) {
                EXPECT_NEAR(decoded[2 * frame], 20001, 64);
            }
        }
        // The padding is no part of the error.
        EXPECT_EQ(encoded.squaredError,
                  SquaredError(input, Samples(decoded.begin(),
                                              decoded.begin() + std::ptrdiff_t(input.size()))));
    }
}

TEST(EncoderApi, SizesAndRefusals) {
    CXaEncoder encoder;
    EXPECT_THROW(encoder.Init(0), std::invalid_argument);
    encoder.Init(3);
    EXPECT_EQ(encoder.BlockGroupBytes(), 45u);
    EXPECT_EQ(encoder.MaxOutput(0), 0u);
    EXPECT_EQ(encoder.MaxOutput(1), 45u);
    EXPECT_EQ(encoder.MaxOutput(28), 45u);
    EXPECT_EQ(encoder.MaxOutput(29), 90u);
    EXPECT_EQ(CXaEncoder::ReconstructedSamples(90), 2u * 28 * 3);

    const Samples frames = signals::Interleave(
        {signals::Tone(40, 300, 8000, 900), signals::Tone(40, 500, 8000, 900), Samples(40, 7)});
    Bytes output(encoder.MaxOutput(40));
    // A partial frame, or too little room: nothing is taken.
    EXPECT_THROW(encoder.Encode(std::span(frames).first(4), output), std::invalid_argument);
    Bytes tooSmall(44);
    EXPECT_THROW(encoder.Encode(std::span(frames).first(28 * 3), tooSmall), std::length_error);
    Samples tooFew(28 * 3 - 1);
    EXPECT_THROW(encoder.Encode(std::span(frames).first(28 * 3), output, tooFew),
                 std::length_error);
    EXPECT_EQ(encoder.GetFramesTaken(), 0u);

    // 27 frames are held back, the 28th completes a block group.
    EXPECT_EQ(encoder.Encode(std::span(frames).first(27 * 3), output), 0u);
    EXPECT_EQ(encoder.MaxOutput(0), 45u);
    EXPECT_EQ(encoder.Encode(std::span(frames).subspan(27 * 3, 13 * 3), output), 45u);
    EXPECT_EQ(encoder.GetDecodedDataSize(), 28u * 3 * 2);
    EXPECT_THROW(encoder.Finish(tooSmall), std::length_error);
    EXPECT_EQ(encoder.Finish(output), 45u);
    EXPECT_EQ(encoder.Finish(output), 0u);
    EXPECT_EQ(encoder.GetFramesTaken(), 40u);
    EXPECT_EQ(encoder.GetDecodedDataSize(), 2u * 28 * 3 * 2);

    // Silence loses nothing: no SNR to speak of.
    encoder.Init(1);
    const Samples silence(100, 0);
    output.assign(encoder.MaxOutput(100), 0xEE);
    const std::size_t written = encoder.Encode(silence, output);
    encoder.Finish(std::span(output).subspan(written));
    EXPECT_EQ(encoder.GetSquaredError(), 0u);
    EXPECT_FALSE(encoder.GetSnrDb().has_value());
}

TEST(EncoderHeader, DescribesTheDecodedSound) {
    const xa::FileHeader stereo = xa::MakeFileHeader(2, 44100, 0x01020304);
    const Bytes expected = {'X',  'A',  'I',  0,    0x04, 0x03, 0x02, 0x01,  // signature, size
                            0x01, 0x00, 0x02, 0x00,                          // PCM, 2 channels
                            0x44, 0xAC, 0x00, 0x00,                          // 44100 Hz
                            0x10, 0xB1, 0x02, 0x00,                          // 176400 bytes/s
                            0x04, 0x00, 0x10, 0x00};  // 4-byte frames, 16 bits
    EXPECT_EQ(Bytes(stereo.begin(), stereo.end()), expected);

    const xa::FileHeader other = xa::MakeFileHeader(1, 37800, 56, {'A', 'B', 'C', 'D'});
    EXPECT_EQ(Bytes(other.begin(), other.end()),
              Join({{'A', 'B', 'C', 'D', 56, 0, 0, 0}, WaveFormat(1)}));
}
