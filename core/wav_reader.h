#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "core/wav_samples.h"

// Reading WAV files as they come, from a file or a pipe: the part before the
// samples, walked chunk by chunk, and the samples converted to 16 bits
// (wav_samples.h). A WAV file is a RIFF file (numbers little-endian):
//
//   offset  size  content
//   0       4     "RIFF"
//   4       4     RIFF size: not read (writers on a pipe cannot fill it in)
//   8       4     "WAVE"
//   12      ...   chunks, each: 4-byte id, 4-byte size, the body, and a pad
//                 byte after a body of odd size
//
// Two chunks matter, fmt before data; every other one, wherever it is, is
// passed over. The fmt body:
//
//   offset  size  content
//   0       2     format tag: 0x0001 PCM, 0x0003 IEEE float, 0xFFFE extensible
//   2       2     channels
//   4       4     sample rate
//   8       4     bytes per second: not read
//   12      2     block align: bytes per frame
//   14      2     bits per sample: the container's, in extensible files
//   16      2     size of what follows: not read
//   18      2     valid bits per sample (extensible): not read
//   20      4     channel mask (extensible): not read
//   24      16    subformat (extensible): a GUID whose first 4 bytes are the
//                 format tag that codes the samples, then kSubformatGuidTail

// Why a header was refused. kWavProblemWords holds the words for each, in the
// same order.
enum class WavProblem : std::uint8_t {
    kNone,
    kEmpty,
    kNotWav,
    kRf64,
    kNotPcm,
    kUnknownSubformat,
    kFmtSize,
    kShortExtensible,
    kNoChannels,
    kTooManyChannels,
    kNoSampleRate,
    kPcmBits,
    kFloatBits,
    kBlockAlign,
    kDataBeforeFmt,
    kNoFmtChunk,
    kNoDataChunk,
    kCutShort,
    kCount
};

// The reason for each problem, without the file's name, which the caller puts
// before it. DescribeWavProblem fills in the numbers in braces.
inline constexpr std::array<std::string_view, static_cast<std::size_t>(WavProblem::kCount)>
    kWavProblemWords = {
        "no problem",
        "the input is empty",
        "not a WAV file",
        "RF64 files are not supported",
        "format {tag} is not PCM: decode it to PCM first",
        "format {tag} with an unknown subformat is not supported",
        "a fmt chunk of {fmtSize} bytes (expected 16 to 4096)",
        "an extensible fmt chunk of {fmtSize} bytes (expected at least 40)",
        "no channels",
        "{channels} channels (at most 255)",
        "a sample rate of 0 Hz",
        "{bits}-bit PCM samples are not supported (8, 16, 24 or 32 bits)",
        "{bits}-bit float samples are not supported (32 or 64 bits)",
        "a block align of {blockAlign} bytes (expected {frameBytes}: {channels} x {bytes} bytes)",
        "the data chunk comes before the fmt chunk",
        "no fmt chunk",
        "no data chunk",
        "the header is cut short",
};

// What the header said, as far as it was read.
struct WavHeader {
    WavProblem problem = WavProblem::kNone;
    // Once accepted, the samples' format. For a refusal, what was read of it:
    // for kNotPcm, sampleTag is the format refused (the subformat's, in an
    // extensible file).
    WavFormat format;
    std::uint32_t fmtSize = 0;     // the fmt chunk's size field
    std::uint32_t dataSize = 0;    // the data chunk's size field, when dataSizeKnown
    bool dataSizeKnown = false;    // false: the data runs to the end of the input
    std::uint64_t dataOffset = 0;  // where the samples start in the file

    bool operator==(const WavHeader&) const = default;
};

// Reads the part of a WAV file before the samples from successive pieces of
// the file, cut anywhere, and keeps only the fmt chunk's first 40 bytes: any
// other chunk is consumed without being kept, so no input makes it allocate.
//
//   WavHeaderParser parser;
//   while (parser.NeedsMore() && (piece = next bytes, not empty))
//       used = parser.Feed(piece);   // piece[used..] are the first samples
//   if (parser.NeedsMore()) parser.Finish();
//   parser.Header().problem == WavProblem::kNone: samples follow.
//
// The data chunk's size field can be 0 or 0xFFFFFFFF, as a writer on a pipe
// leaves it: then the size is unknown and the data runs to the end of the
// input. Any other size is reported as declared, and a file that ends sooner
// is the caller's to tell of, as is a last frame cut short (see WholeFrames).
class WavHeaderParser {
public:
    // The largest fmt chunk taken: far more than any format needs (extensible
    // is 40), far less than a garbled size field.
    static constexpr std::uint32_t kMaxFmtSize = 4096;
    // The subformat GUID of an extensible file, after its format tag.
    static constexpr std::array<std::uint8_t, 12> kSubformatGuidTail = {
        0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

    // Takes the next bytes of the file from the front of `piece` and returns
    // how many it took: all of them, unless the header ended (the rest are
    // samples) or was refused within the piece. Takes nothing once either
    // happened.
    std::size_t Feed(std::span<const std::uint8_t> piece);
    // The input has ended: a header still unfinished is refused, for what it
    // lacks.
    void Finish();

    // Until the first sample is next or the header is refused.
    bool NeedsMore() const { return m_stage != Stage::kDone; }
    const WavHeader& Header() const { return m_header; }

private:
    enum class Stage : std::uint8_t {
        kRiff,         // the 12 bytes of "RIFF", size, "WAVE"
        kChunkHeader,  // a chunk's id and size
        kFmtBody,      // the part of the fmt body kept
        kSkip,         // bytes passed over: another chunk, the fmt body's rest, a pad byte
        kDone,         // at the samples, or refused
    };
    static constexpr std::uint32_t kFmtKept = 40;

    void TakeRiffByte(std::uint8_t byte);
    void EndChunkHeader();
    void EndFmtBody();
    void SkipThenNextChunk(std::uint64_t count);
    void Refuse(WavProblem problem);

    Stage m_stage = Stage::kRiff;
    std::array<std::uint8_t, kFmtKept> m_bytes{};  // the header or fmt body being gathered
    std::uint32_t m_gathered = 0;                  // bytes of it in m_bytes
    std::uint32_t m_wanted = 0;                    // bytes it has in all
    std::uint64_t m_toSkip = 0;                    // bytes still to pass over
    bool m_haveFmt = false;                        // an accepted fmt chunk was read
    WavHeader m_header;
};

// The name of a common format tag, or an empty view.
std::string_view WavFormatTagName(std::uint16_t tag);

// The reason a header was refused, in words, with its numbers.
std::string DescribeWavProblem(const WavHeader& header);
