#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/sample_sink.h"
#include "core/xa_tables.h"

// Decoding state of one channel. All fields start at zero.
struct XaChannelState {
    std::int32_t filter;      // filter index from the last header byte (high nibble), 0..4
    std::int32_t shift;       // shift from the last header byte (low nibble), 0..15
    std::int32_t historyA;    // the sample before the most recent one
    std::int32_t historyB;    // the most recent sample
    std::int32_t highCode;    // high nibble of the last data byte
    std::int32_t lowCode;     // low nibble of the last data byte
    float coefficient1;       // weight of historyB: K0[filter]
    float coefficient2;       // weight of historyA: K1[filter]
    std::uint32_t byteCount;  // this channel's stream bytes consumed so far
};

// What a channel carries from one block into the next: its two most recent
// samples, kept whole (32 bits), not as they were written.
struct XaHistories {
    std::int32_t older;  // the sample before the most recent one
    std::int32_t newer;  // the most recent sample
    bool operator==(const XaHistories&) const = default;
};

// Why a step of decoding returned.
enum class XaStop {
    kInputUsed,      // what is left of the input is less than the next group (or nothing)
    kOutputFull,     // the output has no room for the next group's frames
    kInvalidHeader,  // a header names a filter above 4 (see CXaDecoder::GetInvalidHeader)
    kNoChannels,     // no channel can carry the data: nothing is ever consumed
};

struct XaStep {
    std::uint32_t consumed;  // stream bytes taken from the front of the input
    std::uint32_t produced;  // sample bytes written to the front of the output
    XaStop stop;
};

// Where a stream stopped being decodable.
struct XaInvalidHeader {
    std::uint64_t offset;   // of the header byte, from the start of the stream
    std::uint32_t channel;  // whose header it is
    std::uint8_t value;     // the header byte itself
};

// Decodes an XA ADPCM stream (see xa_layout.h) into 16-bit little-endian
// samples. Two ways to drive it:
//  - Init with the whole stream and a sink, then Decode: every group's frames
//    go to the sink as they are decoded;
//  - Init with the channel count alone, then DecodeStep with pieces of the
//    stream and buffers of the caller's, as many steps as it takes.
// Either way the decoder reads nothing beyond what it is given and allocates
// nothing while it decodes.
class CXaDecoder {
public:
    static constexpr std::array<float, xa::kFilterCount> K0 = xa::ScaleDown(xa::kK0Scaled);
    static constexpr std::array<float, xa::kFilterCount> K1 = xa::ScaleDown(xa::kK1Scaled);
    static constexpr xa::DeltaTable kDeltaTable = xa::MakeDeltaTable();

    CXaDecoder();
    virtual ~CXaDecoder();
    CXaDecoder(const CXaDecoder&) = delete;
    CXaDecoder& operator=(const CXaDecoder&) = delete;

    // Fresh channel states at the start of a stream. `data` (borrowed) is the
    // stream for Decode, which writes to `output` (borrowed).
    void Init(std::uint32_t channelCount, const std::uint8_t* data = nullptr,
              std::uint32_t dataLength = 0, SampleSink* output = nullptr);

    // Fresh channel states for stepping through a stream from the start of its
    // block `block` (stream byte block x channels x 15) on, each channel's
    // histories as `histories` gives them, as if the blocks before had just been
    // decoded: the byte counts and an invalid header's offset count from the
    // stream's start; samples beyond 16 bits count from here.
    void InitAtBlock(std::uint32_t channelCount, std::uint64_t block,
                     std::span<const XaHistories> histories);

    // Decodes the rest of the stream given to Init. False when a header names
    // a filter above 4 (everything decoded before it has been written) or when
    // there are no channels to carry the data. A short last group (fewer bytes
    // than channels) is left unread. An exception from the sink passes through
    // and leaves the decoder, its counters included, as it was before the
    // refused frames: Decode again hands them over anew.
    bool Decode();

