// libFuzzer target for decoding a stream in pieces side by side. Each input is
// a whole XA file image, as for the decoder's fuzzer: the channel count from
// offset 10, the stream from offset 24 on, the eight leading bytes seeding the
// harness's choices: where the stream is cut, how many blocks before each cut
// guess its histories, whether samples are clamped, and now and then a stream
// reshaped so that a wrong guess is never put right by the stream itself (every
// block after the first silenced by a shift of 13 or more under a filter that
// weighs the past, so that histories decay to values of their own and stay).
//
// The stream is decoded by one decoder, by pieces settled in order on this
// thread, and by the two-thread pipeline the converter uses, with pieces of a
// few blocks or a few hundred (where one channel's pieces decode as two halves
// side by side). All must agree on every byte, the count of samples beyond 16
// bits, the bytes consumed and where and why decoding stopped. A disagreement
// prints what differs and aborts, which libFuzzer reports as a crash.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <span>
#include <vector>

#include "convert/piece_pipeline.h"
#include "core/xa_layout.h"
#include "fuzz_support.h"
#include "piecewise_decode.h"
#include "piped_decode.h"

namespace {

// Pieces of a few blocks reach every path with streams this long.
constexpr std::size_t kMaxStreamLength = 32 * 1024;

std::uint32_t g_channels = 0;
std::size_t g_streamLength = 0;

// Every header after the first block's names filter 1 and a shift of 13 to 15:
// silent blocks along which a history decays to a value of its own (a nonzero
// one stays nonzero) and stays. Now and then invalid headers stay invalid, and
// one block of filter 0 in every channel, anywhere, makes histories meet there
// and nowhere before, however far from a cut.
void HoldHistoriesApart(std::vector<std::uint8_t>& stream, Choices& choices) {
    const std::size_t blockBytes = std::size_t{g_channels} * xa::kBlockSize;
    const std::size_t blocks = stream.size() / blockBytes;
    const std::size_t reset = choices.OneIn(2) && blocks > 1 ? 1 + choices.UpTo(blocks - 2) : 0;
    const bool keepInvalid = choices.OneIn(4);
    for (std::size_t block = 1; block * blockBytes < stream.size(); ++block)
        for (std::uint32_t c = 0; c < g_channels && block * blockBytes + c < stream.size(); ++c) {
            std::uint8_t& header = stream[block * blockBytes + c];
            if (header >> 4 > xa::kMaxFilter && keepInvalid) continue;
            header = static_cast<std::uint8_t>(block == reset ? header & 15
                                                              : 0x10 | (13 + choices.UpTo(2)));
        }
}

void Compare(const char* how, const StreamDecode& got, const StreamDecode& want) {
    const std::size_t common = std::min(got.samples.size(), want.samples.size());
    for (std::size_t i = 0; i < common; ++i)
        if (got.samples[i] != want.samples[i])
            Fail("%s: sample byte %zu is 0x%02X, the whole decode's 0x%02X", how, i, got.samples[i],
                 want.samples[i]);
    if (got.samples.size() != want.samples.size())
        Fail("%s: %zu sample bytes, the whole decode %zu", how, got.samples.size(),
             want.samples.size());
    if (got.stop != want.stop)
        Fail("%s: stopped for %d, the whole decode for %d", how, static_cast<int>(got.stop),
             static_cast<int>(want.stop));
    if (!SameInvalidHeader(got.invalidHeader, want.invalidHeader))
        Fail("%s: the invalid header differs (%s, the whole decode %s)", how,
             got.invalidHeader ? "found" : "none", want.invalidHeader ? "found" : "none");
    if (got.consumed != want.consumed)
        Fail("%s: consumed %llu, the whole decode %llu", how,
             static_cast<unsigned long long>(got.consumed),
             static_cast<unsigned long long>(want.consumed));
    if (got.outOfRange != want.outOfRange)
        Fail("%s: %llu samples beyond 16 bits, the whole decode %llu", how,
             static_cast<unsigned long long>(got.outOfRange),
             static_cast<unsigned long long>(want.outOfRange));
}

}  // namespace

void DescribeFuzzInput(std::FILE* out) {
    std::fprintf(out, "pieces fuzz: %u channel(s), %zu stream bytes", g_channels, g_streamLength);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint64_t seed = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(size, 8); ++i)
        seed |= std::uint64_t{data[i]} << (8 * i);
    Choices choices(seed);

    // Pieces need channels to cut along.
    g_channels = size > xa::kChannelCountOffset ? data[xa::kChannelCountOffset] : 0;
    if (g_channels == 0) return 0;
    const std::size_t available = size > xa::kHeaderSize ? size - xa::kHeaderSize : 0;
    g_streamLength = std::min(available, kMaxStreamLength);
    // Inputs stay short (a few kB) while pieces and the distances between cuts
    // and meetings want hundreds of blocks: now and then the input's stream is
    // repeated to the longest stream tried.
    if (available > 0 && choices.OneIn(8)) g_streamLength = kMaxStreamLength;
    std::vector<std::uint8_t> stream(g_streamLength);
    for (std::size_t i = 0; i < g_streamLength; ++i)
        stream[i] = data[xa::kHeaderSize + i % available];
    if (choices.OneIn(4)) HoldHistoriesApart(stream, choices);
    const bool clamp = choices.OneIn(2);

    const std::size_t blockBytes = std::size_t{g_channels} * xa::kBlockSize;
    const std::uint64_t blocks = (stream.size() + blockBytes - 1) / blockBytes;
    const StreamDecode whole = DecodeWhole(stream, g_channels, clamp);

    // Cuts anywhere, now and then at every block, now and then far apart (past
    // the first checkpoints, which are a block apart).
    std::vector<std::uint64_t> cuts;
    const std::uint64_t gap = choices.OneIn(4)   ? 1
                              : choices.OneIn(3) ? 1 + choices.UpTo(300)
                                                 : 1 + choices.UpTo(12);
    for (std::uint64_t block = 1 + choices.UpTo(gap); block < blocks;
         block += 1 + choices.UpTo(gap))
        cuts.push_back(block);
    const std::uint64_t warmUp = choices.OneIn(3) ? 0 : choices.UpTo(40);
    Compare("pieces", DecodeInPieces(stream, g_channels, clamp, cuts, warmUp), whole);

    // The pipeline's threads are slower to start than a short stream is to decode:
    // one input in four.
    if (choices.OneIn(4)) {
        const PieceLayout layout{
            static_cast<std::uint32_t>(1 + choices.UpTo(choices.OneIn(3) ? 600 : 15)),
            static_cast<std::uint32_t>(choices.UpTo(20)),
            static_cast<std::uint32_t>(2 + choices.UpTo(3))};
        Compare("pipeline", DecodePiped(stream, g_channels, clamp, layout).decoded, whole);
    }
    return 0;
}
