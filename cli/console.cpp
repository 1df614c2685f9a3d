/*
 * Carries the converter's messages, output and progress line to the standard streams. On Windows,
 * text for a console goes out as UTF-16 and text for anything else as raw bytes; elsewhere it goes
 * through stdio and is flushed each time. Console takes its mutex around every write and records
 * whether a progress line is on screen and how long it was, so that a message first wipes it. Any
 * failed write is remembered in m_writeFailed for the exit status.
 */
#include "cli/console.h"

#include <cstdio>

#ifdef _WIN32
#include <windows.h>

#include "io/win32/utf16.h"
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
HANDLE Handle(bool error) {
    return ::GetStdHandle(error ? STD_ERROR_HANDLE : STD_OUTPUT_HANDLE);
}

// GetConsoleMode succeeds only for a console handle, not for a file or a pipe.
bool IsTerminal(bool error) {
    DWORD mode = 0;
    return ::GetConsoleMode(Handle(error), &mode) != 0;
}

// A console takes UTF-16; a file or a pipe gets the UTF-8 bytes as they are.
bool Write(bool error, const std::string& text) {
    if (text.empty()) return true;
    const HANDLE handle = Handle(error);
    if (IsTerminal(error)) {
        const std::wstring wide = Widen(text);
        DWORD written = 0;
        return ::WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written,
                               nullptr) != 0;
    }
    DWORD written = 0;
    // A short write counts as a failure, just like a failed call.
    return ::WriteFile(handle, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}
#else
bool IsTerminal(bool error) {
    return ::isatty(error ? STDERR_FILENO : STDOUT_FILENO) == 1;
}

bool Write(bool error, const std::string& text) {
    std::FILE* stream = error ? stderr : stdout;
    // Each write is flushed, so a failure shows at once rather than at exit.
    return std::fwrite(text.data(), 1, text.size(), stream) == text.size() &&
           std::fflush(stream) == 0;
}
#endif

}  // namespace

// Progress is decided once: never with quiet, and only when standard error is a terminal.
Console::Console(bool quiet) : m_quiet(quiet), m_progress(!quiet && IsTerminal(true)) {}

int Console::TerminalWidth() const {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info;
    if (::GetConsoleScreenBufferInfo(Handle(true), &info))
        return info.srWindow.Right - info.srWindow.Left + 1;
#else
    winsize size{};
    if (::ioctl(STDERR_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
    // The fallback when standard error is not a terminal or reports no width.
    return 80;
}

// Returns to column 0, overwrites the last progress line with spaces and returns again. A length
// of 5 gives "\r", 5 spaces and "\r".
std::string Console::Blank() const {
    std::string blank = "\r";
    blank.append(m_progressLength, ' ').push_back('\r');
    return blank;
}

void Console::WriteError(const std::string& text) {
    // A visible progress line is wiped first, so the message starts on a clean line. The next
    // Progress call draws the line anew.
    if (m_progressShown) {
        m_writeFailed |= !Write(true, Blank());
        m_progressShown = false;
    }
    m_writeFailed |= !Write(true, text);
}

void Console::Error(const std::string& text) {
    std::lock_guard lock(m_mutex);
    WriteError(std::string(kProgramName) + ": " + text + "\n");
}

void Console::Note(const std::string& text) {
    if (m_quiet) return;
    Error(text);
}

void Console::Out(const std::string& text) {
    std::lock_guard lock(m_mutex);
    m_writeFailed |= !Write(false, text);
}

void Console::Progress(const std::string& line) {
    if (!m_progress) return;
    std::lock_guard lock(m_mutex);
    // Spaces, not a terminal's control codes, wipe what the last line left over:
    // every console understands them.
    const std::size_t padding = m_progressLength > line.size() ? m_progressLength - line.size() : 0;
    std::string text = "\r";
    text.append(line).append(padding, ' ');
    m_writeFailed |= !Write(true, text);
    // Only the line's own length is stored, not the padding.
    m_progressLength = line.size();
    m_progressShown = true;
}

void Console::ClearProgress() {
    std::lock_guard lock(m_mutex);
    if (!m_progressShown) return;
    m_writeFailed |= !Write(true, Blank());
    m_progressShown = false;
}
