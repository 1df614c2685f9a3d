#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <thread>

#include "convert/buffer_output.h"

class CFile;

// Writes an output file on a thread of its own while the caller fills the next
// buffer: decoding and the kernel's copy into the page cache then overlap on
// two cores. Two buffers take turns, so memory stays the same whatever the
// file's size. A file error on the writer's side comes back to the caller at
// its next Acquire or at Finish.
class BackgroundWriter : public BufferOutput {
public:
    // `prepare` runs on the writer's thread before its first write (replacing an
    // existing output can wait for the disk there while the caller decodes).
    // Without `threaded`, everything happens on the caller's thread, in turn:
    // for a small file a thread costs more than it saves, and when several
    // conversions already share the processors, so do two threads each.
    BackgroundWriter(CFile& output, std::size_t bufferSize, std::function<void()> prepare = {},
                     bool threaded = true);
    // Stops the writer; what was not yet written is abandoned.
    ~BackgroundWriter() override;
    BackgroundWriter(const BackgroundWriter&) = delete;
    BackgroundWriter& operator=(const BackgroundWriter&) = delete;

    // A free buffer of bufferSize bytes to fill, once the writer has one to spare.
    std::span<std::uint8_t> Acquire() override;
    // Hands the first `bytes` of the acquired buffer over to be written.
    void Submit(std::size_t bytes) override;
    // Waits until everything submitted is written.
    void Finish() override;

private:
    static constexpr int kBuffers = 2;

    void Run();
    void RethrowFailure();  // with the lock held

    CFile& m_output;
    std::size_t m_bufferSize;
    std::function<void()> m_prepare;
    std::unique_ptr<std::uint8_t[]> m_memory;

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::size_t m_filled[kBuffers] = {};  // bytes waiting to be written, per buffer
    bool m_busy[kBuffers] = {};           // submitted and not yet written
    int m_next = 0;                       // the buffer the caller fills next
    int m_writing = 0;                    // the buffer the writer takes next
    bool m_stop = false;
    std::exception_ptr m_failure;
    bool m_threaded;
    std::thread m_thread;
};
