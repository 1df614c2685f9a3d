#pragma once

#include <mutex>
#include <string>

// Standard output and standard error as the converter uses them: messages on
// standard error, prefixed with the program's name; one progress line that
// redraws itself when standard error is a terminal; and a memory of any write
// that failed, since output that is lost must not pass for success.
class Console {
public:
    explicit Console(bool quiet);

    void Error(const std::string& text);  // always shown
    void Note(const std::string& text);   // not with -q
    void Out(const std::string& text);    // standard output, as it is
    // Replaces the progress line (on a terminal, without -q; else nothing).
    void Progress(const std::string& line);
    void ClearProgress();

    bool ShowsProgress() const { return m_progress; }
    bool WriteFailed() const { return m_writeFailed; }
    int TerminalWidth() const;

private:
    void WriteError(const std::string& text);  // with the lock held
    std::string Blank() const;                 // wipes the progress line

    std::mutex m_mutex;
    bool m_quiet;
    bool m_progress;
    bool m_progressShown = false;
    std::size_t m_progressLength = 0;
    bool m_writeFailed = false;
};

inline constexpr char kProgramName[] = "korvane-convert";
