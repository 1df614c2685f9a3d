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
    std::size_t Produced() const { return m_produced; }
    std::size_t Consumed() const { return m_consumed; }
    XaStop Stop() const { return m_stop; }
    const std::optional<XaInvalidHeader>& InvalidHeader() const { return m_invalidHeader; }
    std::uint64_t SamplesOutOfRange() const { return m_outOfRange; }
    // The histories where the piece ends, true once it is settled.
    std::span<const XaHistories> EndHistories() const { return m_end; }
    // The histories the piece was decoded from.
    std::span<const XaHistories> Guess() const { return m_guess; }

private:
    // Where the first decode stood after some of the piece: compared with the
    // true decode at the same place.
    struct Checkpoint {
        std::size_t consumed, produced;
        std::uint64_t outOfRange;
    };

    void GuessHistories(std::span<const std::uint8_t> warmUp, std::span<std::uint8_t> scratch);
    std::span<const XaHistories> HistoriesAt(std::size_t checkpoint) const;
    // Steps `decoder` through input[from, to) into the output from `produced` on.
    XaStop DecodeRange(CXaDecoder& decoder, std::size_t from, std::size_t to, std::size_t produced);
    static void TakeHistories(const CXaDecoder& decoder, std::span<XaHistories> into);

    std::uint32_t m_channels = 0;
    bool m_clamp = false;
    std::uint64_t m_firstBlock = 0;
    std::span<const std::uint8_t> m_input;
    std::span<std::uint8_t> m_output;
    std::vector<XaHistories> m_guess, m_end;
    std::vector<Checkpoint> m_checkpoints;
    std::vector<XaHistories> m_checkpointHistories;  // m_channels per checkpoint
    std::size_t m_produced = 0, m_consumed = 0;
    XaStop m_stop = XaStop::kInputUsed;
    std::optional<XaInvalidHeader> m_invalidHeader;
    std::uint64_t m_outOfRange = 0;
};
