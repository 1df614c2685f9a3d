/*
 * Parses a WAV header incrementally from pieces of any size. It checks the 12-byte RIFF/WAVE
 * signature byte by byte, then gathers 8-byte chunk headers, keeps the fmt body, skips unknown
 * chunks and stops at the data chunk's header. Refuse records a problem and ends parsing. Finish
 * is called when the input runs out and tells why no data chunk was reached. DescribeWavProblem
 * turns a recorded problem into text by filling the placeholders in its wording with the header's
 * numbers.
 */
#include "core/wav_reader.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <utility>

#include "core/little_endian.h"

namespace {

// These are the format tags for PCM and IEEE float, and the extensible tag, whose real sample tag
// sits in its subformat GUID.
constexpr std::uint16_t kTagPcm = 0x0001;
constexpr std::uint16_t kTagFloat = 0x0003;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

constexpr std::uint32_t kChunkHeaderSize = 8;
constexpr std::uint32_t kMinFmtSize = 16;
constexpr std::uint32_t kExtensibleFmtSize = 40;
constexpr std::uint32_t kMaxChannels = 255;

// The limits the words name.
static_assert(WavHeaderParser::kMaxFmtSize == 4096 && kMinFmtSize == 16 &&
              kExtensibleFmtSize == 40 && kMaxChannels == 255);

// Only four bytes are compared; the literal's fifth byte is its terminator.
bool IsId(const std::uint8_t* at, const char (&id)[5]) {
    return std::memcmp(at, id, 4) == 0;
}

// Which encoding a sample tag and bit depth make, if any. Integers go by
// their container, so that 12 bits are read as 16 and 20 as 24.
std::optional<WavEncoding> EncodingOf(std::uint16_t sampleTag, std::uint32_t bits) {
    // Float samples are accepted only at exactly 32 or 64 bits.
    if (sampleTag == kTagFloat) {
        if (bits == 32) return WavEncoding::kFloat32;
        if (bits == 64) return WavEncoding::kFloat64;
        return std::nullopt;
    }
    // This rounds up to whole bytes. Example: 12 bits gives 2, which is kSigned16. Zero bits gives
    // 0 and 33 bits gives 5, and both are refused.
    switch ((bits + 7) / 8) {
        case 1:
            return WavEncoding::kUnsigned8;
        case 2:
            return WavEncoding::kSigned16;
        case 3:
            return WavEncoding::kSigned24;
        case 4:
            return WavEncoding::kSigned32;
        default:
            return std::nullopt;
    }
}

struct TagName {
    std::uint16_t tag;
    std::string_view name;
};

// Formats a user is likely to meet in a WAV file, by the registered tag.
constexpr TagName kTagNames[] = {
    {0x0002, "MS ADPCM"},     {0x0006, "A-law"},        {0x0007, "mu-law"},
    {0x0010, "OKI ADPCM"},    {0x0011, "IMA ADPCM"},    {0x0022, "TrueSpeech"},
    {0x0031, "GSM 6.10"},     {0x0045, "G.726 ADPCM"},  {0x0050, "MPEG"},
    {0x0055, "MPEG Layer 3"}, {0x0064, "G.726 ADPCM"},  {0x0092, "AC-3 over S/PDIF"},
    {0x00FF, "AAC"},          {0x0160, "WMA 1"},        {0x0161, "WMA"},
    {0x0162, "WMA Pro"},      {0x0163, "WMA Lossless"}, {0x1610, "AAC"},
    {0x2000, "AC-3"},         {0x2001, "DTS"},          {0x674F, "Vorbis"},
    {0x6750, "Vorbis"},       {0x6751, "Vorbis"},       {0x706D, "AAC"},
    {0xA106, "AAC"},          {0xF1AC, "FLAC"},
};

// Always writes four uppercase hex digits, for example 0x0055.
std::string HexTag(std::uint16_t tag) {
    constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) text += kDigits[(tag >> shift) & 0xF];
    return text;
}

}  // namespace

