/*
 * Double-buffers output with the caller on one side and a writer thread on the other. The caller
 * fills the buffer at m_next and Submit marks it busy; Run writes the buffer at m_writing outside
 * the lock, then clears its busy flag. Both indices cycle through the buffers in the same order,
 * and all shared state is guarded by m_mutex with m_changed signalling every change. A failure on
 * the writer's side is stored and rethrown to the caller. Unthreaded, one buffer is written
 * straight away on Submit.
 */
#include "convert/background_writer.h"

#include <utility>

#include "io/file.h"

BackgroundWriter::BackgroundWriter(CFile& output, std::size_t bufferSize,
                                   std::function<void()> prepare, bool threaded)
    : m_output(output),
      m_bufferSize(bufferSize),
      m_prepare(std::move(prepare)),
      m_memory(
          std::make_unique_for_overwrite<std::uint8_t[]>(bufferSize * (threaded ? kBuffers : 1))),
      m_threaded(threaded) {
    // The thread starts last, once every member Run reads has been set.
    if (m_threaded) m_thread = std::thread([this] { Run(); });
}

BackgroundWriter::~BackgroundWriter() {
    if (!m_threaded) return;
    {
        std::lock_guard lock(m_mutex);
        // Set under the lock, so Run's wait cannot miss it between checking and sleeping.
        m_stop = true;
    }
    m_changed.notify_all();
    m_thread.join();
}

std::span<std::uint8_t> BackgroundWriter::Acquire() {
    if (!m_threaded) return {m_memory.get(), m_bufferSize};
    std::unique_lock lock(m_mutex);
    // Waits for the writer to release the buffer about to be filled, or to fail, so that a dead
    // writer cannot leave the caller waiting forever.
    m_changed.wait(lock, [this] { return !m_busy[m_next] || m_failure; });
    RethrowFailure();
    return {m_memory.get() + static_cast<std::size_t>(m_next) * m_bufferSize, m_bufferSize};
}

void BackgroundWriter::Submit(std::size_t bytes) {
    if (!m_threaded) {
        // Emptying m_prepare before calling it makes it run once, at the first Submit, or at
        // Finish when nothing was submitted.
        if (m_prepare) std::exchange(m_prepare, {})();
        m_output.Write(m_memory.get(), static_cast<std::uint32_t>(bytes));
        return;
    }
    {
        std::lock_guard lock(m_mutex);
        m_filled[m_next] = bytes;
        m_busy[m_next] = true;
        // With two buffers this goes 0, 1, 0, …, the same order Run follows.
        m_next = (m_next + 1) % kBuffers;
    }
    m_changed.notify_all();
}

void BackgroundWriter::Finish() {
    if (!m_threaded) {
        if (m_prepare) std::exchange(m_prepare, {})();
        return;
    }
    std::unique_lock lock(m_mutex);
    // Both flags clear means the writer has caught up with every Submit.
    m_changed.wait(lock, [this] { return (!m_busy[0] && !m_busy[1]) || m_failure; });
    RethrowFailure();
}

void BackgroundWriter::RethrowFailure() {
    if (m_failure) std::rethrow_exception(m_failure);
}

void BackgroundWriter::Run() {
    try {
        if (m_prepare) m_prepare();
        for (;;) {
            std::size_t bytes;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait(lock, [this] { return m_busy[m_writing] || m_stop; });
                // A stop request wins even over a buffer still waiting.
                if (m_stop) return;  // abandoned: what is left stays unwritten
                bytes = m_filled[m_writing];
            }
            // The caller does not touch a buffer while it is busy.
            m_output.Write(m_memory.get() + static_cast<std::size_t>(m_writing) * m_bufferSize,
                           static_cast<std::uint32_t>(bytes));
            {
                std::lock_guard lock(m_mutex);
                m_busy[m_writing] = false;
                m_writing = (m_writing + 1) % kBuffers;
            }
            m_changed.notify_all();
        }
    } catch (...) {
        {
            std::lock_guard lock(m_mutex);
            // The thread ends here; Acquire and Finish wake on m_failure and rethrow it.
            m_failure = std::current_exception();
        }
        m_changed.notify_all();
    }
}
