#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "io/file_exception.h"

// A binary file opened by path. Opening reports failure by its result; every
// later operation that fails throws CFileException. Each system provides the
// operations marked "system" in a backend of its own (io/posix/file_posix.cpp,
// io/win32/file_win32.cpp); the write buffering here is shared by all of them.
//
// Both modes let other openers read the file but keep writers out while it is
// open, so the same file cannot be opened for output while it is being read.
class CFile {
public:
    enum OpenMode {
        modeRead,             // existing regular file, read only
        modeCreateReadWrite,  // created, or truncated to zero length, for reading and writing
        modeCreateKeep,       // created if missing, never truncated here (see SetLength)
    };

    // The system error of an open refused because the file is not a regular
    // file (a folder, a pipe, a device): reading one could block or never end.
    static constexpr long kNotARegularFile = -1;

    CFile();
    virtual ~CFile();  // closes without flushing: unflushed bytes are abandoned
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;

    // False when the file cannot be opened; then `error`, if given, says why:
    // the cause, the path and the system's own error (m_lOsError).
    bool Open(const std::string& path, OpenMode mode, CFileException* error = nullptr);
    // A file that takes its name only once it is complete: created without one
    // (or under a hidden temporary name) in the folder of `path`, for reading
    // and writing, and named `path` by Commit. Closed without Commit, it leaves
    // nothing behind, and a file already called `path` stays as it was.
    bool OpenTemporary(const std::string& path, CFileException* error = nullptr);
    // Names the temporary file `path`, replacing a file of that name, or unless
    // `replace`, returning false when there is one. Flushes first. A file it
    // replaces hands on its permission bits, and its owner and group where the
    // process may set them; other hard links to it keep the old content.
    bool Commit(bool replace);
    // The same under another name in the same folder.
    bool CommitAs(const std::string& path, bool replace);
    // Standard input (for modeRead) or standard output, as a file of its own:
    // closing it leaves the process's stream open. `name` stands in messages.
    bool OpenStandard(OpenMode mode, const std::string& name);
    bool IsOpen() const { return m_handle != kNoHandle; }
    // Whether the open file is a regular file (not a device, pipe or terminal).
    bool IsRegularFile() const { return m_bRegular; }
    const std::string& GetFilePath() const { return m_path; }

    // Length in bytes, found by seeking to the end and back; a file of 4 GiB or
    // more cannot be measured and fails with badSeek.
    virtual uint32_t GetLength();
    // The whole length, however large.
    std::uint64_t GetLength64();
    // Cuts or extends the file to `length` bytes (a regular file only).
    void SetLength(std::uint64_t length);
    // Reads up to `count` bytes; returns fewer only at the end of the file.
    virtual uint32_t Read(void* buffer, uint32_t count);
    // Stores all `count` bytes or throws, naming this file's path. Bytes may wait
    // in a buffer until Flush, Seek or Close.
    virtual void Write(const void* data, uint32_t count);
    virtual void Flush();
    // Moves to `offset` from the start, after flushing.
    virtual void Seek(uint32_t offset);
    // Flushes and closes; the handle is released even when the flush fails.
    virtual void Close();

protected:
    static constexpr std::intptr_t kNoHandle = -1;

private:
    // The system's side, one implementation per backend. Each throws
    // CFileException on failure, except OpenHandle, which reports by its result.
    bool OpenHandle(const std::string& path, OpenMode mode, CFileException* error);
    bool OpenTemporaryHandle(const std::string& path, CFileException* error);
    bool CommitThrough(bool replace);  // throws on failures other than an existing name
    bool OpenStandardHandle(OpenMode mode);
    std::uint64_t QueryLength();
    void SetLengthThrough(std::uint64_t length);
    uint32_t ReadThrough(std::uint8_t* buffer, uint32_t count);
    void WriteThrough(const std::uint8_t* data, std::size_t count);  // all bytes, or throws
    void SeekThrough(uint32_t offset);
    void ReleaseHandle(bool reportErrors);  // forgets the handle in any case

    static constexpr std::size_t kWriteBufferSize = 256 * 1024;

    std::intptr_t m_handle = kNoHandle;  // a descriptor or a system handle
    std::string m_path;
    bool m_bRegular = false;
    bool m_bTemporary = false;    // not yet named: removed when closed
    std::string m_temporaryPath;  // its hidden name, where the system gives it one
    std::unique_ptr<std::uint8_t[]> m_writeBuffer;  // allocated by the first buffered write
    std::size_t m_buffered = 0;
};
