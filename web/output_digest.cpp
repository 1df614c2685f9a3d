/*
 * Keeps a running digest of a file that is written in order. The first kHeadSize bytes stay in
 * memory so that later writes may revise them, while every byte after them feeds a separate CRC
 * that Crc() joins to the head's CRC. Once the head is full, ReadHeader decides whether the file
 * is a 16-bit WAV. If it is, Write passes the body bytes to TakeSamples, which joins frames split
 * across writes, and then to TakeFrames, which folds each run of frames into the lowest and
 * highest sample of its column and lane. Write refuses any write that is neither at the end nor
 * inside the head.
 */
#include "web/output_digest.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/little_endian.h"
#include "web/crc32.h"

#ifdef __wasm_simd128__
#include <wasm_simd128.h>
#endif

namespace {

// The parts of our own WAV header the picture needs (see core/wav_layout.h).
constexpr std::size_t kChannelsOffset = 22;
constexpr std::size_t kBitsOffset = 34;

// Low starts at the largest value and high at the smallest, so the first sample replaces both.
struct Extremes {
    // Of the samples at even and at odd indices.
    std::array<std::int16_t, 2> low{std::numeric_limits<std::int16_t>::max(),
                                    std::numeric_limits<std::int16_t>::max()};
    std::array<std::int16_t, 2> high{std::numeric_limits<std::int16_t>::min(),
                                     std::numeric_limits<std::int16_t>::min()};
};

// The extremes of `count` little-endian 16-bit samples (count even).
Extremes ExtremesOf(const std::uint8_t* at, std::size_t count) {
    Extremes e;
    std::size_t i = 0;
#ifdef __wasm_simd128__
    // Eight samples a step: a picture of a 400 MB WAV costs a tenth of what a
    // sample at a time would. Lanes 0, 2, 4, 6 are even samples.
    if (count >= 8) {
        v128_t low = wasm_i16x8_splat(std::numeric_limits<std::int16_t>::max());
        v128_t high = wasm_i16x8_splat(std::numeric_limits<std::int16_t>::min());
        for (; i + 8 <= count; i += 8) {
            const v128_t v = wasm_v128_load(at + 2 * i);
            low = wasm_i16x8_min(low, v);
            high = wasm_i16x8_max(high, v);
        }
        std::int16_t lows[8], highs[8];
        wasm_v128_store(lows, low);
        wasm_v128_store(highs, high);
        for (std::size_t lane = 0; lane < 8; ++lane) {
            // Each vector step starts at a multiple of eight samples, so a lane's parity is its
            // samples' parity.
            e.low[lane & 1] = std::min(e.low[lane & 1], lows[lane]);
            e.high[lane & 1] = std::max(e.high[lane & 1], highs[lane]);
        }
    }
#endif
    // Takes any samples the vector loop left, or all of them without SIMD; i is a multiple of
    // eight here, so parity still matches.
    for (; i < count; ++i) {
        const auto sample = static_cast<std::int16_t>(le::Load16(at + 2 * i));
        e.low[i & 1] = std::min(e.low[i & 1], sample);
        e.high[i & 1] = std::max(e.high[i & 1], sample);
    }
    return e;
}

}  // namespace

OutputDigest::OutputDigest(std::uint32_t columns) : m_columns(std::max(columns, 1u)) {}

bool OutputDigest::Write(std::span<const std::uint8_t> bytes, std::uint64_t position) {
    // A write before the end may only overwrite bytes already held in the head; a write reaching
    // past min(m_size, kHeadSize) is refused.
    if (position < m_size) {
        if (position + bytes.size() > std::min<std::uint64_t>(m_size, kHeadSize)) return false;
        std::copy(bytes.begin(), bytes.end(),
                  m_head.begin() + static_cast<std::ptrdiff_t>(position));
        return true;
    }
    // A gap is refused, since the CRC and the peaks need every byte in order.
    if (position > m_size) return false;
    if (m_size < kHeadSize) {
        const std::size_t taken =
            std::min(bytes.size(), kHeadSize - static_cast<std::size_t>(m_size));
        std::copy_n(bytes.begin(), taken, m_head.begin() + static_cast<std::ptrdiff_t>(m_size));
        m_size += taken;
        bytes = bytes.subspan(taken);
        // The header is read once, when the head fills; a file shorter than the head keeps m_lanes
        // at 0 and gets no picture.
        if (m_size == kHeadSize) ReadHeader();
    }
    if (bytes.empty()) return true;
    m_bodyCrc = Crc32(m_bodyCrc, bytes);
    m_size += bytes.size();
    if (m_lanes) TakeSamples(bytes);
    return true;
}

