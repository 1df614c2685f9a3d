// The page's way into the conversion: the same DecodeXaFile and InspectXaFile
// as korvane-convert, called on files the worker has mounted, with their
// outcome handed back as one JSON object, in the conversion's own words, so
// that the page only shows what it is told.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <string>

#include "convert/info_text.h"
#include "convert/outcome.h"
#include "convert/output_names.h"
#include "convert/text_format.h"
#include "convert/xa_info.h"
#include "convert/xa_to_wav.h"
#include "core/wav_layout.h"

namespace {

// The last answer, kept until the next call: JavaScript copies it out first.
std::string g_answer;

}  // namespace

// Defined by the worker (or the Node test): told how far the conversion is.
EM_JS(void, korvane_progress, (double done, double total), {
    if (Module["onProgress"]) Module["onProgress"](done, total);
});

extern "C" {

// Converts `input` into `output` (both UTF-8 paths) as `korvane-convert
// [--clamp] INPUT OUTPUT` would, and answers with the outcome as JSON:
// {"succeeded", "outcome", "message", "output_name", "channels", "sample_rate",
// "frames", "data_bytes", "size_text", "samples_out_of_range",
// "out_of_range_text"}: the outcome's name and its words, the name
// korvane-convert gives the output of this input, and the output's size and
// the note on samples beyond 16 bits as people read them.
EMSCRIPTEN_KEEPALIVE const char* korvane_convert(const char* input, const char* output, int clamp) {
    ConversionOptions options;
    options.clamp = clamp != 0;
    // One worker, one thread: there is no second one to write on.
    options.writerThread = false;
    options.progress = [](std::uint64_t done, std::uint64_t total) {
        korvane_progress(static_cast<double>(done), static_cast<double>(total));
    };
    const ConversionResult result = DecodeXaFile(input, output, options);
    const std::uint64_t fileBytes = result.Succeeded() ? result.dataSize + wav::kHeaderSize : 0;
    g_answer = FormatText(
        "{\"succeeded\":%s,\"outcome\":\"%s\",\"message\":%s,\"output_name\":%s,\"channels\":%u,"
        "\"sample_rate\":%u,"
        "\"frames\":%llu,\"data_bytes\":%llu,\"size_text\":%s,\"samples_out_of_range\":%llu,"
        "\"out_of_range_text\":%s}",
        result.Succeeded() ? "true" : "false", OutcomeName(result.outcome),
        JsonQuoted(DescribeResult(result)).c_str(), JsonQuoted(WavNameFor(input)).c_str(),
        result.channels, result.sampleRate, static_cast<unsigned long long>(result.framesWritten),
        static_cast<unsigned long long>(result.dataSize),
        JsonQuoted(DescribeSize(fileBytes)).c_str(),
        static_cast<unsigned long long>(result.samplesOutOfRange),
        JsonQuoted(DescribeOutOfRange(result.samplesOutOfRange, result.clamped)).c_str());
    return g_answer.c_str();
}

// What `korvane-convert --info INPUT` prints on standard output (or, with
// `json`, what --info --json prints); for a file that cannot be read, the
// text is what it prints on standard error, without the program's name.
EMSCRIPTEN_KEEPALIVE const char* korvane_info(const char* input, int json) {
    const XaFileInfo info = InspectXaFile(input);
    if (json)
        g_answer = InfoJson(info);
    else
        g_answer = info.error.empty() ? InfoText(info) : info.error;
    return g_answer.c_str();
}

}  // extern "C"
