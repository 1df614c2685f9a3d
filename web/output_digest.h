#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/wav_layout.h"

// What the page learns of an output file while it is written, so that it
// never reads the file back: its CRC-32, for the zip, and for a WAV file the
// lowest and highest sample of each stretch of frames, for its picture.
class OutputDigest {
public:
    // Writes that go back land in the file's header, which stays in memory.
    static constexpr std::size_t kHeadSize = wav::kHeaderSize;

    // `columns` stretches of equal length make the whole sound.
    explicit OutputDigest(std::uint32_t columns);

    // `bytes` written at `position`: at the end of what is there, or over the
    // head (a header whose sizes are revised). False for any other write.
    bool Write(std::span<const std::uint8_t> bytes, std::uint64_t position);

    std::uint64_t Size() const { return m_size; }
    // The file's CRC as it stands.
    std::uint32_t Crc() const;
    // 0 for a file that is no 16-bit WAV file (an XA file); 1 for a mono one
    // or an overview of more than two channels; 2 for stereo, each channel.
    std::uint32_t Lanes() const { return m_lanes; }
    std::uint32_t Columns() const { return m_columns; }
    // For each column, for each lane: the lowest and the highest sample.
    // Columns no sample reached hold lowest 0, highest -1.
    const std::vector<std::int16_t>& Peaks() const { return m_peaks; }

private:
    void ReadHeader();
    void TakeSamples(std::span<const std::uint8_t> bytes);
    void TakeFrames(const std::uint8_t* at, std::uint64_t frames);

    std::array<std::uint8_t, kHeadSize> m_head{};
    std::uint64_t m_size = 0;
    std::uint32_t m_bodyCrc = 0;  // of the bytes after the head

    std::uint32_t m_columns;
    std::uint32_t m_lanes = 0;
    std::uint32_t m_frameBytes = 0;
    std::uint64_t m_totalFrames = 0;                  // as the header announces them
    std::uint64_t m_frame = 0;                        // frames taken so far
    std::array<std::uint8_t, 2 * 255> m_partFrame{};  // a frame cut by a write's end
    std::size_t m_partBytes = 0;
    std::vector<std::int16_t> m_peaks;
};