    // Decodes whole groups from the front of `input`, the next bytes of the
    // stream, into `output`, until one of the two runs short or the stream
    // stops being decodable. Whatever is not consumed must be offered again,
    // with the stream's following bytes behind it. An output of at least
    // MinStepOutput bytes always has room for a group.
    XaStep DecodeStep(std::span<const std::uint8_t> input, std::span<std::uint8_t> output);
    std::uint32_t MinStepOutput() const { return m_nChannels * kBytesPerGroupAndChannel; }

    // Two decoders of one-channel streams, each at the start of a block and both
    // clamping or neither, decode the same count of whole blocks side by side,
    // each from its own input into its own output, as DecodeStep would: as many
    // as both inputs hold before an invalid header and both outputs have room
    // for. A lone channel's samples wait for each other; two stretches of it
    // decoded together overlap, as two channels do. Returns the blocks decoded
    // in each (stream bytes of one block: 15); none where the decoders do not
    // qualify, which DecodeStep then takes as it is.
    static std::uint32_t DecodeSideBySide(CXaDecoder& first,
                                          std::span<const std::uint8_t> firstInput,
                                          std::span<std::uint8_t> firstOutput, CXaDecoder& second,
                                          std::span<const std::uint8_t> secondInput,
                                          std::span<std::uint8_t> secondOutput);

    // Progress: stream bytes consumed and sample bytes produced since Init.    // Progress: stream
    // bytes consumed and sample bytes produced since Init.
    std::uint64_t GetBytesConsumed() const { return m_nConsumed; }
    std::uint64_t GetBytesWritten() const { return m_nBytesWritten; }
    // The header that stopped the decode, if one did.
    const std::optional<XaInvalidHeader>& GetInvalidHeader() const { return m_invalidHeader; }
    // Decoded samples beyond the 16-bit range: their low 16 bits are written,
    // or with clamping the nearest 16-bit value. Histories keep the whole value.
    std::uint64_t GetSamplesOutOfRange() const { return m_nOutOfRange; }
    void SetClamp(bool clamp) { m_bClamp = clamp; }
    std::uint32_t GetChannelCount() const { return m_nChannels; }
    const XaChannelState& GetChannelState(std::uint32_t channel) const {
        return m_pStates[channel];
    }
    XaHistories GetHistories(std::uint32_t channel) const {
        return {m_pStates[channel].historyA, m_pStates[channel].historyB};
    }

    // Two frames per data group, one 16-bit sample per channel in each.
    static constexpr std::uint32_t kBytesPerGroupAndChannel = 4;

private:
    // What a step changes besides the channel states, kept by Decode to put back
    // when the sink refuses the step's frames.
    struct Counters {
        std::uint64_t consumed, written, outOfRange;
        std::optional<XaInvalidHeader> invalidHeader;
    };

    bool ReadHeaders(const std::uint8_t* group, std::uint32_t firstChannel);
    void DecodeDataGroups(const std::uint8_t* stream, std::uint32_t groups, std::uint8_t* frames);

    std::unique_ptr<XaChannelState[]> m_pStates;
    std::uint32_t m_nChannels = 0;
    const std::uint8_t* m_pData = nullptr;  // the stream given to Init
    std::uint32_t m_nDataLength = 0;
    std::uint32_t m_nPosition = 0;  // index of the next byte of m_pData
    SampleSink* m_pOutput = nullptr;
    std::unique_ptr<std::uint8_t[]> m_pFrames;         // Decode's frames before they go to the sink
    std::unique_ptr<XaChannelState[]> m_pSavedStates;  // the channel states before Decode's step
    std::uint32_t m_nFramesSize = 0;
    std::uint64_t m_nConsumed = 0;
    std::uint64_t m_nBytesWritten = 0;
    std::optional<XaInvalidHeader> m_invalidHeader;
    std::uint64_t m_nOutOfRange = 0;
    bool m_bClamp = false;
};
