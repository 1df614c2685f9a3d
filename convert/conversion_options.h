#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// How the output file comes into being.
enum class OutputPolicy {
    kInPlace,          // opened (created or cut) at once and written where it is
    kReplaceWhenDone,  // written under no name, and named only once complete, replacing
    kCreateWhenDone,   // the same, but never replacing a file that has the name by then
};

// What an encoded file is to be like, where it replaces one a program plays.
struct XaFileTemplate {
    std::string path;                            // the original, for messages
    std::array<std::uint8_t, 4> signature{};     // its first four bytes, taken over
    std::uint32_t channels = 0, sampleRate = 0;  // what the input must have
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
    // Decoding: samples beyond the 16-bit range are saturated instead of
    // keeping their low 16 bits.
    bool clamp = false;
    // Encoding: the deeper search, slower, a little closer to the input.
    bool bestSearch = false;
    // Encoding: the file the output replaces, whose signature it takes and
    // whose channel count and rate the input must have.
    std::optional<XaFileTemplate> like;
    // Decoding: an input that is a WAV file is refused as one, rather than
    // decoded as noise (the dialog never looks at the leading bytes).
    bool refuseWavInput = false;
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
