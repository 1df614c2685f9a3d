#include "core/xa_decoder.h"

#include <algorithm>

#include "core/little_endian.h"
#include "core/xa_layout.h"
#include "core/xa_predict.h"

namespace {

// The delta table in 64ths, so that a whole prediction is one integer sum.
constexpr auto kScaledDeltas = [] {
    std::array<std::array<std::int32_t, 16>, 16> scaled{};
    for (int shift = 0; shift < 16; ++shift)
        for (int code = 0; code < 16; ++code)
            scaled[shift][code] = static_cast<std::int32_t>(CXaDecoder::kDeltaTable[shift][code] *
                                                            xa::kCoefficientScale);
    return scaled;
}();

// For each shift and data byte, the scaled deltas of its high and its low
// nibble side by side: one look-up per byte instead of two nibbles to pick.
struct DeltaPair {
    std::int32_t high, low;
};
constexpr auto kDeltaPairs = [] {
    std::array<std::array<DeltaPair, 256>, 16> pairs{};
    for (int shift = 0; shift < 16; ++shift)
        for (int byte = 0; byte < 256; ++byte)
            pairs[shift][byte] = {kScaledDeltas[shift][byte >> 4], kScaledDeltas[shift][byte & 15]};
    return pairs;
}();

// Decode's own frame buffer: whole groups, about this many bytes.
constexpr std::uint32_t kDecodeFramesBytes = 64 * 1024;

// Decodes `groups` data bytes of each of `Lanes` adjacent channels, starting with
// `first`. Channels are independent, so decoding several side by side lets their
// predictions overlap in the processor. `stream` points at the first channel's
// byte of the first group; `frames` at its sample in the first frame. Each
// prediction waits for the one before it, so the loop keeps the histories in
// registers and everything else off their path.
template <int Lanes>
void DecodeLanes(XaChannelState* first, const std::uint8_t* stream, std::uint32_t channels,
                 std::uint32_t groups, std::uint8_t* frames) {
    std::int64_t older[Lanes], newer[Lanes], k0[Lanes], k1[Lanes];
    const DeltaPair* deltas[Lanes];
    for (int lane = 0; lane < Lanes; ++lane) {
        const XaChannelState& st = first[lane];
        older[lane] = st.historyA;
        newer[lane] = st.historyB;
        k0[lane] = static_cast<std::int64_t>(st.coefficient1 * xa::kCoefficientScale);
        k1[lane] = static_cast<std::int64_t>(st.coefficient2 * xa::kCoefficientScale);
        deltas[lane] = kDeltaPairs[static_cast<std::size_t>(st.shift)].data();
    }
    const std::size_t frameBytes = std::size_t{channels} * xa::kBytesPerSample;
    const std::uint8_t* const end = stream + std::size_t{groups} * channels;
    for (; stream != end; stream += channels, frames += 2 * frameBytes) {
        for (int lane = 0; lane < Lanes; ++lane) {
            // High nibble first. historyA takes the first sample and historyB the
            // second, so at the next byte historyB is again the most recent.
            const DeltaPair delta = deltas[lane][stream[lane]];
            older[lane] = xa::PredictWide(newer[lane], older[lane], k0[lane], k1[lane], delta.high);
            newer[lane] = xa::PredictWide(older[lane], newer[lane], k0[lane], k1[lane], delta.low);
            le::Store16(frames + lane * xa::kBytesPerSample,
                        static_cast<std::uint32_t>(older[lane]));
            le::Store16(frames + frameBytes + lane * xa::kBytesPerSample,
                        static_cast<std::uint32_t>(newer[lane]));
        }
    }
    for (int lane = 0; lane < Lanes; ++lane) {
        XaChannelState& st = first[lane];
        const std::uint8_t last = *(end - channels + lane);
        st.historyA = static_cast<std::int32_t>(older[lane]);
        st.historyB = static_cast<std::int32_t>(newer[lane]);
        st.highCode = last >> 4;
        st.lowCode = last & 15;
        st.byteCount += groups;
    }
}

}  // namespace

CXaDecoder::CXaDecoder() = default;
CXaDecoder::~CXaDecoder() = default;

void CXaDecoder::Init(std::uint32_t channelCount, const std::uint8_t* data,
                      std::uint32_t dataLength, SampleSink* output) {
    m_nChannels = channelCount;
    m_pStates = std::make_unique<XaChannelState[]>(channelCount);
    m_pData = data;
    m_nDataLength = dataLength;
    m_nPosition = 0;
    m_pOutput = output;
    m_nConsumed = 0;
    m_nBytesWritten = 0;
    m_invalidHeader.reset();
    if (output && channelCount > 0) {
        const std::uint32_t groupBytes = MinStepOutput();
        m_nFramesSize = std::max(groupBytes, kDecodeFramesBytes / groupBytes * groupBytes);
        m_pFrames = std::make_unique_for_overwrite<std::uint8_t[]>(m_nFramesSize);
    } else {
        m_nFramesSize = 0;
        m_pFrames.reset();
    }
}

