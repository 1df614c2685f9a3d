// POSIX side of CFile: descriptors, errno mapped to causes, and the sharing
// rules emulated with a table of the files this process holds open.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "io/file.h"
#include "io/posix/detached_close.h"
#include "io/posix/errno_cause.h"

namespace {

struct ErrnoCause {
    int error;
    int cause;
};

constexpr ErrnoCause kErrnoCauses[] = {
    {ENOENT, CFileException::fileNotFound},
    {ENOTDIR, CFileException::badPath},
    {ENAMETOOLONG, CFileException::badPath},
    {ELOOP, CFileException::badPath},
    {EMFILE, CFileException::tooManyOpenFiles},
    {ENFILE, CFileException::tooManyOpenFiles},
    {EACCES, CFileException::accessDenied},
    {EPERM, CFileException::accessDenied},
    {EROFS, CFileException::accessDenied},
    {EISDIR, CFileException::accessDenied},
    {EBADF, CFileException::invalidFile},
    {ESPIPE, CFileException::badSeek},
    {EIO, CFileException::hardIO},
    {ENOSPC, CFileException::diskFull},
    {EDQUOT, CFileException::diskFull},
    {EFBIG, CFileException::diskFull},
};

[[noreturn]] void ThrowErrno(int error, const std::string& fileName = {}) {
    CFileException exception(CauseOfErrno(error), fileName);
    exception.m_lOsError = error;
    throw exception;
}

int Descriptor(std::intptr_t handle) {
    return static_cast<int>(handle);
}

// POSIX has no sharing modes, so this process keeps its own: every file it holds
// open lets others read but keeps writers out. A file is known by device and
// inode, which also catches a second name for it (a hard or symbolic link).
class OpenFileTable {
public:
    struct Entry {
        dev_t device;
        ino_t inode;
        int descriptor;
        bool writing;
    };

    // Records the open, or returns false when it conflicts with one already held.
    bool Admit(const Entry& entry) {
        std::lock_guard lock(m_mutex);
        for (const Entry& held : m_entries) {
            const bool sameFile = held.device == entry.device && held.inode == entry.inode;
            if (sameFile && (held.writing || entry.writing)) return false;
        }
        m_entries.push_back(entry);
        return true;
    }

    void Forget(int descriptor) {
        std::lock_guard lock(m_mutex);
        std::erase_if(m_entries, [&](const Entry& e) { return e.descriptor == descriptor; });
    }

private:
    std::mutex m_mutex;
    std::vector<Entry> m_entries;
};

OpenFileTable& OpenFiles() {
    static OpenFileTable table;
    return table;
}

}  // namespace

std::string SystemErrorText(long osError) {
    if (osError == CFile::kNotARegularFile) return "Not a regular file";
    return std::strerror(static_cast<int>(osError));
}

int CauseOfErrno(int error) {
    for (const ErrnoCause& entry : kErrnoCauses)
        if (entry.error == error) return entry.cause;
    return CFileException::genericException;
}

