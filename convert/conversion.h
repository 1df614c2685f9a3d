#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/xa_decoder.h"
#include "io/file_exception.h"

// How a conversion of one XA file into a WAV file ended.
enum class ConversionOutcome {
    kConverted,
    kInputChangedSize,  // converted what the input held, but it changed size while being read
    kInputCannotOpen,   // the system's reason is in systemError
    kInputNotRegular,   // a folder, a pipe or a device: nothing to convert, and reading could block
    kInputTooShort,     // shorter than the 24-byte header
    kInputTooLarge,     // its samples would not fit a WAV file (dataSize, limit)
    kOutputCannotOpen,  // the system's reason is in systemError
    kOutputIsInput,     // the output names the input file: it would be destroyed
    kInvalidBlockHeader,  // see invalidHeader; the output holds what was decoded before it
    kNoChannels,          // the header names no channel, yet data follows
    kFileError,           // reading or writing an open file failed: see fileError
    kOutputExists,        // a file of the output's name appeared during the conversion
    kCancelled,           // stopped on request; nothing was left behind
};

// How the output file comes into being.
enum class OutputPolicy {
    kInPlace,          // opened (created or cut) at once and written where it is
    kReplaceWhenDone,  // written under no name, and named only once complete, replacing
    kCreateWhenDone,   // the same, but never replacing a file that has the name by then
};

struct ConversionResult {
    ConversionOutcome outcome = ConversionOutcome::kConverted;
    std::string path;      // the file the outcome concerns
    long systemError = 0;  // for an open that failed: the system's error code
    std::optional<CFileException> fileError;
    std::optional<XaInvalidHeader> invalidHeader;  // its offset counts from the start of the file
    std::uint64_t inputLength = 0;
    std::uint64_t dataSize = 0;  // bytes of samples written, or for kInputTooLarge, needed
    std::uint32_t channels = 0;
    std::uint64_t framesWritten = 0;  // whole frames of samples written
    std::uint64_t samplesOutOfRange =
        0;  // samples beyond 16 bits, of which the low 16 were written

    // The output is a complete WAV file of everything the input held.
    bool Succeeded() const {
        return outcome == ConversionOutcome::kConverted ||
               outcome == ConversionOutcome::kInputChangedSize;
    }
};

struct ConversionOptions {
    OutputPolicy output = OutputPolicy::kInPlace;
    // With a *WhenDone policy: a stream that stops at an invalid block header
    // still gives a file of the audio before it (with a header that says so).
    bool keepPartial = false;
    // Samples beyond the 16-bit range are saturated instead of keeping their
    // low 16 bits.
    bool clamp = false;
    // "-" names standard input as the input and standard output as the output.
    bool standardStreams = false;
    // Whether a second thread may write while the next piece is decoded: worth
    // it for a large file when nothing else keeps the processors busy.
    bool writerThread = true;
    // Checked between buffers: once true, the conversion stops and cleans up.
    const std::atomic<bool>* cancel = nullptr;
    // Called now and then with the stream bytes decoded so far and in all.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    // Called once every byte is written and before the output is closed.
    std::function<void()> beforeClose;
};

// Converts the XA file at `inputPath` into a WAV file at `outputPath`, replacing
// any file there. Reads and writes in bounded pieces, so memory stays the same
// whatever the file's size. Never throws for a file error: the result says
// which file failed and how.
ConversionResult ConvertFile(const std::string& inputPath, const std::string& outputPath,
                             const ConversionOptions& options = {});

// The outcome in words a user can act on, naming the file: "invalid block header
// 0x5C at byte 1234 (channel 0)", "cannot create out.wav: Permission denied".
std::string DescribeResult(const ConversionResult& result);

// The data size `bytes` for people: "5.1 GB".
std::string DescribeSize(std::uint64_t bytes);
