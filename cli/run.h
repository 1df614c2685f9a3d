#pragma once

#include <atomic>

#include "cli/console.h"
#include "cli/options.h"
#include "cli/plan.h"

// Exit statuses, as the manual lists them.
enum ExitStatus {
    kExitConverted = 0,
    kExitConversionFailed = 1,
    kExitFileError = 2,
    kExitUsage = 64,         // as sysexits' EX_USAGE
    kExitInterrupted = 130,  // as shells report an interrupt
};

// Converts every job of the plan, `options.jobs` at a time, with messages in the
// plan's order and, in batch mode, a closing summary. `cancel` stops everything.
int RunConversions(const Plan& plan, const CliOptions& options, Console& console,
                   const std::atomic<bool>& cancel);
// Says what would be converted to where.
int RunDryRun(const Plan& plan, const CliOptions& options, Console& console);
// Prints what each input holds, as text or JSON lines.
int RunInfo(const Plan& plan, const CliOptions& options, Console& console);