std::uint32_t OutputDigest::Crc() const {
    const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(m_size, kHeadSize));
    // The head's CRC is computed afresh on each call, so revisions of the header count without
    // touching m_bodyCrc.
    const std::uint32_t headCrc = Crc32(0, std::span(m_head).first(head));
    return m_size > kHeadSize ? Crc32Combine(headCrc, m_bodyCrc, m_size - kHeadSize) : headCrc;
}

void OutputDigest::ReadHeader() {
    const std::uint8_t* h = m_head.data();
    if (std::memcmp(h, "RIFF", 4) != 0 || std::memcmp(h + 8, "WAVE", 4) != 0 ||
        std::memcmp(h + 36, "data", 4) != 0 || le::Load16(h + kBitsOffset) != 16)
        return;
    const std::uint32_t channels = le::Load16(h + kChannelsOffset);
    if (channels == 0) return;
    // More than two channels collapse into one lane, but m_frameBytes still spans every channel,
    // so frames stay aligned.
    m_lanes = channels == 2 ? 2 : 1;
    m_frameBytes = 2 * channels;
    m_totalFrames = le::Load32(h + wav::kDataSizeOffset) / m_frameBytes;
    m_peaks.assign(std::size_t{m_columns} * m_lanes * 2, 0);
    // Each pair starts as low 0 and high -1: low above high marks a column with no samples, which
    // TakeFrames tests.
    for (std::size_t i = 0; i < m_peaks.size(); i += 2) m_peaks[i + 1] = -1;
}

void OutputDigest::TakeSamples(std::span<const std::uint8_t> bytes) {
    // First completes a frame cut off by the previous write; if this write is still too short, the
    // bytes wait for the next one.
    if (m_partBytes > 0) {
        const std::size_t needed = std::min(bytes.size(), m_frameBytes - m_partBytes);
        std::copy_n(bytes.begin(), needed,
                    m_partFrame.begin() + static_cast<std::ptrdiff_t>(m_partBytes));
        m_partBytes += needed;
        bytes = bytes.subspan(needed);
        if (m_partBytes < m_frameBytes) return;
        TakeFrames(m_partFrame.data(), 1);
        m_partBytes = 0;
    }
    const std::uint64_t frames = bytes.size() / m_frameBytes;
    TakeFrames(bytes.data(), frames);
    const std::size_t rest = bytes.size() - static_cast<std::size_t>(frames) * m_frameBytes;
    // The bytes past the last whole frame are kept for the next write.
    std::copy_n(bytes.end() - static_cast<std::ptrdiff_t>(rest), rest, m_partFrame.begin());
    m_partBytes = rest;
}

void OutputDigest::TakeFrames(const std::uint8_t* at, std::uint64_t frames) {
    while (frames > 0) {
        // Column c holds frames [ceil(c * total / columns), ceil((c + 1) * total / columns));
        // frames past the announced total (none, from our writers) join the last.
        const std::uint64_t total = std::max<std::uint64_t>(m_totalFrames, 1);
        // With total 10 and 4 columns, frame 3 falls in column 12/10 = 1, whose end is (20 + 3) /
        // 4 = 5, so frames 3 and 4 are taken together.
        const std::uint64_t column =
            std::min<std::uint64_t>(m_frame * m_columns / total, m_columns - 1);
        const std::uint64_t end = column + 1 == m_columns
                                      ? m_frame + frames
                                      : ((column + 1) * total + m_columns - 1) / m_columns;
        // Taking at least one frame ensures the loop advances; the last column's end takes
        // whatever frames remain.
        const std::uint64_t run = std::min(frames, std::max<std::uint64_t>(end - m_frame, 1));
        const std::size_t samples = static_cast<std::size_t>(run) * (m_frameBytes / 2);
        const Extremes e = ExtremesOf(at, samples);
        std::int16_t* peak = &m_peaks[static_cast<std::size_t>(column) * m_lanes * 2];
        for (std::uint32_t lane = 0; lane < m_lanes; ++lane) {
            // One lane takes every sample, whatever its index.
            const std::int16_t low = m_lanes == 1 ? std::min(e.low[0], e.low[1]) : e.low[lane];
            const std::int16_t high = m_lanes == 1 ? std::max(e.high[0], e.high[1]) : e.high[lane];
            if (peak[2 * lane] > peak[2 * lane + 1]) {  // nothing there yet
                peak[2 * lane] = low;
                peak[2 * lane + 1] = high;
            } else {
                peak[2 * lane] = std::min(peak[2 * lane], low);
                peak[2 * lane + 1] = std::max(peak[2 * lane + 1], high);
            }
        }
        // Steps past the frames just folded, so the next run starts in the next column.
        at += static_cast<std::size_t>(run) * m_frameBytes;
        m_frame += run;
        frames -= run;
    }
}
