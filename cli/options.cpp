/*
 * Turns the argument list into CliOptions. Value-less flags are looked up in a table of member
 * pointers and set to true, while the three options that take a value are recognised by
 * ValueOption and stored by SetValue. ParseArguments stops at the first problem and returns it as
 * a UsageError, keeping whatever it set before that. OptionTakesValue applies the same recognition
 * to a single argument without changing anything.
 */
#include "cli/options.h"

#include <charconv>

namespace {

// A value-less option, with the CliOptions member it sets reached through a pointer to member, so
// that one loop serves every flag.
struct Flag {
    char shortName;  // 0: none
    const char* longName;
    bool CliOptions::*member;
};

// Entries whose shortName is 0 can be given only by their long name.
constexpr Flag kFlags[] = {
    {'r', "recursive", &CliOptions::recursive},
    {'f', "force", &CliOptions::force},
    {'n', "dry-run", &CliOptions::dryRun},
    {'q', "quiet", &CliOptions::quiet},
    {0, "clamp", &CliOptions::clamp},
    {0, "keep-partial", &CliOptions::keepPartial},
    {'e', "encode", &CliOptions::encode},
    {0, "best", &CliOptions::best},
    {0, "info", &CliOptions::info},
    {0, "json", &CliOptions::json},
    {'V', "version", &CliOptions::version},
    {'h', "help", &CliOptions::help},
};

// Callers pass only the long names ValueOption returns, so any name other than output-dir or like
// is taken to be jobs.
std::optional<UsageError> SetValue(const std::string& name, const std::string& value,
                                   CliOptions& options) {
    if (name == "output-dir") {
        if (value.empty()) return UsageError{"option --output-dir needs a folder"};
        options.outputDir = value;
        return std::nullopt;
    }
    if (name == "like") {
        if (value.empty()) return UsageError{"option --like needs an XA file"};
        options.like = value;
        return std::nullopt;
    }
    // from_chars must consume the whole value and give 1 to 1024. "8" passes, but "8x" stops
    // before the x, "0" and "2000" are out of range, and "" or "-3" read no digits, so all of
    // those are refused.
    unsigned jobs = 0;
    const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), jobs);
    if (error != std::errc() || end != value.data() + value.size() || jobs == 0 || jobs > 1024)
        return UsageError{"option --jobs needs a number from 1 to 1024, not '" + value + "'"};
    options.jobs = jobs;
    return std::nullopt;
}

// The long name of an option that takes a value, for its short name or its long one.
const char* ValueOption(char shortName, const std::string& longName) {
    // Each caller leaves one side blank (0 or an empty string), so only the other side decides.
    // The like option has no short form.
    if (shortName == 'd' || longName == "output-dir") return "output-dir";
    if (shortName == 'j' || longName == "jobs") return "jobs";
    if (longName == "like") return "like";
    return nullptr;
}

}  // namespace

std::optional<UsageError> ParseArguments(const std::vector<std::string>& arguments,
                                         CliOptions& options) {
    bool optionsEnded = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // After "--", and for "-" alone, an empty argument or one not starting with '-', the
        // argument is kept, in order, as an operand.
        if (optionsEnded || argument == "-" || argument.empty() || argument[0] != '-') {
            options.operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            optionsEnded = true;
            continue;
        }
        if (argument.starts_with("--")) {
            const auto equals = argument.find('=');
            // For "--jobs=4" the '=' is at 6, so the name is the 4 characters after the dashes.
            // Without '=' the name is the rest of the argument.
            const std::string name =
                argument.substr(2, equals == std::string::npos ? equals : equals - 2);
            if (const char* valueName = ValueOption(0, name)) {
                std::string value;
                // An attached value wins even when it is empty, and "--jobs=" is then refused by
                // SetValue. Otherwise the next argument is taken whatever it looks like, so
                // "--output-dir -r" uses "-r" as the folder.
                if (equals != std::string::npos) {
                    value = argument.substr(equals + 1);
                } else if (i + 1 < arguments.size()) {
                    value = arguments[++i];
                } else {
                    return UsageError{"option --" + name + " needs a value"};
                }
                if (auto error = SetValue(valueName, value, options)) return error;
                continue;
            }
            bool known = false;
            for (const Flag& flag : kFlags)
                if (name == flag.longName) {
                    if (equals != std::string::npos)
                        return UsageError{"option --" + name + " takes no value"};
                    options.*flag.member = known = true;
                }
            if (!known) return UsageError{"unknown option --" + name};
            continue;
        }
        // One or more short options, the last of which may take a value.
        for (std::size_t at = 1; at < argument.size(); ++at) {
            const char letter = argument[at];
            if (const char* valueName = ValueOption(letter, {})) {
                std::string value = argument.substr(at + 1);
                if (value.empty()) {
                    if (i + 1 >= arguments.size())
                        return UsageError{std::string("option -") + letter + " needs a value"};
                    value = arguments[++i];
                }
                if (auto error = SetValue(valueName, value, options)) return error;
                break;
            }
            bool known = false;
            for (const Flag& flag : kFlags)
                if (flag.shortName == letter) options.*flag.member = known = true;
            if (!known) return UsageError{std::string("unknown option -") + letter};
        }
    }
    return std::nullopt;
}

bool OptionTakesValue(const std::string& argument) {
    // Unknown letters are passed over here rather than reported, and a long option containing '='
    // already carries its value.
    if (argument.size() < 2 || argument[0] != '-' || argument == "--") return false;
    if (argument.starts_with("--"))
        return argument.find('=') == std::string::npos && ValueOption(0, argument.substr(2));
    // Bundled short options: the first that takes a value takes the rest, if any.
    for (std::size_t at = 1; at < argument.size(); ++at)
        if (ValueOption(argument[at], {})) return at + 1 == argument.size();
    return false;
}
