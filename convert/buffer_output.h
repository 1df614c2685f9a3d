#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

// Where a conversion puts what it makes, a buffer at a time: it fills the
// buffer Acquire gives and hands its first bytes over with Submit.
class BufferOutput {
public:
    virtual ~BufferOutput() = default;
    // A buffer to fill, as large as the output was made with.
    virtual std::span<std::uint8_t> Acquire() = 0;
    // Hands the first `bytes` of the acquired buffer over.
    virtual void Submit(std::size_t bytes) = 0;
    // Waits until everything submitted has gone where it goes.
    virtual void Finish() = 0;
};

// An output that throws everything away, for a conversion that only tests its
// input: one buffer, filled over and over.
class DiscardedOutput : public BufferOutput {
public:
    explicit DiscardedOutput(std::size_t bufferSize)
        : m_size(bufferSize),
          m_buffer(std::make_unique_for_overwrite<std::uint8_t[]>(bufferSize)) {}
    std::span<std::uint8_t> Acquire() override { return {m_buffer.get(), m_size}; }
    void Submit(std::size_t) override {}
    void Finish() override {}

private:
    std::size_t m_size;
    std::unique_ptr<std::uint8_t[]> m_buffer;
};
