#include "core/xa_speculative_piece.h"

#include <algorithm>

namespace {

// Where the first decode notes its histories, in blocks from the stretch's
// start: every block at first, where guesses that were wrong usually meet the
// truth, then a quarter further each time, so that a stretch of any length has
// a few dozen and a meeting is found at most a quarter of the way past where it
// was.
constexpr std::uint64_t NextCheckpoint(std::uint64_t blocks) {
    constexpr std::uint64_t kEveryBlockUpTo = 16;
    return blocks < kEveryBlockUpTo ? blocks + 1 : blocks + blocks / 4;
}

// A one-channel piece of this many whole blocks or more is decoded as two
// halves side by side: long enough that the second half's warm-up, and its
// settling where the warm-up guessed wrong, stay a small part of it.
constexpr std::uint64_t kHalvesFrom = 256;
// The blocks at the end of the first half that guess the second half's start.
constexpr std::uint64_t kSecondHalfWarmUp = 32;

}  // namespace

void XaSpeculativePiece::Decode(std::uint32_t channels, bool clamp, std::uint64_t firstBlock,
                                std::span<const std::uint8_t> warmUp,
                                std::span<const std::uint8_t> piece,
                                std::span<std::uint8_t> output) {
    m_channels = channels;
    m_clamp = clamp;
    const std::size_t blockBytes = std::size_t{channels} * xa::kBlockSize;
    const std::uint64_t wholeBlocks = piece.size() / blockBytes;
    m_count = channels == 1 && wholeBlocks >= kHalvesFrom ? 2 : 1;
    const std::uint64_t firstBlocks = m_count == 2 ? wholeBlocks / 2 : wholeBlocks;
    const auto cut = static_cast<std::size_t>(firstBlocks * blockBytes);

    Stretch& first = m_halves[0];
    Stretch& second = m_halves[1];
    first.firstBlock = firstBlock;
    first.input = m_count == 2 ? piece.first(cut) : piece;
    first.output = m_count == 2 ? output.first(OutputCapacity(channels, firstBlocks)) : output;
    CXaDecoder decoders[2];
    Begin(first, decoders[0], warmUp);
    std::uint64_t wholeBlocksOf[2] = {firstBlocks, 0};
    if (m_count == 2) {
        second.firstBlock = firstBlock + firstBlocks;
        second.input = piece.subspan(cut);
        second.output = output.subspan(OutputCapacity(channels, firstBlocks));
        wholeBlocksOf[1] = wholeBlocks - firstBlocks;
        const std::uint64_t warm = std::min(kSecondHalfWarmUp, firstBlocks);
        Begin(second, decoders[1], first.input.last(static_cast<std::size_t>(warm * blockBytes)));
    }

    bool going[2] = {true, m_count == 2};
    for (std::uint64_t blocks = 0; going[0] || going[1];) {
        const std::uint64_t next = NextCheckpoint(blocks);
        if (going[0] && going[1]) {
            // Side by side as far as both halves go towards the checkpoint; what
            // that leaves (an invalid header, a part block) each takes alone.
            const std::uint64_t common = std::min({next, wholeBlocksOf[0], wholeBlocksOf[1]});
            if (common > blocks) {
                const auto bytes = static_cast<std::size_t>((common - blocks) * blockBytes);
                CXaDecoder::DecodeSideBySide(decoders[0], first.input.subspan(first.at, bytes),
                                             first.output.subspan(first.produced), decoders[1],
                                             second.input.subspan(second.at, bytes),
                                             second.output.subspan(second.produced));
            }
        }
        for (int half = 0; half < m_count; ++half) {
            if (!going[half]) continue;
            Stretch& stretch = m_halves[half];
            const std::uint64_t target = std::min(next, wholeBlocksOf[half]);
            // The last step takes whatever follows the whole blocks too.
            const std::size_t to = target == wholeBlocksOf[half]
                                       ? stretch.input.size()
                                       : static_cast<std::size_t>(target * blockBytes);
            going[half] = DecodeTo(stretch, decoders[half], to);
        }
        // Past an invalid header in the first half nothing counts.
        if (m_halves[0].stop != XaStop::kInputUsed) going[1] = false;
        blocks = next;
    }
    for (int half = 0; half < m_count; ++half) Finish(m_halves[half], decoders[half]);
}

