#include "core/xa_speculative_piece.h"

#include <algorithm>

namespace {

// Where the first decode notes its histories, in blocks from the piece's start:
// every block at first, where guesses that were wrong usually meet the truth,
// then a quarter further each time, so that a piece of any length has a few
// dozen and a meeting is found at most a quarter of the way past where it was.
constexpr std::uint64_t NextCheckpoint(std::uint64_t blocks) {
    constexpr std::uint64_t kEveryBlockUpTo = 16;
    return blocks < kEveryBlockUpTo ? blocks + 1 : blocks + blocks / 4;
}

}  // namespace

void XaSpeculativePiece::Decode(std::uint32_t channels, bool clamp, std::uint64_t firstBlock,
                                std::span<const std::uint8_t> warmUp,
                                std::span<const std::uint8_t> piece,
                                std::span<std::uint8_t> output) {
    m_channels = channels;
    m_clamp = clamp;
    m_firstBlock = firstBlock;
    m_input = piece;
    m_output = output;
    m_guess.assign(channels, XaHistories{0, 0});
    m_end.assign(channels, XaHistories{0, 0});
    m_checkpoints.clear();
    m_checkpointHistories.clear();
    GuessHistories(warmUp, output);

    CXaDecoder decoder;
    decoder.InitAtBlock(channels, firstBlock, m_guess);
    decoder.SetClamp(clamp);
    const std::size_t blockBytes = std::size_t{channels} * xa::kBlockSize;
    const std::uint64_t wholeBlocks = piece.size() / blockBytes;
    const std::uint64_t startConsumed = decoder.GetBytesConsumed();
    const std::uint64_t startWritten = decoder.GetBytesWritten();
    std::size_t at = 0, produced = 0;
    for (std::uint64_t blocks = 0;;) {
        const std::uint64_t next = std::min(NextCheckpoint(blocks), wholeBlocks);
        // The last step takes whatever follows the whole blocks too.
        const std::size_t to =
            next == wholeBlocks ? piece.size() : static_cast<std::size_t>(next * blockBytes);
        m_stop = DecodeRange(decoder, at, to, produced);
        at = static_cast<std::size_t>(decoder.GetBytesConsumed() - startConsumed);
        produced = static_cast<std::size_t>(decoder.GetBytesWritten() - startWritten);
        if (m_stop != XaStop::kInputUsed) break;
        m_checkpoints.push_back({at, produced, decoder.GetSamplesOutOfRange()});
        m_checkpointHistories.resize(m_checkpointHistories.size() + channels);
        TakeHistories(decoder, std::span(m_checkpointHistories).last(channels));
        if (to == piece.size()) break;
        blocks = next;
    }
    m_consumed = at;
    m_produced = produced;
    m_invalidHeader = decoder.GetInvalidHeader();
    m_outOfRange = decoder.GetSamplesOutOfRange();
    TakeHistories(decoder, m_end);
}

std::uint64_t XaSpeculativePiece::Settle(std::span<const XaHistories> trueStart) {
    if (std::equal(trueStart.begin(), trueStart.end(), m_guess.begin(), m_guess.end())) return 0;
    CXaDecoder decoder;
    decoder.InitAtBlock(m_channels, m_firstBlock, trueStart);
    decoder.SetClamp(m_clamp);
    const std::size_t blockBytes = std::size_t{m_channels} * xa::kBlockSize;
    std::size_t at = 0;
    for (std::size_t i = 0; i < m_checkpoints.size(); ++i) {
        const Checkpoint& checkpoint = m_checkpoints[i];
        DecodeRange(decoder, at, checkpoint.consumed, at == 0 ? 0 : m_checkpoints[i - 1].produced);
        at = checkpoint.consumed;
        const std::span<const XaHistories> guessed = HistoriesAt(i);
        bool met = true;
        for (std::uint32_t channel = 0; channel < m_channels && met; ++channel)
            met = decoder.GetHistories(channel) == guessed[channel];
        if (met) {
            // From here on the first decode stands, and so do its counts.
            m_outOfRange = decoder.GetSamplesOutOfRange() + (m_outOfRange - checkpoint.outOfRange);
            return (at + blockBytes - 1) / blockBytes;
        }
    }
    // Never met: everything is the true decode's, to the same end or the same
    // invalid header (where a decode stops does not depend on its histories).
    DecodeRange(decoder, at, m_input.size(),
                m_checkpoints.empty() ? 0 : m_checkpoints.back().produced);
    m_outOfRange = decoder.GetSamplesOutOfRange();
    TakeHistories(decoder, m_end);
    return (m_consumed + blockBytes - 1) / blockBytes;
}

void XaSpeculativePiece::GuessHistories(std::span<const std::uint8_t> warmUp,
                                        std::span<std::uint8_t> scratch) {
    const std::size_t blockBytes = std::size_t{m_channels} * xa::kBlockSize;
    const std::uint64_t blocks = std::min<std::uint64_t>(warmUp.size() / blockBytes, m_firstBlock);
    const std::size_t blockOutput = OutputCapacity(m_channels, 1);
    if (blocks == 0 || scratch.size() < blockOutput) return;
    // Decoded a block at a time into the piece's own output, which the piece
    // overwrites: only the histories are wanted.
    CXaDecoder decoder;
    decoder.InitAtBlock(m_channels, m_firstBlock - blocks, m_guess);
    std::span<const std::uint8_t> input =
        warmUp.last(static_cast<std::size_t>(blocks) * blockBytes);
    for (;;) {
        const XaStep step = decoder.DecodeStep(input, scratch.first(blockOutput));
        input = input.subspan(step.consumed);
        if (step.stop != XaStop::kOutputFull) break;
    }
    // A warm-up stopped by an invalid header guesses all the same: the piece
    // after it is never used, as a whole decode stops there.
    TakeHistories(decoder, m_guess);
}

std::span<const XaHistories> XaSpeculativePiece::HistoriesAt(std::size_t checkpoint) const {
    return std::span(m_checkpointHistories).subspan(checkpoint * m_channels, m_channels);
}

XaStop XaSpeculativePiece::DecodeRange(CXaDecoder& decoder, std::size_t from, std::size_t to,
                                       std::size_t produced) {
    for (;;) {
        const XaStep step =
            decoder.DecodeStep(m_input.subspan(from, to - from), m_output.subspan(produced));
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
