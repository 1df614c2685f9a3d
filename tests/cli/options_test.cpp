// The command line's reading of options and their values.
#include <gtest/gtest.h>

#include <string>

#include "cli/options.h"

// Which arguments leave their value to the next one, as the parser takes it:
// wildcard expansion must leave that value alone (a folder after -rd is no pattern).
TEST(CliOptions, OptionsThatTakeTheNextArgument) {
    const struct {
        std::string argument;
        bool takesNext;
    } rows[] = {
        {"-d", true},    {"-j", true},           {"-rd", true},
        {"-rfj", true},  {"--output-dir", true}, {"--jobs", true},
        {"-d*", false},                   // the folder "*" is attached
        {"-j2", false},  {"-jd", false},  // "d" is the job count, however wrong
        {"-rdj", false}, {"--jobs=2", false},    {"--output-dir=out", false},
        {"-rq", false},  {"--quiet", false},     {"-", false},
        {"--", false},   {"music/*.xa", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.argument);
        EXPECT_EQ(OptionTakesValue(row.argument), row.takesNext);
        // The parser agrees wherever it accepts the pair: "4" is a folder and a
        // job count alike, and is an operand unless it is the option's value.
        CliOptions options;
        if (!ParseArguments({row.argument, "4"}, options)) {
            EXPECT_EQ(options.operands.empty() || options.operands.back() != "4", row.takesNext);
        }
    }
}
