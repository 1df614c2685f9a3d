#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "core/sample_sink.h"

// A sink that keeps what is written in memory, so that decoded bytes can be
// compared without touching the disk.
class MemorySink : public SampleSink {
public:
    void Write(std::span<const std::uint8_t> bytes) override {
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
        ++m_writes;
    }
    const std::vector<std::uint8_t>& Bytes() const { return m_bytes; }
    int Writes() const { return m_writes; }

private:
    std::vector<std::uint8_t> m_bytes;
    int m_writes = 0;
};
