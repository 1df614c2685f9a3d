/*
 * Turns a ConversionResult into the messages shown to the user: one line per outcome naming the
 * path, warnings about the input, and a note on samples outside 16 bits. Sizes read in decimal
 * units through DescribeSize, channel counts through ChannelWords and operating-system codes
 * through SystemErrorText. Several messages are formatted first and then get the path by insert(0,
 * path), so a % in a path never reaches a format string.
 */
#include <cstdio>
#include <string>

#include "convert/outcome.h"
#include "convert/text_format.h"
#include "core/wav_layout.h"
#include "core/xa_layout.h"

namespace {

std::string ChannelWords(std::uint32_t channels) {
    // Zero and three or more both take the numeric form, such as "6 channels".
    return channels == 1 ? "mono" : channels == 2 ? "stereo" : FormatText("%u channels", channels);
}

std::string SystemReason(const ConversionResult& result) {
    return SystemErrorText(result.systemError);
}

}  // namespace

std::string DescribeSize(std::uint64_t bytes) {
    if (bytes < 1000) return FormatText("%llu bytes", static_cast<unsigned long long>(bytes));
    static constexpr const char* kUnits[] = {"kB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1000;
    int unit = 0;
    // Values that would print as 1000.0 move up a unit: 999,960 bytes is 999.96 kB, so it becomes
    // 1.0 MB, and 1,500,000 bytes gives 1.5 MB. TB is the last unit, so larger sizes print as
    // thousands of TB.
    while (value >= 999.95 && unit < 3) {
        value /= 1000;
        ++unit;
    }
    return FormatText("%.1f %s", value, kUnits[unit]);
}

std::string DescribeResult(const ConversionResult& r) {
    const std::string& path = r.path;
    switch (r.outcome) {
        case ConversionOutcome::kConverted:
            return path + ": converted";
        case ConversionOutcome::kInputChangedSize:
            return path + ": changed size while it was read; converted the " +
                   DescribeSize(r.dataSize) + " of samples it held then";
        case ConversionOutcome::kInputCannotOpen:
            return "cannot open " + path + ": " + SystemReason(r);
        case ConversionOutcome::kInputNotRegular:
            return path + ": not a regular file (a folder, pipe or device)";
        case ConversionOutcome::kInputTooShort:
            return FormatText(": too short for an XA file (%llu bytes; its header alone takes %u)",
                              static_cast<unsigned long long>(r.inputLength), xa::kHeaderSize)
                .insert(0, path);
        case ConversionOutcome::kInputTooLarge:
            // The limit is the same either way; the direction picks which format it belongs to.
            if (r.direction == ConversionDirection::kEncode)
                return path + ": too large for an XA file (its samples would decode to " +
                       DescribeSize(r.dataSize) + "; the limit is 4 GiB)";
            return path + ": too large for a WAV file (the data would take " +
                   DescribeSize(r.dataSize) + "; the limit is 4 GiB)";
        case ConversionOutcome::kInputIsWav:
            return path + ": is a WAV file; to encode it into XA, use -e";
        case ConversionOutcome::kInputNotUsableWav:
            return path + ": " + r.reason;
        case ConversionOutcome::kInputUnlikeTemplate:
            // The message ends with a sox command that resamples and rechannels the input to the
            // template's rate and channel count at 16 bits.
            return FormatText(
                       ": %u Hz, %s, but %s is %u Hz, %s; to match it: sox %s -r %u -c %u "
                       "-b 16 matched.wav",
                       r.sampleRate, ChannelWords(r.channels).c_str(), r.templatePath.c_str(),
                       r.templateRate, ChannelWords(r.templateChannels).c_str(), path.c_str(),
                       r.templateRate, r.templateChannels)
                .insert(0, path);
        case ConversionOutcome::kOutputCannotOpen:
            return "cannot create " + path + ": " + SystemReason(r);
        case ConversionOutcome::kOutputIsInput:
            return path + ": is the input file; converting onto it would destroy it";
        case ConversionOutcome::kInvalidBlockHeader:
            // Reads invalidHeader unchecked, so a result with this outcome must carry one.
            return FormatText(": invalid block header 0x%02X at byte %llu (channel %u)",
                              r.invalidHeader->value,
                              static_cast<unsigned long long>(r.invalidHeader->offset),
                              r.invalidHeader->channel)
                .insert(0, path);
        case ConversionOutcome::kNoChannels:
            // The count is everything after the header, so inputLength must be at least the header
            // size for this outcome.
            return FormatText(": the header names no channels, yet %llu bytes of data follow it",
                              static_cast<unsigned long long>(r.inputLength - xa::kHeaderSize))
                .insert(0, path);
        case ConversionOutcome::kOutputDanglingLink:
            return "cannot create " + path + ": it is a symbolic link to " + r.linkTarget +
                   ", which does not exist (not writing through it)";
        case ConversionOutcome::kInputChanged:
            return path +
                   ": changed while it was read, after its header was written; the output does not "
                   "match it";
        case ConversionOutcome::kOutputExists:
            return path + ": exists already (it appeared during the conversion); left as it was";
        case ConversionOutcome::kCancelled:
            return path + ": stopped before it was converted";
        case ConversionOutcome::kFileError: {
            // A copy, so the stored exception keeps its own file name while the message names
            // r.path; the system's text is added only when an OS code is set.
            CFileException named = *r.fileError;
            named.m_strFileName = path;
            std::string text = named.GetErrorMessage();
            if (r.fileError->m_lOsError != 0)
                text += " (" + SystemErrorText(r.fileError->m_lOsError) + ")";
            return text;
        }
    }
    // Reached only for a value outside the listed outcomes.
    return path + ": unknown outcome";
}

std::vector<std::string> DescribeWarnings(const ConversionResult& r) {
    std::vector<std::string> warnings;
    // The two warnings are independent: a result may give none, one or both.
    if (r.dataPastEnd)
        warnings.push_back("the data chunk claims more than the file holds; encoded what is there");
    if (r.cutFrameBytes > 0)
        warnings.push_back(
            FormatText("the last frame is cut short (%u bytes); left out", r.cutFrameBytes));
    return warnings;
}

std::string DescribeOutOfRange(std::uint64_t samples, bool clamped) {
    // No samples out of range gives an empty string; otherwise the note says whether they were
    // clamped or kept their low 16 bits.
    if (samples == 0) return {};
    return FormatText("%llu samples left the 16-bit range (%s)",
                      static_cast<unsigned long long>(samples),
                      clamped ? "clamped" : "their low 16 bits were kept");
}
