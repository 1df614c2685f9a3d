// libFuzzer target for the encoder. Each input is a sound: its first byte
// says how to read the rest and how to encode it, its second seeds how the
// sound is cut into pieces for Encode; the rest are the samples.
//
//   byte 0, bits 0-2   channels - 1 (1 to 8 channels)
//           bit 3      with bit 4 clear: 32 channels instead
//           bit 4      with bit 3: 255 channels instead
//           bit 6      one byte a sample (below 16: one of the extremes and
//                      their neighbours; else (byte - 128) x 256), so that
//                      mutations reach loud sounds quickly; else 16-bit
//                      little-endian samples
//           bit 7      the deeper search (XaSearch::kBest)
//
// Every sound is encoded in pieces, with the reconstruction asked for, and:
//  - the decoder's output is the reconstruction, every sample within 16 bits;
//  - the statistics are those of the reconstruction against the input;
//  - the stream is the one Encode of the whole sound gives;
//  - the exhaustive search writes the plain reference search's bytes;
//  - where the processor has AVX2, the greedy search with vectors and
//    without choose the same block for every 28 samples of the input (from
//    the two samples before them as history).
// A disagreement prints what differs and aborts, which libFuzzer reports as a
// crash and saves the input for.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "core/xa_block_search.h"
#include "core/xa_decoder.h"
#include "core/xa_encoder.h"
#include "fuzz_support.h"
#include "memory_sink.h"
#include "xa_reference_encoder.h"

namespace {

// Longer sounds cost time on every input and reach no new path: everything
// the encoder does repeats with each block.
constexpr std::size_t kMaxFrames = 2048;

std::uint32_t ChannelsOf(std::uint8_t mode) {
    if ((mode & 0x18) == 0x08) return 32;
    if ((mode & 0x18) == 0x18) return 255;
    return 1 + (mode & 7u);
}

std::vector<std::int16_t> SamplesOf(std::span<const std::uint8_t> bytes, bool byteSamples) {
    static constexpr std::int16_t kExtremes[16] = {32767,  -32768, 0,      32766, -32767, 1,
                                                   -1,     16384,  -16384, 32767, 32767,  -32768,
                                                   -32768, 30000,  -30000, 0};
    std::vector<std::int16_t> samples;
    if (byteSamples) {
        for (const std::uint8_t byte : bytes)
            samples.push_back(byte < 16 ? kExtremes[byte]
                                        : static_cast<std::int16_t>((byte - 128) * 256));
    } else {
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2)
            samples.push_back(static_cast<std::int16_t>(bytes[i] | bytes[i + 1] << 8));
    }
    return samples;
}

struct Encoding {
    std::vector<std::uint8_t> stream;
    std::vector<std::int16_t> reconstruction;
};

// Encodes in pieces whose sizes come from `seed` (0: the whole sound at once),
// each into exactly the room MaxOutput asks for.
Encoding EncodeInPieces(CXaEncoder& encoder, std::span<const std::int16_t> samples,
                        std::uint32_t channels, XaSearch search, std::uint8_t seed) {
    encoder.Init(channels, search);
    Encoding out;
    const std::size_t frames = samples.size() / channels;
    std::uint32_t state = seed * 2654435761u + 1;
    auto take = [&](std::span<const std::int16_t> piece, bool finish) {
        const std::size_t pieceFrames = piece.size() / channels;
        std::vector<std::uint8_t> bytes(encoder.MaxOutput(finish ? 0 : pieceFrames));
        std::vector<std::int16_t> rebuilt(CXaEncoder::ReconstructedSamples(bytes.size()));
        const std::size_t written =
            finish ? encoder.Finish(bytes, rebuilt) : encoder.Encode(piece, bytes, rebuilt);
        if (written > bytes.size() || written % encoder.BlockGroupBytes() != 0)
            Fail("wrote %zu bytes into %zu, not whole block groups", written, bytes.size());
        out.stream.insert(out.stream.end(), bytes.begin(), bytes.begin() + std::ptrdiff_t(written));
        const std::size_t count = CXaEncoder::ReconstructedSamples(written);
        out.reconstruction.insert(out.reconstruction.end(), rebuilt.begin(),
                                  rebuilt.begin() + std::ptrdiff_t(count));
    };
    for (std::size_t at = 0; at < frames;) {
        state = state * 1103515245u + 12345u;
        const std::size_t piece =
            seed == 0 ? frames - at : std::min<std::size_t>(frames - at, (state >> 16) % 70u);
        take(samples.subspan(at * channels, piece * channels), false);
        at += piece;
    }
    take({}, true);
    return out;
}

