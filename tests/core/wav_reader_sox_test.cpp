// The WAV reader on files another program wrote: sox widens our 16-bit
// samples to every encoding it writes, in the layouts it chooses (extensible
// fmt chunks, fact chunks, the sizes it leaves on a pipe), and the reader must
// give back the very samples it started from.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/wav_reader.h"
#include "temp_dir.h"
#include "wav_builder.h"

namespace {

using Samples = std::vector<std::int16_t>;

bool HaveSox() {
    return std::system("sox --version >/dev/null 2>&1") == 0;
}

// Runs a shell command line; its last command's warnings are kept out of the
// test's output.
void RunShell(const std::string& command) {
    ASSERT_EQ(std::system((command + " 2>/dev/null").c_str()), 0) << command;
}

std::string Quoted(const std::string& path) {
    return "'" + path + "'";
}

struct WavContents {
    WavHeader header;
    std::uint64_t bytesAfterHeader = 0;
    Samples samples;
};

// Reads a file as a pipe gives it, 4096 bytes at a time.
WavContents ReadWav(const std::string& path) {
    const Bytes file = ReadFileBytes(path);
    WavHeaderParser parser;
    std::size_t at = 0;
    while (parser.NeedsMore() && at < file.size())
        at += parser.Feed({file.data() + at, std::min<std::size_t>(4096, file.size() - at)});
    parser.Finish();
    WavContents read;
    read.header = parser.Header();
    if (read.header.problem != WavProblem::kNone) return read;
    read.bytesAfterHeader = file.size() - at;
    std::size_t size = file.size() - at;
    if (read.header.dataSizeKnown) size = std::min<std::size_t>(size, read.header.dataSize);
    read.samples.resize(WholeFrames(read.header.format, size) * read.header.format.channels);
    ConvertFrames(read.header.format, {file.data() + at, size}, read.samples);
    return read;
}

// Every 16-bit value, rising in the left channel and falling in the right.
Samples EveryValueInStereo() {
    Samples samples;
    for (int s = INT16_MIN; s <= INT16_MAX; ++s) {
        samples.push_back(static_cast<std::int16_t>(s));
        samples.push_back(static_cast<std::int16_t>(-1 - s));
    }
    return samples;
}

Bytes Pcm16Of(const Samples& samples) {
    Bytes bytes;
    for (const std::int16_t s : samples) AppendLE(bytes, static_cast<std::uint16_t>(s), 2);
    return bytes;
}

struct Widening {
    const char* sox;  // sox's options for the output
    WavEncoding encoding;
};

constexpr Widening kWidenings[] = {
    {"-e floating-point -b 32", WavEncoding::kFloat32},
    {"-e floating-point -b 64", WavEncoding::kFloat64},
    {"-e signed-integer -b 24", WavEncoding::kSigned24},
    {"-e signed-integer -b 32", WavEncoding::kSigned32},
};

}  // namespace

TEST(WavReaderOnSoxFiles, SixteenBitSamplesComeBackFromEveryWiderEncoding) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    const TempDir dir;
    const Samples original = EveryValueInStereo();
    WriteFileBytes(dir / "in.wav", SimpleWav(1, 2, 16, Pcm16Of(original)));
    for (const Widening& widening : kWidenings) {
        SCOPED_TRACE(widening.sox);
        RunShell("sox -D " + Quoted(dir / "in.wav") + " " + widening.sox + " " +
                 Quoted(dir / "out.wav"));
        const WavContents read = ReadWav(dir / "out.wav");
        ASSERT_EQ(read.header.problem, WavProblem::kNone) << DescribeWavProblem(read.header);
        EXPECT_EQ(read.header.format.encoding, widening.encoding);
        EXPECT_EQ(read.header.format.sampleRate, 44100u);
        EXPECT_TRUE(read.header.dataSizeKnown);
        EXPECT_EQ(read.header.dataSize, read.bytesAfterHeader);
        EXPECT_EQ(read.samples, original);
    }
}

// Writing to a pipe, sox cannot go back to its header and leaves a data size
// far beyond the samples: the reader reports it as it is, and the samples are
// all there up to the end of the input.
TEST(WavReaderOnSoxFiles, SamplesFromAPipeRunToTheEndOfTheInput) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    const TempDir dir;
    const Samples original = EveryValueInStereo();
    WriteFileBytes(dir / "in.raw", Pcm16Of(original));
    for (const Widening& widening : kWidenings) {
        SCOPED_TRACE(widening.sox);
        // Pipes on both sides: sox knows neither how long its input is nor
        // can it seek its output. A failure shows as a file cut short.
        RunShell("cat " + Quoted(dir / "in.raw") +
                 " | sox -t raw -r 44100 -e signed-integer -b 16 -c 2 - -t wav " + widening.sox +
                 " - 2>/dev/null | cat > " + Quoted(dir / "out.wav"));
        const WavContents read = ReadWav(dir / "out.wav");
        ASSERT_EQ(read.header.problem, WavProblem::kNone) << DescribeWavProblem(read.header);
        EXPECT_EQ(read.header.format.encoding, widening.encoding);
        if (read.header.dataSizeKnown) {
            EXPECT_GT(read.header.dataSize, read.bytesAfterHeader);
        }
        EXPECT_EQ(read.samples, original);
    }
}

// 8-bit samples widen exactly, so sox's 16-bit and float copies of an 8-bit
// file must read as the 8-bit file itself does.
TEST(WavReaderOnSoxFiles, EightBitSamplesAgreeWithSoxsWidening) {
    if (!HaveSox()) GTEST_SKIP() << "sox is not installed";
    const TempDir dir;
    Bytes every8;
    for (int x = 0; x < 256; ++x) every8.push_back(static_cast<std::uint8_t>(x));
    WriteFileBytes(dir / "in.wav", SimpleWav(1, 1, 8, every8, 8000));
    const WavContents ours = ReadWav(dir / "in.wav");
    ASSERT_EQ(ours.header.problem, WavProblem::kNone);
    ASSERT_EQ(ours.samples.size(), 256u);
    for (const char* output : {"-e signed-integer -b 16", "-e floating-point -b 32"}) {
        SCOPED_TRACE(output);
        RunShell("sox -D " + Quoted(dir / "in.wav") + " " + output + " " + Quoted(dir / "out.wav"));
        EXPECT_EQ(ReadWav(dir / "out.wav").samples, ours.samples);
    }
}
