// The conversion's result: every way a conversion ends has its own outcome,
// with the file it concerns and the details a user needs.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <cerrno>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>

#include "convert/xa_to_wav.h"
#include "piecewise_decode.h"
#include "random_stream.h"
#include "temp_dir.h"
#include "xa_files.h"
#include "xa_model.h"

namespace fs = std::filesystem;
using Outcome = ConversionOutcome;

namespace {

// Each test gets its own TempDir, and the two paths are built from it; members are initialised in
// declaration order, so `dir` has to stay declared above `input` and `output`.
class XaToWav : public testing::Test {
protected:
    TempDir dir;
    std::string input = dir / "in.xa";
    std::string output = dir / "out.wav";
};

// One row of the table below: the input file's bytes, the outcome DecodeXaFile must give, and the
// text DescribeResult must give after the input path.
struct OutcomeCase {
    std::string name;
    Bytes xa;
    Outcome outcome;
    std::string description;  // what DescribeResult says after the path
};

}  // namespace

// Every case rewrites the same input path, so the cases run one after another in the same folder.
// Each result is checked twice: once by its enum value and once by its full sentence.
TEST_F(XaToWav, EachEndHasItsOutcomeAndWords) {
    const Bytes mono = WaveFormat(1);
    // For the invalid header case, the stereo stream starts with two headers and 28 data bytes.
    // Channel 0's next header, 0x3A, then sits at stream byte 30, and channel 1's, 0x7B, at byte
    // 31. Adding the 24-byte file header gives byte 55, the offset the message must name.
    const OutcomeCase cases[] = {
        {"converted", XaFile(mono, {0x0C, 0x1F}), Outcome::kConverted, ": converted"},
        {"too short", Bytes(23, 0), Outcome::kInputTooShort,
         ": too short for an XA file (23 bytes; its header alone takes 24)"},
        // The second block's header sits at byte 24 + 15 of the file, in channel 1.
        {"invalid header in the second channel",
         XaFile(WaveFormat(2), Join({{0x0C, 0x0C}, Repeat(0x11, 28), {0x3A, 0x7B}})),
         Outcome::kInvalidBlockHeader, ": invalid block header 0x7B at byte 55 (channel 1)"},
        {"no channels with data", XaFile(WaveFormat(0), Repeat(0x0C, 30)), Outcome::kNoChannels,
         ": the header names no channels, yet 30 bytes of data follow it"},
    };
    for (const OutcomeCase& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFileBytes(input, c.xa);
        const ConversionResult result = DecodeXaFile(input, output);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(DescribeResult(result), input + c.description);
    }
}

// The stream is 2 × 15 × 1000 + 2 × 7 = 30,014 bytes: a thousand whole groups per channel plus
// seven more bytes each. The result's counts are checked against the model's samples.
TEST_F(XaToWav, ResultCountsWhatWasWritten) {
    const Bytes stream = RandomValidStream(2, 2 * 15 * 1000 + 2 * 7, 5);
    WriteFileBytes(input, XaFile(WaveFormat(2), stream));
    const ConversionResult result = DecodeXaFile(input, output);
    ASSERT_EQ(result.outcome, Outcome::kConverted);
    const Bytes samples = ModelDecode(stream, 2).samples;
    EXPECT_EQ(result.dataSize, samples.size());
    // A stereo frame is two 16-bit samples, 4 bytes, so the frame count is the sample bytes
    // divided by 4.
    EXPECT_EQ(result.framesWritten, samples.size() / 4);
    EXPECT_EQ(result.channels, 2u);
    // The whole output file is compared, header included, so a wrong size field would fail here as
    // surely as a wrong sample would.
    EXPECT_EQ(ReadFileBytes(output),
              WavFile(WaveFormat(2), static_cast<std::uint32_t>(samples.size()), samples));
}

