// The page's way into the conversion: the same ConvertFile and InspectFile as
// korvane-convert, called on files the worker has mounted, with their outcome
// handed back as one JSON object so that the page shows the command line's
// own words.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <string>

#include "convert/conversion.h"
#include "convert/info_text.h"
#include "convert/inspect.h"
#include "convert/text_format.h"

namespace {

// The last answer, kept until the next call: JavaScript copies it out first.
std::string g_answer;

const char* OutcomeName(ConversionOutcome outcome) {
    switch (outcome) {
        case ConversionOutcome::kConverted:
            return "converted";
        case ConversionOutcome::kInputChangedSize:
            return "input-changed-size";
        case ConversionOutcome::kInputCannotOpen:
            return "input-cannot-open";
        case ConversionOutcome::kInputNotRegular:
            return "input-not-regular";
        case ConversionOutcome::kInputTooShort:
            return "input-too-short";
        case ConversionOutcome::kInputTooLarge:
            return "input-too-large";
        case ConversionOutcome::kOutputCannotOpen:
            return "output-cannot-open";
        case ConversionOutcome::kOutputIsInput:
            return "output-is-input";
        case ConversionOutcome::kInvalidBlockHeader:
            return "invalid-block-header";
        case ConversionOutcome::kNoChannels:
            return "no-channels";
        case ConversionOutcome::kFileError:
            return "file-error";
        case ConversionOutcome::kOutputExists:
            return "output-exists";
        case ConversionOutcome::kCancelled:
            return "cancelled";
    }
    return "unknown";
}

}  // namespace

// Defined by the worker (or the Node test): told how far the conversion is.
EM_JS(void, korvane_progress, (double done, double total), {
    if (Module["onProgress"]) Module["onProgress"](done, total);
});

extern "C" {

// Converts `input` into `output` (both UTF-8 paths) as `korvane-convert
// [--clamp] INPUT OUTPUT` would, and answers with the outcome as JSON:
// {"succeeded", "outcome", "message", "channels", "frames", "data_bytes",
// "samples_out_of_range"}.
EMSCRIPTEN_KEEPALIVE const char* korvane_convert(const char* input, const char* output, int clamp) {
    ConversionOptions options;
    options.clamp = clamp != 0;
    // One worker, one thread: there is no second one to write on.
    options.writerThread = false;
    options.progress = [](std::uint64_t done, std::uint64_t total) {
        korvane_progress(static_cast<double>(done), static_cast<double>(total));
    };
    const ConversionResult result = ConvertFile(input, output, options);
    g_answer = FormatText(
        "{\"succeeded\":%s,\"outcome\":\"%s\",\"message\":%s,\"channels\":%u,\"frames\":%llu,"
        "\"data_bytes\":%llu,\"samples_out_of_range\":%llu}",
        result.Succeeded() ? "true" : "false", OutcomeName(result.outcome),
        JsonQuoted(DescribeResult(result)).c_str(), result.channels,
        static_cast<unsigned long long>(result.framesWritten),
        static_cast<unsigned long long>(result.dataSize),
        static_cast<unsigned long long>(result.samplesOutOfRange));
    return g_answer.c_str();
}

// What `korvane-convert --info INPUT` prints on standard output (or, with
// `json`, what --info --json prints); for a file that cannot be read, the
// text is what it prints on standard error, without the program's name.
EMSCRIPTEN_KEEPALIVE const char* korvane_info(const char* input, int json) {
    const XaFileInfo info = InspectFile(input);
    if (json)
        g_answer = InfoJson(info);
    else
        g_answer = info.error.empty() ? InfoText(info) : info.path + ": " + info.error;
    return g_answer.c_str();
}

}  // extern "C"
