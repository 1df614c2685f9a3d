#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/xa_decoder.h"
#include "core/xa_layout.h"

// A stretch of an XA stream decoded before the stretch ahead of it is, so that
// stretches can be decoded side by side, and still exactly.
//
// A channel's block depends on the blocks before it only through the two
// histories it starts from, and the filters forget: two decodes of the same
// blocks from different histories come to hold the same histories after a few
// blocks (at once after a block of filter 0 or 4), and from there on decode
// alike. So the piece is decoded first from histories guessed by decoding a
// few blocks before its start from silence. Once the stretch ahead of it is
// done and its true histories at the cut are known, the piece is settled:
// where the guess was wrong, it is decoded again from the true histories until
// both decodes hold the same histories in every channel at the same block,
// after which the first decode stands. Nothing bounds how long that takes (a
// stream may hold histories apart to its end), so it goes on as long as it
// must. The settled piece is exactly what one decode of the whole stream gives
// for it: the same sample bytes, the same count of samples beyond 16 bits, the
// same stop at an invalid header.
//
// A one-channel piece is decoded as two halves side by side in the same way,
// the second half's guess settled against the first half's end: one channel's
// samples wait for each other, and two chains of them overlap in the processor.
class XaSpeculativePiece {
public:
    // Room for the samples of `blocks` blocks of every channel, or of a piece
    // that ends the stream within its last block.
    static std::size_t OutputCapacity(std::uint32_t channels, std::uint64_t blocks) {
        return static_cast<std::size_t>(blocks * (xa::kBlockSize - 1) * channels *
                                        CXaDecoder::kBytesPerGroupAndChannel);
    }

    // Decodes `piece`, the stream from the start of its block `firstBlock` on
    // (whole blocks, or up to the stream's end), into `output`, which has
    // OutputCapacity for the piece's blocks. `warmUp` holds whole blocks that
    // lie right before the piece (none for the stream's first piece, whose start
    // is known): they are decoded from silence to guess the piece's histories.
    // The buffers are borrowed until the piece is settled.
    void Decode(std::uint32_t channels, bool clamp, std::uint64_t firstBlock,
                std::span<const std::uint8_t> warmUp, std::span<const std::uint8_t> piece,
                std::span<std::uint8_t> output);

    // Settles the piece with the true histories at its start (the stretch
    // before it settled, its EndHistories), decoding it again as far as the
    // guess was wrong. Returns how many blocks of each channel that took.
    std::uint64_t Settle(std::span<const XaHistories> trueStart);

    // Once settled: the sample bytes at the front of the output, the stream
    // bytes consumed, why the decoding stopped (kInputUsed or kInvalidHeader)
    // and where, and the samples beyond 16 bits.
    std::size_t Produced() const;
    std::size_t Consumed() const;
    XaStop Stop() const { return Last().stop; }
    const std::optional<XaInvalidHeader>& InvalidHeader() const { return Last().invalidHeader; }
    std::uint64_t SamplesOutOfRange() const;
    // The histories where the piece ends, true once it is settled.
    std::span<const XaHistories> EndHistories() const { return Last().end; }

private:
    // Where a first decode stood after some of its stretch: compared with the
    // true decode at the same place.
    struct Checkpoint {
        std::size_t consumed, produced;
        std::uint64_t outOfRange;
    };

    // A stretch of the piece decoded by a decoder of its own: the whole piece,
    // or one half of a one-channel piece.
    struct Stretch {
        std::uint64_t firstBlock = 0;
        std::span<const std::uint8_t> input;
        std::span<std::uint8_t> output;
        std::vector<XaHistories> guess, end;
        std::vector<Checkpoint> checkpoints;
        std::vector<XaHistories> checkpointHistories;  // m_channels per checkpoint
        std::size_t produced = 0, consumed = 0;
        XaStop stop = XaStop::kInputUsed;
        std::optional<XaInvalidHeader> invalidHeader;
        std::uint64_t outOfRange = 0;
        // While decoding: where the first decode stands, and where it began.
        std::size_t at = 0;
        std::uint64_t startConsumed = 0, startWritten = 0;
    };

    // The stretch whose end is the piece's: the second half where the first ran
    // through to it.
    const Stretch& Last() const {
        return m_count == 2 && m_halves[0].stop == XaStop::kInputUsed ? m_halves[1] : m_halves[0];
    }
    void Begin(Stretch& stretch, CXaDecoder& decoder, std::span<const std::uint8_t> warmUp);
    void GuessHistories(Stretch& stretch, std::span<const std::uint8_t> warmUp);
    // Decodes the stretch up to `to` (bytes of its input), then notes a checkpoint
    // there unless it stopped; false once it has stopped or reached its end.
    bool DecodeTo(Stretch& stretch, CXaDecoder& decoder, std::size_t to);
    void Finish(Stretch& stretch, const CXaDecoder& decoder);
    std::uint64_t SettleStretch(Stretch& stretch, std::span<const XaHistories> trueStart);
    std::span<const XaHistories> HistoriesAt(const Stretch& stretch, std::size_t checkpoint) const;
    // Steps `decoder` through the stretch's input[from, to) into its output from
    // `produced` on.
    static XaStop DecodeRange(const Stretch& stretch, CXaDecoder& decoder, std::size_t from,
                              std::size_t to, std::size_t produced);
    static void TakeHistories(const CXaDecoder& decoder, std::span<XaHistories> into);

    std::uint32_t m_channels = 0;
    bool m_clamp = false;
    Stretch m_halves[2];
    int m_count = 1;  // stretches in use
};
