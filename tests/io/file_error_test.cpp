/*
 * Tests how CFileException turns a cause and a file name into words. Each numbered cause from 0 to
 * 14 has its own sentence, a missing name reads "an unnamed file", and any other cause gets the
 * unknown-error text. The words follow fields assigned after construction. A failed CFile::Open
 * fills an exception it is handed with the cause, path and a nonzero system error. what() and
 * GetErrorMessage() must always give the same words.
 */
#include <gtest/gtest.h>

#include <string>

#include "io/file.h"
#include "io/file_exception.h"
#include "temp_dir.h"

// Bare numbers are used for the causes, so each message is tied to a cause's numeric value as well
// as to its text.
TEST(FileException, EveryCauseHasItsText) {
    const std::string named = "C:\\out.wav";
    const struct {
        int cause;
        std::string withName;
    } texts[] = {
        {0, "No error occurred."},
        {1, "An unknown error occurred while accessing C:\\out.wav."},
        {2, "C:\\out.wav was not found."},
        {3, "C:\\out.wav contains an invalid path."},
        {4, "C:\\out.wav could not be opened because there are too many open files."},
        {5, "Access to C:\\out.wav was denied."},
        {6, "An invalid file handle was associated with C:\\out.wav."},
        {7, "C:\\out.wav could not be removed because it is the current directory."},
        {8, "C:\\out.wav could not be created because the directory is full."},
        {9, "Seek failed on C:\\out.wav"},
        {10, "A hardware I/O error was reported while accessing C:\\out.wav."},
        {11, "A sharing violation occurred while accessing C:\\out.wav."},
        {12, "A locking violation occurred while accessing C:\\out.wav."},
        {13, "Disk full while accessing C:\\out.wav."},
        {14, "An attempt was made to access C:\\out.wav past its end."},
    };
    for (const auto& t : texts)
        EXPECT_EQ(CFileException(t.cause, named).GetErrorMessage(), t.withName);
}

TEST(FileException, UnnamedFilesAndUnknownCauses) {
    EXPECT_EQ(CFileException(CFileException::diskFull).GetErrorMessage(),
              "Disk full while accessing an unnamed file.");
    // The substitute name goes in as it is, so a message that begins with the name begins in lower
    // case.
    EXPECT_EQ(CFileException(CFileException::fileNotFound).GetErrorMessage(),
              "an unnamed file was not found.");
    // A name that itself holds "%1" is not expanded again.
    EXPECT_EQ(CFileException(CFileException::badSeek, "%1").GetErrorMessage(), "Seek failed on %1");
    // 99 is outside the table and gets the same words as cause 1, the unknown error.
    EXPECT_EQ(CFileException(99).GetErrorMessage(),
              "An unknown error occurred while accessing an unnamed file.");
    EXPECT_STREQ(CFileException(13, "x").what(), "Disk full while accessing x.");
}

// A failed open fills in the exception it is given after constructing it: the
// words must follow the cause and path it was given, on every system.
TEST(FileException, FailedOpenSaysWhy) {
    // One path that does not exist and one that is a directory; neither opens for reading.
    TempDir dir;
    const std::string missing = dir / "absent.xa";
    const std::string folder = dir.Path().string();
    const struct {
        std::string path;
        int cause;
        std::string message;
    } failures[] = {
        {missing, CFileException::fileNotFound, missing + " was not found."},
        {folder, CFileException::accessDenied, "Access to " + folder + " was denied."},
    };
    for (const auto& failure : failures) {
        SCOPED_TRACE(failure.path);
        CFile file;
        // Starting from none means the fields checked below can only have come from Open.
        CFileException error(CFileException::none);
        ASSERT_FALSE(file.Open(failure.path, CFile::modeRead, &error));
        EXPECT_EQ(error.m_cause, failure.cause);
        EXPECT_EQ(error.m_strFileName, failure.path);
        // Only nonzero is required, because the system's own error number varies from system to
        // system.
        EXPECT_NE(error.m_lOsError, 0);
        EXPECT_EQ(error.GetErrorMessage(), failure.message);
        EXPECT_EQ(error.what(), failure.message);
    }
}

TEST(FileException, WordsFollowFieldsSetLater) {
    CFileException error(CFileException::none);
    // what() is built from the current fields, so the assignments below change what it returns.
    EXPECT_STREQ(error.what(), "No error occurred.");
    error.m_cause = CFileException::diskFull;
    error.m_strFileName = "out.wav";
    EXPECT_EQ(error.GetErrorMessage(), "Disk full while accessing out.wav.");
    EXPECT_STREQ(error.what(), "Disk full while accessing out.wav.");
    // With the name cleared, the unnamed-file wording comes back.
    error.m_strFileName.clear();
    EXPECT_STREQ(error.what(), "Disk full while accessing an unnamed file.");
    // A copy says what its original says.
    const CFileException copy = error;
    EXPECT_STREQ(copy.what(), "Disk full while accessing an unnamed file.");
}
