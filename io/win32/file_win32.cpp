// Win32 side of CFile: handles from CreateFileW, whose sharing modes keep
// writers out, and GetLastError codes mapped to causes.
#include <cstdint>
#include <string>
#include <utility>

#include "io/file.h"
#include "io/win32/error_cause.h"
#include "io/win32/utf16.h"

namespace {

// ERROR_DISK_QUOTA_EXCEEDED, which not every set of system headers declares.
constexpr DWORD kErrorDiskQuotaExceeded = 1295;

struct SystemErrorCause {
    DWORD error;
    int cause;
};

// Searched front to back by CauseOfSystemError, so the first entry with a matching code gives the
// cause. Several codes share one cause: ERROR_DISK_FULL, ERROR_HANDLE_DISK_FULL and the quota code
// all give diskFull. A code not listed gives genericException.
constexpr SystemErrorCause kSystemErrorCauses[] = {
    {ERROR_FILE_NOT_FOUND, CFileException::fileNotFound},
    {ERROR_PATH_NOT_FOUND, CFileException::badPath},
    {ERROR_INVALID_DRIVE, CFileException::badPath},
    {ERROR_BAD_NETPATH, CFileException::badPath},
    {ERROR_BAD_NET_NAME, CFileException::badPath},
    {ERROR_INVALID_NAME, CFileException::badPath},
    {ERROR_BAD_PATHNAME, CFileException::badPath},
    {ERROR_FILENAME_EXCED_RANGE, CFileException::badPath},
    {ERROR_DIRECTORY, CFileException::badPath},
    {ERROR_TOO_MANY_OPEN_FILES, CFileException::tooManyOpenFiles},
    {ERROR_SHARING_BUFFER_EXCEEDED, CFileException::tooManyOpenFiles},
    {ERROR_ACCESS_DENIED, CFileException::accessDenied},
    {ERROR_INVALID_ACCESS, CFileException::accessDenied},
    {ERROR_WRITE_PROTECT, CFileException::accessDenied},
    {ERROR_FILE_EXISTS, CFileException::accessDenied},
    {ERROR_ALREADY_EXISTS, CFileException::accessDenied},
    {ERROR_INVALID_HANDLE, CFileException::invalidFile},
    {ERROR_CURRENT_DIRECTORY, CFileException::removeCurrentDir},
    {ERROR_CANNOT_MAKE, CFileException::directoryFull},
    {ERROR_SEEK, CFileException::badSeek},
    {ERROR_NEGATIVE_SEEK, CFileException::badSeek},
    {ERROR_SEEK_ON_DEVICE, CFileException::badSeek},
    {ERROR_NOT_READY, CFileException::hardIO},
    {ERROR_CRC, CFileException::hardIO},
    {ERROR_SECTOR_NOT_FOUND, CFileException::hardIO},
    {ERROR_WRITE_FAULT, CFileException::hardIO},
    {ERROR_READ_FAULT, CFileException::hardIO},
    {ERROR_GEN_FAILURE, CFileException::hardIO},
    {ERROR_IO_DEVICE, CFileException::hardIO},
    {ERROR_SHARING_VIOLATION, CFileException::sharingViolation},
    {ERROR_LOCK_VIOLATION, CFileException::lockViolation},
    {ERROR_DISK_FULL, CFileException::diskFull},
    {ERROR_HANDLE_DISK_FULL, CFileException::diskFull},
    {kErrorDiskQuotaExceeded, CFileException::diskFull},
    {ERROR_HANDLE_EOF, CFileException::endOfFile},
};

// Reads GetLastError before anything else can overwrite it, and keeps the raw code in m_lOsError
// beside the mapped cause so it can be worded later. Callers that must call the system in between
// put the code back with SetLastError first.
[[noreturn]] void ThrowLastError(const std::string& fileName = {}) {
    const DWORD error = ::GetLastError();
    CFileException exception(CauseOfSystemError(error), fileName);
    exception.m_lOsError = static_cast<long>(error);
    throw exception;
}

// m_handle keeps the HANDLE as an integer; this turns it back.
HANDLE Handle(std::intptr_t handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

// CFile::kNotARegularFile is the program's own code, which the system would not know, so it is
// answered before FormatMessageW sees it. With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates
// the text and stores its address through the pointer passed in, hence the cast of &text;
// LocalFree releases it.
std::string SystemErrorText(long osError) {
    if (osError == CFile::kNotARegularFile) return "Not a regular file";
    wchar_t* text = nullptr;
    const DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, static_cast<DWORD>(osError), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::wstring wide = length > 0 ? std::wstring(text, length) : std::wstring();
    if (text) ::LocalFree(text);
    // The system ends its sentences with a full stop and a line break.
    while (!wide.empty() && (wide.back() == L'\n' || wide.back() == L'\r' || wide.back() == L'.'))
        wide.pop_back();
    // With no system message, or one made only of line breaks and full stops, the text falls back
    // to the number, e.g. "system error 1234".
    return wide.empty() ? "system error " + std::to_string(osError) : Narrow(wide);
}

int CauseOfSystemError(DWORD error) {
    for (const SystemErrorCause& entry : kSystemErrorCauses)
        if (entry.error == error) return entry.cause;
    return CFileException::genericException;
}

// Reports failure through error, when one is given, as a cause and an OS code, and returns false
// rather than throwing. On success it sets m_handle and m_bRegular. Widen gives an empty string
// for text that is not valid UTF-8, and that is reported as a bad path.
bool CFile::OpenHandle(const std::string& path, OpenMode mode, CFileException* error) {
    const auto refuse = [error](int cause, long osError) {
        if (error) {
            error->m_cause = cause;
            error->m_lOsError = osError;
        }
        return false;
    };
    const std::wstring widePath = Widen(path);
    if (widePath.empty()) return refuse(CFileException::badPath, ERROR_INVALID_NAME);
    const bool writing = mode != modeRead;
    // Reading needs an existing file. modeCreateReadWrite empties any file already there. Every
    // other writing mode opens the file, or creates it if it is missing.
    const DWORD disposition = mode == modeRead              ? OPEN_EXISTING
                              : mode == modeCreateReadWrite ? CREATE_ALWAYS
                                                            : OPEN_ALWAYS;
    // Others may read but not write. Opening the file being read as the output
    // therefore fails with a sharing violation, before CREATE_ALWAYS truncates.
    const HANDLE handle =
        ::CreateFileW(widePath.c_str(), writing ? GENERIC_READ | GENERIC_WRITE : GENERIC_READ,
                      FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        const DWORD lastError = ::GetLastError();
        return refuse(CauseOfSystemError(lastError), static_cast<long>(lastError));
    }
    // A pipe or a device as the input could block or never end.
    const bool regular = ::GetFileType(handle) == FILE_TYPE_DISK;
    // Only the input must be a disk file; output may go to a pipe or a device. The refusal records
    // kNotARegularFile, which SystemErrorText words as "Not a regular file".
    if (!writing && !regular) {
        ::CloseHandle(handle);
        return refuse(CFileException::accessDenied, kNotARegularFile);
    }
    m_handle = reinterpret_cast<std::intptr_t>(handle);
    m_bRegular = regular;
    return true;
}

// Finds the length by seeking to the end, then moves the file pointer back to where it was, so
// reads and writes carry on from the same place. A failure at any of the three steps throws.
std::uint64_t CFile::QueryLength() {
    const HANDLE handle = Handle(m_handle);
    LARGE_INTEGER current{}, end{};
    if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &current, FILE_CURRENT)) ThrowLastError();
    if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &end, FILE_END)) ThrowLastError();
    if (!::SetFilePointerEx(handle, current, nullptr, FILE_BEGIN)) ThrowLastError();
    return static_cast<std::uint64_t>(end.QuadPart);
}

