// The whole conversion on arbitrary bytes: they are written as an XA file,
// converted into a WAV file on a scratch folder (in memory where the system
// has one), and the outcome is checked against a plain model of the decoder:
//  - the input file is never changed;
//  - the outcome is the one the bytes call for (too short, no channels with
//    data, an invalid block header at the right byte and channel, converted);
//  - a WAV file, when there is one, holds exactly the model's samples behind a
//    header whose sizes equal the bytes that follow;
//  - an output named only when complete is absent after a failure.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "convert/xa_to_wav.h"
#include "xa_model.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "conversion fuzz: %s\n", what);
    std::abort();
}

void Check(bool holds, const char* what) {
    if (!holds) Fail(what);
}

// A folder of this process's own, removed when the fuzzer exits.
class ScratchFolder {
public:
    ScratchFolder() {
        namespace fs = std::filesystem;
        const fs::path base =
            fs::exists("/dev/shm") ? fs::path("/dev/shm") : fs::temp_directory_path();
        m_path = base / ("korvane-fuzz-" + std::to_string(::getpid()));
        fs::create_directories(m_path);
    }
    ~ScratchFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    std::string operator/(const char* name) const { return (m_path / name).string(); }

private:
    std::filesystem::path m_path;
};

Bytes ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::uint32_t Load32(const Bytes& bytes, std::size_t at) {
    return std::uint32_t{bytes[at]} | std::uint32_t{bytes[at + 1]} << 8 |
           std::uint32_t{bytes[at + 2]} << 16 | std::uint32_t{bytes[at + 3]} << 24;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const ScratchFolder folder;
    static const std::string input = folder / "in.xa", output = folder / "out.wav";
    if (size > 64 * 1024) return -1;
    const Bytes file(data, data + size);
    {
        std::ofstream out(input, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(size));
    }
    std::filesystem::remove(output);

    // Both ways an output can come into being, chosen by the bytes themselves.
    ConversionOptions options;
    const bool named = size % 2 == 1;
    options.output = named ? OutputPolicy::kReplaceWhenDone : OutputPolicy::kInPlace;
    const ConversionResult result = DecodeXaFile(input, output, options);
    Check(ReadAll(input) == file, "the input changed");

    if (size < 24) {
        Check(result.outcome == ConversionOutcome::kInputTooShort, "a short input was not refused");
        Check(!std::filesystem::exists(output), "a short input made an output");
        return 0;
    }
    const unsigned channels = file[10];
    const Bytes stream(file.begin() + 24, file.end());
    const ModelOutput model = ModelDecode(stream, channels);
    const bool noChannels = channels == 0 && !stream.empty();
    if (noChannels) {
        Check(result.outcome == ConversionOutcome::kNoChannels,
              "no channels with data went unnoticed");
    } else if (model.decoded) {
        Check(result.outcome == ConversionOutcome::kConverted, "a valid stream did not convert");
    } else {
        Check(result.outcome == ConversionOutcome::kInvalidBlockHeader,
              "an invalid header went unnoticed");
        const auto& at = model.invalidHeader;
        Check(result.invalidHeader && at && result.invalidHeader->offset == at->offset + 24 &&
                  result.invalidHeader->channel == at->channel &&
                  result.invalidHeader->value == at->value,
              "the invalid header was reported at the wrong place");
    }
    Check(result.samplesOutOfRange == model.outOfRange, "samples beyond 16 bits miscounted");

    const bool failed = noChannels || !model.decoded;
    if (failed && named) {
        Check(!std::filesystem::exists(output), "a failed conversion left an output");
        return 0;
    }
    const Bytes wav = ReadAll(output);
    Check(wav.size() >= 44, "the output has no whole header");
    Check(Load32(wav, 4) == wav.size() - 8, "the RIFF size is not the file's");
    Check(Load32(wav, 40) == wav.size() - 44, "the data size is not the bytes written");
    Check(std::equal(file.begin() + 8, file.begin() + 24, wav.begin() + 20),
          "the wave-format record was not copied");
    Check(Bytes(wav.begin() + 44, wav.end()) == model.samples, "the samples differ from the model");
    Check(result.dataSize == model.samples.size(), "the result's data size is wrong");
    return 0;
}
