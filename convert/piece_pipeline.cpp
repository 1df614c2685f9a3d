/*
 * Decodes one stream with the caller, a decoder thread and a writer thread sharing a ring of slots
 * under one mutex. Piece i lives in slot i mod slots. The caller fills it behind a warm-up area
 * that Submit copies from the piece before. The decoder thread, or a caller short of buffers,
 * decodes waiting pieces from guessed histories. The writer settles and writes them strictly in
 * index order before freeing the slot. Totals gather in m_result under the mutex, and the first
 * exception from a thread is rethrown to the caller.
 */
#include "convert/piece_pipeline.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace {

// Enough for the guess to be right nearly always: decodes from different
// histories usually meet within a few blocks, and a wrong guess is only put
// right by the writer, on the way to the file.
constexpr std::uint32_t kWarmUpBlocks = 32;
constexpr std::uint32_t kSlots = 4;

}  // namespace

PieceLayout PieceLayout::Of(std::uint32_t channels, std::size_t pieceBytes) {
    const std::size_t blockBytes = std::size_t{channels} * xa::kBlockSize;
    return {static_cast<std::uint32_t>(std::max<std::size_t>(1, pieceBytes / blockBytes)),
            kWarmUpBlocks, kSlots};
}

PiecePipeline::PiecePipeline(std::uint32_t channels, bool clamp, const PieceLayout& layout,
                             std::function<void()> prepare, Write write)
    : m_channels(channels),
      m_clamp(clamp),
      m_layout(layout),
      m_blockBytes(std::size_t{channels} * xa::kBlockSize),
      m_warmUpRoom(layout.warmUpBlocks * m_blockBytes),
      m_pieceBytes(layout.pieceBlocks * m_blockBytes),
      m_prepare(std::move(prepare)),
      m_write(std::move(write)),
      m_slots(layout.slots) {
    // The threads start in the body, after every member is built, since both lambdas use this.
    m_writer = std::thread([this] { RunWriter(); });
    m_decoder = std::thread([this] { RunDecoder(); });
}

PiecePipeline::~PiecePipeline() {
    Stop();
}

// Setting m_stopping under the lock and waking all three conditions lets every waiting thread see
// it and return; the joinable checks make a second call, as from the destructor after Finish, do
// nothing.
void PiecePipeline::Stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_forCaller.notify_all();
    m_forDecoder.notify_all();
    m_forWriter.notify_all();
    if (m_decoder.joinable()) m_decoder.join();
    if (m_writer.joinable()) m_writer.join();
}

std::span<std::uint8_t> PiecePipeline::NextPiece() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        RethrowFailure();
        // Stopped, the writer frees no more buffers.
        if (m_result.stop != XaStop::kInputUsed) return {};
        // A reused slot becomes free again only when the writer has written the piece it held
        // before, so this waits for the piece `slots` places earlier.
        Slot& slot = SlotOf(m_filled);
        if (slot.state == Slot::kFree) {
            if (!slot.input) {
                slot.input =
                    std::make_unique_for_overwrite<std::uint8_t[]>(m_warmUpRoom + m_pieceBytes);
                slot.output = std::make_unique_for_overwrite<std::uint8_t[]>(
                    XaSpeculativePiece::OutputCapacity(m_channels, m_layout.pieceBlocks));
            }
            slot.state = Slot::kFilling;
            // The span starts past the warm-up room, leaving the front for Submit to fill with the
            // stream right before this piece.
            return {slot.input.get() + m_warmUpRoom, m_pieceBytes};
        }
        // Every buffer is taken: rather than wait, decode a piece that waits.
        if (Slot* waiting = TakeWaiting())
            DecodeTaken(*waiting, lock, m_result.caller);
        else
            Wait(m_forCaller, lock, m_result.caller);
    }
}

void PiecePipeline::Submit(std::size_t bytes) {
    {
        std::lock_guard lock(m_mutex);
        Slot& slot = SlotOf(m_filled);
        // The warm-up is the stream right before the piece: the end of the piece
        // before and of its own warm-up. That slot is not filled again before
        // this one is handed over, so it still holds them.
        slot.warmUp = 0;
        // Example: with 32 blocks of warm-up room and a piece before of 10 blocks whose own
        // warm-up was 32, warmUp is min(32, 42) = 32 blocks, that piece's 10 plus the last 22 of
        // its warm-up; piece 0 gets none.
        if (m_filled > 0) {
            const Slot& before = SlotOf(m_filled - 1);
            slot.warmUp = std::min(m_warmUpRoom, before.warmUp + before.bytes);
            std::memcpy(slot.input.get() + m_warmUpRoom - slot.warmUp,
                        before.input.get() + m_warmUpRoom + before.bytes - slot.warmUp,
                        slot.warmUp);
        }
        slot.bytes = bytes;
        slot.index = m_filled++;
        slot.state = Slot::kWaiting;
    }
    m_forDecoder.notify_one();
}

bool PiecePipeline::Stopped() {
    std::lock_guard lock(m_mutex);
    return m_result.stop != XaStop::kInputUsed;
}

std::uint64_t PiecePipeline::Settled() {
    std::lock_guard lock(m_mutex);
    return m_result.consumed;
}

PipelineResult PiecePipeline::Finish() {
    {
        std::unique_lock lock(m_mutex);
        // Setting m_finishing lets the writer end once it reaches m_filled rather than wait for a
        // piece that never comes.
        m_finishing = true;
        m_forWriter.notify_one();
        for (;;) {
            RethrowFailure();
            if (m_writerDone) break;
            if (Slot* waiting = TakeWaiting())
                DecodeTaken(*waiting, lock, m_result.caller);
            else
                Wait(m_forCaller, lock, m_result.caller);
        }
    }
    Stop();
    return m_result;
}

