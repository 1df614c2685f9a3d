// The POSIX file services: sharing rules, errors mapped to causes, buffered writes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

#include "io/file.h"
#include "io/posix/errno_cause.h"
#include "temp_dir.h"

namespace fs = std::filesystem;

// Each errno is expected to map to the listed cause; EAGAIN, ENOMEM and zero, which have no cause
// of their own here, all expect cause 1. The streamed errno value names the failing row.
TEST(PosixFile, ErrnoMapsToCauses) {
    const struct {
        int error, cause;
    } map[] = {
        {ENOENT, 2},  {ENOTDIR, 3}, {ENAMETOOLONG, 3}, {EMFILE, 4}, {ENFILE, 4}, {EACCES, 5},
        {EPERM, 5},   {EROFS, 5},   {EBADF, 6},        {ESPIPE, 9}, {EIO, 10},   {ENOSPC, 13},
        {EDQUOT, 13}, {EFBIG, 13},  {EAGAIN, 1},       {ENOMEM, 1}, {0, 1},
    };
    for (const auto& m : map) EXPECT_EQ(CauseOfErrno(m.error), m.cause) << "errno " << m.error;
}

// Every open lets others read and keeps writers out, whatever name the file is opened by.
TEST(PosixFile, OpenFilesKeepWritersOut) {
    TempDir dir;
    const std::string path = dir / "file";
    WriteFileBytes(path, {1, 2, 3});
    fs::create_symlink(path, dir / "symlink");
    fs::create_hard_link(path, dir / "hardlink");
    const struct {
        CFile::OpenMode held, wanted;
        bool admitted;
    } rules[] = {
        {CFile::modeRead, CFile::modeRead, true},
        {CFile::modeRead, CFile::modeCreateReadWrite, false},
        {CFile::modeCreateReadWrite, CFile::modeRead, false},
        {CFile::modeCreateReadWrite, CFile::modeCreateReadWrite, false},
    };
    // Every rule is tried through the real path, a symbolic link and a hard link, so sharing must
    // follow the file itself rather than the name used to open it.
    for (const auto& rule : rules)
        for (const std::string& name : {path, dir / "symlink", dir / "hardlink"}) {
            SCOPED_TRACE(testing::Message()
                         << rule.held << " then " << rule.wanted << " via " << name);
            WriteFileBytes(path, {1, 2, 3});
            {
                CFile held, second;
                ASSERT_TRUE(held.Open(path, rule.held));
                EXPECT_EQ(second.Open(name, rule.wanted), rule.admitted);
                // Content is checked only when the holder opened for reading; a holder in create
                // mode may itself have truncated the file, so there is nothing to compare.
                if (!rule.admitted && rule.held == CFile::modeRead) {
                    EXPECT_EQ(ReadFileBytes(path), (std::vector<std::uint8_t>{1, 2, 3}))
                        << "refused, yet truncated";
                }
            }
            // Once closed, the file is free again.
            CFile again;
            EXPECT_TRUE(again.Open(name, CFile::modeCreateReadWrite));
        }
}

TEST(PosixFile, LengthReadAndWrite) {
    TempDir dir;
    const std::string path = dir / "file";
    {
        CFile out;
        ASSERT_TRUE(out.Open(path, CFile::modeCreateReadWrite));
        out.Write("abcdef", 6);
        EXPECT_EQ(out.GetLength(), 6u) << "the length counts buffered bytes";
        // Overwriting two bytes at offset 2 of "abcdef" should give "abXYef", and the length
        // should stay 6.
        out.Seek(2);
        out.Write("XY", 2);
        out.Close();
        EXPECT_FALSE(out.IsOpen());
    }
    CFile in;
    ASSERT_TRUE(in.Open(path, CFile::modeRead));
    char bytes[16] = {};
    EXPECT_EQ(in.Read(bytes, 2), 2u);
    EXPECT_EQ(in.GetLength(), 6u);
    // Measuring the length does not move the read position.
    EXPECT_EQ(in.Read(bytes + 2, sizeof bytes - 2), 4u);
    EXPECT_EQ(std::string(bytes), "abXYef");
}