// Returns how many bytes it took. Once parsing is done it stops taking bytes, so whatever follows
// the data chunk's header stays in `piece` for the caller.
std::size_t WavHeaderParser::Feed(std::span<const std::uint8_t> piece) {
    std::size_t used = 0;
    while (m_stage != Stage::kDone && used < piece.size()) {
        const std::size_t left = piece.size() - used;
        switch (m_stage) {
            case Stage::kRiff:
                TakeRiffByte(piece[used]);
                ++used;
                break;
            case Stage::kChunkHeader:
            case Stage::kFmtBody: {
                // A chunk header or fmt body split across pieces is gathered into m_bytes over
                // several calls, and the next stage waits until m_wanted bytes are in.
                const auto count =
                    static_cast<std::uint32_t>(std::min<std::size_t>(left, m_wanted - m_gathered));
                std::memcpy(&m_bytes[m_gathered], &piece[used], count);
                m_gathered += count;
                used += count;
                if (m_gathered < m_wanted) break;
                if (m_stage == Stage::kChunkHeader)
                    EndChunkHeader();
                else
                    EndFmtBody();
                break;
            }
            case Stage::kSkip: {
                // m_toSkip is 64-bit because a chunk size plus its pad byte can reach 2^32.
                const auto count =
                    static_cast<std::size_t>(std::min<std::uint64_t>(left, m_toSkip));
                m_toSkip -= count;
                used += count;
                if (m_toSkip == 0) SkipThenNextChunk(0);
                break;
            }
            case Stage::kDone:
                break;
        }
    }
    // This counts every byte taken, across all calls.
    m_header.dataOffset += used;
    return used;
}

void WavHeaderParser::Finish() {
    if (m_stage == Stage::kDone) return;
    // No byte at all means the input was empty. Some bytes but fewer than 12 means the signature
    // was cut.
    if (m_stage == Stage::kRiff) {
        Refuse(m_gathered == 0 ? WavProblem::kEmpty : WavProblem::kCutShort);
    } else if (m_stage == Stage::kSkip || (m_stage == Stage::kChunkHeader && m_gathered == 0)) {
        // Between chunks, or inside one that is not ours: the chunk we need never came.
        Refuse(m_haveFmt ? WavProblem::kNoDataChunk : WavProblem::kNoFmtChunk);
    } else {
        // The input ended inside a chunk header or a fmt body.
        Refuse(WavProblem::kCutShort);
    }
}

// Bytes 4 to 7, the RIFF size, are never checked; the question marks in kRiff only hold their
// places.
void WavHeaderParser::TakeRiffByte(std::uint8_t byte) {
    static constexpr char kRiff[] = "RIFF????WAVE";
    static constexpr char kRf64[] = "RF64";
    const std::uint32_t at = m_gathered;
    m_bytes[m_gathered++] = byte;
    // Refused at the first byte that rules a WAV file out, so that a pipe
    // carrying something else need not be read further.
    if (at < 4) {
        // Both prefixes are compared over the bytes gathered so far. Example: "RF" already fails
        // RIFF but still matches RF64, and a fourth byte completing "RF64" is refused as RF64.
        const bool riff = std::memcmp(m_bytes.data(), kRiff, m_gathered) == 0;
        const bool rf64 = std::memcmp(m_bytes.data(), kRf64, m_gathered) == 0;
        if (rf64 && m_gathered == 4)
            Refuse(WavProblem::kRf64);
        else if (!riff && !rf64)
            Refuse(WavProblem::kNotWav);
    } else if (at >= 8 && byte != kRiff[at]) {
        Refuse(WavProblem::kNotWav);
    } else if (m_gathered == 12) {
        // After "WAVE", the first chunk header begins.
        SkipThenNextChunk(0);
    }
}

void WavHeaderParser::EndChunkHeader() {
    const std::uint32_t size = le::Load32(&m_bytes[4]);
    if (IsId(m_bytes.data(), "fmt ")) {
        m_header.fmtSize = size;
        if (size < kMinFmtSize || size > kMaxFmtSize) return Refuse(WavProblem::kFmtSize);
        m_stage = Stage::kFmtBody;
        m_gathered = 0;
        // Only up to kFmtKept bytes of the fmt body are kept; EndFmtBody skips the rest.
        m_wanted = std::min(size, kFmtKept);
    } else if (IsId(m_bytes.data(), "data")) {
        // The samples cannot wait in memory for a fmt chunk that comes after them.
        if (!m_haveFmt) return Refuse(WavProblem::kDataBeforeFmt);
        m_header.dataSize = size;
        // Writers on a pipe leave one of these until they can seek back, which
        // they never can.
        m_header.dataSizeKnown = size != 0 && size != 0xFFFFFFFF;
        m_stage = Stage::kDone;
    } else {
        // A chunk with an odd size is followed by one pad byte. Example: a size of 7 skips 8
        // bytes.
        SkipThenNextChunk(std::uint64_t{size} + (size & 1));
    }
}