std::uint64_t XaSpeculativePiece::Settle(std::span<const XaHistories> trueStart) {
    std::uint64_t redecoded = SettleStretch(m_halves[0], trueStart);
    if (m_count == 2 && m_halves[0].stop == XaStop::kInputUsed)
        redecoded += SettleStretch(m_halves[1], m_halves[0].end);
    return redecoded;
}

std::size_t XaSpeculativePiece::Produced() const {
    return m_halves[0].produced + (&Last() == &m_halves[1] ? m_halves[1].produced : 0);
}

std::size_t XaSpeculativePiece::Consumed() const {
    return m_halves[0].consumed + (&Last() == &m_halves[1] ? m_halves[1].consumed : 0);
}

std::uint64_t XaSpeculativePiece::SamplesOutOfRange() const {
    return m_halves[0].outOfRange + (&Last() == &m_halves[1] ? m_halves[1].outOfRange : 0);
}

void XaSpeculativePiece::Begin(Stretch& stretch, CXaDecoder& decoder,
                               std::span<const std::uint8_t> warmUp) {
    stretch.guess.assign(m_channels, XaHistories{0, 0});
    stretch.end.assign(m_channels, XaHistories{0, 0});
    stretch.checkpoints.clear();
    stretch.checkpointHistories.clear();
    stretch.produced = stretch.consumed = stretch.at = 0;
    stretch.stop = XaStop::kInputUsed;
    stretch.invalidHeader.reset();
    stretch.outOfRange = 0;
    GuessHistories(stretch, warmUp);
    decoder.InitAtBlock(m_channels, stretch.firstBlock, stretch.guess);
    decoder.SetClamp(m_clamp);
    stretch.startConsumed = decoder.GetBytesConsumed();
    stretch.startWritten = decoder.GetBytesWritten();
}

bool XaSpeculativePiece::DecodeTo(Stretch& stretch, CXaDecoder& decoder, std::size_t to) {
    // The decoder may have gone ahead side by side with the other half.
    const auto standing = [&] {
        stretch.at = static_cast<std::size_t>(decoder.GetBytesConsumed() - stretch.startConsumed);
        stretch.produced =
            static_cast<std::size_t>(decoder.GetBytesWritten() - stretch.startWritten);
    };
    standing();
    stretch.stop = DecodeRange(stretch, decoder, stretch.at, to, stretch.produced);
    standing();
    if (stretch.stop != XaStop::kInputUsed) return false;
    stretch.checkpoints.push_back({stretch.at, stretch.produced, decoder.GetSamplesOutOfRange()});
    stretch.checkpointHistories.resize(stretch.checkpointHistories.size() + m_channels);
    TakeHistories(decoder, std::span(stretch.checkpointHistories).last(m_channels));
    return to != stretch.input.size();
}

void XaSpeculativePiece::Finish(Stretch& stretch, const CXaDecoder& decoder) {
    stretch.consumed = stretch.at;
    stretch.invalidHeader = decoder.GetInvalidHeader();
    stretch.outOfRange = decoder.GetSamplesOutOfRange();
    TakeHistories(decoder, stretch.end);
}

