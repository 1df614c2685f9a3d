#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <vector>

#include "core/xa_speculative_piece.h"

// How a stream is cut for decoding on two threads.
struct PieceLayout {
    std::uint32_t pieceBlocks;   // blocks of every channel in a piece
    std::uint32_t warmUpBlocks;  // blocks before a piece decoded to guess its histories
    std::uint32_t slots;         // pieces in memory at once: read, decoding or being written

    // The conversion's pieces: larger ones are no faster, and four slots of these
    // take about 4 MiB.
    static constexpr std::size_t kPieceBytes = 192 * 1024;

    // Pieces of about `pieceBytes` stream bytes (at least a block), in four slots:
    // one written, two decoded, one read.
    static PieceLayout Of(std::uint32_t channels, std::size_t pieceBytes = kPieceBytes);
};

// What the decoding of the stream came to, as one decoder would tell it.
struct PipelineResult {
    XaStop stop = XaStop::kInputUsed;
    std::optional<XaInvalidHeader> invalidHeader;
    std::uint64_t consumed = 0;    // stream bytes
    std::uint64_t written = 0;     // sample bytes
    std::uint64_t outOfRange = 0;  // samples beyond 16 bits
    std::uint64_t redecodedBlocks = 0;

    // Where each thread's time went: the caller (reading, and decoding while it
    // waits for a buffer), the pipeline's decoder, and the writer (settling and
    // writing); the time each spent waiting for the others.
    struct Thread {
        std::uint64_t pieces = 0;  // decoded, or for the writer settled and written
        std::chrono::nanoseconds busy{}, waited{};
    };
    Thread caller, decoder, writer;
};

// Decodes one stream on two threads, exactly as one decoder would. The caller
// reads the stream a piece at a time into the buffers NextPiece gives and
// hands each one over; a thread of the pipeline's and the caller, whenever it
// waits for a free buffer, decode the pieces side by side from guessed
// histories (XaSpeculativePiece); a writer thread settles them in order and
// writes their samples in order, so that any output works, a pipe too. Memory
// holds `slots` pieces whatever the stream's length. A failure on the writer's
// side comes back to the caller at its next NextPiece or at Finish.
class PiecePipeline {
public:
    using Write = std::function<void(std::span<const std::uint8_t>)>;

    // `prepare` runs on the writer's thread before `write` takes its first
    // samples; a stream of `channels` (at least one) channels.
    PiecePipeline(std::uint32_t channels, bool clamp, const PieceLayout& layout,
                  std::function<void()> prepare, Write write);
    // Stops the threads; what was not yet written is abandoned.
    ~PiecePipeline();
    PiecePipeline(const PiecePipeline&) = delete;
    PiecePipeline& operator=(const PiecePipeline&) = delete;

    // The buffer for the next piece's stream bytes (pieceBlocks whole blocks),
    // once one is free; none once the stream has stopped (see Stopped).
    std::span<std::uint8_t> NextPiece();
    // Hands over the first `bytes` of it: a whole piece, or less only where the
    // stream ends.
    void Submit(std::size_t bytes);
    // A piece stopped at an invalid header: nothing after it is written, so
    // there is no need to read on.
    bool Stopped();
    // Stream bytes settled so far.
    std::uint64_t Settled();
    // Waits until every piece handed over is settled and written, or the
    // stream has stopped.
    PipelineResult Finish();

private:
    struct Slot {
        enum State { kFree, kFilling, kWaiting, kDecoding, kDecoded };
        State state = kFree;
        std::uint64_t index = 0;                // of the piece it holds, from the stream's start
        std::unique_ptr<std::uint8_t[]> input;  // room for the warm-up, then the piece
        std::unique_ptr<std::uint8_t[]> output;
        std::size_t warmUp = 0, bytes = 0;
        XaSpeculativePiece piece;
    };

    Slot& SlotOf(std::uint64_t piece);  // the slot that holds the piece, or will
    Slot* TakeWaiting();                // with the lock held
    void DecodeTaken(Slot& slot, std::unique_lock<std::mutex>& lock,
                     PipelineResult::Thread& account);
    // Waits on `condition`, counting the time as `account`'s.
    void Wait(std::condition_variable& condition, std::unique_lock<std::mutex>& lock,
              PipelineResult::Thread& account);
    void Decode(Slot& slot);
    void RunDecoder();
    void RunWriter();
    void Fail(std::exception_ptr failure);
    void RethrowFailure();  // with the lock held
    void Stop();

    const std::uint32_t m_channels;
    const bool m_clamp;
    const PieceLayout m_layout;
    const std::size_t m_blockBytes, m_warmUpRoom, m_pieceBytes;
    std::function<void()> m_prepare;
    Write m_write;

    // Each thread waits on a condition of its own, so that a change wakes only
    // the thread it concerns.
    std::mutex m_mutex;
    std::condition_variable m_forCaller;   // a slot is free, the writer is done, a failure
    std::condition_variable m_forDecoder;  // a piece waits to be decoded
    std::condition_variable m_forWriter;   // a piece is decoded, or no more come
    std::vector<Slot> m_slots;
    std::uint64_t m_filled = 0;  // pieces handed over
    bool m_finishing = false;    // no more pieces come
    bool m_writerDone = false;   // every piece handed over is written, or the stream stopped
    bool m_stopping = false;     // the threads are to end
    std::exception_ptr m_failure;
    PipelineResult m_result;  // of the pieces written
    std::thread m_decoder, m_writer;
};