// Reads the fmt fields at their standard offsets: tag at 0, channels at 2, rate at 4, block align
// at 12 and bits at 14. Bytes per second at offset 8 is not read.
void WavHeaderParser::EndFmtBody() {
    const std::uint8_t* body = m_bytes.data();
    WavFormat& format = m_header.format;
    format = WavFormat{};
    format.formatTag = le::Load16(body);
    format.sampleTag = format.formatTag;
    format.channels = le::Load16(body + 2);
    format.sampleRate = le::Load32(body + 4);
    format.blockAlign = le::Load16(body + 12);
    format.bitsPerSample = le::Load16(body + 14);

    if (format.formatTag == kTagExtensible) {
        if (m_header.fmtSize < kExtensibleFmtSize) return Refuse(WavProblem::kShortExtensible);
        // The whole GUID, so that a vendor's own subformat is not read as PCM.
        const std::uint32_t tag = le::Load32(body + 24);
        if (tag > 0xFFFF ||
            !std::equal(kSubformatGuidTail.begin(), kSubformatGuidTail.end(), body + 28))
            return Refuse(WavProblem::kUnknownSubformat);
        format.sampleTag = static_cast<std::uint16_t>(tag);
    }
    if (format.sampleTag != kTagPcm && format.sampleTag != kTagFloat)
        return Refuse(WavProblem::kNotPcm);
    if (format.channels == 0) return Refuse(WavProblem::kNoChannels);
    if (format.channels > kMaxChannels) return Refuse(WavProblem::kTooManyChannels);
    if (format.sampleRate == 0) return Refuse(WavProblem::kNoSampleRate);
    const std::optional<WavEncoding> encoding = EncodingOf(format.sampleTag, format.bitsPerSample);
    if (!encoding)
        return Refuse(format.sampleTag == kTagFloat ? WavProblem::kFloatBits
                                                    : WavProblem::kPcmBits);
    format.encoding = *encoding;
    format.bytesPerSample = SampleBytes(format.encoding);
    // Example: 2 channels of 24-bit samples need a block align of 6.
    if (format.blockAlign != format.channels * format.bytesPerSample)
        return Refuse(WavProblem::kBlockAlign);

    m_haveFmt = true;
    const std::uint32_t size = m_header.fmtSize;
    // Skips whatever the fmt chunk holds beyond the kept bytes, plus a pad byte when its size is
    // odd.
    SkipThenNextChunk(size - m_gathered + (size & 1));
}

// A count of zero goes straight to gathering the next 8-byte chunk header.
void WavHeaderParser::SkipThenNextChunk(std::uint64_t count) {
    m_toSkip = count;
    m_gathered = 0;
    m_wanted = kChunkHeaderSize;
    m_stage = count > 0 ? Stage::kSkip : Stage::kChunkHeader;
}

// Setting kDone stops Feed. Finish also returns early on kDone, so the first problem recorded is
// not overwritten by Finish.
void WavHeaderParser::Refuse(WavProblem problem) {
    m_header.problem = problem;
    m_stage = Stage::kDone;
}

// Returns an empty view for an unlisted tag, and the description then shows the hex tag alone.
std::string_view WavFormatTagName(std::uint16_t tag) {
    for (const TagName& known : kTagNames)
        if (known.tag == tag) return known.name;
    return {};
}

// A problem outside the table of wordings is described generically.
std::string DescribeWavProblem(const WavHeader& header) {
    const auto index = static_cast<std::size_t>(header.problem);
    if (index >= kWavProblemWords.size()) return "an unknown problem";
    const WavFormat& format = header.format;
    std::string tag = HexTag(format.sampleTag);
    if (const std::string_view name = WavFormatTagName(format.sampleTag); !name.empty())
        tag.append(" (").append(name).append(")");
    const std::pair<std::string_view, std::string> numbers[] = {
        {"{tag}", tag},
        {"{fmtSize}", std::to_string(header.fmtSize)},
        {"{channels}", std::to_string(format.channels)},
        {"{bits}", std::to_string(format.bitsPerSample)},
        {"{blockAlign}", std::to_string(format.blockAlign)},
        {"{bytes}", std::to_string(format.bytesPerSample)},
        {"{frameBytes}", std::to_string(std::uint64_t{format.channels} * format.bytesPerSample)},
    };
    std::string text(kWavProblemWords[index]);
    // Every occurrence of each placeholder is replaced, for example {channels} with 2.
    for (const auto& [field, value] : numbers)
        for (auto at = text.find(field); at != std::string::npos; at = text.find(field, at))
            text.replace(at, field.size(), value);
    return text;
}
