/*
 * Builds the text of a CFileException from a table of templates indexed by cause, putting the file
 * name in place of %1. The exception keeps the last text it built together with the cause and name
 * it came from. what() can then return a pointer that stays valid, and builds the text again only
 * when the public fields have changed.
 */
#include "io/file_exception.h"

#include <array>
#include <string_view>
#include <utility>

namespace {

// The entries are indexed by Cause value, so their order must follow the enum.
constexpr std::array<const char*, CFileException::kCauseCount> kCauseTexts = {
    "No error occurred.",
    "An unknown error occurred while accessing %1.",
    "%1 was not found.",
    "%1 contains an invalid path.",
    "%1 could not be opened because there are too many open files.",
    "Access to %1 was denied.",
    "An invalid file handle was associated with %1.",
    "%1 could not be removed because it is the current directory.",
    "%1 could not be created because the directory is full.",
    "Seek failed on %1",
    "A hardware I/O error was reported while accessing %1.",
    "A sharing violation occurred while accessing %1.",
    "A locking violation occurred while accessing %1.",
    "Disk full while accessing %1.",
    "An attempt was made to access %1 past its end.",
};

std::string FormatMessage(int cause, const std::string& fileName) {
    std::string_view text = FileErrorTemplate(cause);
    const std::string_view name =
        fileName.empty() ? std::string_view("an unnamed file") : std::string_view(fileName);
    std::string message;
    const auto at = text.find("%1");
    // A template without %1, such as cause 0, is returned as it stands; only the first %1 is
    // replaced.
    if (at == std::string_view::npos) return std::string(text);
    // For example, cause 2 with "a.txt" gives "a.txt was not found.", and with an empty name "an
    // unnamed file was not found."
    message.append(text.substr(0, at)).append(name).append(text.substr(at + 2));
    return message;
}

}  // namespace

const char* FileErrorTemplate(int cause) {
    // For example, -1 or 15 yields the template of cause 1.
    if (cause < 0 || cause >= CFileException::kCauseCount) cause = CFileException::genericException;
    return kCauseTexts[static_cast<std::size_t>(cause)];
}

// Filling the cache here lets what() usually return without allocating.
CFileException::CFileException(int cause, std::string fileName)
    : m_cause(cause),
      m_strFileName(std::move(fileName)),
      m_message(FormatMessage(cause, m_strFileName)),
      m_messageCause(cause),
      m_messageName(m_strFileName) {}

std::string CFileException::GetErrorMessage() const {
    return FormatMessage(m_cause, m_strFileName);
}

const char* CFileException::what() const noexcept {
    if (m_cause == m_messageCause && m_strFileName == m_messageName) return m_message.c_str();
    try {
        // Allocation can throw, but what() is noexcept, so the failure is caught below.
        m_message = FormatMessage(m_cause, m_strFileName);
        m_messageCause = m_cause;
        m_messageName = m_strFileName;
    } catch (...) {
        // No memory for the words with the name: the cause's template still says what failed.
        return FileErrorTemplate(m_cause);
    }
    return m_message.c_str();
}
