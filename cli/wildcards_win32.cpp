/*
 * Expands wildcard operands on Windows, where the shell leaves patterns to the program. Each
 * argument is classed in turn as an option, an option's value or an operand, with state carried
 * from one argument to the next: whether "--" has been seen and whether the previous option takes
 * a value. Only operands containing * or ? are searched, and their sorted matches replace them in
 * place.
 */
#include <windows.h>

#include <algorithm>

#include "cli/options.h"
#include "cli/wildcards.h"
#include "io/win32/utf16.h"

std::vector<std::string> ExpandWildcards(const std::vector<std::string>& arguments) {
    std::vector<std::string> expanded;
    bool optionsEnded = false;
    bool valueNext = false;  // the argument after -d, -rd or --jobs is a value, not a pattern
    for (const std::string& argument : arguments) {
        // A value is taken as it stands, even one that looks like an option ("-d -x").
        const bool value = valueNext;
        // A lone "-" is one character long, so it never counts as an option and passes through as
        // an operand.
        const bool option = !value && !optionsEnded && argument.size() > 1 && argument[0] == '-';
        if (option && argument == "--") optionsEnded = true;
        valueNext = option && OptionTakesValue(argument);
        const bool pattern = !option && !value && argument.find_first_of("*?") != std::string::npos;
        if (!pattern) {
            expanded.push_back(argument);
            continue;
        }
        const std::string::size_type slash = argument.find_last_of("\\/");
        // The search gives bare names, so the pattern's folder is put back in front: "music\*.xa"
        // finding "a.xa" gives "music\a.xa".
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
        // Sorting gives a fixed order whatever order the search returns names in.
        std::sort(matches.begin(), matches.end());
        if (matches.empty()) matches.push_back(argument);
        expanded.insert(expanded.end(), matches.begin(), matches.end());
    }
    return expanded;
}