PiecePipeline::Slot& PiecePipeline::SlotOf(std::uint64_t piece) {
    return m_slots[static_cast<std::size_t>(piece % m_slots.size())];
}

// Picks the waiting piece of lowest index, the one the writer needs soonest, and marks it decoding
// so that no other thread takes it.
PiecePipeline::Slot* PiecePipeline::TakeWaiting() {
    Slot* first = nullptr;
    for (Slot& slot : m_slots)
        if (slot.state == Slot::kWaiting && (!first || slot.index < first->index)) first = &slot;
    if (first) first->state = Slot::kDecoding;
    return first;
}

void PiecePipeline::DecodeTaken(Slot& slot, std::unique_lock<std::mutex>& lock,
                                PipelineResult::Thread& account) {
    // Past an invalid header nothing is written: such a piece need not be decoded.
    const bool wanted = m_result.stop == XaStop::kInputUsed;
    // Decoding runs without the lock so that the others can fill, submit and write meanwhile; the
    // kDecoding state keeps every other thread off this slot.
    lock.unlock();
    const auto start = std::chrono::steady_clock::now();
    if (wanted) Decode(slot);
    const auto busy = std::chrono::steady_clock::now() - start;
    lock.lock();
    account.busy += busy;
    account.pieces += wanted;
    slot.state = Slot::kDecoded;
    m_forWriter.notify_one();
}

void PiecePipeline::Decode(Slot& slot) {
    // The piece's first block number is index times pieceBlocks, and the warm-up span is the
    // stream just before the piece, from which its starting histories are guessed.
    slot.piece.Decode(
        m_channels, m_clamp, slot.index * m_layout.pieceBlocks,
        {slot.input.get() + m_warmUpRoom - slot.warmUp, slot.warmUp},
        {slot.input.get() + m_warmUpRoom, slot.bytes},
        {slot.output.get(), XaSpeculativePiece::OutputCapacity(m_channels, m_layout.pieceBlocks)});
}

void PiecePipeline::RunDecoder() {
    try {
        std::unique_lock lock(m_mutex);
        for (;;) {
            if (m_stopping) return;
            if (Slot* waiting = TakeWaiting())
                DecodeTaken(*waiting, lock, m_result.decoder);
            else
                Wait(m_forDecoder, lock, m_result.decoder);
        }
    } catch (...) {
        Fail(std::current_exception());
    }
}

void PiecePipeline::RunWriter() {
    try {
        if (m_prepare) m_prepare();
        // The first piece starts from silence, as the stream does.
        std::vector<XaHistories> histories(m_channels, XaHistories{0, 0});
        for (std::uint64_t next = 0;; ++next) {
            Slot* slot;
            {
                std::unique_lock lock(m_mutex);
                for (;;) {
                    const Slot& s = SlotOf(next);
                    if (m_stopping || (m_finishing && next == m_filled) ||
                        (s.state == Slot::kDecoded && s.index == next))
                        break;
                    Wait(m_forWriter, lock, m_result.writer);
                }
                if (m_stopping) return;
                if (next == m_filled) {
                    m_writerDone = true;
                    m_forCaller.notify_one();
                    return;
                }
                slot = &SlotOf(next);
            }
            const auto start = std::chrono::steady_clock::now();
            const XaSpeculativePiece& piece = slot->piece;
            // Settle works from the true start histories, and its return is counted as redecoded
            // blocks; this runs outside the lock, since a decoded slot is touched only by the
            // writer until freed.
            const std::uint64_t redecoded = slot->piece.Settle(histories);
            if (piece.Produced() > 0) m_write({slot->output.get(), piece.Produced()});
            histories.assign(piece.EndHistories().begin(), piece.EndHistories().end());
            // A piece that stopped, as at an invalid header, ends the writer, and m_writerDone
            // then lets Finish return even though later pieces were submitted.
            const bool stopped = piece.Stop() != XaStop::kInputUsed;
            const auto busy = std::chrono::steady_clock::now() - start;
            {
                std::lock_guard lock(m_mutex);
                m_result.writer.busy += busy;
                ++m_result.writer.pieces;
                m_result.consumed += piece.Consumed();
                m_result.written += piece.Produced();
                m_result.outOfRange += piece.SamplesOutOfRange();
                m_result.redecodedBlocks += redecoded;
                // Each piece overwrites stop and invalidHeader, so the result keeps those of the
                // last piece written.
                m_result.stop = piece.Stop();
                m_result.invalidHeader = piece.InvalidHeader();
                // From here on the slot is the caller's again.
                slot->state = Slot::kFree;
                if (stopped) m_writerDone = true;
            }
            m_forCaller.notify_one();
            if (stopped) return;
        }
    } catch (...) {
        Fail(std::current_exception());
    }
}

void PiecePipeline::Wait(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
                         PipelineResult::Thread& account) {
    const auto start = std::chrono::steady_clock::now();
    condition.wait(lock);
    account.waited += std::chrono::steady_clock::now() - start;
}

void PiecePipeline::Fail(std::exception_ptr failure) {
    {
        std::lock_guard lock(m_mutex);
        // Only the first failure is kept, and only the caller is woken, since it alone rethrows,
        // from NextPiece or Finish.
        if (!m_failure) m_failure = std::move(failure);
    }
    m_forCaller.notify_all();
}

void PiecePipeline::RethrowFailure() {
    if (m_failure) std::rethrow_exception(m_failure);
}
