// korvane-convert: converts XA files into WAV files, and WAV files into XA
// files, from the command line: one file or whole folders, several at a time.
#include <atomic>
#include <csignal>
#include <string>
#include <variant>
#include <vector>

#include "cli/console.h"
#include "cli/options.h"
#include "cli/plan.h"
#include "cli/run.h"
#include "cli/standard_streams.h"

#ifdef _WIN32
#include <windows.h>

#include "cli/wildcards.h"
#include "io/win32/utf16.h"
#endif

namespace {

// Printed with the help text.
constexpr char kUsage[] =
    "usage: korvane-convert [OPTIONS] INPUT.XA OUTPUT.WAV\n"
    "       korvane-convert [OPTIONS] INPUT... -d DIR\n"
    "       korvane-convert [OPTIONS] INPUT...\n"
    "       korvane-convert -e [OPTIONS] INPUT.WAV OUTPUT.XA   (and the other forms)\n";

constexpr char kHelp[] =
    "Converts XA files (4-bit ADPCM) into 16-bit PCM WAV files, bit for bit, and\n"
    "with -e, WAV files into XA files.\n"
    "\n"
    "  INPUT.XA OUTPUT.WAV   one file; OUTPUT replaced if it exists; - for standard\n"
    "                        input or output\n"
    "  INPUT... -d DIR       files and folders into DIR\n"
    "  INPUT...              each output beside its input\n"
    "\n"
    "  -d, --output-dir DIR  write every output under DIR (created if missing); a\n"
    "                        folder given as input has its tree mirrored below DIR\n"
    "  -r, --recursive       descend into folders given as input; the inputs found\n"
    "                        there are the files ending in .xa (with -e, .wav), any\n"
    "                        case\n"
    "  -j, --jobs N          conversions at once (default: the number of processors)\n"
    "  -f, --force           replace existing outputs (by default they are skipped)\n"
    "  -n, --dry-run         say what would be converted to where, convert nothing\n"
    "  -q, --quiet           print nothing but errors\n"
    "      --clamp           saturate samples to the 16-bit range instead of keeping\n"
    "                        their low 16 bits\n"
    "      --keep-partial    when a stream stops at an invalid block header, keep the\n"
    "                        audio decoded before it instead of no output (in a\n"
    "                        batch as NAME.partial.wav)\n"
    "      --info            print what each input holds, convert nothing\n"
    "      --json            with --info: one JSON object per input, one per line;\n"
    "                        with -e: one per file with its SNR\n"
    "  -e, --encode          encode WAV files (PCM of 8 to 32 bits or float, any\n"
    "                        rate and channel count) into XA files; the rate and\n"
    "                        channel count are kept: resample first where wanted,\n"
    "                        e.g. sox in.flac -r 22050 -b 16 out.wav\n"
    "      --best            with -e: a deeper search, slower, a little closer\n"
    "      --like ORIGINAL   with -e: for a file that replaces ORIGINAL.xa: take its\n"
    "                        signature; the WAV must have its rate and channels\n"
    "  -V, --version         print the version\n"
    "  -h, --help            print this help\n"
    "\n"
    "An output is written under a temporary name and takes its own only when it is\n"
    "complete: a failed or interrupted conversion leaves no partial file and never\n"
    "destroys an existing one. Messages go to standard error; on a terminal a\n"
    "progress line shows how far the conversion has got.\n"
    "\n"
    "Exit status: 0 all converted (or skipped), 1 a conversion failed, 2 a file\n"
    "error (reading, writing, or writing a message), 64 wrong usage, 130\n"
    "interrupted.\n";

// Set by the signal or console handler and read by the conversions to stop.
std::atomic<bool> g_cancel = false;

#ifdef _WIN32
// Returning TRUE marks the event as handled, so Windows leaves the process running for the
// conversions to stop.
BOOL WINAPI OnConsoleEvent(DWORD) {
    g_cancel = true;
    return TRUE;
}
#else
// Only sets the flag, since little else may be done inside a signal handler.
extern "C" void OnSignal(int) {
    g_cancel = true;
}
#endif

void CatchInterrupts() {
#ifdef _WIN32
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
#else
    // sa_flags stays 0, so a system call interrupted by one of these signals fails with EINTR
    // rather than restarting.
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGHUP, &action, nullptr);
    // A closed pipe on standard output is a write error of its own, not a death.
    std::signal(SIGPIPE, SIG_IGN);
#endif
}

// Checks the options, builds the plan and runs it, in that order. Usage errors go through a
// console that is never quiet and return 64.
int Run(const std::vector<std::string>& arguments) {
    // Runs before any message is written or any console is made.
    FillClosedStandardStreams();
    CliOptions options;
    Console usageConsole(false);
    const auto usageError = [&usageConsole](const std::string& message) {
        usageConsole.Error(message);
        usageConsole.Error("try 'korvane-convert --help' for more information");
        return kExitUsage;
    };
    if (const auto error = ParseArguments(arguments, options)) return usageError(error->message);
    if (options.help) {
        usageConsole.Out(std::string(kUsage) + kHelp);
        // Help and version still report a failed write through the exit status.
        return usageConsole.WriteFailed() ? kExitFileError : kExitConverted;
    }
    if (options.version) {
        usageConsole.Out("korvane-convert " KORVANE_VERSION "\n");
        return usageConsole.WriteFailed() ? kExitFileError : kExitConverted;
    }
    // Combinations that parsing alone accepts are refused here, before any file is looked at.
    if (options.json && !options.info && !options.encode)
        return usageError("--json goes with --info or -e");
    if (options.encode) {
        if (options.info) return usageError("--info reads XA files: it goes without -e");
        if (options.clamp) return usageError("--clamp goes with decoding: it goes without -e");
        if (options.keepPartial)
            return usageError("--keep-partial goes with decoding: it goes without -e");
        // In the one-file form, "-" as output would put the XA bytes on standard output, which the
        // JSON records also use.
        if (options.json && options.outputDir.empty() && options.operands.size() == 2 &&
            options.operands[1] == "-")
            return usageError("--json takes standard output: give the XA file a name");
    } else {
        if (options.best) return usageError("--best goes with -e");
        if (!options.like.empty()) return usageError("--like goes with -e");
    }

    const auto planned = MakePlan(options);
    // MakePlan yields either a plan or a usage error.
    if (const auto* error = std::get_if<UsageError>(&planned)) return usageError(error->message);
    const Plan& plan = std::get<Plan>(planned);

    // Unlike the usage console, this one honours -q.
    Console console(options.quiet);
    if (options.info) return RunInfo(plan, options, console);
    if (options.dryRun) return RunDryRun(plan, options, console);
    // Handlers are installed only for conversions, so an interrupt still ends --info and a dry run
    // at once.
    CatchInterrupts();
    return RunConversions(plan, options, console, g_cancel);
}

}  // namespace

#ifdef _WIN32
// Unicode arguments whatever the system's code page; Windows shells leave
// wildcards to the program, so * and ? in the operands are expanded here.
int wmain(int argc, wchar_t** argv) {
    // Each UTF-16 argument becomes UTF-8 before the shared parsing.
    std::vector<std::string> arguments;
    for (int i = 1; i < argc; ++i) arguments.push_back(Narrow(argv[i]));
    return Run(ExpandWildcards(arguments));
}
#else
// argv[0] is dropped, as on Windows.
int main(int argc, char** argv) {
    return Run(std::vector<std::string>(argv + 1, argv + argc));
}
#endif