void CFile::SetLengthThrough(std::uint64_t length) {
    const HANDLE handle = Handle(m_handle);
    LARGE_INTEGER current{}, end{};
    end.QuadPart = static_cast<LONGLONG>(length);
    // The || chain stops at the first failing call, so ThrowLastError reports that call's error.
    // The saved position is restored even when the new length lies before it.
    if (!::SetFilePointerEx(handle, LARGE_INTEGER{}, &current, FILE_CURRENT) ||
        !::SetFilePointerEx(handle, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(handle) ||
        !::SetFilePointerEx(handle, current, nullptr, FILE_BEGIN))
        ThrowLastError(m_path);
}

// Loops because ReadFile may return fewer bytes than asked. A read of zero bytes means end of
// file, so the total falls short only there: asking for 100 bytes with 60 left returns 60.
uint32_t CFile::ReadThrough(std::uint8_t* buffer, uint32_t count) {
    uint32_t total = 0;
    while (total < count) {
        DWORD got = 0;
        if (!::ReadFile(Handle(m_handle), buffer + total, count - total, &got, nullptr))
            ThrowLastError();
        if (got == 0) break;
        total += got;
    }
    return total;
}

void CFile::WriteThrough(const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        // Each WriteFile takes a DWORD count, so a larger size_t count goes out in pieces of at
        // most 0x40000000 bytes. A count of 0xC0000000 takes three writes.
        const DWORD chunk = count > 0x40000000 ? 0x40000000 : static_cast<DWORD>(count);
        DWORD put = 0;
        if (!::WriteFile(Handle(m_handle), data, chunk, &put, nullptr)) ThrowLastError(m_path);
        // Fewer bytes stored than asked, and no error given: the disk is full.
        if (put < chunk) throw CFileException(CFileException::diskFull, m_path);
        data += put;
        count -= put;
    }
}

void CFile::SeekThrough(uint32_t offset) {
    LARGE_INTEGER position{};
    position.QuadPart = offset;
    if (!::SetFilePointerEx(Handle(m_handle), position, nullptr, FILE_BEGIN)) ThrowLastError();
}

