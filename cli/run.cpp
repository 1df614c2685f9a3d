/*
 * Runs the planned jobs on a pool of worker threads and reports on them. Each worker takes the
 * next job index from a shared atomic counter and runs Convert, which does the pre-checks, calls
 * the encoder or decoder and turns its result into a JobReport. The worker then stores that report
 * in a per-job slot under a mutex. The calling thread prints the reports strictly in plan order,
 * draws a progress line from the shared Progress counters while it waits, and ends with a summary
 * and an exit status. RunDryRun prints the same plan without converting anything.
 */
#include "cli/run.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "cli/standard_streams.h"
#include "convert/info_text.h"
#include "convert/outcome.h"
#include "convert/output_names.h"
#include "convert/text_format.h"
#include "convert/wav_to_xa.h"
#include "convert/xa_to_wav.h"
#include "io/utf8_path.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Paths whose size cannot be read, including "-", count as 0 bytes, so they add nothing to the
// progress totals.
std::uint64_t SizeOf(const std::string& path) {
    std::error_code unknown;
    const auto size = fs::file_size(PathFromUtf8(path), unknown);
    return unknown ? 0 : size;
}

// Checking symlink_status makes a dangling symbolic link count as existing, while an error counts
// as absent.
bool Exists(const std::string& path) {
    std::error_code unknown;
    return fs::exists(fs::symlink_status(PathFromUtf8(path), unknown));
}

// Said once per run, where samples left the 16-bit range and were not clamped.
constexpr char kClampHint[] = "; --clamp saturates them instead";

// Where a batch keeps the audio of a failed conversion: beside its output, under
// a name of its own, so that the next run does not take it for a finished file.
std::string PartialNameFor(const std::string& output) {
    // Drops a four-character WAV extension first, so "out/a.wav" and "out/a" both give
    // "out/a.partial.wav".
    return (HasWavExtension(output) ? output.substr(0, output.size() - 4) : output) +
           ".partial.wav";
}

// What one job produced, held until the main thread prints it. Errors go to the console's error
// stream, notes go to its note stream, and kind decides which summary count the job joins.
struct JobReport {
    enum Kind { kConverted, kSkipped, kFailed, kFileError, kCancelled } kind;
    std::vector<std::string> errors, notes;
    std::uint64_t samplesOutOfRange = 0;
    std::optional<double> snrDb;  // encoding: how near the decoded sound came to the input
    std::string json;             // with --json: the file's record
};

// With --json and -e, each file's record: what became of it and how near the
// decoded sound comes to the input.
std::string EncodeRecord(const Job& job, const ConversionResult& result) {
    // Builds one JSON object per line. The error field appears only when the conversion did not
    // succeed, and snr_db is null when the result has no figure.
    return "{\"file\":" + JsonQuoted(job.input) + ",\"output\":" + JsonQuoted(job.output) +
           ",\"outcome\":\"" + OutcomeName(result.outcome) + "\"" +
           (result.Succeeded() ? std::string()
                               : ",\"error\":" + JsonQuoted(DescribeResult(result))) +
           FormatText(",\"channels\":%u,\"sample_rate\":%u,\"frames\":%llu,\"xa_bytes\":%llu",
                      result.channels, result.sampleRate,
                      static_cast<unsigned long long>(result.framesWritten),
                      static_cast<unsigned long long>(result.outputBytes)) +
           ",\"snr_db\":" +
           (result.snrDb ? FormatText("%.2f", *result.snrDb) : std::string("null")) + "}\n";
}

// Progress shared between the jobs and the line that shows it.
struct Progress {
    // Written before any worker starts and only read afterwards, so it needs no atomic.
    std::uint64_t totalBytes = 0;
    std::atomic<std::uint64_t> finishedBytes = 0;     // inputs done
    std::vector<std::atomic<std::uint64_t>> running;  // per worker: bytes of its file done
    std::vector<std::atomic<std::size_t>> current;    // per worker: its job + 1, 0 when idle
    // Each worker writes only its own slots and the main thread reads all of them without a lock,
    // so one drawn line may mix values from slightly different moments.
    explicit Progress(std::size_t workers) : running(workers), current(workers) {}
};

