#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

// How the output file comes into being.
enum class OutputPolicy {
    kInPlace,          // opened (created or cut) at once and written where it is
    kReplaceWhenDone,  // written under no name, and named only once complete, replacing
    kCreateWhenDone,   // the same, but never replacing a file that has the name by then
};

// What a conversion in either direction may be asked for.
struct ConversionOptions {
    OutputPolicy output = OutputPolicy::kInPlace;
    // No output at all: the input is read and converted, and what it would
    // have given is thrown away (a test of the input, as --info makes).
    bool discardOutput = false;
    // With a *WhenDone policy: a stream that stops at an invalid block header
    // still gives a file of the audio before it (with a header that says so).
    bool keepPartial = false;
    // Where such a partial file is kept; empty: under the output's own name.
    // A batch keeps it apart, so that its next run converts the input again.
    std::string partialOutput;
    // Samples beyond the 16-bit range are saturated instead of keeping their
    // low 16 bits.
    bool clamp = false;
    // "-" names standard input as the input and standard output as the output.
    bool standardStreams = false;
    // Whether a second thread may write while the next piece is converted:
    // worth it for a large file when nothing else keeps the processors busy.
    bool writerThread = true;
    // Checked between buffers: once true, the conversion stops and cleans up.
    const std::atomic<bool>* cancel = nullptr;
    // Called now and then with the input bytes converted so far and in all.
    std::function<void(std::uint64_t done, std::uint64_t total)> progress;
    // Called once every byte is written and before the output is closed.
    std::function<void()> beforeClose;
};
