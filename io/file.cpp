/*
 * Implements the part of CFile shared by all systems. Open, OpenTemporary and OpenStandard pass to
 * a backend handle function and record the path only once that succeeds. Writes collect in one 256
 * KiB buffer, which Read, Seek, GetLength64, SetLength, Commit and Close empty first, so the
 * backend always works on bytes in the order they were written. Writes of a full buffer or more go
 * straight through.
 */
#include "io/file.h"

#include <cstring>

CFile::CFile() = default;

CFile::~CFile() {
    if (IsOpen()) ReleaseHandle(false);
}

bool CFile::Open(const std::string& path, OpenMode mode, CFileException* error) {
    // A file already open is left as it is, and `error` is not filled in.
    if (IsOpen()) return false;
    if (!OpenHandle(path, mode, error)) {
        // The backend fills in the cause and system error; the path is added here so the message
        // can name the file.
        if (error) error->m_strFileName = path;
        return false;
    }
    m_path = path;
    return true;
}

bool CFile::OpenTemporary(const std::string& path, CFileException* error) {
    if (IsOpen()) return false;
    if (!OpenTemporaryHandle(path, error)) {
        if (error) error->m_strFileName = path;
        return false;
    }
    m_path = path;
    m_bTemporary = true;
    return true;
}

bool CFile::CommitAs(const std::string& path, bool replace) {
    // The new name is stored before Commit, because CommitThrough reads m_path; it stays stored
    // even when Commit fails.
    m_path = path;
    return Commit(replace);
}

bool CFile::Commit(bool replace) {
    // Flushing first makes the named file hold every byte written so far.
    Flush();
    if (!CommitThrough(replace)) return false;
    // Only a successful naming ends the temporary state; after a false result the file is still
    // removed when it is closed.
    m_bTemporary = false;
    m_temporaryPath.clear();
    return true;
}

bool CFile::OpenStandard(OpenMode mode, const std::string& name) {
    if (IsOpen() || !OpenStandardHandle(mode)) return false;
    m_path = name;
    return true;
}

uint32_t CFile::GetLength() {
    const std::uint64_t length = GetLength64();
    // A 5 GiB file (5368709120 bytes, above 4294967295) throws here instead of returning a
    // truncated length.
    if (length > UINT32_MAX) throw CFileException(CFileException::badSeek);
    return static_cast<uint32_t>(length);
}

std::uint64_t CFile::GetLength64() {
    Flush();
    return QueryLength();
}

void CFile::SetLength(std::uint64_t length) {
    Flush();
    SetLengthThrough(length);
}

uint32_t CFile::Read(void* buffer, uint32_t count) {
    Flush();
    return ReadThrough(static_cast<std::uint8_t*>(buffer), count);
}

void CFile::Write(const void* data, uint32_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    // For example, 300000 bytes (at least 262144) first flush the buffered bytes, then go straight
    // through, keeping their order.
    if (count >= kWriteBufferSize) {
        Flush();
        WriteThrough(bytes, count);
        return;
    }
    if (!m_writeBuffer)
        m_writeBuffer = std::make_unique_for_overwrite<std::uint8_t[]>(kWriteBufferSize);
    // With 200000 bytes buffered, a 100000-byte write is more than the 62144 left, so it flushes
    // first. m_buffered never exceeds the buffer size, so the subtraction cannot wrap.
    if (count > kWriteBufferSize - m_buffered) Flush();
    std::memcpy(m_writeBuffer.get() + m_buffered, bytes, count);
    m_buffered += count;
}

void CFile::Flush() {
    if (m_buffered == 0) return;
    // Empty the buffer first: after a failed write its bytes are abandoned, not retried.
    const std::size_t count = m_buffered;
    m_buffered = 0;
    WriteThrough(m_writeBuffer.get(), count);
}

void CFile::Seek(uint32_t offset) {
    Flush();
    SeekThrough(offset);
}

void CFile::Close() {
    if (!IsOpen()) return;
    try {
        Flush();
    } catch (...) {
        // Releasing without reporting close errors lets the flush's exception be the one that
        // reaches the caller.
        ReleaseHandle(false);
        throw;
    }
    ReleaseHandle(true);
}