// Both ways of the greedy search on the samples as blocks of one channel.
void CheckSearchesAgree(const std::vector<std::int16_t>& samples) {
    if (!xa::HasVectorSearch()) return;
    for (std::size_t at = 0; at + 28 <= samples.size(); at += 28) {
        xa::BlockTargets targets;
        std::copy_n(samples.begin() + std::ptrdiff_t(at), 28, targets.begin());
        const xa::History history{at >= 1 ? samples[at - 1] : 0, at >= 2 ? samples[at - 2] : 0};
        const int first = (samples[at] & 0x7FFF) % xa::kCandidateCount;
        const xa::BlockChoice scalar = xa::SearchGreedyScalar(targets, history, first);
        const xa::BlockChoice vector = xa::SearchGreedyVector(targets, history, first);
        if (scalar.candidate != vector.candidate || scalar.error != vector.error ||
            scalar.codes != vector.codes)
            Fail(
                "block at %zu: the scalar search chose candidate %d (error %llu), the vector "
                "search %d (error %llu)",
                at, scalar.candidate, static_cast<unsigned long long>(scalar.error),
                vector.candidate, static_cast<unsigned long long>(vector.error));
    }
}

}  // namespace

void DescribeFuzzInput(std::FILE* out) {
    std::fputs("encoder fuzz", out);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return -1;
    const std::uint8_t mode = data[0], cutting = data[1];
    const std::uint32_t channels = ChannelsOf(mode);
    const XaSearch search = mode & 0x80 ? XaSearch::kBest : XaSearch::kExhaustive;
    std::vector<std::int16_t> samples = SamplesOf({data + 2, size - 2}, (mode & 0x40) != 0);
    samples.resize(std::min(samples.size() / channels, kMaxFrames) * channels);
    const std::size_t frames = samples.size() / channels;

    CXaEncoder encoder;
    const Encoding pieces = EncodeInPieces(encoder, samples, channels, search, cutting | 1);
    const std::size_t groups = (frames + 27) / 28;
    if (pieces.stream.size() != groups * channels * 15)
        Fail("%zu frames in %u channels gave %zu bytes", frames, channels, pieces.stream.size());
    if (encoder.GetDecodedDataSize() != groups * 28 * channels * 2)
        Fail("decoded data size %llu for %zu block groups",
             static_cast<unsigned long long>(encoder.GetDecodedDataSize()), groups);

    MemorySink sink;
    CXaDecoder decoder;
    decoder.Init(channels, pieces.stream.data(), static_cast<std::uint32_t>(pieces.stream.size()),
                 &sink);
    if (!decoder.Decode()) Fail("the decoder refused the stream");
    if (decoder.GetSamplesOutOfRange() != 0)
        Fail("%llu decoded samples beyond 16 bits",
             static_cast<unsigned long long>(decoder.GetSamplesOutOfRange()));
    const std::vector<std::uint8_t>& bytes = sink.Bytes();
    if (bytes.size() != 2 * pieces.reconstruction.size())
        Fail("decoded %zu bytes, the reconstruction has %zu samples", bytes.size(),
             pieces.reconstruction.size());
    std::uint64_t squaredError = 0, energy = 0;
    for (std::size_t i = 0; i < pieces.reconstruction.size(); ++i) {
        const auto decoded = static_cast<std::int16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
        if (decoded != pieces.reconstruction[i])
            Fail("sample %zu decodes to %d, the encoder reckoned %d", i, decoded,
                 pieces.reconstruction[i]);
        if (i < samples.size()) {
            const std::int64_t miss = std::int64_t{samples[i]} - decoded;
            squaredError += static_cast<std::uint64_t>(miss * miss);
            energy += static_cast<std::uint64_t>(std::int64_t{samples[i]} * samples[i]);
        }
    }
    if (encoder.GetSquaredError() != squaredError || encoder.GetSignalEnergy() != energy)
        Fail("statistics %llu / %llu, the decoded samples give %llu / %llu",
             static_cast<unsigned long long>(encoder.GetSquaredError()),
             static_cast<unsigned long long>(encoder.GetSignalEnergy()),
             static_cast<unsigned long long>(squaredError),
             static_cast<unsigned long long>(energy));

    const Encoding whole = EncodeInPieces(encoder, samples, channels, search, 0);
    if (whole.stream != pieces.stream) Fail("the stream depends on how the sound is cut");
    if (search == XaSearch::kExhaustive &&
        ReferenceEncode(samples, channels).stream != whole.stream)
        Fail("the exhaustive search differs from the reference search");
    CheckSearchesAgree(samples);
    return 0;
}