// Several megabytes: the stream crosses many read pieces and write buffers, in
// a channel count whose groups never divide them evenly.
TEST_F(XaToWav, LargeStreamsMatchTheModelAcrossEveryBufferBoundary) {
    // One, three and 255 channels, so the groups are one, three and 255 bytes wide.
    for (std::uint32_t channels : {1u, 3u, 255u}) {
        SCOPED_TRACE(channels);
        const Bytes stream =
            RandomStream({channels, RandomCases(1'500'000) / channels, channels - 1, 0}, channels);
        WriteFileBytes(input, XaFile(WaveFormat(static_cast<std::uint16_t>(channels)), stream));
        std::uint64_t lastProgress = 0;
        ConversionOptions options;
        // Progress must never go backwards. Its total is the stream's length without the 24-byte
        // file header.
        options.progress = [&](std::uint64_t done, std::uint64_t total) {
            EXPECT_GE(done, lastProgress);
            EXPECT_EQ(total, stream.size());
            lastProgress = done;
        };
        ASSERT_EQ(DecodeXaFile(input, output, options).outcome, Outcome::kConverted);
        const Bytes samples = ModelDecode(stream, channels).samples;
        ASSERT_EQ(ReadFileBytes(output),
                  WavFile(WaveFormat(static_cast<std::uint16_t>(channels)),
                          static_cast<std::uint32_t>(samples.size()), samples));
        // The last progress report falls short of the stream by channels − 1 bytes. That is 254
        // bytes for 255 channels and none for mono.
        EXPECT_EQ(lastProgress, stream.size() - (channels - 1));
    }
}

