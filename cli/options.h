#pragma once

#include <optional>
#include <string>
#include <vector>

// What the command line asks for.
struct CliOptions {
    std::vector<std::string> operands;
    std::string outputDir;  // -d; empty: none
    bool recursive = false;
    unsigned jobs = 0;  // 0: one per processor
    bool force = false;
    bool dryRun = false;
    bool quiet = false;
    bool clamp = false;
    bool keepPartial = false;
    bool encode = false;     // -e: WAV files into XA files
    bool best = false;       // with -e: the deeper search
    std::string like;        // --like: the XA file the output replaces; empty: none
    bool info = false;
    bool json = false;
    bool version = false;
    bool help = false;
};

// A command line that cannot be run: the message names what is wrong.
struct UsageError {
    std::string message;
};

// Parses the arguments after the program's name. Short options may be bundled
// (-rf); an option's value may follow it or be attached (-j4, --jobs=4); "--"
// ends the options; "-" alone is an operand (standard input or output).
std::optional<UsageError> ParseArguments(const std::vector<std::string>& arguments,
                                         CliOptions& options);

// Whether `argument`, read as an option, leaves its value to the next argument:
// "-d", "-rd", "--jobs"; not "-j2", "-jd" or "--jobs=2", whose value is part of
// them, nor a flag. Wildcard expansion skips that next argument by this rule.
bool OptionTakesValue(const std::string& argument);
