/*
 * Reads the window-system variables and the command line once, then decides from that snapshot
 * alone whether starting Qt is pointless. MissingDisplay returns nothing as soon as a platform is
 * named or either display variable is non-empty; only otherwise does it give a reason, which
 * NoDisplayMessage wraps into one line.
 */
#include "app/display_check.h"

#include <cstdlib>
#include <string_view>

namespace {

// An empty variable counts as unset.
bool Set(const char* value) {
    return value && *value;
}

}  // namespace

DisplayEnvironment CurrentDisplayEnvironment(int argc, char* argv[]) {
    DisplayEnvironment environment;
    environment.qpaPlatform = std::getenv("QT_QPA_PLATFORM");
    environment.x11Display = std::getenv("DISPLAY");
    environment.waylandDisplay = std::getenv("WAYLAND_DISPLAY");
    for (int i = 1; i < argc; ++i) {
        const std::string_view argument = argv[i];
        if (argument == "-platform" || argument == "--platform")
            environment.platformArgument = true;
    }
    return environment;
}

std::optional<std::string> MissingDisplay(const DisplayEnvironment& environment) {
    if (environment.platformArgument || Set(environment.qpaPlatform)) return std::nullopt;
    if (Set(environment.x11Display) || Set(environment.waylandDisplay)) return std::nullopt;
    return "neither DISPLAY nor WAYLAND_DISPLAY is set";
}

std::string NoDisplayMessage(const std::string& program, const std::string& reason) {
    return program + ": needs a display to show its windows (" + reason +
           "); korvane-convert converts without one";
}