// Creates a new file beside path under a name starting with a dot. For "C:\out\song.wav", process
// 4812 and count 3, the name is "C:\out\.song.wav.4812-3.tmp". CREATE_NEW fails on a name that
// exists, so a clash simply tries the next count, and any other error gives up at once. After 100
// clashes it reports directoryFull.
bool CFile::OpenTemporaryHandle(const std::string& path, CFileException* error) {
    const std::wstring widePath = Widen(path);
    if (widePath.empty()) {
        if (error) error->m_cause = CFileException::badPath;
        return false;
    }
    // A temporary name beside the final one, made unique by the process and a count.
    static LONG counter = 0;
    // Either separator ends the folder. With none, folder is empty and the name lies in the
    // current directory.
    const std::wstring::size_type slash = widePath.find_last_of(L"\\/");
    const std::wstring folder = slash == std::wstring::npos ? L"" : widePath.substr(0, slash + 1);
    const std::wstring name = slash == std::wstring::npos ? widePath : widePath.substr(slash + 1);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::wstring candidate = folder + L"." + name + L"." +
                                       std::to_wstring(::GetCurrentProcessId()) + L"-" +
                                       std::to_wstring(::InterlockedIncrement(&counter)) + L".tmp";
        const HANDLE handle =
            ::CreateFileW(candidate.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (handle != INVALID_HANDLE_VALUE) {
            m_handle = reinterpret_cast<std::intptr_t>(handle);
            m_bRegular = true;
            m_temporaryPath = Narrow(candidate);
            return true;
        }
        const DWORD lastError = ::GetLastError();
        if (lastError != ERROR_FILE_EXISTS && lastError != ERROR_ALREADY_EXISTS) {
            if (error) {
                error->m_cause = CauseOfSystemError(lastError);
                error->m_lOsError = static_cast<long>(lastError);
            }
            return false;
        }
    }
    if (error) error->m_cause = CFileException::directoryFull;
    return false;
}

// Returns false only when replace is false and the target already exists; any other failed move
// throws.
bool CFile::CommitThrough(bool replace) {
    // A file cannot be renamed while it is open with these sharing modes: close
    // it first; it keeps its hidden name until the move succeeds.
    const HANDLE handle = Handle(std::exchange(m_handle, kNoHandle));
    if (!::CloseHandle(handle)) ThrowLastError(m_path);
    const std::wstring from = Widen(m_temporaryPath), to = Widen(m_path);
    if (::MoveFileExW(from.c_str(), to.c_str(), replace ? MOVEFILE_REPLACE_EXISTING : 0)) {
        // Open the finished file again, so that the caller's Close still has a handle.
        const HANDLE reopened = ::CreateFileW(to.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        // If this open fails, m_handle holds INVALID_HANDLE_VALUE, which ReleaseHandle treats as
        // nothing to close.
        m_handle = reinterpret_cast<std::intptr_t>(reopened);
        return true;
    }
    // Read before DeleteFileW can overwrite it, and restored with SetLastError so the throw
    // reports the move's error. The temporary state is cleared so ReleaseHandle does not delete
    // the file again.
    const DWORD lastError = ::GetLastError();
    ::DeleteFileW(from.c_str());
    m_temporaryPath.clear();
    m_bTemporary = false;
    if (!replace && (lastError == ERROR_ALREADY_EXISTS || lastError == ERROR_FILE_EXISTS))
        return false;
    ::SetLastError(lastError);
    ThrowLastError(m_path);
}

// Duplicates the standard handle so that this CFile owns a handle it can close without closing the
// process's own input or output. Unlike OpenHandle, it accepts a pipe as input and only records in
// m_bRegular whether the handle is a disk file.
bool CFile::OpenStandardHandle(OpenMode mode) {
    const HANDLE standard = ::GetStdHandle(mode == modeRead ? STD_INPUT_HANDLE : STD_OUTPUT_HANDLE);
    HANDLE own = nullptr;
    if (standard == nullptr || standard == INVALID_HANDLE_VALUE ||
        !::DuplicateHandle(::GetCurrentProcess(), standard, ::GetCurrentProcess(), &own, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return false;
    m_handle = reinterpret_cast<std::intptr_t>(own);
    m_bRegular = ::GetFileType(own) == FILE_TYPE_DISK;
    return true;
}

// Clears the handle and the temporary state and deletes an uncommitted temporary file even when
// CloseHandle fails. Only after that, and only when reportErrors is set, does it throw the close
// error. A null or INVALID_HANDLE_VALUE handle counts as already closed.
void CFile::ReleaseHandle(bool reportErrors) {
    const HANDLE handle = Handle(std::exchange(m_handle, kNoHandle));
    const bool closed =
        handle == nullptr || handle == INVALID_HANDLE_VALUE || ::CloseHandle(handle);
    // Saved before DeleteFileW can replace the thread's last error.
    const DWORD closeError = closed ? 0 : ::GetLastError();
    if (m_bTemporary && !m_temporaryPath.empty()) ::DeleteFileW(Widen(m_temporaryPath).c_str());
    m_bTemporary = false;
    m_temporaryPath.clear();
    if (!closed && reportErrors) {
        ::SetLastError(closeError);
        ThrowLastError();
    }
}