#ifndef _WIN32
// Streams of some megabytes are decoded on two threads where there are two
// processors: every byte of every output is the one decoder's, and so are the
// counts and the place of an invalid header, whatever the output is.
TEST_F(XaToWav, StreamsDecodedOnTwoThreadsAreTheOneDecodersBytes) {
    // kBlocks is 100,000, so each stream below runs to some megabytes.
    constexpr std::size_t kBlocks = 3'000'000 / 30;
    const struct {
        std::string name;
        std::uint32_t channels;
        Bytes stream;
        bool clamp, toPipe, inPlace;
    } cases[] = {
        {"histories held apart", 2, HistoriesHeldApart(2, kBlocks), false, false, false},
        {"loud, clamped", 2, LoudStream(2, kBlocks, 3), true, false, false},
        {"loud mono, written where it is", 1, LoudStream(1, 2 * kBlocks, 4), false, false, true},
        {"into a pipe", 3, RandomValidStream(3, 3'000'000, 5), false, true, false},
        {"invalid header, audio kept", 2,
         WithInvalidHeader(RandomValidStream(2, 3'000'000, 6), 2, kBlocks * 2 / 3, 1), false, false,
         false},
        {"invalid header into a pipe, audio kept", 2,
         WithInvalidHeader(RandomValidStream(2, 3'000'000, 7), 2, kBlocks / 2, 0), false, true,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto format = WaveFormat(static_cast<std::uint16_t>(c.channels));
        WriteFileBytes(input, XaFile(format, c.stream));
        // A path that existed from an earlier case is removed first. mkfifo fails on an existing
        // path, and an in-place case must find only the bytes written here.
        const std::string target = c.toPipe ? dir / "pipe.wav" : output;
        fs::remove(target);
        // The in-place target starts full of 0xEE. The exact comparison below fails if any of
        // those bytes survives in the converted file.
        if (c.inPlace) WriteFileBytes(target, Bytes(5'000'000, 0xEE));
        Bytes piped;
        std::thread reader;
        if (c.toPipe) {
            ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
            // The reader has to be running before the conversion starts. Opening a FIFO for
            // writing blocks until some process opens it for reading.
            reader = std::thread([&] { piped = ReadFileBytes(target); });
        }
        ConversionOptions options;
        options.output = c.inPlace ? OutputPolicy::kInPlace : OutputPolicy::kReplaceWhenDone;
        options.clamp = c.clamp;
        options.keepPartial = true;
        const ConversionResult result = DecodeXaFile(input, target, options);
        // Only a pipe case started a thread. Joining a thread that never started would throw.
        if (reader.joinable()) reader.join();

        const StreamDecode whole = DecodeWhole(c.stream, c.channels, c.clamp);
        const auto size = static_cast<std::uint32_t>(whole.samples.size());
        // For a pipe, the header went out before any audio and could not be revised. It must still
        // carry the final data size.
        ASSERT_EQ(c.toPipe ? piped : ReadFileBytes(target), WavFile(format, size, whole.samples));
        EXPECT_EQ(result.samplesOutOfRange, whole.outOfRange);
        EXPECT_EQ(result.dataSize, size);
        if (whole.invalidHeader) {
            EXPECT_EQ(result.outcome, Outcome::kInvalidBlockHeader);
            ASSERT_TRUE(result.invalidHeader.has_value());
            // The result counts offsets from the start of the file, so it is the stream offset
            // plus the 24-byte header.
            EXPECT_EQ(result.invalidHeader->offset, 24 + whole.invalidHeader->offset);
            EXPECT_EQ(result.invalidHeader->channel, whole.invalidHeader->channel);
        } else {
            EXPECT_EQ(result.outcome, Outcome::kConverted);
        }
    }
}
#endif

// The input is written once and must come out of every case unchanged, while no case may create
// the output.
TEST_F(XaToWav, FilesThatCannotBeOpenedAreNamedWithTheSystemsReason) {
    WriteFileBytes(input, XaFile(WaveFormat(1), {0x0C, 0x1F}));
    const struct {
        std::string name, input, output;
        Outcome outcome;
        std::string path;
    } cases[] = {
        {"missing input", dir / "absent.xa", output, Outcome::kInputCannotOpen, dir / "absent.xa"},
        {"input is a folder", dir.Path().string(), output, Outcome::kInputNotRegular,
         dir.Path().string()},
        {"output folder missing", input, dir / "absent/out.wav", Outcome::kOutputCannotOpen,
         dir / "absent/out.wav"},
        {"output is the input", input, dir / "./in.xa", Outcome::kOutputIsInput, dir / "./in.xa"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ConversionResult result = DecodeXaFile(c.input, c.output);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.path, c.path);
        EXPECT_NE(DescribeResult(result).find(c.path), std::string::npos) << DescribeResult(result);
    }
    // The wording is exact: "cannot open", the path, then the system's text for ENOENT.
    EXPECT_EQ(DescribeResult(DecodeXaFile(dir / "absent.xa", output)),
              "cannot open " + (dir / "absent.xa") + ": " + SystemErrorText(ENOENT));
    EXPECT_EQ(ReadFileBytes(input), XaFile(WaveFormat(1), {0x0C, 0x1F}));
    EXPECT_FALSE(fs::exists(output));
}

// The first length holds 76,695,844 mono blocks of 15 bytes. At 56 output bytes a block, that is
// 4,294,967,264 bytes of data, 32 under 2^32, and it is still refused. The second length holds
// 286,331,153 whole blocks plus one lone byte: 16,034,544,568 bytes, shown as 16.0 GB.
TEST_F(XaToWav, InputsTooLargeForAWavFileSayHowLarge) {
    const struct {
        std::uintmax_t length;
        std::string words;
    } cases[] = {
        {24 + 76695844ull * 15, "the data would take 4.3 GB; the limit is 4 GiB"},
        {(1ull << 32) + 24, "the data would take 16.0 GB; the limit is 4 GiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        WriteFileBytes(input, XaFile(WaveFormat(1), {}));
        // Only the file's length matters here; the stream inside it starts empty.
        GrowFile(input, c.length);
        const ConversionResult result = DecodeXaFile(input, output);
        EXPECT_EQ(result.outcome, Outcome::kInputTooLarge);
        EXPECT_NE(DescribeResult(result).find(c.words), std::string::npos)
            << DescribeResult(result);
        // The size check refuses before any output exists.
        EXPECT_FALSE(fs::exists(output));
    }
}

#ifndef _WIN32
// The same file system knows nothing of which program wrote what: a file that
// shrinks during the read is converted as far as it goes, with a header that
// says so, and the result tells.
TEST_F(XaToWav, InputThatShrinksWhileReadGivesAConsistentFile) {
    // The stream is cut in the first progress call to 24 + 600,000 bytes, which is 20,000 whole
    // stereo groups. The expected WAV is the model's decode of exactly those bytes.
    const Bytes stream = RandomValidStream(2, 4'000'000, 9);
    WriteFileBytes(input, XaFile(WaveFormat(2), stream));
    ConversionOptions options;
    bool cut = false;
    // A fatal assertion inside the lambda returns only from the lambda. Setting `cut` after it
    // still keeps the truncation to one call.
    options.progress = [&](std::uint64_t, std::uint64_t) {
        if (!cut) {
            ASSERT_EQ(::truncate(input.c_str(), 24 + 600'000), 0);
        }
        cut = true;
    };
    const ConversionResult result = DecodeXaFile(input, output, options);
    EXPECT_EQ(result.outcome, Outcome::kInputChangedSize);
    // A file that shrank still counts as a success: what was read was converted and the header
    // matches it.
    EXPECT_TRUE(result.Succeeded());
    const Bytes wav = ReadFileBytes(output);
    const Bytes samples = ModelDecode(Bytes(stream.begin(), stream.begin() + 600'000), 2).samples;
    EXPECT_EQ(wav, WavFile(WaveFormat(2), static_cast<std::uint32_t>(samples.size()), samples));
}

// A pipe as the output cannot be rewound: the header written first must hold,
// so an input that changes after it was looked at fails as changed.
TEST_F(XaToWav, OutputThatCannotBeRevisedFailsWhenTheInputChangesUnderIt) {
    // The mono stream is 200,000 whole blocks, the last starting at stream byte 2,999,985. The
    // write lands on the header 1,000 blocks earlier.
    const Bytes stream = RandomValidStream(1, 3'000'000, 5);
    WriteFileBytes(input, XaFile(WaveFormat(1), stream));
    const std::string fifo = dir / "pipe.wav";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    std::uint64_t drained = 0;
    // The drain thread's open blocks until the conversion opens the FIFO for writing. It then
    // reads until the writer closes.
    std::thread reader([&] {
        const int fd = ::open(fifo.c_str(), O_RDONLY);
        char piece[65536];
        for (ssize_t got; (got = ::read(fd, piece, sizeof piece)) > 0;) drained += got;
        ::close(fd);
    });
    ConversionOptions options;
    options.output = OutputPolicy::kReplaceWhenDone;
    bool changed = false;
    options.progress = [&](std::uint64_t, std::uint64_t) {
        if (changed) return;
        changed = true;
        // An invalid header near the end, where the decode has not yet been.
        const int fd = ::open(input.c_str(), O_WRONLY);
        // High nibble 5 names filter 5, which the decoder rejects.
        const std::uint8_t invalid = 0x5C;
        ASSERT_EQ(::pwrite(fd, &invalid, 1, 24 + 2'999'985 - 15 * 1000), 1);
        ::close(fd);
    };
    const ConversionResult result = DecodeXaFile(input, fifo, options);
    reader.join();
    // Because the header was already in the pipe, the result is "changed" rather than an invalid
    // block header.
    EXPECT_EQ(result.outcome, Outcome::kInputChanged);
    EXPECT_EQ(DescribeResult(result),
              input +
                  ": changed while it was read, after its header was written; the output "
                  "does not match it");
    // More than 44 bytes reached the reader, so the header and some audio went out before the
    // failure.
    EXPECT_GT(drained, 44u);
}

// Opening a FIFO for reading waits for a writer. The refusal must come without that wait, and no
// output may appear.
TEST_F(XaToWav, FifoInputIsRefusedWithoutWaitingForAWriter) {
    const std::string fifo = dir / "pipe.xa";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const ConversionResult result = DecodeXaFile(fifo, output);
    EXPECT_EQ(result.outcome, Outcome::kInputNotRegular);
    EXPECT_FALSE(fs::exists(output));
}

// Another process holding a lock on a file, as a second conversion would: the
// output is refused before it is cut, and an input being written is refused.
TEST_F(XaToWav, FilesLockedByAnotherProcessAreLeftAlone) {
    WriteFileBytes(input, XaFile(WaveFormat(1), {0x0C, 0x1F}));
    WriteFileBytes(output, {'k', 'e', 'e', 'p'});
    for (const std::string& locked : {output, input}) {
        SCOPED_TRACE(locked);
        const int fd = ::open(locked.c_str(), O_RDWR);
        ASSERT_GE(fd, 0);
        struct flock lock {};
        // With only a read lock held on the output, refusal there shows the conversion asks the
        // output for a write lock. The input gets a write lock, which conflicts with a lock of
        // either kind.
        lock.l_type = locked == output ? F_RDLCK : F_WRLCK;
        lock.l_whence = SEEK_SET;
        // F_OFD_SETLK belongs to this open file description. The child's conversion opens its own
        // descriptions, so they meet the lock as another process's would.
        ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &lock), 0);
        // A lock taken by a separate process: a child's open file description.
        const pid_t child = ::fork();
        // The child reports by exit code alone. _exit skips the test framework's exit handlers,
        // which a second copy of the process must not run.
        if (child == 0) {
            const ConversionResult result = DecodeXaFile(input, output);
            const bool refused = locked == output ? result.outcome == Outcome::kOutputCannotOpen
                                                  : result.outcome == Outcome::kInputCannotOpen;
            ::_exit(refused && result.systemError != 0 ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        ::close(fd);
        // In both cases the output's old contents must survive: it was never cut.
        EXPECT_EQ(ReadFileBytes(output), (Bytes{'k', 'e', 'e', 'p'}));
    }
    // Once the descriptor is closed its lock is gone, and the same conversion goes through.
    EXPECT_EQ(DecodeXaFile(input, output).outcome, Outcome::kConverted);
}
#endif

// Sizes use decimal units with one decimal place. 999 stays in bytes, 1000 is 1.0 kB, and
// 373,333,284 rounds to 373.3 MB.
TEST(DescribeSize, ReadsAsPeopleWriteSizes) {
    EXPECT_EQ(DescribeSize(999), "999 bytes");
    EXPECT_EQ(DescribeSize(1000), "1.0 kB");
    EXPECT_EQ(DescribeSize(373'333'284), "373.3 MB");
    EXPECT_EQ(DescribeSize(5'100'000'000), "5.1 GB");
}

// `count` 16-bit samples of value 1.
Bytes OnesMono(std::size_t count) {
    Bytes samples;
    // Each sample is written little-endian, low byte first: 1 is 0x01, 0x00.
    for (std::size_t i = 0; i < count; ++i) samples.insert(samples.end(), {0x01, 0x00});
    return samples;
}

// Written under no name and named once complete: a failure never leaves half a
// file, and never destroys the file that had the name before.
TEST_F(XaToWav, OutputsNamedWhenDoneAreWholeOrAbsent) {
    // The good stream yields the samples 1 and -1, four bytes in all. The bad one is a whole block
    // of codes 1, followed by header 0x5C, which names filter 5.
    const Bytes good = XaFile(WaveFormat(1), {0x0C, 0x1F});
    const Bytes bad = XaFile(WaveFormat(1), Join({{0x0C}, Repeat(0x11, 14), {0x5C}}));
    const Bytes old = {'o', 'l', 'd'};
    const struct {
        std::string name;
        Bytes xa;
        OutputPolicy policy;
        bool keepPartial, outputExists;
        Outcome outcome;
        Bytes after;  // the output afterwards; empty: no file
    } cases[] = {
        {"replacing", good, OutputPolicy::kReplaceWhenDone, false, true, Outcome::kConverted,
         WavFile(WaveFormat(1), 4, {0x01, 0x00, 0xFF, 0xFF})},
        {"a bad header keeps the old file", bad, OutputPolicy::kReplaceWhenDone, false, true,
         Outcome::kInvalidBlockHeader, old},
        {"a bad header makes no new file",
         bad,
         OutputPolicy::kReplaceWhenDone,
         false,
         false,
         Outcome::kInvalidBlockHeader,
         {}},
        // Fourteen bytes of codes 1 and 1 under shift 12: 28 samples of 1.
        {"keeping the audio before a bad header", bad, OutputPolicy::kReplaceWhenDone, true, true,
         Outcome::kInvalidBlockHeader, WavFile(WaveFormat(1), 56, OnesMono(28))},
        {"never replacing", good, OutputPolicy::kCreateWhenDone, false, true,
         Outcome::kOutputExists, old},
        {"creating", good, OutputPolicy::kCreateWhenDone, false, false, Outcome::kConverted,
         WavFile(WaveFormat(1), 4, {0x01, 0x00, 0xFF, 0xFF})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder is emptied and made again for each case, so the count of entries below sees
        // only this case's files.
        fs::remove_all(dir.Path());
        fs::create_directories(dir.Path());
        WriteFileBytes(input, c.xa);
        if (c.outputExists) WriteFileBytes(output, old);
        ConversionOptions options;
        options.output = c.policy;
        options.keepPartial = c.keepPartial;
        EXPECT_EQ(DecodeXaFile(input, output, options).outcome, c.outcome);
        if (c.after.empty())
            EXPECT_FALSE(fs::exists(output));
        else
            EXPECT_EQ(ReadFileBytes(output), c.after);
        // Nothing else is left in the folder: no temporary file.
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path())) ++entries;
        // Only the input, plus the output when it exists, may remain.
        EXPECT_EQ(entries, fs::exists(output) ? 2u : 1u);
    }
}

// Cancellation is asked for at the first progress report, under both policies that name the output
// only when it is done.
TEST_F(XaToWav, CancelledConversionLeavesNothingBehind) {
    WriteFileBytes(input, XaFile(WaveFormat(2), RandomValidStream(2, 3'000'000, 3)));
    for (OutputPolicy policy : {OutputPolicy::kReplaceWhenDone, OutputPolicy::kCreateWhenDone}) {
        std::atomic<bool> cancel = false;
        ConversionOptions options;
        options.output = policy;
        options.cancel = &cancel;
        options.progress = [&](std::uint64_t, std::uint64_t) { cancel = true; };
        EXPECT_EQ(DecodeXaFile(input, output, options).outcome, Outcome::kCancelled);
        EXPECT_FALSE(fs::exists(output));
        std::size_t entries = 0;
        for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir.Path())) ++entries;
        // Only the input remains: neither a named output nor an unnamed temporary file is left.
        EXPECT_EQ(entries, 1u);
    }
}