TEST(PosixFile, LengthOf4GiBOrMoreIsASeekFailure) {
    TempDir dir;
    const std::string path = dir / "big";
    WriteFileBytes(path, {});
    // 0xFFFFFFFF is the largest size that fits 32 bits and should be measured; 2^32 and 2^32 + 24
    // bytes should throw badSeek instead.
    for (std::uintmax_t size : {0xFFFFFFFFull, 0x100000000ull, 0x100000018ull}) {
        fs::resize_file(path, size);
        CFile in;
        ASSERT_TRUE(in.Open(path, CFile::modeRead));
        if (size <= 0xFFFFFFFF) {
            EXPECT_EQ(in.GetLength(), size);
            continue;
        }
        try {
            in.GetLength();
            ADD_FAILURE() << size << " measured";
        } catch (const CFileException& error) {
            EXPECT_EQ(error.m_cause, CFileException::badSeek);
            // The length failure is expected to carry no file name, unlike the write failures
            // below.
            EXPECT_TRUE(error.m_strFileName.empty());
        }
    }
}

TEST(PosixFile, FailedWritesNameTheFileEvenWhenFlushedAtClose) {
    // Writes to /dev/full fail with ENOSPC, which is expected to surface as diskFull.
    if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no writable /dev/full";
    CFile out;
    ASSERT_TRUE(out.Open("/dev/full", CFile::modeCreateReadWrite));
    // 33 bytes stay buffered, so the failure can only appear when Close flushes them.
    out.Write("a small write waits in the buffer", 33);
    try {
        out.Close();
        ADD_FAILURE() << "closed without error";
    } catch (const CFileException& error) {
        EXPECT_EQ(error.m_cause, CFileException::diskFull);
        EXPECT_EQ(error.m_strFileName, "/dev/full");
    }
    EXPECT_FALSE(out.IsOpen()) << "the handle is released even when the last flush fails";

    CFile direct;
    ASSERT_TRUE(direct.Open("/dev/full", CFile::modeCreateReadWrite));
    const std::string large(1 << 20, 'x');
    // A 1 MiB write is expected to throw from Write itself, without waiting for a close.
    EXPECT_THROW(direct.Write(large.data(), static_cast<uint32_t>(large.size())), CFileException);
}

// A temporary file named over an existing one takes the name in one step: the
// name holds the old file or the new, never neither; what else held the old
// file (another name, an open descriptor) keeps the old content; the old file's
// permission bits pass on; no hidden name is left in the folder. Over a folder
// nothing changes and the commit fails as it always did.
TEST(PosixFile, CommitOverAnExistingNameSwapsTheFilesAtOnce) {
    using Bytes = std::vector<std::uint8_t>;
    const Bytes oldContent{'o', 'l', 'd'}, newContent{'n', 'e', 'w', '!'};
    const struct {
        std::string name;
        bool folder, symlink;
    } cases[] = {
        {"a file", false, false},
        {"a symbolic link, replaced itself", false, true},
        {"a folder", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const std::string path = dir / "out.wav";
        int reader = -1;
        if (c.folder) {
            fs::create_directory(path);
        } else if (c.symlink) {
            WriteFileBytes(dir / "target", oldContent);
            fs::create_symlink(dir / "target", path);
        } else {
            WriteFileBytes(path, oldContent);
            ::chmod(path.c_str(), 0640);
            fs::create_hard_link(path, dir / "other-name");
            reader = ::open(path.c_str(), O_RDONLY);
        }
        CFile out;
        ASSERT_TRUE(out.OpenTemporary(path));
        out.Write(newContent.data(), static_cast<uint32_t>(newContent.size()));
        if (c.folder) {
            // Over a folder the commit throws and the folder must still be there.
            EXPECT_THROW(out.Commit(true), CFileException);
            EXPECT_TRUE(fs::is_directory(path));
        } else {
            ASSERT_TRUE(out.Commit(true));
            EXPECT_EQ(ReadFileBytes(path), newContent);
            EXPECT_FALSE(fs::is_symlink(path));
        }
        out.Close();
        if (c.symlink) {
            EXPECT_EQ(ReadFileBytes(dir / "target"), oldContent);
        }
        if (reader >= 0) {
            EXPECT_EQ(ReadFileBytes(dir / "other-name"), oldContent);
            char got[8] = {};
            EXPECT_EQ(::read(reader, got, sizeof got), 3);
            EXPECT_EQ(std::string(got), "old");
            ::close(reader);
            EXPECT_EQ(fs::status(path).permissions(), fs::perms(0640));
            // A link count of 1 shows that the path now names a different file, leaving
            // "other-name" alone on the old one.
            EXPECT_EQ(fs::hard_link_count(dir / "other-name"), 1u);
        }
        // Any entry whose name starts with a dot counts as a leftover temporary name.
        for (const auto& entry : fs::directory_iterator(dir.Path()))
            EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
    }
}
