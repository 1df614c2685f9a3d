// The page's way into the conversion: the same DecodeXaFile, EncodeWavFile
// and InspectXaFile as korvane-convert, called on files the worker has
// mounted, with their outcome handed back as one JSON object, in the
// conversion's own words, so that the page only shows what it is told. The
// worker's output file tells the digest each write, so that the page has the
// file's CRC and its picture without reading it back.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/info_text.h"
#include "convert/outcome.h"
#include "convert/output_names.h"
#include "convert/text_format.h"
#include "convert/wav_to_xa.h"
#include "convert/xa_info.h"
#include "convert/xa_to_wav.h"
#include "web/output_digest.h"

namespace {

// The last answer, kept until the next call: JavaScript copies it out first.
std::string g_answer;
std::optional<OutputDigest> g_digest;

std::string JsonList(const std::vector<std::string>& lines) {
    std::string list = "[";
    for (const std::string& line : lines) list += (list.size() > 1 ? "," : "") + JsonQuoted(line);
    return list + "]";
}

}  // namespace

// Defined by the worker (or the Node test): told how far the conversion is.
EM_JS(void, korvane_progress, (double done, double total), {
    if (Module["onProgress"]) Module["onProgress"](done, total);
});

extern "C" {

// Converts `input` into `output` (both UTF-8 paths) as korvane-convert would:
// a WAV file (by its content) is encoded into an XA file as `-e [--best]`
// does, anything else decoded as `[--clamp]` does. Answers with the outcome
// as JSON: {"succeeded", "direction" ("decode" or "encode"), "outcome",
// "message", "warnings", "output_name", "channels", "sample_rate", "frames",
// "output_bytes", "size_text", "samples_out_of_range", "out_of_range_text",
// "snr_db"}: the outcome's name and its words, what a success still wants
// said, the name korvane-convert gives the output of this input, the
// output's size and the note on samples beyond 16 bits as people read them,
// and for an encoded file how near its decoded sound comes to the input
// (null: exactly).
EMSCRIPTEN_KEEPALIVE const char* korvane_convert(const char* input, const char* output, int clamp,
                                                 int best) {
    ConversionOptions options;
    options.clamp = clamp != 0;
    options.bestSearch = best != 0;
    // One worker, one thread: there is no second one to write on.
    options.writerThread = false;
    options.progress = [](std::uint64_t done, std::uint64_t total) {
        korvane_progress(static_cast<double>(done), static_cast<double>(total));
    };
    // A WAV file is told by its content, whatever its name: the decode refuses
    // it as one before it opens the output, and it is encoded instead.
    options.refuseWavInput = true;
    ConversionResult result = DecodeXaFile(input, output, options);
    const bool encode = result.outcome == ConversionOutcome::kInputIsWav;
    if (encode) result = EncodeWavFile(input, output, options);
    const std::string outputName = encode ? XaNameFor(input) : WavNameFor(input);
    const std::uint64_t outputBytes = result.Succeeded() ? result.outputBytes : 0;
    g_answer = FormatText(
        "{\"succeeded\":%s,\"direction\":\"%s\",\"outcome\":\"%s\",\"message\":%s,"
        "\"warnings\":%s,\"output_name\":%s,\"channels\":%u,\"sample_rate\":%u,\"frames\":%llu,"
        "\"output_bytes\":%llu,\"size_text\":%s,\"samples_out_of_range\":%llu,"
        "\"out_of_range_text\":%s,\"snr_db\":%s}",
        result.Succeeded() ? "true" : "false", encode ? "encode" : "decode",
        OutcomeName(result.outcome), JsonQuoted(DescribeResult(result)).c_str(),
        JsonList(DescribeWarnings(result)).c_str(), JsonQuoted(outputName).c_str(), result.channels,
        result.sampleRate, static_cast<unsigned long long>(result.framesWritten),
        static_cast<unsigned long long>(outputBytes), JsonQuoted(DescribeSize(outputBytes)).c_str(),
        static_cast<unsigned long long>(result.samplesOutOfRange),
        JsonQuoted(DescribeOutOfRange(result.samplesOutOfRange, result.clamped)).c_str(),
        result.snrDb ? FormatText("%.2f", *result.snrDb).c_str() : "null");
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

// The digest of the output file about to be written: its picture has
// `columns` columns.
EMSCRIPTEN_KEEPALIVE void korvane_digest_begin(int columns) {
    g_digest.emplace(static_cast<std::uint32_t>(columns));
}

// Told each write of the output, before it reaches the file; 0 for a write
// that no conversion makes (one that goes back beyond the header).
EMSCRIPTEN_KEEPALIVE int korvane_digest_write(const std::uint8_t* bytes, int size,
                                              double position) {
    return g_digest->Write(std::span(bytes, static_cast<std::size_t>(size)),
                           static_cast<std::uint64_t>(position))
               ? 1
               : 0;
}

// The digest of the file as written: {"crc", "size", "lanes", "columns"},
// the peaks left at korvane_digest_peaks() (lowest and highest sample for
// each column and lane) until the next begin.
EMSCRIPTEN_KEEPALIVE const char* korvane_digest_end() {
    g_answer = FormatText("{\"crc\":%u,\"size\":%llu,\"lanes\":%u,\"columns\":%u}", g_digest->Crc(),
                          static_cast<unsigned long long>(g_digest->Size()), g_digest->Lanes(),
                          g_digest->Columns());
    return g_answer.c_str();
}

EMSCRIPTEN_KEEPALIVE const std::int16_t* korvane_digest_peaks() {
    return g_digest->Peaks().data();
}

}  // extern "C"
