#include <windows.h>

#include <algorithm>

#include "cli/wildcards.h"
#include "io/win32/utf16.h"

std::vector<std::string> ExpandWildcards(const std::vector<std::string>& arguments) {
    std::vector<std::string> expanded;
    bool optionsEnded = false;
    bool valueNext = false;  // the argument after -d or -j is a value, not a pattern
    for (const std::string& argument : arguments) {
        const bool option = !optionsEnded && argument.size() > 1 && argument[0] == '-';
        if (argument == "--") optionsEnded = true;
        const bool pattern =
            !option && !valueNext && argument.find_first_of("*?") != std::string::npos;
        valueNext = option && (argument == "-d" || argument == "-j" || argument == "--output-dir" ||
                               argument == "--jobs");
        if (!pattern) {
            expanded.push_back(argument);
            continue;
        }
        const std::string::size_type slash = argument.find_last_of("\\/");
        const std::string folder = slash == std::string::npos ? "" : argument.substr(0, slash + 1);
        std::vector<std::string> matches;
        WIN32_FIND_DATAW found;
        const HANDLE search = ::FindFirstFileW(Widen(argument).c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::string name = Narrow(found.cFileName);
                if (name != "." && name != "..") matches.push_back(folder + name);
            } while (::FindNextFileW(search, &found));
            ::FindClose(search);
        }
        std::sort(matches.begin(), matches.end());
        if (matches.empty()) matches.push_back(argument);
        expanded.insert(expanded.end(), matches.begin(), matches.end());
    }
    return expanded;
}
