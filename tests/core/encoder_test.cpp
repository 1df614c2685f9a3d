#include <gtest/gtest.h>

#include <cstdint>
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
#include "xa_reference_encoder.h"

namespace {

using Samples = std::vector<std::int16_t>;

struct Encoded {
    Bytes stream;
    Samples reconstruction;
    std::uint64_t squaredError = 0, signalEnergy = 0, decodedDataSize = 0;
    std::optional<double> snr;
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
    out.snr = encoder.GetSnrDb();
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

}  // namespace
