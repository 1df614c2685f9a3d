#pragma once

#include <cstdint>
#include <memory>
#include <span>

class CFile;

// Reads a file front to back in pieces into one buffer that is reused. What
// the reader's user leaves unconsumed (the start of a group or a frame cut by
// the piece's end) is kept and the next piece is read behind it, so that the
// user always sees whole units. A file error passes through as CFileException.
class PieceReader {
public:
    // Reads to the end of the file, however long, rather than to a length.
    static constexpr std::uint64_t kToTheEnd = UINT64_MAX;

    // Reads `length` bytes from where `file` stands, `pieceSize` at a time;
    // at most `maxKept` bytes are ever left unconsumed between pieces.
    PieceReader(CFile& file, std::uint64_t length, std::uint32_t pieceSize, std::uint32_t maxKept);

    // The bytes read and not yet consumed.
    std::span<const std::uint8_t> Unread() const {
        return {m_buffer.get() + m_position, m_end - m_position};
    }
    void Consume(std::size_t count) { m_position += static_cast<std::uint32_t>(count); }

    // Keeps the unread bytes and reads the next piece behind them. False when
    // nothing more was read: the length is all read, or the file ended.
    bool ReadNext();
    // The file held less than the length it was read to.
    bool Shrank() const { return m_shrank; }
    // Bytes read so far, consumed or not.
    std::uint64_t BytesRead() const { return m_read; }

private:
    CFile& m_file;
    std::uint64_t m_left;  // of the length, still to read
    std::uint32_t m_pieceSize;
    std::uint32_t m_maxKept;
    std::unique_ptr<std::uint8_t[]> m_buffer;
    std::uint32_t m_position = 0, m_end = 0;
    std::uint64_t m_read = 0;
    bool m_shrank = false;
};
