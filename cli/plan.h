#pragma once

#include <string>
#include <variant>
#include <vector>

#include "cli/options.h"

// One conversion to run: an input and where its WAV file goes.
struct Job {
    std::string input;
    std::string output;  // "-": standard output
};

// An operand that gives no job, and why ("is a folder (use -r ...)").
struct Refusal {
    std::string path;
    std::string reason;
};

struct Plan {
    bool batch = false;  // several files (or one beside itself) rather than INPUT OUTPUT
    std::vector<Job> jobs;
    std::vector<Refusal> refusals;
};

// Turns the operands into jobs: two operands without -d are an input and its
// output; otherwise each operand (a file, or with -r a folder searched for
// .xa files) is converted into -d's folder or beside itself. With --info the
// jobs have inputs only.
std::variant<Plan, UsageError> MakePlan(const CliOptions& options);