bool CXaDecoder::Decode() {
    for (;;) {
        const XaStep step = DecodeStep({m_pData + m_nPosition, m_nDataLength - m_nPosition},
                                       {m_pFrames.get(), m_nFramesSize});
        m_nPosition += step.consumed;
        if (step.produced > 0) m_pOutput->Write({m_pFrames.get(), step.produced});
        switch (step.stop) {
            case XaStop::kOutputFull:
                continue;
            case XaStop::kInputUsed:
                return true;
            case XaStop::kInvalidHeader:
            case XaStop::kNoChannels:
                return false;
        }
    }
}

XaStep CXaDecoder::DecodeStep(std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
    const std::uint32_t channels = m_nChannels;
    // Without a channel no byte can be consumed: only an empty stream is decoded.
    if (channels == 0) return {0, 0, input.empty() ? XaStop::kInputUsed : XaStop::kNoChannels};

    const auto available =
        static_cast<std::uint32_t>(std::min<std::size_t>(input.size(), UINT32_MAX));
    const auto room = static_cast<std::uint32_t>(std::min<std::size_t>(output.size(), UINT32_MAX));
    std::uint32_t consumed = 0, produced = 0;
    for (;;) {
        // All channels advance together; only a failed header group leaves the
        // first channels one byte ahead, so the last channel tells where we are.
        const std::uint32_t inBlock = m_pStates[channels - 1].byteCount % xa::kBlockSize;
        if (inBlock == 0) {
            // A header group, or the rest of one whose header failed before.
            const auto firstChannel = static_cast<std::uint32_t>(m_nConsumed % channels);
            if (available - consumed < channels - firstChannel)
                return {consumed, produced, XaStop::kInputUsed};
            const std::uint64_t before = m_nConsumed;
            const bool valid = ReadHeaders(input.data() + consumed, firstChannel);
            consumed += static_cast<std::uint32_t>(m_nConsumed - before);
            if (!valid) return {consumed, produced, XaStop::kInvalidHeader};
            continue;
        }
        const std::uint32_t groupsIn = (available - consumed) / channels;
        const std::uint32_t groupsOut = (room - produced) / MinStepOutput();
        const std::uint32_t groups = std::min({xa::kBlockSize - inBlock, groupsIn, groupsOut});
        if (groups == 0)
            return {consumed, produced, groupsIn == 0 ? XaStop::kInputUsed : XaStop::kOutputFull};
        DecodeDataGroups(input.data() + consumed, groups, output.data() + produced);
        consumed += groups * channels;
        produced += groups * MinStepOutput();
    }
}

bool CXaDecoder::ReadHeaders(const std::uint8_t* group, std::uint32_t firstChannel) {
    for (std::uint32_t channel = firstChannel; channel < m_nChannels; ++channel) {
        XaChannelState& st = m_pStates[channel];
        const std::uint8_t header = group[channel - firstChannel];
        st.filter = header >> 4;
        st.shift = header & 15;
        if (st.filter > xa::kMaxFilter) {
            m_invalidHeader = XaInvalidHeader{m_nConsumed, channel, header};
            return false;
        }
        // Filter 4 weighs nothing, like filter 0. The histories carry on across blocks.
        const bool weighted = st.filter < xa::kFilterCount;
        st.coefficient1 = weighted ? K0[static_cast<std::size_t>(st.filter)] : 0.0f;
        st.coefficient2 = weighted ? K1[static_cast<std::size_t>(st.filter)] : 0.0f;
        ++st.byteCount;
        ++m_nConsumed;
    }
    return true;
}

void CXaDecoder::DecodeDataGroups(const std::uint8_t* stream, std::uint32_t groups,
                                  std::uint8_t* frames) {
    const std::uint32_t channels = m_nChannels;
    std::uint32_t channel = 0;
    for (; channel + 2 <= channels; channel += 2)
        DecodeLanes<2>(&m_pStates[channel], stream + channel, channels, groups,
                       frames + channel * xa::kBytesPerSample);
    if (channel < channels)
        DecodeLanes<1>(&m_pStates[channel], stream + channel, channels, groups,
                       frames + channel * xa::kBytesPerSample);
    m_nConsumed += std::uint64_t{groups} * channels;
    m_nBytesWritten += std::uint64_t{groups} * MinStepOutput();
}
