#pragma once

#include <cstdint>
#include <optional>
#include <random>
#include <span>
#include <vector>

#include "core/xa_decoder.h"
#include "core/xa_layout.h"
#include "core/xa_speculative_piece.h"
#include "random_stream.h"

// What decoding a stream gives, however it was cut.
struct StreamDecode {
    std::vector<std::uint8_t> samples;
    XaStop stop = XaStop::kInputUsed;
    std::optional<XaInvalidHeader> invalidHeader;
    std::uint64_t consumed = 0;
    std::uint64_t outOfRange = 0;
    std::uint64_t redecodedBlocks = 0;  // settling pieces whose guess was wrong
};

inline bool SameInvalidHeader(const std::optional<XaInvalidHeader>& a,
                              const std::optional<XaInvalidHeader>& b) {
    return a.has_value() == b.has_value() &&
           (!a || (a->offset == b->offset && a->channel == b->channel && a->value == b->value));
}

// One decoder from the stream's start to its end, the reference.
inline StreamDecode DecodeWhole(std::span<const std::uint8_t> stream, std::uint32_t channels,
                                bool clamp) {
    StreamDecode out;
    CXaDecoder decoder;
    decoder.Init(channels);
    decoder.SetClamp(clamp);
    std::vector<std::uint8_t> buffer(decoder.MinStepOutput() * 64 + 4);
    for (;;) {
        const XaStep step = decoder.DecodeStep(stream, buffer);
        out.samples.insert(out.samples.end(), buffer.begin(), buffer.begin() + step.produced);
        stream = stream.subspan(step.consumed);
        out.stop = step.stop;
        if (step.stop != XaStop::kOutputFull) break;
    }
    out.invalidHeader = decoder.GetInvalidHeader();
    out.consumed = decoder.GetBytesConsumed();
    out.outOfRange = decoder.GetSamplesOutOfRange();
    return out;
}

// The stream cut at the starts of the blocks `cuts` (ascending) into pieces,
// each decoded on its own from histories guessed from up to `warmUpBlocks`
// blocks before it, then settled in order as a pipeline settles them: up to
// the first piece that stops at an invalid header.
inline StreamDecode DecodeInPieces(std::span<const std::uint8_t> stream, std::uint32_t channels,
                                   bool clamp, std::span<const std::uint64_t> cuts,
                                   std::uint64_t warmUpBlocks) {
    const std::size_t blockBytes = std::size_t{channels} * xa::kBlockSize;
    std::vector<std::uint64_t> starts{0};
    for (const std::uint64_t cut : cuts)
        if (cut > starts.back() && cut * blockBytes < stream.size()) starts.push_back(cut);
    std::vector<XaSpeculativePiece> pieces(starts.size());
    std::vector<std::vector<std::uint8_t>> outputs(starts.size());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        const std::size_t from = static_cast<std::size_t>(starts[i] * blockBytes);
        const std::size_t to = i + 1 < starts.size()
                                   ? static_cast<std::size_t>(starts[i + 1] * blockBytes)
                                   : stream.size();
        const std::uint64_t warm = std::min(warmUpBlocks, starts[i]);
        const std::size_t warmFrom = from - static_cast<std::size_t>(warm * blockBytes);
        outputs[i].resize(XaSpeculativePiece::OutputCapacity(
            channels, (to - from + blockBytes - 1) / blockBytes));
        pieces[i].Decode(channels, clamp, starts[i], stream.subspan(warmFrom, from - warmFrom),
                         stream.subspan(from, to - from), outputs[i]);
    }
    StreamDecode out;
    std::vector<XaHistories> histories(channels, XaHistories{0, 0});
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        XaSpeculativePiece& piece = pieces[i];
        out.redecodedBlocks += piece.Settle(histories);
        out.samples.insert(out.samples.end(), outputs[i].begin(),
                           outputs[i].begin() + static_cast<std::ptrdiff_t>(piece.Produced()));
        out.consumed += piece.Consumed();
        out.outOfRange += piece.SamplesOutOfRange();
        out.stop = piece.Stop();
        out.invalidHeader = piece.InvalidHeader();
        if (piece.Stop() != XaStop::kInputUsed) break;
        histories.assign(piece.EndHistories().begin(), piece.EndHistories().end());
    }
    return out;
}

// A stream whose histories, once guessed wrong, are never right again: a loud
// first block, then blocks of filter 1 whose codes are silenced by shift 13,
// along which any history decays to a value of its own (a nonzero one from
// the loud start, zero from silence) and stays there.
inline std::vector<std::uint8_t> HistoriesHeldApart(std::uint32_t channels, std::size_t blocks) {
    std::vector<std::uint8_t> stream;
    for (std::size_t block = 0; block < blocks; ++block)
        for (std::uint32_t group = 0; group < xa::kBlockSize; ++group)
            for (std::uint32_t channel = 0; channel < channels; ++channel)
                stream.push_back(group == 0 ? (block == 0 ? 0x00 : 0x1D)
                                            : static_cast<std::uint8_t>(0x77 - channel % 3));
    return stream;
}

// Loud: filters 2 and 3 at shift 0 driven by extreme codes, so that samples
// leave the 16-bit range and clamping changes what is written.
inline std::vector<std::uint8_t> LoudStream(std::uint32_t channels, std::size_t blocks,
                                            std::uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<std::uint8_t> stream =
        RandomStream({channels, blocks * xa::kBlockSize, 0, 0}, seed);
    for (std::size_t i = 0; i < stream.size(); ++i) {
        const bool header = i / channels % xa::kBlockSize == 0;
        if (header && random() % 4 != 0)
            stream[i] = static_cast<std::uint8_t>((2 + random() % 2) << 4);
        else if (!header && random() % 3 != 0)
            stream[i] = random() % 2 ? 0x77 : 0x88;
    }
    return stream;
}

// The stream with the header of `channel` in block `block` naming filter 9.
inline std::vector<std::uint8_t> WithInvalidHeader(std::vector<std::uint8_t> stream,
                                                   std::uint32_t channels, std::size_t block,
                                                   std::uint32_t channel) {
    stream[block * xa::kBlockSize * channels + channel] = 0x9C;
    return stream;
}