std::uint64_t XaSpeculativePiece::SettleStretch(Stretch& stretch,
                                                std::span<const XaHistories> trueStart) {
    if (std::equal(trueStart.begin(), trueStart.end(), stretch.guess.begin(), stretch.guess.end()))
        return 0;
    CXaDecoder decoder;
    decoder.InitAtBlock(m_channels, stretch.firstBlock, trueStart);
    decoder.SetClamp(m_clamp);
    const std::size_t blockBytes = std::size_t{m_channels} * xa::kBlockSize;
    std::size_t at = 0;
    for (std::size_t i = 0; i < stretch.checkpoints.size(); ++i) {
        const Checkpoint& checkpoint = stretch.checkpoints[i];
        DecodeRange(stretch, decoder, at, checkpoint.consumed,
                    at == 0 ? 0 : stretch.checkpoints[i - 1].produced);
        at = checkpoint.consumed;
        const std::span<const XaHistories> guessed = HistoriesAt(stretch, i);
        bool met = true;
        for (std::uint32_t channel = 0; channel < m_channels && met; ++channel)
            met = decoder.GetHistories(channel) == guessed[channel];
        if (met) {
            // From here on the first decode stands, and so do its counts.
            stretch.outOfRange =
                decoder.GetSamplesOutOfRange() + (stretch.outOfRange - checkpoint.outOfRange);
            return (at + blockBytes - 1) / blockBytes;
        }
    }
    // Never met: everything is the true decode's, to the same end or the same
    // invalid header (where a decode stops does not depend on its histories).
    DecodeRange(stretch, decoder, at, stretch.input.size(),
                stretch.checkpoints.empty() ? 0 : stretch.checkpoints.back().produced);
    stretch.outOfRange = decoder.GetSamplesOutOfRange();
    TakeHistories(decoder, stretch.end);
    return (stretch.consumed + blockBytes - 1) / blockBytes;
}

void XaSpeculativePiece::GuessHistories(Stretch& stretch, std::span<const std::uint8_t> warmUp) {
    const std::size_t blockBytes = std::size_t{m_channels} * xa::kBlockSize;
    const std::uint64_t blocks =
        std::min<std::uint64_t>(warmUp.size() / blockBytes, stretch.firstBlock);
    const std::size_t blockOutput = OutputCapacity(m_channels, 1);
    if (blocks == 0 || stretch.output.size() < blockOutput) return;
    // Decoded a block at a time into the stretch's own output, which the
    // stretch overwrites: only the histories are wanted.
    CXaDecoder decoder;
    decoder.InitAtBlock(m_channels, stretch.firstBlock - blocks, stretch.guess);
    std::span<const std::uint8_t> input =
        warmUp.last(static_cast<std::size_t>(blocks) * blockBytes);
    for (;;) {
        const XaStep step = decoder.DecodeStep(input, stretch.output.first(blockOutput));
        input = input.subspan(step.consumed);
        if (step.stop != XaStop::kOutputFull) break;
    }
    // A warm-up stopped by an invalid header guesses all the same: the stretch
    // after it is never used, as a whole decode stops there.
    TakeHistories(decoder, stretch.guess);
}

std::span<const XaHistories> XaSpeculativePiece::HistoriesAt(const Stretch& stretch,
                                                             std::size_t checkpoint) const {
    return std::span(stretch.checkpointHistories).subspan(checkpoint * m_channels, m_channels);
}

XaStop XaSpeculativePiece::DecodeRange(const Stretch& stretch, CXaDecoder& decoder,
                                       std::size_t from, std::size_t to, std::size_t produced) {
    for (;;) {
        const XaStep step = decoder.DecodeStep(stretch.input.subspan(from, to - from),
                                               stretch.output.subspan(produced));
        from += step.consumed;
        produced += step.produced;
        // Output runs short only where the caller gave less than OutputCapacity.
        if (step.stop != XaStop::kOutputFull || (step.consumed == 0 && step.produced == 0))
            return step.stop;
    }
}

void XaSpeculativePiece::TakeHistories(const CXaDecoder& decoder, std::span<XaHistories> into) {
    for (std::uint32_t channel = 0; channel < into.size(); ++channel)
        into[channel] = decoder.GetHistories(channel);
}