namespace {

// Other processes are kept out with open-file-description locks: shared for a
// reader, exclusive for a writer, so that two conversions cannot write the same
// file, nor one write the file another reads. A file system that knows no such
// locks still opens the file: the table above then guards this process alone.
bool LockFor(int fd, bool writing) {
#ifdef F_OFD_SETLK
    struct flock lock {};
    lock.l_type = writing ? F_WRLCK : F_RDLCK;
    lock.l_whence = SEEK_SET;  // l_start = l_len = 0: the whole file, however long
    if (::fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
    return errno != EAGAIN && errno != EACCES;
#else
    (void)fd;
    (void)writing;
    return true;
#endif
}

bool Refuse(CFileException* error, int cause, long osError) {
    if (error) {
        error->m_cause = cause;
        error->m_lOsError = osError;
    }
    return false;
}

}  // namespace

bool CFile::OpenHandle(const std::string& path, OpenMode mode, CFileException* error) {
    const bool writing = mode != modeRead;
    // Never O_TRUNC: the file may turn out to be one that must not be written.
    // A reader opens without blocking, so that a pipe with no writer at the
    // other end is refused below instead of waiting forever.
    const int flags = (writing ? O_RDWR | O_CREAT : O_RDONLY | O_NONBLOCK) | O_CLOEXEC;
    int fd;
    do {
        fd = ::open(path.c_str(), flags, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return Refuse(error, CauseOfErrno(errno), errno);

    const auto fail = [&](int cause, long osError) {
        ::close(fd);
        return Refuse(error, cause, osError);
    };
    struct stat info {};
    if (::fstat(fd, &info) != 0) return fail(CauseOfErrno(errno), errno);
    const bool regular = S_ISREG(info.st_mode);
    // A folder opens for reading on POSIX; as a file it has no content to convert.
    if (S_ISDIR(info.st_mode)) return fail(CFileException::accessDenied, EISDIR);
    if (!writing && !regular) return fail(CFileException::accessDenied, kNotARegularFile);
    if (!writing && ::fcntl(fd, F_SETFL, O_RDONLY) != 0) return fail(CauseOfErrno(errno), errno);
    if (!OpenFiles().Admit({info.st_dev, info.st_ino, fd, writing}))
        return fail(CFileException::sharingViolation, EBUSY);
    if (regular && !LockFor(fd, writing)) {
        OpenFiles().Forget(fd);
        return fail(CFileException::sharingViolation, EAGAIN);
    }
    // Only now, with writers kept out, may the file be cut. A new file is empty
    // already: cutting it anyway would make its close wait for the disk.
    if (mode == modeCreateReadWrite && regular && info.st_size != 0 && ::ftruncate(fd, 0) != 0) {
        const int truncateError = errno;
        OpenFiles().Forget(fd);
        return fail(CauseOfErrno(truncateError), truncateError);
    }
    m_handle = fd;
    m_bRegular = regular;
    return true;
}

std::uint64_t CFile::QueryLength() {
    struct stat info {};
    if (::fstat(Descriptor(m_handle), &info) != 0) ThrowErrno(errno);
    return static_cast<std::uint64_t>(info.st_size);
}

void CFile::SetLengthThrough(std::uint64_t length) {
    int result;
    do {
        result = ::ftruncate(Descriptor(m_handle), static_cast<off_t>(length));
    } while (result != 0 && errno == EINTR);
    if (result != 0) ThrowErrno(errno, m_path);
}

uint32_t CFile::ReadThrough(std::uint8_t* buffer, uint32_t count) {
    uint32_t total = 0;
    while (total < count) {
        const ssize_t got = ::read(Descriptor(m_handle), buffer + total, count - total);
        if (got == 0) break;
        if (got < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(errno);
        }
        total += static_cast<uint32_t>(got);
    }
    return total;
}

void CFile::WriteThrough(const std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        const ssize_t put = ::write(Descriptor(m_handle), data, count);
        if (put < 0) {
            if (errno == EINTR) continue;
            ThrowErrno(errno, m_path);
        }
        // Nothing stored and no error given: the device has no room left.
        if (put == 0) throw CFileException(CFileException::diskFull, m_path);
        data += put;
        count -= static_cast<std::size_t>(put);
    }
}

void CFile::SeekThrough(uint32_t offset) {
    if (::lseek(Descriptor(m_handle), static_cast<off_t>(offset), SEEK_SET) < 0) ThrowErrno(errno);
}

namespace {

std::string FolderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// Where the system has no unnamed files: a hidden name beside the final one.
int OpenNamedTemporary(const std::string& path, std::string& temporaryPath) {
    const auto slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string pattern = FolderOf(path) + "/." + name + ".XXXXXX";
    const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd < 0) return fd;
    // mkostemp makes the file private; the finished file gets the usual rights.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    ::fchmod(fd, 0666 & ~mask);
    temporaryPath = pattern;
    return fd;
}

// A name longer than the folder's file system takes would only be found when
// the finished file is named: find it before anything is written.
bool NameFits(const std::string& path) {
    const auto slash = path.rfind('/');
    const std::size_t length = path.size() - (slash == std::string::npos ? 0 : slash + 1);
    const long longest = ::pathconf(FolderOf(path).c_str(), _PC_NAME_MAX);
    return longest < 0 || length <= static_cast<std::size_t>(longest);
}

// The file about to replace `path` takes the old one's permission bits, and
// its owner and group where this process may give them away.
void TakeAttributesOf(int fd, const std::string& path) {
    struct stat old {};
    if (::stat(path.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return;
    ::fchmod(fd, old.st_mode & 07777);
    if (::fchown(fd, old.st_uid, old.st_gid) != 0) {
        // Not allowed to give the file away: the group alone may still be ours to set.
        [[maybe_unused]] const int ignored = ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    }
}

// Puts the file named `from` in the place of the regular file named `to` in one
// step, and lets the old file go. Renaming over the old file would do the same,
// but a file system that protects programs that never sync (ext4) starts
// writing the new file out inside such a rename, and the old file's blocks are
// freed there too, on the conversion's way. Exchanged, the names swap at once,
// the old file loses its (now hidden) name at once, and its blocks are freed
// when its last descriptor closes, in a helper process. False, with nothing
// changed, where names cannot be exchanged or `to` is not a regular file.
bool ReplaceByExchange(const std::string& from, const std::string& to) {
#if defined(RENAME_EXCHANGE) && !defined(__EMSCRIPTEN__)
    struct stat old {};
    if (::lstat(to.c_str(), &old) != 0 || !S_ISREG(old.st_mode)) return false;
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE) != 0)
        return false;
    // Something else took the name meanwhile (a folder): it goes back, and a
    // plain rename says what it says about it.
    struct stat swapped {};
    if (::lstat(from.c_str(), &swapped) != 0 || !S_ISREG(swapped.st_mode)) {
        ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_EXCHANGE);
        return false;
    }
    const int held = ::open(from.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    ::unlink(from.c_str());
    if (held >= 0) CloseDetached(held);
    return true;
#else
    (void)from;
    (void)to;
    return false;
#endif
}

// A name beside `path` that no other file of this process or another has.
std::string HiddenNameBeside(const std::string& path) {
    static std::atomic<unsigned> sequence = 0;
    static const std::string process = std::to_string(::getpid());
    return FolderOf(path) + "/.korvane-" + process + "-" + std::to_string(sequence++);
}

}  // namespace

bool CFile::OpenTemporaryHandle(const std::string& path, CFileException* error) {
    if (!NameFits(path)) return Refuse(error, CauseOfErrno(ENAMETOOLONG), ENAMETOOLONG);
    int fd = -1;
#ifdef O_TMPFILE
    do {
        fd = ::open(FolderOf(path).c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    // Not every file system has unnamed files.
    if (fd < 0 && errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
        return Refuse(error, CauseOfErrno(errno), errno);
#endif
    if (fd < 0) fd = OpenNamedTemporary(path, m_temporaryPath);
    if (fd < 0) return Refuse(error, CauseOfErrno(errno), errno);
    m_handle = fd;
    m_bRegular = true;
    return true;
}

bool CFile::CommitThrough(bool replace) {
    const int fd = Descriptor(m_handle);
    if (replace) TakeAttributesOf(fd, m_path);
    if (!m_temporaryPath.empty()) {
        // rename replaces; link refuses an existing name.
        if (replace ? ReplaceByExchange(m_temporaryPath, m_path) ||
                          ::rename(m_temporaryPath.c_str(), m_path.c_str()) == 0
                    : ::link(m_temporaryPath.c_str(), m_path.c_str()) == 0) {
            if (!replace) ::unlink(m_temporaryPath.c_str());
            return true;
        }
    } else {
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, m_path.c_str(), AT_SYMLINK_FOLLOW) == 0)
            return true;
        if (errno == EEXIST && replace) {
            // Linked under a hidden name first, then put in the old file's place in one step.
            std::string hidden;
            for (int attempt = 0; attempt < 100 && hidden.empty(); ++attempt) {
                std::string candidate = HiddenNameBeside(m_path);
                if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, candidate.c_str(),
                             AT_SYMLINK_FOLLOW) == 0)
                    hidden = candidate;
                else if (errno != EEXIST)
                    break;
            }
            if (!hidden.empty()) {
                if (ReplaceByExchange(hidden, m_path)) return true;
                if (::rename(hidden.c_str(), m_path.c_str()) == 0) return true;
                const int renameError = errno;
                ::unlink(hidden.c_str());
                errno = renameError;
            }
        }
    }
    if (errno == EEXIST && !replace) return false;
    ThrowErrno(errno, m_path);
}

bool CFile::OpenStandardHandle(OpenMode mode) {
    const int fd = ::fcntl(mode == modeRead ? STDIN_FILENO : STDOUT_FILENO, F_DUPFD_CLOEXEC, 3);
    if (fd < 0) return false;
    struct stat info {};
    m_bRegular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    m_handle = fd;
    return true;
}

void CFile::ReleaseHandle(bool reportErrors) {
    const int fd = Descriptor(std::exchange(m_handle, kNoHandle));
    OpenFiles().Forget(fd);
    if (m_bTemporary && !m_temporaryPath.empty()) ::unlink(m_temporaryPath.c_str());
    m_bTemporary = false;
    m_temporaryPath.clear();
    // The descriptor is gone even when close reports an error, so it is never retried.
    if (::close(fd) != 0 && reportErrors && errno != EINTR) ThrowErrno(errno);
}
