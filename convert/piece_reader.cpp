/*
 * Reads a file in pieces into one reused buffer of pieceSize plus maxKept bytes, moving what the
 * user left unconsumed to the front before each read.
 */
#include "convert/piece_reader.h"

#include <algorithm>
#include <cstring>

#include "io/file.h"

PieceReader::PieceReader(CFile& file, std::uint64_t length, std::uint32_t pieceSize,
                         std::uint32_t maxKept)
    : m_file(file),
      m_left(length),
      m_pieceSize(pieceSize),
      m_maxKept(maxKept),
      m_buffer(std::make_unique_for_overwrite<std::uint8_t[]>(std::size_t{pieceSize} + maxKept)) {}

bool PieceReader::ReadNext() {
    if (m_left == 0) return false;
    // Unconsumed bytes beyond maxKept are dropped rather than kept.
    const std::uint32_t kept = std::min(m_end - m_position, m_maxKept);
    std::memmove(m_buffer.get(), m_buffer.get() + m_position, kept);
    const auto wanted = static_cast<std::uint32_t>(std::min<std::uint64_t>(m_pieceSize, m_left));
    const std::uint32_t got = m_file.Read(m_buffer.get() + kept, wanted);
    m_position = 0;
    m_end = kept + got;
    m_read += got;
    if (m_left != kToTheEnd) m_left -= got;
    // The file ended early: what it held is all there is.
    if (got < wanted) {
        // With kToTheEnd, a short read is the file's normal end and not a shrinking.
        m_shrank = m_left != kToTheEnd;
        m_left = 0;
    }
    return got > 0;
}
