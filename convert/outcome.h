#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/xa_decoder.h"
#include "io/file_exception.h"

// How a conversion of one file ended, in either direction.
enum class ConversionOutcome {
    kConverted,
    kInputChangedSize,  // converted what the input held, but it changed size while being read
    kInputCannotOpen,   // the system's reason is in systemError
    kInputNotRegular,   // a folder, a pipe or a device: nothing to convert, and reading could block
    kInputTooShort,     // shorter than the 24-byte header
    kInputTooLarge,     // its samples would not fit a WAV file (dataSize, limit)
    kOutputCannotOpen,  // the system's reason is in systemError
    kOutputIsInput,     // the output names the input file: it would be destroyed
    kOutputDanglingLink,   // the output is a symbolic link to nothing: not written through
    kInvalidBlockHeader,   // see invalidHeader; the output holds what was decoded before it
    kNoChannels,           // the header names no channel, yet data follows
    kFileError,            // reading or writing an open file failed: see fileError
    kOutputExists,         // a file of the output's name appeared during the conversion
    kCancelled,            // stopped on request; nothing was left behind
    kInputChanged,         // the input changed between the look ahead and the decode
    kInputIsWav,           // decoding: the input is a WAV file, to be encoded instead
    kInputNotUsableWav,    // encoding: the WAV file cannot be read (reason)
    kInputUnlikeTemplate,  // encoding: its channels or rate differ from the file it replaces
};

// Which way the conversion went.
enum class ConversionDirection { kDecode, kEncode };

// Each outcome's name for programs (the page, JSON records), in the enum's order.
// clang-format off
inline constexpr std::array<const char*, 18> kOutcomeNames = {
    "converted",
    "input-changed-size",
    "input-cannot-open",
    "input-not-regular",
    "input-too-short",
    "input-too-large",
    "output-cannot-open",
    "output-is-input",
    "output-dangling-link",
    "invalid-block-header",
    "no-channels",
    "file-error",
    "output-exists",
    "cancelled",
    "input-changed",
    "input-is-wav",
    "input-not-usable-wav",
    "input-unlike-template",
};
// clang-format on

static_assert(kOutcomeNames.size() ==
                  static_cast<std::size_t>(ConversionOutcome::kInputUnlikeTemplate) + 1,
              "one name per outcome");

constexpr const char* OutcomeName(ConversionOutcome outcome) {
    return kOutcomeNames[static_cast<std::size_t>(outcome)];
}

struct ConversionResult {
    ConversionOutcome outcome = ConversionOutcome::kConverted;
    ConversionDirection direction = ConversionDirection::kDecode;
    std::string path;      // the file the outcome concerns
    long systemError = 0;  // for an open that failed: the system's error code
    std::optional<CFileException> fileError;
    std::optional<XaInvalidHeader> invalidHeader;  // its offset counts from the start of the file
    std::uint64_t inputLength = 0;
    std::uint64_t dataSize = 0;  // bytes of samples written, or for kInputTooLarge, needed
    std::uint32_t channels = 0;
    std::uint32_t sampleRate = 0;
    // The sound's wave-format record (16 bytes), once the input's header is read.
    std::optional<std::array<std::uint8_t, 16>> waveFormat;
    std::uint64_t framesWritten = 0;  // whole frames of samples written
    // Samples beyond 16 bits, of which the low 16 (or with clamping the nearest
    // 16-bit value) were written.
    std::uint64_t samplesOutOfRange = 0;
    bool clamped = false;
    std::string partialKeptIn;      // a failed conversion's audio was kept in this file
    std::string linkTarget;         // for kOutputDanglingLink: where the link points
    std::uint64_t outputBytes = 0;  // the output file's size, header included

    // Encoding:
    std::string reason;           // for kInputNotUsableWav: why, in words
    std::optional<double> snrDb;  // of the decoded result against the input; none if exact
    std::uint32_t templateChannels = 0, templateRate = 0;  // for kInputUnlikeTemplate
    std::string templatePath;
    bool dataPastEnd = false;         // the data chunk claimed more than the file holds
    std::uint32_t cutFrameBytes = 0;  // bytes of a last frame cut short, left out

    // The output is a complete file of everything the input held.
    bool Succeeded() const {
        return outcome == ConversionOutcome::kConverted ||
               outcome == ConversionOutcome::kInputChangedSize;
    }
};

// The outcome in words a user can act on, naming the file: "invalid block header
// 0x5C at byte 1234 (channel 0)", "cannot create out.wav: Permission denied".
std::string DescribeResult(const ConversionResult& result);

// What a conversion that worked still wants the user to know, one line each
// without the file's name: "the data chunk claims more than the file holds".
std::vector<std::string> DescribeWarnings(const ConversionResult& result);

// What became of the samples beyond 16 bits: "1200 samples left the 16-bit
// range (their low 16 bits were kept)"; empty when there were none.
std::string DescribeOutOfRange(std::uint64_t samples, bool clamped);

// The data size `bytes` for people: "5.1 GB".
std::string DescribeSize(std::uint64_t bytes);
