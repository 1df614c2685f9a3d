#pragma once

// The Linux program needs a window system; without one, Qt would abort with a
// core dump. These decide, before Qt starts, whether there is one to try, and
// say in one line what to do instead.
#include <optional>
#include <string>

// What the environment tells about the window system Qt will try.
struct DisplayEnvironment {
    const char* qpaPlatform = nullptr;     // QT_QPA_PLATFORM
    const char* x11Display = nullptr;      // DISPLAY
    const char* waylandDisplay = nullptr;  // WAYLAND_DISPLAY
    bool platformArgument = false;         // -platform on the command line
};

DisplayEnvironment CurrentDisplayEnvironment(int argc, char* argv[]);

// Why there is certainly no display to open, or nothing when Qt may find one:
// a platform chosen explicitly (offscreen among them) is Qt's to try.
std::optional<std::string> MissingDisplay(const DisplayEnvironment& environment);

// The one line for standard error: `program` cannot start for `reason`, and the
// command-line converter works without a display.
std::string NoDisplayMessage(const std::string& program, const std::string& reason);
