// libFuzzer target for the WAV reader. The input's first four bytes seed the
// harness's choices (how the file is cut into pieces, how the samples are
// converted); the rest is the WAV file.
//
// The header is parsed twice: fed whole, and fed in pieces of the sizes the
// seed picks, each in an allocation of its own so that AddressSanitizer sees a
// read past one. Both must end the same, to the byte. An accepted header must
// describe a format the converter can read; its samples are then converted in
// pieces into buffers of varied sizes, and every sample must equal a plain
// model's, computed in double precision. A disagreement prints what differs
// and aborts, which libFuzzer reports as a crash and saves the input for.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/wav_reader.h"
#include "fuzz_support.h"

namespace {

constexpr std::size_t kSeedBytes = 4;
constexpr std::size_t kMaxFileSize = 64 * 1024;

// A copy of `bytes` in an allocation of exactly its size.
std::unique_ptr<std::uint8_t[]> ExactCopy(std::span<const std::uint8_t> bytes) {
    auto copy = std::make_unique_for_overwrite<std::uint8_t[]>(bytes.size());
    if (!bytes.empty()) std::memcpy(copy.get(), bytes.data(), bytes.size());
    return copy;
}

struct Parsed {
    WavHeader header;
    std::size_t taken = 0;
};

Parsed ParseWhole(std::span<const std::uint8_t> file) {
    WavHeaderParser parser;
    Parsed parsed;
    parsed.taken = parser.Feed(file);
    if (parsed.taken < file.size() && parser.NeedsMore())
        Fail("fed whole, it took %zu of %zu bytes and wants more", parsed.taken, file.size());
    if (parser.NeedsMore()) parser.Finish();
    parsed.header = parser.Header();
    return parsed;
}

// Sizes of the pieces: one way per input, and now and then all that is left.
std::size_t PieceLength(Choices& choices, unsigned way, std::size_t left) {
    if (way == 3 && choices.OneIn(8)) return left;
    switch (way) {
        case 0:
            return std::min<std::size_t>(left, 1);
        case 1:  // empty pieces among the small ones
            return std::min(left, choices.UpTo(12));
        case 2:
            return std::min(left, choices.UpTo(300));
        default:
            return choices.UpTo(left);
    }
}

Parsed ParseInPieces(std::span<const std::uint8_t> file, Choices& choices) {
    WavHeaderParser parser;
    Parsed parsed;
    const auto way = static_cast<unsigned>(choices.UpTo(3));
    std::size_t at = 0;
    // Empty pieces are offered now and then: the loop ends all the same.
    for (std::size_t steps = 0; parser.NeedsMore() && at < file.size(); ++steps) {
        if (steps > 4 * file.size() + 64) Fail("pieces: no end after %zu steps", steps);
        const std::size_t length = PieceLength(choices, way, file.size() - at);
        const auto piece = ExactCopy(file.subspan(at, length));
        const std::size_t taken = parser.Feed({piece.get(), length});
        if (taken > length) Fail("Feed took %zu of a %zu-byte piece", taken, length);
        if (taken < length && parser.NeedsMore())
            Fail("Feed took %zu of a %zu-byte piece at %zu and wants more", taken, length, at);
        parsed.taken += taken;
        at += taken;
    }
    if (parser.NeedsMore()) parser.Finish();
    if (parser.NeedsMore()) Fail("still wants more after Finish");
    // Once done, nothing more is taken, and a second Finish changes nothing.
    const WavHeader done = parser.Header();
    if (at < file.size()) {
        const auto rest = ExactCopy(file.subspan(at));
        if (parser.Feed({rest.get(), file.size() - at}) != 0) Fail("Feed took bytes once done");
    }
    parser.Finish();
    if (!(parser.Header() == done)) Fail("the header changed after it was done");
    parsed.header = parser.Header();
    return parsed;
}

void CheckSame(const Parsed& whole, const Parsed& pieces) {
    const WavHeader& a = whole.header;
    const WavHeader& b = pieces.header;
    if (a.problem != b.problem)
        Fail("whole: problem %d (%s); in pieces: %d (%s)", static_cast<int>(a.problem),
             DescribeWavProblem(a).c_str(), static_cast<int>(b.problem),
             DescribeWavProblem(b).c_str());
    if (whole.taken != pieces.taken || a.dataOffset != b.dataOffset)
        Fail("whole took %zu (offset %llu), in pieces %zu (offset %llu)", whole.taken,
             static_cast<unsigned long long>(a.dataOffset), pieces.taken,
             static_cast<unsigned long long>(b.dataOffset));
    if (!(a == b)) Fail("the headers differ beyond their problem and offset");
}

void CheckHeader(const WavHeader& header, std::span<const std::uint8_t> file, std::size_t taken) {
    const std::string words = DescribeWavProblem(header);
    if (words.empty() || words.find('{') != std::string::npos)
        Fail("problem %d has the words \"%s\"", static_cast<int>(header.problem), words.c_str());
    if (taken != header.dataOffset)
        Fail("took %zu, offset %llu", taken, static_cast<unsigned long long>(header.dataOffset));
    if (header.problem != WavProblem::kNone) return;
    const WavFormat& f = header.format;
    if (f.channels < 1 || f.channels > 255) Fail("accepted %u channels", f.channels);
    if (f.sampleRate == 0) Fail("accepted a sample rate of 0");
    if (f.sampleTag != 1 && f.sampleTag != 3) Fail("accepted sample tag 0x%04X", f.sampleTag);
    if (f.bytesPerSample != SampleBytes(f.encoding) ||
        f.blockAlign != f.channels * f.bytesPerSample)
        Fail("accepted %u channels of %u bytes in blocks of %u, encoding %d", f.channels,
             f.bytesPerSample, f.blockAlign, static_cast<int>(f.encoding));
    if (taken < 44 || std::memcmp(&file[taken - 8], "data", 4) != 0)
        Fail("accepted with the samples at %zu, not after a data chunk's header", taken);
}

// ---------------------------------------------------------------------------
// The model: each sample on its own, as a double scaled to 16 bits, rounded by
// the default rounding mode (to nearest, ties to even) and clamped.

std::int16_t ModelSample(WavEncoding encoding, const std::uint8_t* at) {
    double value = 0;
    switch (encoding) {
        case WavEncoding::kUnsigned8:
            value = (at[0] - 128) * 256.0;
            break;
        case WavEncoding::kSigned16:
            value = static_cast<std::int16_t>(at[0] | at[1] << 8);
            break;
        case WavEncoding::kSigned24: {
            std::int32_t x = at[0] | at[1] << 8 | at[2] << 16;
            if (x & 0x800000) x -= 0x1000000;
            value = x / 256.0;
            break;
        }
        case WavEncoding::kSigned32: {
            std::uint32_t bits = 0;
            for (int i = 3; i >= 0; --i) bits = bits << 8 | at[i];
            value = static_cast<std::int32_t>(bits) / 65536.0;
            break;
        }
        case WavEncoding::kFloat32: {
            std::uint32_t bits = 0;
            for (int i = 3; i >= 0; --i) bits = bits << 8 | at[i];
            float f;
            std::memcpy(&f, &bits, sizeof f);
            value = f * 32768.0;
            break;
        }
        case WavEncoding::kFloat64: {
            std::uint64_t bits = 0;
            for (int i = 7; i >= 0; --i) bits = bits << 8 | at[i];
            double d;
            std::memcpy(&d, &bits, sizeof d);
            value = d * 32768.0;
            break;
        }
    }
    if (std::isnan(value)) return 0;
    return static_cast<std::int16_t>(std::clamp(std::nearbyint(value), -32768.0, 32767.0));
}

// Converts the data in pieces, as a caller reading a pipe would: whatever a
// step leaves of a frame is offered again with the bytes after it.
void CheckSamples(const WavFormat& format, std::span<const std::uint8_t> data, Choices& choices) {
    constexpr std::int16_t kUntouched = 0x5A5A;
    const std::size_t frameBytes = format.blockAlign;
    const std::size_t frames = WholeFrames(format, data.size());
    if (frames != data.size() / frameBytes) Fail("WholeFrames(%zu) = %zu", data.size(), frames);

    std::vector<std::int16_t> samples;
    std::size_t at = 0;
    for (std::size_t steps = 0; data.size() - at >= frameBytes; ++steps) {
        if (steps > 64 + 4 * frames) Fail("conversion: no end after %zu steps", steps);
        const std::size_t left = data.size() - at;
        // Mostly enough for a frame or more; now and then too little of either.
        const std::size_t rawLength = choices.OneIn(4)
                                          ? choices.UpTo(left)
                                          : std::min(left, frameBytes * (1 + choices.UpTo(64)) +
                                                               choices.UpTo(frameBytes - 1));
        const std::size_t outLength = choices.OneIn(4) ? choices.UpTo(2 * format.channels)
                                                       : format.channels * (1 + choices.UpTo(64)) +
                                                             choices.UpTo(format.channels - 1);
        const auto raw = ExactCopy(data.subspan(at, rawLength));
        auto out = std::make_unique_for_overwrite<std::int16_t[]>(outLength);
        std::fill_n(out.get(), outLength, kUntouched);

        const std::size_t converted =
            ConvertFrames(format, {raw.get(), rawLength}, {out.get(), outLength});

        const std::size_t expected = std::min(rawLength / frameBytes, outLength / format.channels);
        if (converted != expected)
            Fail("ConvertFrames: %zu frames from %zu bytes into %zu samples, expected %zu",
                 converted, rawLength, outLength, expected);
        for (std::size_t i = converted * format.channels; i < outLength; ++i)
            if (out[i] != kUntouched) Fail("ConvertFrames wrote sample %zu past its frames", i);
        samples.insert(samples.end(), out.get(), out.get() + converted * format.channels);
        at += converted * frameBytes;
    }
    if (samples.size() != frames * format.channels)
        Fail("%zu samples from %zu frames of %u channels", samples.size(), frames, format.channels);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const std::int16_t model = ModelSample(format.encoding, &data[i * format.bytesPerSample]);
        if (samples[i] != model)
            Fail("sample %zu (encoding %d) is %d, the model's %d", i,
                 static_cast<int>(format.encoding), samples[i], model);
    }
}

}  // namespace

void DescribeFuzzInput(std::FILE* out) {
    std::fputs("wav reader fuzz", out);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kSeedBytes + kMaxFileSize) return -1;
    std::uint64_t seed = 0;
    for (std::size_t i = 0; i < std::min(size, kSeedBytes); ++i)
        seed |= std::uint64_t{data[i]} << (8 * i);
    Choices choices(seed);
    const std::size_t fileSize = size > kSeedBytes ? size - kSeedBytes : 0;
    const auto fileBytes = ExactCopy({data + std::min(size, kSeedBytes), fileSize});
    const std::span<const std::uint8_t> file(fileBytes.get(), fileSize);

    const Parsed whole = ParseWhole(file);
    const Parsed pieces = ParseInPieces(file, choices);
    CheckSame(whole, pieces);
    CheckHeader(whole.header, file, whole.taken);
    if (whole.header.problem != WavProblem::kNone) return 0;

    std::span<const std::uint8_t> samples = file.subspan(whole.taken);
    if (whole.header.dataSizeKnown && whole.header.dataSize < samples.size())
        samples = samples.first(whole.header.dataSize);
    CheckSamples(whole.header.format, samples, choices);
    return 0;
}
