#pragma once

#include <exception>
#include <string>

// A failed read, write, seek, length query or close of an open file. It travels
// as an exception from the file services to whoever runs the command that used
// the file, and that caller shows GetErrorMessage() to the user.
class CFileException : public std::exception {
public:
    // Causes, in the order of their texts; every system error maps to one of them.
    enum Cause : int {
        none = 0,
        genericException = 1,
        fileNotFound = 2,
        badPath = 3,
        tooManyOpenFiles = 4,
        accessDenied = 5,
        invalidFile = 6,
        removeCurrentDir = 7,
        directoryFull = 8,
        badSeek = 9,
        hardIO = 10,
        sharingViolation = 11,
        lockViolation = 12,
        diskFull = 13,
        endOfFile = 14,
    };
    static constexpr int kCauseCount = 15;

    // `fileName` is empty unless the failure was a write (then it is the output's path).
    explicit CFileException(int cause, std::string fileName = {});

    // Filled in after construction too (a failed open sets them on the caller's
    // exception): the words below always follow them.
    int m_cause;
    std::string m_strFileName;
    long m_lOsError = 0;  // the system's own error code, where one is known

    // The cause's text with the file name, or "an unnamed file", in place of %1.
    std::string GetErrorMessage() const;
    // The same words. They are kept here, for the pointer to outlive the call,
    // and made again when the cause or the name has changed since.
    const char* what() const noexcept override;

private:
    mutable std::string m_message;      // what() last returned
    mutable int m_messageCause;         // the cause m_message was made from
    mutable std::string m_messageName;  // the file name m_message was made from
};

// The text of a cause with its %1 placeholder; causes out of range read as cause 1.
const char* FileErrorTemplate(int cause);

// The system's own words for one of its error codes ("Permission denied").
std::string SystemErrorText(long osError);