std::string Duration(double seconds) {
    // Rounds to the nearest second: 125.4 gives "2:05", and 3725.6 gives 3726, shown as "1:02:06".
    const auto whole = static_cast<long long>(seconds + 0.5);
    return whole >= 3600
               ? FormatText("%lld:%02lld:%02lld", whole / 3600, whole / 60 % 60, whole % 60)
               : FormatText("%lld:%02lld", whole / 60, whole % 60);
}

// `madeFolder`: the output folder this worker made or found last, which its
// next outputs, in the same folder mostly, need not look for again.
JobReport Convert(const Job& job, bool batch, bool alone, const CliOptions& options,
                  const std::optional<XaFileTemplate>& like, const std::atomic<bool>& cancel,
                  std::atomic<std::uint64_t>& done, fs::path& madeFolder) {
    JobReport report{JobReport::kConverted, {}, {}, 0, {}, {}};
    // Skipping here costs nothing per existing file. The kOutputExists case below covers the same
    // situation when the conversion itself reports it.
    if (batch && !options.force && Exists(job.output)) {
        report.kind = JobReport::kSkipped;
        report.notes.push_back(job.output + ": exists; skipped (-f replaces it)");
        return report;
    }
    // Only -d can name folders that do not exist yet. A folder equal to madeFolder was made or
    // found by this worker's previous job, so create_directories is skipped for it. After a
    // failure madeFolder is cleared, so the next job tries again.
    if (batch && !options.outputDir.empty()) {
        std::error_code error;
        const fs::path folder = PathFromUtf8(job.output).parent_path();
        if (!folder.empty() && folder != madeFolder) fs::create_directories(folder, error);
        madeFolder = error ? fs::path() : folder;
        if (error) {
            report.kind = JobReport::kFailed;
            report.errors.push_back(job.input + ": cannot create the folder " +
                                    Utf8FromPath(folder) + ": " + error.message());
            return report;
        }
    }
    // A closed stream was given the null device: nothing may be read from or
    // written into it in the user's name.
    const bool closedInput = job.input == "-" && !batch && StandardInputWasClosed();
    const bool closedOutput = job.output == "-" && !batch && StandardOutputWasClosed();
    if (closedInput || closedOutput) {
        report.kind = JobReport::kFailed;
        report.errors.push_back(closedInput ? "standard input is closed"
                                            : "standard output is closed");
        return report;
    }
    ConversionOptions conversion;
    // A batch without -f asks the conversion to create its output rather than replace one, while
    // -f or a single job allows replacing.
    conversion.output =
        batch && !options.force ? OutputPolicy::kCreateWhenDone : OutputPolicy::kReplaceWhenDone;
    conversion.keepPartial = options.keepPartial;
    // Only batches get a partial name; a single job leaves partialOutput as the conversion options
    // set it.
    if (batch) conversion.partialOutput = PartialNameFor(job.output);
    conversion.clamp = options.clamp;
    conversion.bestSearch = options.best;
    conversion.like = like;
    conversion.refuseWavInput = true;
    conversion.standardStreams = !batch;
    conversion.cancel = &cancel;
    // Jobs side by side keep the processors busy already.
    conversion.writerThread = alone;
    // The callback stores the bytes consumed so far into this worker's running slot, which the
    // progress line adds to finishedBytes.
    conversion.progress = [&done](std::uint64_t consumed, std::uint64_t) { done = consumed; };
    ConversionResult result = options.encode ? EncodeWavFile(job.input, job.output, conversion)
                                             : DecodeXaFile(job.input, job.output, conversion);
    if (options.json) report.json = EncodeRecord(job, result);
    report.snrDb = result.snrDb;
    // Messages name the input, whatever file the outcome concerns.
    const std::string input = job.input == "-" ? "standard input" : job.input;
    for (const std::string& warning : DescribeWarnings(result))
        report.errors.push_back("warning: " + input + ": " + warning);
    // A "-" path is reported by the stream's name: standard input when the job read from it,
    // standard output otherwise.
    if (result.path == "-") result.path = job.input == "-" ? "standard input" : "standard output";
    const std::string described = DescribeResult(result);
    // The input is prefixed only when the description does not already mention it, so no message
    // names it twice.
    const std::string named =
        described.find(input) != std::string::npos ? described : input + ": " + described;
    report.samplesOutOfRange = result.samplesOutOfRange;
    switch (result.outcome) {
        case ConversionOutcome::kConverted:
            break;
        // A changed input size still counts as converted, with a warning.
        case ConversionOutcome::kInputChangedSize:
            report.errors.push_back("warning: " + named);
            break;
        case ConversionOutcome::kCancelled:
            report.kind = JobReport::kCancelled;
            report.errors.push_back(input + ": interrupted; no output was written");
            return report;
        case ConversionOutcome::kFileError:
            report.kind = JobReport::kFileError;
            report.errors.push_back(named);
            return report;
        case ConversionOutcome::kOutputExists:
            report.kind = JobReport::kSkipped;
            report.notes.push_back(job.output + ": exists; skipped (-f replaces it)");
            return report;
        default:
            report.kind = JobReport::kFailed;
            report.errors.push_back(named);
            // A kept partial is described by its size and place. If nothing was kept,
            // --keep-partial was given, and the failure was a block header or no channels, the
            // note says nothing could be kept.
            if (!result.partialKeptIn.empty())
                report.notes.push_back(
                    input + ": kept the " + DescribeSize(result.dataSize) +
                    " of audio decoded before it in " +
                    (result.partialKeptIn == "-" ? "standard output" : result.partialKeptIn));
            else if (options.keepPartial &&
                     (result.outcome == ConversionOutcome::kInvalidBlockHeader ||
                      result.outcome == ConversionOutcome::kNoChannels))
                report.notes.push_back(input + ": no audio before it, so nothing was kept");
            return report;
    }
    // In a batch the --clamp hint is given once in the summary, so each file's note leaves it out.
    if (result.samplesOutOfRange > 0 && batch)
        report.notes.push_back(input + ": " +
                               DescribeOutOfRange(result.samplesOutOfRange, result.clamped));
    else if (result.samplesOutOfRange > 0)
        report.notes.push_back(input + ": " +
                               DescribeOutOfRange(result.samplesOutOfRange, result.clamped) +
                               (result.clamped ? "" : kClampHint));
    return report;
}

}  // namespace

