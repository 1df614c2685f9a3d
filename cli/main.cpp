// korvane-convert: converts one XA file into a WAV file from the command line.
#include <cstdio>
#include <cstring>
#include <string>

#include "convert/conversion.h"
#include "convert/convert.h"

namespace {

enum ExitStatus {
    kConverted = 0,
    kConversionFailed = 1,
    kFileError = 2,
    kUsage = 64,  // as sysexits' EX_USAGE
};

constexpr char kUsageLine[] = "usage: korvane-convert INPUT.XA OUTPUT.WAV\n";

}  // namespace

int main(int argc, char** argv) {
    if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) {
        std::fputs(kUsageLine, stdout);
        std::fputs(
            "Converts an XA file into a 16-bit PCM WAV file, replacing OUTPUT if it exists.\n"
            "Exit status: 0 converted, 1 conversion failed, 2 file error, 64 wrong usage.\n",
            stdout);
        return kConverted;
    }
    if (argc != 3) {
        std::fputs(kUsageLine, stderr);
        return kUsage;
    }
    // Every failure names the file and says why, on standard error.
    const ConversionResult result = ConvertFile(argv[1], argv[2]);
    if (result.Succeeded()) {
        if (result.outcome != ConversionOutcome::kConverted)
            std::fprintf(stderr, "korvane-convert: warning: %s\n", DescribeResult(result).c_str());
        std::printf("%s\n", kSuccessMessage);
        return kConverted;
    }
    std::fprintf(stderr, "korvane-convert: %s\n", DescribeResult(result).c_str());
    return result.outcome == ConversionOutcome::kFileError ? kFileError : kConversionFailed;
}
