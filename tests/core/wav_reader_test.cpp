/*
 * Tests the streaming WAV header parser and the conversion of its samples to 16 bits. Every test
 * file is parsed both whole and byte by byte, and the two parses must agree on the header and on
 * the bytes taken, which end exactly at the data offset. Accepted files are then converted from
 * that offset, as far as the declared size and the file both go, while refused files must name
 * their problem in exact words. The parser is used in one order: Feed until NeedsMore is false,
 * Finish if the input ran out first, then Header. Conversion tests cover rounding to nearest with
 * ties to even, saturation, NaN, every 16-bit value round-tripped, and converting only whole
 * frames that fit.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/wav_reader.h"
#include "wav_builder.h"

namespace {

using Samples = std::vector<std::int16_t>;

// The result of one parse: the header it ended with and the bytes Feed reported taking, summed
// over every piece.
struct Parsed {
    WavHeader header;
    std::size_t taken = 0;  // bytes Feed took in all
};

// Feeds `file` in pieces of `pieceSize` bytes (0: all at once) until the
// parser needs no more, then finishes if the file ran out first.
Parsed Parse(const Bytes& file, std::size_t pieceSize) {
    WavHeaderParser parser;
    Parsed parsed;
    // A piece size of 0 becomes the whole file, so the loop runs once; an empty file never enters
    // the loop and goes straight to Finish.
    const std::size_t step = pieceSize ? pieceSize : file.size();
    // The loop stops as soon as the parser needs no more, so bytes after the header are never
    // offered again; at advances by the full step even when Feed took less.
    for (std::size_t at = 0; at < file.size() && parser.NeedsMore(); at += step) {
        const std::span<const std::uint8_t> piece(file.data() + at,
                                                  std::min(step, file.size() - at));
        const std::size_t taken = parser.Feed(piece);
        EXPECT_LE(taken, piece.size());
        // Taking fewer bytes than offered is allowed only once the parser has stopped; a parser
        // that still needs more must take the whole piece, because this loop never offers the
        // remainder again.
        if (taken < piece.size()) {
            EXPECT_FALSE(parser.NeedsMore()) << "left bytes it could take";
        }
        parsed.taken += taken;
    }
    // Finish is called only when the input ran out before the parser was done, and afterwards the
    // parser must need nothing more, for accepted and refused files alike.
    if (parser.NeedsMore()) parser.Finish();
    EXPECT_FALSE(parser.NeedsMore());
    parsed.header = parser.Header();
    return parsed;
}

// Parses whole and byte by byte, which must agree on everything.
WavHeader ParseBothWays(const Bytes& file) {
    // Byte by byte, every chunk header and fmt field is split across Feed calls, so any state the
    // parser keeps between calls is put to the test.
    const Parsed whole = Parse(file, 0);
    const Parsed byByte = Parse(file, 1);
    EXPECT_EQ(whole.header, byByte.header) << "fed byte by byte, the header differs";
    EXPECT_EQ(whole.taken, byByte.taken);
    // Refused files go through here too, so even there the bytes taken must equal the dataOffset
    // the header reports.
    EXPECT_EQ(whole.taken, whole.header.dataOffset);
    return whole.header;
}

// The samples of an accepted file: its data, as far as the size says and the
// file goes.
Samples ConvertData(const Bytes& file, const WavHeader& header) {
    const auto offset = static_cast<std::size_t>(header.dataOffset);
    std::size_t size = file.size() - offset;
    // For example, the case that declares 0x7FFFF000 bytes but holds 8 converts 8, and a declared
    // size of 7 with 7 bytes present gives one whole stereo frame of 4 bytes.
    if (header.dataSizeKnown) size = std::min<std::size_t>(size, header.dataSize);
    const std::span<const std::uint8_t> data(file.data() + offset, size);
    // The buffer holds only whole frames times channels, so a trailing partial frame has no slot
    // and is not converted.
    Samples samples(static_cast<std::size_t>(WholeFrames(header.format, size)) *
                    header.format.channels);
    // ConvertFrames counts frames, not samples; times the channel count it must fill the buffer
    // exactly.
    EXPECT_EQ(ConvertFrames(header.format, data, samples) * header.format.channels, samples.size());
    return samples;
}

// A plain fmt chunk with tag 1, 16-bit samples at 44100 Hz, for cases where only the channel count
// matters.
Bytes Fmt16(std::uint16_t channels = 1) {
    return Chunk("fmt ", FmtBody(1, channels, 44100, 16));
}

// A file with the given bytes written over its own from `at` on.
Bytes Patched(Bytes file, std::size_t at, const Bytes& bytes) {
    // The file is taken by value, so the caller's copy is unchanged; the bytes must end within the
    // file.
    std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(at));
    return file;
}

// Keeps the first size bytes, to end a file inside its header or to leave a frame a byte short.
Bytes Cut(const Bytes& file, std::size_t size) {
    return Bytes(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(size));
}

// One file the parser must accept, with the format it must report and the 16-bit samples it must
// convert to; sampleRate is given only where a case uses a rate other than 44100.
struct AcceptedCase {
    std::string name;
    Bytes file;
    WavEncoding encoding;
    std::uint32_t channels;
    std::optional<std::uint32_t> dataSize;  // none: unknown, runs to the end
    Samples samples;
    std::uint32_t sampleRate = 44100;
};

TEST(WavReader, AcceptedFiles) {
    // Both extremes sit among the two stereo frames, so a slip in sign or byte order shows in the
    // samples.
    const Bytes stereo16 = Pcm16({1, -1, 32767, -32768});
    const Samples stereo16Samples = {1, -1, 32767, -32768};
    const Bytes plain = SimpleWav(1, 2, 16, stereo16);
    // Narrower and wider samples both land on 16 bits: 8-bit unsigned 0, 128 and 255 become
    // -32768, 0 and (255 - 128) x 256 = 32512; 24-bit 0x000180 is 384 / 256 = 1.5 and rounds to
    // the even 2; 20 bits stored as 24 give 0x123450 / 256 = 0x1234. Data sizes 0 and 0xFFFFFFFF
    // both read as unknown and run to the end, while 0x7FFFF000 is reported as declared though the
    // file is far shorter.
    const AcceptedCase cases[] = {
        {"16-bit stereo", plain, WavEncoding::kSigned16, 2, 8, stereo16Samples},
        {"fmt of 18 bytes",
         Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 16, -1, true)), Chunk("data", stereo16)}),
         WavEncoding::kSigned16, 2, 8, stereo16Samples},
        {"other chunks around fmt, odd ones padded",
         Riff({Chunk("JUNK", Bytes(3, 0xAA)), Chunk("fmt ", FmtBody(1, 2, 44100, 16)),
               Chunk("LIST", Join({Id("INFOISFT"), {3, 0, 0, 0}, Id("Kor")})),
               Chunk("fact", {4, 0, 0, 0}), Chunk("bext", {7}), Chunk("PEAK", {}),
               Chunk("data", stereo16)}),
         WavEncoding::kSigned16, 2, 8, stereo16Samples},
        {"fmt of odd size with its pad",
         Riff({Chunk("fmt ", Join({FmtBody(1, 2, 44100, 16), {0x55}})), Chunk("data", stereo16)}),
         WavEncoding::kSigned16, 2, 8, stereo16Samples},
        {"fmt larger than kept",
         Riff({Chunk("fmt ", Join({FmtBody(1, 2, 44100, 16), Bytes(100, 0x64)})),
               Chunk("data", stereo16)}),
         WavEncoding::kSigned16, 2, 8, stereo16Samples},
        {"a later fmt replaces the first",
         Riff({Chunk("fmt ", FmtBody(1, 1, 8000, 8)), Chunk("fmt ", FmtBody(1, 2, 44100, 16)),
               Chunk("data", stereo16)}),
         WavEncoding::kSigned16, 2, 8, stereo16Samples},
        {"RIFF size not read", Patched(plain, 4, {0xFF, 0xFF, 0xFF, 0xFF}), WavEncoding::kSigned16,
         2, 8, stereo16Samples},
        {"chunks after the data are not samples", Join({plain, Chunk("LIST", Bytes(10, 0x11))}),
         WavEncoding::kSigned16, 2, 8, stereo16Samples},
        {"data size 0 runs to the end", Riff({Fmt16(2), ChunkSized("data", 0, stereo16)}),
         WavEncoding::kSigned16, 2, std::nullopt, stereo16Samples},
        {"data size 0xFFFFFFFF runs to the end",
         Riff({Fmt16(2), ChunkSized("data", 0xFFFFFFFF, stereo16)}), WavEncoding::kSigned16, 2,
         std::nullopt, stereo16Samples},
        {"data size past the end, as declared",
         Riff({Fmt16(2), ChunkSized("data", 0x7FFFF000, stereo16)}), WavEncoding::kSigned16, 2,
         0x7FFFF000, stereo16Samples},
        {"a last frame cut short is not converted",
         Riff({Fmt16(2), ChunkSized("data", 7, Cut(stereo16, 7))}),
         WavEncoding::kSigned16,
         2,
         7,
         {1, -1}},
        {"no samples",
         Riff({Fmt16(2), ChunkSized("data", 0, {})}),
         WavEncoding::kSigned16,
         2,
         std::nullopt,
         {}},
        {"8-bit",
         SimpleWav(1, 1, 8, Pcm8({0, 1, 127, 128, 129, 255})),
         WavEncoding::kUnsigned8,
         1,
         6,
         {-32768, -32512, -256, 0, 256, 32512}},
        {"24-bit",
         SimpleWav(1, 1, 24, Pcm24({0x7FFFFF, -0x800000, 0x000100, 0x000180, -0x000180})),
         WavEncoding::kSigned24,
         1,
         15,
         {32767, -32768, 1, 2, -2}},
        {"20 bits read as 24",
         SimpleWav(1, 1, 20, Pcm24({0x123450, -0x123450})),
         WavEncoding::kSigned24,
         1,
         6,
         {0x1234, -0x1234}},
        {"12 bits read as 16",
         SimpleWav(1, 1, 12, Pcm16({0x1230, -0x1230})),
         WavEncoding::kSigned16,
         1,
         4,
         {0x1230, -0x1230}},
        {"32-bit",
         SimpleWav(1, 2, 32, Pcm32({INT32_MAX, INT32_MIN, 0x00018000, -0x00018000})),
         WavEncoding::kSigned32,
         2,
         16,
         {32767, -32768, 2, -2}},
        {"float 32",
         SimpleWav(3, 2, 32, Float32({0.5f, -1.0f, 1.0f, 0.0f})),
         WavEncoding::kFloat32,
         2,
         16,
         {16384, -32768, 32767, 0}},
        {"float 64",
         SimpleWav(3, 1, 64, Float64({-0.25, 1.0 / 32768})),
         WavEncoding::kFloat64,
         1,
         16,
         {-8192, 1}},
        {"extensible 16-bit, 6 channels",
         Riff({Chunk("fmt ", ExtensibleFmtBody(1, 6, 48000, 16, 16)),
               Chunk("data", Pcm16({1, 2, 3, 4, 5, 6}))}),
         WavEncoding::kSigned16,
         6,
         12,
         {1, 2, 3, 4, 5, 6},
         48000},
        {"extensible 20 valid bits in 24",
         Riff({Chunk("fmt ", ExtensibleFmtBody(1, 2, 96000, 24, 20)), Chunk("fact", {1, 0, 0, 0}),
               Chunk("data", Pcm24({0x7FFFF0, -0x000080}))}),
         WavEncoding::kSigned24,
         2,
         6,
         {32767, 0},
         96000},
        {"extensible float 32",
         Riff({Chunk("fmt ", ExtensibleFmtBody(3, 2, 44100, 32, 32)),
               Chunk("data", Float32({-0.5f, 0.25f}))}),
         WavEncoding::kFloat32,
         2,
         8,
         {-16384, 8192}},
        {"extensible float 64",
         Riff({Chunk("fmt ", ExtensibleFmtBody(3, 1, 44100, 64, 64)),
               Chunk("data", Float64({0.75}))}),
         WavEncoding::kFloat64,
         1,
         8,
         {24576}},
        {"255 channels", SimpleWav(1, 255, 8, Bytes(255, 0x80)), WavEncoding::kUnsigned8, 255, 255,
         Samples(255, 0)},
    };
    for (const AcceptedCase& test : cases) {
        SCOPED_TRACE(test.name);
        const WavHeader header = ParseBothWays(test.file);
        // An ASSERT here ends the whole test, not just this case, since the checks below need a
        // format to look at.
        ASSERT_EQ(header.problem, WavProblem::kNone) << DescribeWavProblem(header);
        EXPECT_EQ(header.format.encoding, test.encoding);
        // The sample size reported is the container's, not the fmt's bit count: 20 bits give 3
        // bytes and 12 bits give 2, and blockAlign must be channels times that.
        EXPECT_EQ(header.format.bytesPerSample, SampleBytes(test.encoding));
        EXPECT_EQ(header.format.channels, test.channels);
        EXPECT_EQ(header.format.blockAlign, test.channels * SampleBytes(test.encoding));
        EXPECT_EQ(header.format.sampleRate, test.sampleRate);
        // The size is unknown exactly for the cases listed as nullopt, the ones declaring 0 or
        // 0xFFFFFFFF.
        EXPECT_EQ(header.dataSizeKnown, test.dataSize.has_value());
        if (test.dataSize) {
            EXPECT_EQ(header.dataSize, *test.dataSize);
        }
        EXPECT_EQ(ConvertData(test.file, header), test.samples);
    }
}

// A file that must be refused, with the problem it must report and the exact words
// DescribeWavProblem gives for it.
struct RefusedCase {
    std::string name;
    Bytes file;
    WavProblem problem;
    std::string words;
};

TEST(WavReader, RefusedFiles) {
    const Bytes fmt = Fmt16();
    const Bytes data = Chunk("data", Pcm16({1, 2}));
    const Bytes plain = Riff({fmt, data});
    // The GUID tail with its last bit flipped, so an extensible fmt keeps its PCM tag but names a
    // subformat the reader does not know.
    Bytes alienGuid = kGuidTail;
    alienGuid.back() ^= 1;
    // The cut points follow the plain layout of 12 bytes of RIFF header, 8 of fmt chunk header, 16
    // of fmt body and 8 of data chunk header: Cut at 14 ends 2 bytes into the fmt header, at 30
    // ends 10 bytes into the fmt body, and at 40 ends 4 bytes into the data header. Ending at a
    // chunk boundary or inside a chunk's body reports the chunk still missing instead: an odd
    // 17-byte fmt cut at 12 + 8 + 17 = 37 loses only its pad and gives no data chunk.
    const RefusedCase cases[] = {
        {"nothing", {}, WavProblem::kEmpty, "the input is empty"},
        {"text", Id("Hello, world, this is not a sound"), WavProblem::kNotWav, "not a WAV file"},
        {"big-endian RIFX", Riff({fmt, data}, "RIFX"), WavProblem::kNotWav, "not a WAV file"},
        {"a RIFF file that is not WAVE", Patched(plain, 8, Id("AVI ")), WavProblem::kNotWav,
         "not a WAV file"},
        {"RF64", Riff({fmt, data}, "RF64"), WavProblem::kRf64, "RF64 files are not supported"},
        {"MS ADPCM",
         Riff({Chunk("fmt ", Join({FmtBody(2, 1, 22050, 4, 256, true), Bytes(32, 0)})), data}),
         WavProblem::kNotPcm, "format 0x0002 (MS ADPCM) is not PCM: decode it to PCM first"},
        {"IMA ADPCM", Riff({Chunk("fmt ", FmtBody(0x11, 2, 22050, 4, 512)), data}),
         WavProblem::kNotPcm, "format 0x0011 (IMA ADPCM) is not PCM: decode it to PCM first"},
        {"A-law", SimpleWav(6, 1, 8, {}), WavProblem::kNotPcm,
         "format 0x0006 (A-law) is not PCM: decode it to PCM first"},
        {"mu-law", SimpleWav(7, 1, 8, {}), WavProblem::kNotPcm,
         "format 0x0007 (mu-law) is not PCM: decode it to PCM first"},
        {"MPEG Layer 3", SimpleWav(0x55, 2, 0, {}), WavProblem::kNotPcm,
         "format 0x0055 (MPEG Layer 3) is not PCM: decode it to PCM first"},
        {"WMA", SimpleWav(0x161, 2, 16, {}), WavProblem::kNotPcm,
         "format 0x0161 (WMA) is not PCM: decode it to PCM first"},
        {"a tag without a name", SimpleWav(0xBEEF, 2, 16, {}), WavProblem::kNotPcm,
         "format 0xBEEF is not PCM: decode it to PCM first"},
        {"extensible MS ADPCM", Riff({Chunk("fmt ", ExtensibleFmtBody(2, 1, 22050, 4, 4)), data}),
         WavProblem::kNotPcm, "format 0x0002 (MS ADPCM) is not PCM: decode it to PCM first"},
        {"extensible PCM tag, another vendor's GUID",
         Riff({Chunk("fmt ", ExtensibleFmtBody(1, 1, 44100, 16, 16, alienGuid)), data}),
         WavProblem::kUnknownSubformat, "format 0xFFFE with an unknown subformat is not supported"},
        {"extensible subformat beyond 16 bits",
         Riff({Chunk("fmt ", ExtensibleFmtBody(0x10001, 1, 44100, 16, 16)), data}),
         WavProblem::kUnknownSubformat, "format 0xFFFE with an unknown subformat is not supported"},
        {"extensible fmt too short",
         Riff({Chunk("fmt ", FmtBody(0xFFFE, 1, 44100, 16, -1, true)), data}),
         WavProblem::kShortExtensible,
         "an extensible fmt chunk of 18 bytes (expected at least 40)"},
        {"fmt too short", Riff({Chunk("fmt ", Cut(FmtBody(1, 1, 44100, 16), 14)), data}),
         WavProblem::kFmtSize, "a fmt chunk of 14 bytes (expected 16 to 4096)"},
        {"fmt absurdly long", Riff({ChunkSized("fmt ", 0x7FFFFFFF, FmtBody(1, 1, 44100, 16))}),
         WavProblem::kFmtSize, "a fmt chunk of 2147483647 bytes (expected 16 to 4096)"},
        {"no channels", SimpleWav(1, 0, 16, {}), WavProblem::kNoChannels, "no channels"},
        {"300 channels", SimpleWav(1, 300, 16, {}), WavProblem::kTooManyChannels,
         "300 channels (at most 255)"},
        {"sample rate 0", SimpleWav(1, 1, 16, {}, 0), WavProblem::kNoSampleRate,
         "a sample rate of 0 Hz"},
        {"0-bit PCM", SimpleWav(1, 1, 0, {}), WavProblem::kPcmBits,
         "0-bit PCM samples are not supported (8, 16, 24 or 32 bits)"},
        {"40-bit PCM", SimpleWav(1, 1, 40, {}), WavProblem::kPcmBits,
         "40-bit PCM samples are not supported (8, 16, 24 or 32 bits)"},
        {"24-bit float", SimpleWav(3, 1, 24, {}), WavProblem::kFloatBits,
         "24-bit float samples are not supported (32 or 64 bits)"},
        {"extensible 16-bit float",
         Riff({Chunk("fmt ", ExtensibleFmtBody(3, 2, 44100, 16, 16)), data}),
         WavProblem::kFloatBits, "16-bit float samples are not supported (32 or 64 bits)"},
        {"12-bit stereo packed in 3 bytes",
         Riff({Chunk("fmt ", FmtBody(1, 2, 44100, 12, 3)), data}), WavProblem::kBlockAlign,
         "a block align of 3 bytes (expected 4: 2 x 2 bytes)"},
        {"24 bits in 4-byte frames, not extensible",
         Riff({Chunk("fmt ", FmtBody(1, 1, 44100, 24, 4)), data}), WavProblem::kBlockAlign,
         "a block align of 4 bytes (expected 3: 1 x 3 bytes)"},
        {"data before fmt", Riff({data, fmt}), WavProblem::kDataBeforeFmt,
         "the data chunk comes before the fmt chunk"},
        {"the RIFF header alone", Riff({}), WavProblem::kNoFmtChunk, "no fmt chunk"},
        {"other chunks only", Riff({Chunk("LIST", Bytes(9, 1))}), WavProblem::kNoFmtChunk,
         "no fmt chunk"},
        {"ends inside a chunk before fmt", Riff({ChunkSized("JUNK", 100, Bytes(10, 0))}),
         WavProblem::kNoFmtChunk, "no fmt chunk"},
        {"fmt and nothing after", Riff({fmt}), WavProblem::kNoDataChunk, "no data chunk"},
        {"ends inside a chunk after fmt", Riff({fmt, ChunkSized("LIST", 100, Bytes(10, 0))}),
         WavProblem::kNoDataChunk, "no data chunk"},
        {"ends before an odd fmt's pad",
         Cut(Riff({Chunk("fmt ", Join({FmtBody(1, 1, 44100, 16), {0}}))}), 37),
         WavProblem::kNoDataChunk, "no data chunk"},
        {"ends inside RIFF", Id("RIFF\x10"), WavProblem::kCutShort, "the header is cut short"},
        {"ends inside WAVE", Cut(plain, 10), WavProblem::kCutShort, "the header is cut short"},
        {"ends inside a chunk header", Cut(plain, 14), WavProblem::kCutShort,
         "the header is cut short"},
        {"ends inside fmt", Cut(plain, 30), WavProblem::kCutShort, "the header is cut short"},
        {"ends inside the data header", Cut(plain, 40), WavProblem::kCutShort,
         "the header is cut short"},
    };
    for (const RefusedCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Refused files also go through both ways of feeding, so byte by byte must reach the same
        // problem as feeding whole.
        const WavHeader header = ParseBothWays(test.file);
        EXPECT_EQ(header.problem, test.problem);
        EXPECT_EQ(DescribeWavProblem(header), test.words);
    }
}

// A pipe holds the samples right behind the header: the parser must leave
// them in the piece it was given, and take nothing more once at them.
TEST(WavReader, StopsAtTheFirstSample) {
    // The data chunk holds four 16-bit samples, the file's last 8 bytes, so the header ends 8
    // bytes before the end of the file.
    const Bytes file =
        Riff({Chunk("LIST", Bytes(5, 0)), Fmt16(2), Chunk("data", Pcm16({7, 8, 9, 10}))});
    WavHeaderParser parser;
    // Fed the whole file at once, the parser takes everything up to the first sample and leaves
    // those 8 bytes behind.
    EXPECT_EQ(parser.Feed(file), file.size() - 8);
    EXPECT_FALSE(parser.NeedsMore());
    EXPECT_EQ(parser.Header().dataOffset, file.size() - 8);
    // Once done, Feed takes nothing, even when it is offered bytes again.
    EXPECT_EQ(parser.Feed(file), 0u);
    // Finish after a completed header keeps the file accepted.
    parser.Finish();
    EXPECT_EQ(parser.Header().problem, WavProblem::kNone);
}

// The sample tag is set so that any words naming a format have one to name; each index is cast to
// a WavProblem, so the table and the enum must line up from 0.
TEST(WavReader, EveryProblemHasItsWords) {
    WavHeader header;
    header.format.sampleTag = 0x0002;
    for (std::size_t i = 0; i < kWavProblemWords.size(); ++i) {
        header.problem = static_cast<WavProblem>(i);
        const std::string words = DescribeWavProblem(header);
        EXPECT_FALSE(words.empty()) << i;
        // No '{' may be left in the words, so every place to fill in gets filled, and the inner
        // loop requires every entry of the table to be distinct.
        EXPECT_EQ(words.find('{'), std::string::npos) << words;
        for (std::size_t j = 0; j < i; ++j) EXPECT_NE(kWavProblemWords[j], kWavProblemWords[i]);
    }
}

// ---------------------------------------------------------------------------
// Conversion to 16 bits

WavFormat FormatOf(WavEncoding encoding, std::uint32_t channels = 1) {
    // Sets only the fields conversion needs, with blockAlign equal to channels times
    // bytesPerSample; ConvertsOnlyWholeFramesThatFit breaks that equality on purpose.
    WavFormat format;
    format.encoding = encoding;
    format.channels = channels;
    format.bytesPerSample = SampleBytes(encoding);
    format.blockAlign = channels * format.bytesPerSample;
    return format;
}

std::int16_t ConvertOne(WavEncoding encoding, const Bytes& raw) {
    // Starting from 0x5A5A means a conversion that writes nothing cannot pass for a real result
    // such as 0.
    std::int16_t sample = 0x5A5A;
    EXPECT_EQ(ConvertFrames(FormatOf(encoding), raw, {&sample, 1}), 1u);
    return sample;
}

// One raw sample in a wider encoding, and the 16-bit value it must round to.
struct RoundingCase {
    std::string name;
    WavEncoding encoding;
    Bytes raw;
    std::int16_t expected;
};

TEST(WavSamples, RoundsToNearestTiesToEvenAndSaturates) {
    constexpr double kInf = std::numeric_limits<double>::infinity();
    constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
    constexpr float kInfF = std::numeric_limits<float>::infinity();
    // Integers are scaled down by 256 at 24 bits and 65536 at 32 bits: 0x000080 is 0.5 and
    // 0x000280 is 2.5, ties that go to the even 0 and 2, and 0x7FFF80 is 32767.5, whose even
    // neighbour 32768 saturates to 32767. Floats are scaled by 32768, so 1.0 would be 32768 and
    // saturates, while -1.0 is exactly -32768; NaN of either sign gives 0.
    const RoundingCase cases[] = {
        {"24: below a half", WavEncoding::kSigned24, Pcm24({0x00017F}), 1},
        {"24: 0.5 to 0", WavEncoding::kSigned24, Pcm24({0x000080}), 0},
        {"24: 1.5 to 2", WavEncoding::kSigned24, Pcm24({0x000180}), 2},
        {"24: 2.5 to 2", WavEncoding::kSigned24, Pcm24({0x000280}), 2},
        {"24: above a half", WavEncoding::kSigned24, Pcm24({0x000281}), 3},
        {"24: -0.5 to 0", WavEncoding::kSigned24, Pcm24({-0x000080}), 0},
        {"24: -1.5 to -2", WavEncoding::kSigned24, Pcm24({-0x000180}), -2},
        {"24: -2.5 to -2", WavEncoding::kSigned24, Pcm24({-0x000280}), -2},
        {"24: just above -2.5", WavEncoding::kSigned24, Pcm24({-0x00027F}), -2},
        {"24: just below -2.5", WavEncoding::kSigned24, Pcm24({-0x000281}), -3},
        {"24: 32766.5 to 32766", WavEncoding::kSigned24, Pcm24({0x7FFE80}), 32766},
        {"24: 32767.5 saturates", WavEncoding::kSigned24, Pcm24({0x7FFF80}), 32767},
        {"24: the largest saturates", WavEncoding::kSigned24, Pcm24({0x7FFFFF}), 32767},
        {"24: the smallest", WavEncoding::kSigned24, Pcm24({-0x800000}), -32768},
        {"24: -32767.5 to -32768", WavEncoding::kSigned24, Pcm24({-0x7FFF80}), -32768},
        {"32: 0.5 to 0", WavEncoding::kSigned32, Pcm32({0x8000}), 0},
        {"32: 1.5 to 2", WavEncoding::kSigned32, Pcm32({0x18000}), 2},
        {"32: -1.5 to -2", WavEncoding::kSigned32, Pcm32({-0x18000}), -2},
        {"32: below a half", WavEncoding::kSigned32, Pcm32({0x17FFF}), 1},
        {"32: the largest saturates", WavEncoding::kSigned32, Pcm32({INT32_MAX}), 32767},
        {"32: the smallest", WavEncoding::kSigned32, Pcm32({INT32_MIN}), -32768},
        {"f32: 0.5 to 0", WavEncoding::kFloat32, Float32({0.5f / 32768}), 0},
        {"f32: 1.5 to 2", WavEncoding::kFloat32, Float32({1.5f / 32768}), 2},
        {"f32: -2.5 to -2", WavEncoding::kFloat32, Float32({-2.5f / 32768}), -2},
        {"f32: -3.5 to -4", WavEncoding::kFloat32, Float32({-3.5f / 32768}), -4},
        {"f32: 1.0 saturates", WavEncoding::kFloat32, Float32({1.0f}), 32767},
        {"f32: -1.0", WavEncoding::kFloat32, Float32({-1.0f}), -32768},
        {"f32: beyond -1.0 saturates", WavEncoding::kFloat32, Float32({-1.5f}), -32768},
        {"f32: huge", WavEncoding::kFloat32, Float32({3e38f}), 32767},
        {"f32: +inf", WavEncoding::kFloat32, Float32({kInfF}), 32767},
        {"f32: -inf", WavEncoding::kFloat32, Float32({-kInfF}), -32768},
        {"f32: NaN", WavEncoding::kFloat32, Float32({std::nanf("")}), 0},
        {"f32: -0", WavEncoding::kFloat32, Float32({-0.0f}), 0},
        {"f32: denormal", WavEncoding::kFloat32, Float32({1e-40f}), 0},
        {"f64: 32766.5 to 32766", WavEncoding::kFloat64, Float64({32766.5 / 32768}), 32766},
        {"f64: 32767.4 to 32767", WavEncoding::kFloat64, Float64({32767.4 / 32768}), 32767},
        {"f64: -32768.4 to -32768", WavEncoding::kFloat64, Float64({-32768.4 / 32768}), -32768},
        {"f64: just below 0.5", WavEncoding::kFloat64, Float64({0.4999999999 / 32768}), 0},
        {"f64: just above 0.5", WavEncoding::kFloat64, Float64({0.5000000001 / 32768}), 1},
        {"f64: beyond the range of scaling", WavEncoding::kFloat64, Float64({1e308}), 32767},
        {"f64: +inf", WavEncoding::kFloat64, Float64({kInf}), 32767},
        {"f64: -inf", WavEncoding::kFloat64, Float64({-kInf}), -32768},
        {"f64: NaN", WavEncoding::kFloat64, Float64({kNan}), 0},
        {"f64: negative NaN", WavEncoding::kFloat64, Float64({-kNan}), 0},
    };
    // Each case is one mono sample converted on its own.
    for (const RoundingCase& test : cases)
        EXPECT_EQ(ConvertOne(test.encoding, test.raw), test.expected) << test.name;
}

// What a converter makes of a 16-bit sample s when it widens it: s x 2^8,
// s x 2^16, s / 32768 in float and double. Every one must come back as s.
TEST(WavSamples, EverySixteenBitSampleComesBackFromWiderEncodings) {
    // All 65536 values from -32768 to 32767, in order.
    Samples all;
    for (int s = INT16_MIN; s <= INT16_MAX; ++s) all.push_back(static_cast<std::int16_t>(s));
    Bytes as24, as32, asFloat, asDouble;
    for (const std::int16_t s : all) {
        // The cast keeps the two's-complement bits of negative products, so -1 at 24 bits is -256,
        // which as three little-endian bytes is 00 FF FF.
        AppendLE(as24, static_cast<std::uint32_t>(s * 256), 3);
        AppendLE(as32, static_cast<std::uint32_t>(s * 65536), 4);
        // Dividing a 16-bit value by 32768 is exact in float and double alike, so these inputs
        // carry no rounding of their own.
        const Bytes f = Float32({static_cast<float>(s) / 32768.0f});
        const Bytes d = Float64({s / 32768.0});
        asFloat.insert(asFloat.end(), f.begin(), f.end());
        asDouble.insert(asDouble.end(), d.begin(), d.end());
    }
    const std::pair<WavEncoding, const Bytes&> encoded[] = {{WavEncoding::kSigned24, as24},
                                                            {WavEncoding::kSigned32, as32},
                                                            {WavEncoding::kFloat32, asFloat},
                                                            {WavEncoding::kFloat64, asDouble}};
    for (const auto& [encoding, raw] : encoded) {
        // Stereo, so that frames of more than one sample are crossed too.
        Samples back(all.size());
        // The 65536 samples in stereo are 32768 frames.
        EXPECT_EQ(ConvertFrames(FormatOf(encoding, 2), raw, back), all.size() / 2);
        // The ASSERT stops at the first wrong sample instead of reporting up to 65536 failures.
        for (std::size_t i = 0; i < all.size(); ++i)
            ASSERT_EQ(back[i], all[i]) << "encoding " << static_cast<int>(encoding);
    }
}

TEST(WavSamples, ConvertsOnlyWholeFramesThatFit) {
    // 24-bit stereo takes 3 bytes a sample and 6 a frame, so the 18 raw bytes are three frames,
    // and 0x100 / 256 converts to 1.
    const WavFormat stereo = FormatOf(WavEncoding::kSigned24, 2);
    const Bytes raw = Pcm24({0x100, 0x200, 0x300, 0x400, 0x500, 0x600});
    constexpr std::int16_t kUntouched = 0x5A5A;

    Samples out(8, kUntouched);
    // 17 bytes hold two whole frames of 6 bytes and 5 of the third frame's 6, so only 2 frames are
    // converted and every slot after them keeps 0x5A5A.
    EXPECT_EQ(ConvertFrames(stereo, Cut(raw, 17), out), 2u);  // the third frame is a byte short
    EXPECT_EQ(out, (Samples{1, 2, 3, 4, kUntouched, kUntouched, kUntouched, kUntouched}));

    out.assign(5, kUntouched);  // room for two frames and half of a third
    // The output limits the count as well: 5 slots hold two whole stereo frames, so the third
    // frame is not written even though the input holds it.
    EXPECT_EQ(ConvertFrames(stereo, raw, out), 2u);
    EXPECT_EQ(out, (Samples{1, 2, 3, 4, kUntouched}));

    // Whole frames are bytes over blockAlign, rounded down: 17 / 6 = 2 and 18 / 6 = 3.
    EXPECT_EQ(WholeFrames(stereo, 17), 2u);
    EXPECT_EQ(WholeFrames(stereo, 18), 3u);

    // A format whose sizes disagree would read past the samples: nothing is read.
    WavFormat wrong = stereo;
    // These sizes agree with each other, 2 channels of 1 byte, but not with the 24-bit encoding's
    // 3 bytes a sample, and ConvertFrames must refuse the whole call.
    wrong.bytesPerSample = 1;
    wrong.blockAlign = 2;
    out.assign(8, kUntouched);
    EXPECT_EQ(ConvertFrames(wrong, raw, out), 0u);
    EXPECT_EQ(out, Samples(8, kUntouched));
}

}  // namespace