int RunConversions(const Plan& plan, const CliOptions& options, Console& console,
                   const std::atomic<bool>& cancel) {
    const auto started = Clock::now();
    int status = kExitConverted;
    // Each refusal is printed first and makes the status at least a conversion failure, though the
    // remaining jobs still run.
    for (const Refusal& refusal : plan.refusals) {
        console.Error(refusal.path + ": " + refusal.reason);
        status = kExitConversionFailed;
    }
    // Every output is to be like the file it replaces: read that once, first.
    std::optional<XaFileTemplate> like;
    // A --like file that cannot be read stops the run before any job starts.
    if (!options.like.empty()) {
        ConversionResult unread;
        like = ReadXaFileTemplate(options.like, unread);
        if (!like) {
            console.Error(DescribeResult(unread));
            return kExitConversionFailed;
        }
    }
    const std::size_t count = plan.jobs.size();
    const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
    // The worker count is -j, or the processor count when -j is 0, capped at the number of jobs
    // and never below 1. For example, 8 processors and 3 jobs give 3 workers. A
    // hardware_concurrency of 0 becomes 1 through the max above.
    const std::size_t workers = std::max<std::size_t>(
        1, std::min<std::size_t>(options.jobs ? options.jobs : processors, count));

    Progress progress(workers);
    std::vector<std::uint64_t> sizes;  // of the inputs, measured once
    // Each size is measured once, so finishedBytes later adds exactly what totalBytes counted.
    for (const Job& job : plan.jobs) progress.totalBytes += sizes.emplace_back(SizeOf(job.input));

    std::vector<std::optional<JobReport>> reports(count);
    std::mutex mutex;
    std::condition_variable finished;
    std::atomic<std::size_t> next = 0;
    // No thread starts when there are no jobs, so none is counted.
    std::size_t workersLeft = count > 0 ? workers : 0;  // under the mutex
    std::vector<std::thread> threads;
    for (std::size_t worker = 0; worker < workers && count > 0; ++worker)
        threads.emplace_back([&, worker] {
            fs::path madeFolder;
            for (;;) {
                // Each index is handed out once by the atomic counter. A set cancel flag stops a
                // worker before its next job; the job already running sees the flag through its
                // ConversionOptions.
                const std::size_t index = next++;
                if (index >= count || cancel) break;
                progress.running[worker] = 0;
                progress.current[worker] = index + 1;
                JobReport report = Convert(plan.jobs[index], plan.batch, workers == 1, options,
                                           like, cancel, progress.running[worker], madeFolder);
                progress.current[worker] = 0;
                // The file's measured size goes into finishedBytes while its running count is
                // reset, so the total does not depend on the callback's last figure.
                progress.finishedBytes += sizes[index];
                progress.running[worker] = 0;
                {
                    std::lock_guard lock(mutex);
                    // The report is stored under the mutex the main thread waits on, and the
                    // notify after unlocking wakes it.
                    reports[index] = std::move(report);
                }
                finished.notify_all();
            }
            {
                std::lock_guard lock(mutex);
                // The count drops under the same mutex, so once the main thread sees zero, every
                // report this worker stored is visible too.
                --workersLeft;
            }
            finished.notify_all();
        });

    // Reports come out in the plan's order, each as soon as those before it are out.
    std::size_t converted = 0, failed = 0, skipped = 0, outOfRangeFiles = 0, shown = 0;
    std::uint64_t outOfRange = 0;
    double snrSum = 0;
    std::size_t snrCount = 0;
    bool fileError = false, interrupted = false;
    std::size_t done = 0;
    // Set one second back so that the first progress line can be drawn at once.
    auto lastDraw = Clock::now() - std::chrono::seconds(1);
    while (shown < count) {
        std::optional<JobReport> report;
        {
            std::unique_lock lock(mutex);
            // Wakes when the next report in plan order is ready, when every worker has exited, or
            // after 100 ms to redraw progress. Reports that finish out of order wait in their
            // slots.
            finished.wait_for(lock, std::chrono::milliseconds(100),
                              [&] { return reports[shown].has_value() || workersLeft == 0; });
            if (reports[shown]) {
                report = std::move(reports[shown]);
            } else if (workersLeft == 0) {
                // Interrupted: the jobs that never started give no report.
                interrupted = true;
                break;
            }
            // Reports already shown stay behind, moved from, so all of them count.
            done = static_cast<std::size_t>(std::count_if(
                reports.begin(), reports.end(), [](const auto& r) { return r.has_value(); }));
        }
        if (report) {
            ++shown;
            if (!report->json.empty()) console.Out(report->json);
            if (report->snrDb) {
                snrSum += *report->snrDb;
                ++snrCount;
            }
            for (const std::string& error : report->errors) console.Error(error);
            for (const std::string& note : report->notes) console.Note(note);
            switch (report->kind) {
                case JobReport::kConverted:
                    ++converted;
                    break;
                case JobReport::kSkipped:
                    ++skipped;
                    break;
                case JobReport::kFailed:
                    ++failed;
                    break;
                case JobReport::kFileError:
                    ++failed;
                    fileError = true;
                    break;
                case JobReport::kCancelled:
                    interrupted = true;
                    break;
            }
            if (report->samplesOutOfRange > 0) {
                outOfRange += report->samplesOutOfRange;
                ++outOfRangeFiles;
            }
            continue;
        }
        // Drawn only on a pass that showed no report, and at most every 100 ms. The name shown is
        // the input of the lowest-numbered busy worker.
        if (console.ShowsProgress() && Clock::now() - lastDraw >= std::chrono::milliseconds(100)) {
            lastDraw = Clock::now();
            std::uint64_t bytes = progress.finishedBytes;
            std::string name;
            for (std::size_t w = 0; w < workers; ++w) {
                bytes += progress.running[w];
                if (const std::size_t current = progress.current[w]; current && name.empty())
                    name = plan.jobs[current - 1].input;
            }
            const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
            const double speed = seconds > 0 ? static_cast<double>(bytes) / seconds : 0;
            std::string line =
                FormatText("[%zu/%zu] %s of %s", done, count, DescribeSize(bytes).c_str(),
                           DescribeSize(progress.totalBytes).c_str());
            // The rate and time left appear after half a second: 30 MB of 120 MB in 10 s gives 3
            // MB/s and 0:30 left. The min keeps the remaining count from wrapping when inputs grew
            // past their measured sizes.
            if (speed > 0 && seconds > 0.5)
                line += FormatText(
                    ", %s/s, %s left", DescribeSize(static_cast<std::uint64_t>(speed)).c_str(),
                    Duration(static_cast<double>(progress.totalBytes -
                                                 std::min(bytes, progress.totalBytes)) /
                             speed)
                        .c_str());
            if (!name.empty()) line += "  " + name;
            // Cut to one less than the terminal width, but never narrower than 20 characters.
            const auto width = static_cast<std::size_t>(std::max(20, console.TerminalWidth() - 1));
            if (line.size() > width) line = line.substr(0, width);
            console.Progress(line);
        }
    }
    for (std::thread& thread : threads) thread.join();
    console.ClearProgress();
    // A cancel seen only after the last report still marks the run as interrupted.
    if (cancel) interrupted = true;

    const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (plan.batch) {
        // Refusals are counted as failures in the summary, alongside failed jobs.
        std::string summary =
            FormatText("%zu converted, %zu failed, %zu skipped in %.1f s", converted,
                       failed + plan.refusals.size(), skipped, seconds);
        if (outOfRange > 0)
            summary += FormatText("; %llu samples in %zu files left the 16-bit range (%s)",
                                  static_cast<unsigned long long>(outOfRange), outOfRangeFiles,
                                  options.clamp ? "clamped" : "their low 16 bits were kept");
        if (outOfRange > 0 && !options.clamp) summary += kClampHint;
        if (snrCount > 0)
            summary += FormatText("; mean SNR %.2f dB", snrSum / static_cast<double>(snrCount));
        if (interrupted) summary += "; interrupted";
        console.Note(summary);
    } else if (interrupted) {
        console.Error("interrupted");
    }
    // Exit status precedence: an interruption first, then a file error or a failed console write,
    // then any failed job, and last a refusal.
    if (interrupted) return kExitInterrupted;
    if (fileError || console.WriteFailed()) return kExitFileError;
    if (failed > 0) return kExitConversionFailed;
    return status;
}

int RunDryRun(const Plan& plan, const CliOptions& options, Console& console) {
    int status = kExitConverted;
    for (const Refusal& refusal : plan.refusals) {
        console.Error(refusal.path + ": " + refusal.reason);
        status = kExitConversionFailed;
    }
    for (const Job& job : plan.jobs) {
        std::string line = job.input + " -> " + job.output;
        // Only batch outputs are checked, matching Convert, which skips existing outputs only in a
        // batch.
        if (plan.batch && Exists(job.output))
            line += options.force ? " (replacing it)" : " (exists: skipped)";
        console.Out(line + "\n");
    }
    return console.WriteFailed() ? kExitFileError : status;
}
