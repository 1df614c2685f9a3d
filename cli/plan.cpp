/*
 * Builds the list of conversions from the operands. Two operands without -d or --info make a
 * single INPUT OUTPUT job. Anything else is a batch in which each file operand, and with -r each
 * matching file found below a folder operand, is given an output name. Operands that cannot be
 * converted become refusals rather than ending the plan. Only folders are examined on disk; file
 * operands are not checked for existence or extension.
 */
#include "cli/plan.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <system_error>

#include "convert/output_names.h"
#include "io/utf8_path.h"

namespace fs = std::filesystem;

namespace {

// Any error reading the path's status counts as "not a folder", so the operand is then treated as
// a file.
bool IsFolder(const std::string& path) {
    std::error_code ignored;
    return fs::is_directory(PathFromUtf8(path), ignored);
}

// The inputs below `folder` (.xa files, or encoding, .wav files), as paths
// relative to it, in a stable order.
std::vector<fs::path> InputsBelow(const fs::path& folder, bool encode, std::error_code& error) {
    // The loop ends at the first iteration error, which the caller turns into a refusal for the
    // whole folder, while folders denied by permission are skipped. Sorting makes the job order,
    // and so the report order, the same from run to run.
    std::vector<fs::path> found;
    for (fs::recursive_directory_iterator
             it(folder, fs::directory_options::skip_permission_denied, error),
         end;
         !error && it != end; it.increment(error)) {
        std::error_code ignored;
        const std::string name = Utf8FromPath(it->path().filename());
        if (it->is_regular_file(ignored) && (encode ? HasWavExtension(name) : HasXaExtension(name)))
            found.push_back(it->path().lexically_relative(folder));
    }
    std::sort(found.begin(), found.end());
    return found;
}

}  // namespace

std::variant<Plan, UsageError> MakePlan(const CliOptions& options) {
    const std::vector<std::string>& operands = options.operands;
    if (operands.empty()) return UsageError{"no input given"};
    Plan plan;
    const bool encode = options.encode;
    const auto outputNameFor = [encode](const std::string& input) {
        return encode ? XaNameFor(input) : WavNameFor(input);
    };
    const char* const inputKind = encode ? ".wav" : ".xa";
    // Two operands are taken as input and output only when neither --info nor -d asks for a batch.
    const bool single = !options.info && operands.size() == 2 && options.outputDir.empty();
    if (single) {
        const std::string& output = operands[1];
        // When decoding, an output with the input extension, as in "a.xa b.xa", most likely names
        // a second input, so it is refused rather than written over.
        if (encode ? HasWavExtension(output) : HasXaExtension(output))
            return UsageError{"the output " + output + " has the " + inputKind +
                              " extension of an input; refusing to write over it "
                              "(to convert several files, give a folder with -d)"};
        plan.jobs.push_back({operands[0], output});
        return plan;
    }

    plan.batch = true;
    std::map<std::string, std::string> outputs;  // output -> the input that claims it
    // The first input to claim an output keeps it, and a later one is refused with a reason naming
    // that first input. Under --info every output is the empty string, so no claims collide.
    const auto add = [&](const std::string& input, const std::string& output) {
        const auto [claimed, fresh] = outputs.emplace(output, input);
        if (!fresh && !options.info) {
            plan.refusals.push_back(
                {input, "would be written to " + output + ", as " + claimed->second + " is"});
            return;
        }
        plan.jobs.push_back({input, output});
    };
    for (const std::string& operand : operands) {
        // In a batch, "-" has no file name to derive an output from, so the whole plan fails here
        // instead of refusing one operand.
        if (operand == "-") {
            if (options.info) return UsageError{"--info reads files, not standard input"};
            return UsageError{encode ? "- (standard input) needs an output: korvane-convert -e - "
                                       "OUTPUT.XA"
                                     : "- (standard input) needs an output: korvane-convert - "
                                       "OUTPUT.WAV"};
        }
        if (IsFolder(operand)) {
            if (!options.recursive) {
                plan.refusals.push_back({operand, std::string("is a folder (use -r to convert the ") +
                                                      inputKind + " files in it)"});
                continue;
            }
            std::error_code error;
            const fs::path folder = PathFromUtf8(operand);
            const std::vector<fs::path> found = InputsBelow(folder, encode, error);
            if (error) {
                plan.refusals.push_back({operand, "cannot be read: " + error.message()});
                continue;
            }
            // Outputs keep the input's place below the folder: beside it without -d, or under the
            // same relative sub-path inside the -d folder.
            for (const fs::path& relative : found) {
                const std::string input = Utf8FromPath(folder / relative);
                const fs::path named = PathFromUtf8(outputNameFor(Utf8FromPath(relative)));
                add(input, options.info
                               ? std::string()
                               : Utf8FromPath(options.outputDir.empty()
                                                  ? folder / named
                                                  : PathFromUtf8(options.outputDir) / named));
            }
            continue;
        }
        // A file operand keeps its own folder without -d. With -d only its file name is used, so
        // two inputs with the same name in different folders claim one output and add refuses the
        // second.
        const fs::path path = PathFromUtf8(operand);
        add(operand, options.info ? std::string()
                     : options.outputDir.empty()
                         ? outputNameFor(operand)
                         : Utf8FromPath(PathFromUtf8(options.outputDir) /
                                        PathFromUtf8(outputNameFor(Utf8FromPath(path.filename())))));
    }
    return plan;
}
