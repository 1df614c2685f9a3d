#include "core/xa_decoder.h"

#include <algorithm>
#include <utility>

#include "core/little_endian.h"
#include "core/xa_layout.h"
#include "core/xa_predict.h"

namespace {

// For each shift and data byte, the deltas of its high and its low nibble, in
// whole samples: one look-up per byte instead of two nibbles to pick. A block
// under filter 0 or 4 is these samples as they stand. Kept narrow so that the
// whole table (16 KB) stays in the first-level cache beside the stream.
struct SamplePair {
    std::int16_t high, low;
};
constexpr auto kSamplePairs = [] {
    std::array<std::array<SamplePair, 256>, 16> pairs{};
    for (std::size_t shift = 0; shift < 16; ++shift)
        for (std::size_t byte = 0; byte < 256; ++byte)
            pairs[shift][byte] = {
                static_cast<std::int16_t>(CXaDecoder::kDeltaTable[shift][byte >> 4]),
                static_cast<std::int16_t>(CXaDecoder::kDeltaTable[shift][byte & 15])};
    return pairs;
}();

// Decode's own frame buffer: whole groups, about this many bytes.
constexpr std::uint32_t kDecodeFramesBytes = 64 * 1024;

// What one channel carries from one data byte to the next.
struct Lane {
    std::int64_t older, newer;
    const SamplePair* samples;  // the row of kSamplePairs for the block's shift
    std::uint64_t inRange = 0;  // samples of filters 1 to 3 within 16 bits so far
    std::uint64_t weighed = 0;  // samples of filters 1 to 3 so far
};

// Counts a sample that lies within the 16-bit range: one unsigned comparison,
// whose carry goes straight into the count where the processor allows it.
inline void CountInRange(std::uint64_t& count, std::int64_t sample) {
    const auto shifted = static_cast<std::uint64_t>(sample + 32768);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    asm("cmp $65536, %[shifted]\n\tadc $0, %[count]"
        : [count] "+r"(count)
        : [shifted] "r"(shifted)
        : "cc");
#else
    count += shifted < 65536u;
#endif
}

// The sample as written: its low 16 bits, or with clamping the nearest 16-bit value.
template <bool Clamp>
constexpr std::uint32_t Written(std::int64_t sample) {
    if constexpr (Clamp) sample = std::clamp<std::int64_t>(sample, -32768, 32767);
    return static_cast<std::uint32_t>(sample);
}

// One data byte of a channel under `Filter` (0 to 3; filter 4 decodes as 0).
// The filter is a template argument so that its weights are immediates and a
// weight of zero costs nothing: filters 0 and 4 have no prediction at all, so
// their samples do not wait for the ones before.
template <bool Clamp, int Filter>
inline void DecodeByte(Lane& lane, std::uint8_t byte, std::uint8_t* first, std::uint8_t* second) {
    const SamplePair pair = lane.samples[byte];
    if constexpr (Filter == 0) {
        // Table values are 16-bit samples already: never out of range.
        lane.older = pair.high;
        lane.newer = pair.low;
    } else {
        // High nibble first. `older` takes the first sample and `newer` the
        // second, so at the next byte `newer` is again the most recent.
        constexpr std::int64_t k0 = xa::kK0Scaled[Filter], k1 = xa::kK1Scaled[Filter];
        lane.older =
            xa::PredictWeighted<k0, k1>(lane.newer, lane.older, std::int64_t{pair.high} * 64);
        lane.newer =
            xa::PredictWeighted<k0, k1>(lane.older, lane.newer, std::int64_t{pair.low} * 64);
        // Off the chain from one sample to the next. Counting the samples within
        // the range (an unsigned comparison into the carry) is cheaper than
        // counting those beyond it, which is the difference at the end.
        CountInRange(lane.inRange, lane.older);
        CountInRange(lane.inRange, lane.newer);
    }
    le::Store16(first, Written<Clamp>(lane.older));
    le::Store16(second, Written<Clamp>(lane.newer));
}

// Decodes `groups` data bytes of each of the adjacent channels of `lanes`, one
// filter each. Channels are independent, so decoding several side by side lets
// their predictions overlap in the processor. `stream` points at the first
// channel's byte of the first group; `frames` at its sample in the first frame.
template <bool Clamp, int... Filters, std::size_t... Index>
void DecodeGroups(std::index_sequence<Index...>, Lane* lanes, const std::uint8_t* stream,
                  std::size_t channels, std::uint32_t groups, std::uint8_t* frames) {
    // Copies, so that the histories stay in registers for the whole run.
    Lane lane[] = {lanes[Index]...};
    const std::size_t frameBytes = channels * xa::kBytesPerSample;
    for (std::uint32_t group = 0; group < groups; ++group) {
        (DecodeByte<Clamp, Filters>(lane[Index], stream[Index],
                                    frames + Index * xa::kBytesPerSample,
                                    frames + frameBytes + Index * xa::kBytesPerSample),
         ...);
        stream += channels;
        frames += 2 * frameBytes;
    }
    ((lane[Index].weighed += Filters == 0 ? 0 : 2 * std::uint64_t{groups}), ...);
    ((lanes[Index] = lane[Index]), ...);
}

// Filter 4 weighs nothing, like filter 0, and decodes the same way.
constexpr int DecodedFilter(std::int32_t filter) {
    return filter == xa::kMaxFilter ? 0 : filter;
}

// DecodeGroups for one channel or two, with the filter of each picked once for
// the whole run rather than weighed at every sample.
template <bool Clamp>
void DecodeGroupsOne(Lane* lanes, const int* filters, const std::uint8_t* stream,
                     std::size_t channels, std::uint32_t groups, std::uint8_t* frames) {
    using One = std::index_sequence<0>;
    switch (filters[0]) {
        case 0:
            return DecodeGroups<Clamp, 0>(One{}, lanes, stream, channels, groups, frames);
        case 1:
            return DecodeGroups<Clamp, 1>(One{}, lanes, stream, channels, groups, frames);
        case 2:
            return DecodeGroups<Clamp, 2>(One{}, lanes, stream, channels, groups, frames);
        default:
            return DecodeGroups<Clamp, 3>(One{}, lanes, stream, channels, groups, frames);
    }
}

template <bool Clamp, int First>
void DecodeGroupsWith(Lane* lanes, int second, const std::uint8_t* stream, std::size_t channels,
                      std::uint32_t groups, std::uint8_t* frames) {
    using Two = std::index_sequence<0, 1>;
    switch (second) {
        case 0:
            return DecodeGroups<Clamp, First, 0>(Two{}, lanes, stream, channels, groups, frames);
        case 1:
            return DecodeGroups<Clamp, First, 1>(Two{}, lanes, stream, channels, groups, frames);
        case 2:
            return DecodeGroups<Clamp, First, 2>(Two{}, lanes, stream, channels, groups, frames);
        default:
            return DecodeGroups<Clamp, First, 3>(Two{}, lanes, stream, channels, groups, frames);
    }
}

template <bool Clamp>
void DecodeGroupsTwo(Lane* lanes, const int* filters, const std::uint8_t* stream,
                     std::size_t channels, std::uint32_t groups, std::uint8_t* frames) {
    switch (filters[0]) {
        case 0:
            return DecodeGroupsWith<Clamp, 0>(lanes, filters[1], stream, channels, groups, frames);
        case 1:
            return DecodeGroupsWith<Clamp, 1>(lanes, filters[1], stream, channels, groups, frames);
        case 2:
            return DecodeGroupsWith<Clamp, 2>(lanes, filters[1], stream, channels, groups, frames);
        default:
            return DecodeGroupsWith<Clamp, 3>(lanes, filters[1], stream, channels, groups, frames);
    }
}

// Decodes `groups` data bytes of each of `Lanes` adjacent channels, starting
// with `first`, within their current blocks.
template <bool Clamp, int Lanes>
void DecodeLanes(XaChannelState* first, const std::uint8_t* stream, std::uint32_t channels,
                 std::uint32_t groups, std::uint8_t* frames, std::uint64_t& outOfRange) {
    Lane lanes[Lanes];
    int filters[Lanes];
    for (int lane = 0; lane < Lanes; ++lane) {
        const XaChannelState& st = first[lane];
        lanes[lane] = {st.historyA, st.historyB,
                       kSamplePairs[static_cast<std::size_t>(st.shift)].data(), 0, 0};
        filters[lane] = DecodedFilter(st.filter);
    }
    if constexpr (Lanes == 1)
        DecodeGroupsOne<Clamp>(lanes, filters, stream, channels, groups, frames);
    else
        DecodeGroupsTwo<Clamp>(lanes, filters, stream, channels, groups, frames);
    const std::uint8_t* const end = stream + std::size_t{groups} * channels;
    for (int lane = 0; lane < Lanes; ++lane) {
        outOfRange += lanes[lane].weighed - lanes[lane].inRange;
        XaChannelState& st = first[lane];
        const std::uint8_t last = *(end - channels + lane);
        st.historyA = static_cast<std::int32_t>(lanes[lane].older);
        st.historyB = static_cast<std::int32_t>(lanes[lane].newer);
        st.highCode = last >> 4;
        st.lowCode = last & 15;
        st.byteCount += groups;
    }
}

// The fields of a channel's state that its header byte sets.
void TakeHeader(XaChannelState& st, std::uint8_t header) {
    st.filter = header >> 4;
    st.shift = header & 15;
    // Filter 4 weighs nothing, like filter 0. The histories carry on across blocks.
    const bool weighted = st.filter < xa::kFilterCount;
    st.coefficient1 = weighted ? CXaDecoder::K0[static_cast<std::size_t>(st.filter)] : 0.0f;
    st.coefficient2 = weighted ? CXaDecoder::K1[static_cast<std::size_t>(st.filter)] : 0.0f;
}

// Decodes `blocks` whole blocks, headers included, of each of `Lanes` adjacent
// channels, starting with `first`; every header must be valid. The histories
// go from block to block without a trip through the channel states, and each
// block's filter is picked as its header is read.
template <bool Clamp, int Lanes>
void DecodeBlocks(XaChannelState* first, const std::uint8_t* stream, std::size_t channels,
                  std::uint32_t blocks, std::uint8_t* frames, std::uint64_t& outOfRange) {
    constexpr std::uint32_t kGroups = xa::kBlockSize - 1;
    Lane lanes[Lanes];
    int filters[Lanes];
    for (int lane = 0; lane < Lanes; ++lane)
        lanes[lane] = {first[lane].historyA, first[lane].historyB, nullptr, 0, 0};
    const std::uint8_t* header = stream;
    for (std::uint32_t block = 0; block < blocks; ++block) {
        header = stream;
        for (int lane = 0; lane < Lanes; ++lane) {
            lanes[lane].samples = kSamplePairs[header[lane] & 15u].data();
            filters[lane] = DecodedFilter(header[lane] >> 4);
        }
        if constexpr (Lanes == 1)
            DecodeGroupsOne<Clamp>(lanes, filters, stream + channels, channels, kGroups, frames);
        else
            DecodeGroupsTwo<Clamp>(lanes, filters, stream + channels, channels, kGroups, frames);
        stream += channels * xa::kBlockSize;
        frames += channels * kGroups * CXaDecoder::kBytesPerGroupAndChannel;
    }
    for (int lane = 0; lane < Lanes; ++lane) {
        outOfRange += lanes[lane].weighed - lanes[lane].inRange;
        XaChannelState& st = first[lane];
        TakeHeader(st, header[lane]);
        const std::uint8_t last = *(stream - channels + lane);
        st.historyA = static_cast<std::int32_t>(lanes[lane].older);
        st.historyB = static_cast<std::int32_t>(lanes[lane].newer);
        st.highCode = last >> 4;
        st.lowCode = last & 15;
        st.byteCount += blocks * xa::kBlockSize;
    }
}

// How many whole blocks, of all channels, both `available` stream bytes and
// `room` output bytes hold, up to the first block with an invalid header: that
// one is left to the group by group path, which says where the stream stopped.
std::uint32_t ValidBlocks(const std::uint8_t* stream, std::uint32_t channels,
                          std::uint32_t available, std::uint32_t room) {
    // 64 bits: with a 32-bit size_t, a block of a huge channel count would wrap.
    const std::uint64_t blockBytes = std::uint64_t{channels} * xa::kBlockSize;
    const std::uint64_t blockOutput =
        std::uint64_t{channels} * CXaDecoder::kBytesPerGroupAndChannel * (xa::kBlockSize - 1);
    const auto blocks =
        static_cast<std::uint32_t>(std::min(available / blockBytes, room / blockOutput));
    // A block or more fits in `available`, so its size fits in a size_t.
    for (std::uint32_t block = 0; block < blocks;
         ++block, stream += static_cast<std::size_t>(blockBytes))
        for (std::uint32_t channel = 0; channel < channels; ++channel)
            if (stream[channel] >> 4 > xa::kMaxFilter) return block;
    return blocks;
}

template <bool Clamp>
void DecodeWholeBlocks(XaChannelState* states, std::uint32_t channels, const std::uint8_t* stream,
                       std::uint32_t blocks, std::uint8_t* frames, std::uint64_t& outOfRange) {
    std::uint32_t channel = 0;
    for (; channel + 2 <= channels; channel += 2)
        DecodeBlocks<Clamp, 2>(&states[channel], stream + channel, channels, blocks,
                               frames + channel * xa::kBytesPerSample, outOfRange);
    if (channel < channels)
        DecodeBlocks<Clamp, 1>(&states[channel], stream + channel, channels, blocks,
                               frames + channel * xa::kBytesPerSample, outOfRange);
}

// The decoding of a data run, with or without clamping.
template <bool Clamp>
void DecodeDataRun(XaChannelState* states, std::uint32_t channels, const std::uint8_t* stream,
                   std::uint32_t groups, std::uint8_t* frames, std::uint64_t& outOfRange) {
    std::uint32_t channel = 0;
    for (; channel + 2 <= channels; channel += 2)
        DecodeLanes<Clamp, 2>(&states[channel], stream + channel, channels, groups,
                              frames + channel * xa::kBytesPerSample, outOfRange);
    if (channel < channels)
        DecodeLanes<Clamp, 1>(&states[channel], stream + channel, channels, groups,
                              frames + channel * xa::kBytesPerSample, outOfRange);
}

// Two stretches of one channel's stream far apart, decoded side by side: two
// chains of samples that overlap in the processor as two channels' do, where a
// lone channel would wait for each of its samples in turn. Each stretch has
// its stream and its frames; one data byte of each per step.
template <bool Clamp, int First, int Second>
void DecodeApartGroups(Lane* lanes, const std::uint8_t* first, const std::uint8_t* second,
                       std::uint32_t groups, std::uint8_t* firstFrames,
                       std::uint8_t* secondFrames) {
    constexpr std::size_t kGroupBytes = 2 * xa::kBytesPerSample;
    Lane a = lanes[0], b = lanes[1];
    for (std::uint32_t group = 0; group < groups; ++group) {
        std::uint8_t* const at = firstFrames + group * kGroupBytes;
        std::uint8_t* const bt = secondFrames + group * kGroupBytes;
        DecodeByte<Clamp, First>(a, first[group], at, at + xa::kBytesPerSample);
        DecodeByte<Clamp, Second>(b, second[group], bt, bt + xa::kBytesPerSample);
    }
    a.weighed += First == 0 ? 0 : 2 * std::uint64_t{groups};
    b.weighed += Second == 0 ? 0 : 2 * std::uint64_t{groups};
    lanes[0] = a;
    lanes[1] = b;
}

template <bool Clamp, int First>
void DecodeApartGroupsWith(Lane* lanes, int second, const std::uint8_t* const* streams,
                           std::uint32_t groups, std::uint8_t* const* frames) {
    switch (second) {
        case 0:
            return DecodeApartGroups<Clamp, First, 0>(lanes, streams[0], streams[1], groups,
                                                      frames[0], frames[1]);
        case 1:
            return DecodeApartGroups<Clamp, First, 1>(lanes, streams[0], streams[1], groups,
                                                      frames[0], frames[1]);
        case 2:
            return DecodeApartGroups<Clamp, First, 2>(lanes, streams[0], streams[1], groups,
                                                      frames[0], frames[1]);
        default:
            return DecodeApartGroups<Clamp, First, 3>(lanes, streams[0], streams[1], groups,
                                                      frames[0], frames[1]);
    }
}

template <bool Clamp>
void DecodeApartGroupsTwo(Lane* lanes, const int* filters, const std::uint8_t* const* streams,
                          std::uint32_t groups, std::uint8_t* const* frames) {
    switch (filters[0]) {
        case 0:
            return DecodeApartGroupsWith<Clamp, 0>(lanes, filters[1], streams, groups, frames);
        case 1:
            return DecodeApartGroupsWith<Clamp, 1>(lanes, filters[1], streams, groups, frames);
        case 2:
            return DecodeApartGroupsWith<Clamp, 2>(lanes, filters[1], streams, groups, frames);
        default:
            return DecodeApartGroupsWith<Clamp, 3>(lanes, filters[1], streams, groups, frames);
    }
}

// DecodeBlocks for two stretches of a one-channel stream: `blocks` whole blocks
// of each, every header valid, each stretch with its own state and count.
template <bool Clamp>
void DecodeApartBlocks(XaChannelState* const* states, const std::uint8_t* const* streams,
                       std::uint32_t blocks, std::uint8_t* const* frames,
                       std::uint64_t* outOfRange) {
    constexpr std::uint32_t kGroups = xa::kBlockSize - 1;
    Lane lanes[2];
    int filters[2];
    const std::uint8_t* stream[2] = {streams[0], streams[1]};
    std::uint8_t* frame[2] = {frames[0], frames[1]};
    for (int lane = 0; lane < 2; ++lane)
        lanes[lane] = {states[lane]->historyA, states[lane]->historyB, nullptr, 0, 0};
    for (std::uint32_t block = 0; block < blocks; ++block) {
        const std::uint8_t* data[2];
        for (int lane = 0; lane < 2; ++lane) {
            const std::uint8_t header = stream[lane][0];
            lanes[lane].samples = kSamplePairs[header & 15u].data();
            filters[lane] = DecodedFilter(header >> 4);
            data[lane] = stream[lane] + 1;
        }
        DecodeApartGroupsTwo<Clamp>(lanes, filters, data, kGroups, frame);
        for (int lane = 0; lane < 2; ++lane) {
            stream[lane] += xa::kBlockSize;
            frame[lane] += kGroups * CXaDecoder::kBytesPerGroupAndChannel;
        }
    }
    for (int lane = 0; lane < 2; ++lane) {
        outOfRange[lane] += lanes[lane].weighed - lanes[lane].inRange;
        XaChannelState& st = *states[lane];
        TakeHeader(st, *(stream[lane] - xa::kBlockSize));
        const std::uint8_t last = *(stream[lane] - 1);
        st.historyA = static_cast<std::int32_t>(lanes[lane].older);
        st.historyB = static_cast<std::int32_t>(lanes[lane].newer);
        st.highCode = last >> 4;
        st.lowCode = last & 15;
        st.byteCount += blocks * xa::kBlockSize;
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
    m_nOutOfRange = 0;
    m_invalidHeader.reset();
    if (output && channelCount > 0) {
        const std::uint32_t groupBytes = MinStepOutput();
        m_nFramesSize = std::max(groupBytes, kDecodeFramesBytes / groupBytes * groupBytes);
        m_pFrames = std::make_unique_for_overwrite<std::uint8_t[]>(m_nFramesSize);
        m_pSavedStates = std::make_unique_for_overwrite<XaChannelState[]>(channelCount);
    } else {
        m_nFramesSize = 0;
        m_pFrames.reset();
        m_pSavedStates.reset();
    }
}

void CXaDecoder::InitAtBlock(std::uint32_t channelCount, std::uint64_t block,
                             std::span<const XaHistories> histories) {
    Init(channelCount);
    // Where a whole decode would be by then; a channel's byte count wraps as it would there.
    const std::uint64_t blockBytes = std::uint64_t{channelCount} * xa::kBlockSize;
    m_nConsumed = block * blockBytes;
    m_nBytesWritten = block * (xa::kBlockSize - 1) * MinStepOutput();
    for (std::uint32_t channel = 0; channel < channelCount; ++channel) {
        XaChannelState& st = m_pStates[channel];
        st.historyA = histories[channel].older;
        st.historyB = histories[channel].newer;
        st.byteCount = static_cast<std::uint32_t>(block * xa::kBlockSize);
    }
}

bool CXaDecoder::Decode() {
    for (;;) {
        // A step commits its progress as it decodes. Should the sink refuse the
        // frames, the step is undone, so that the next Decode makes them again:
        // a copy per step, not per sample, leaves the decoding itself alone.
        std::copy_n(m_pStates.get(), m_nChannels, m_pSavedStates.get());
        const Counters before{m_nConsumed, m_nBytesWritten, m_nOutOfRange, m_invalidHeader};
        const XaStep step = DecodeStep({m_pData + m_nPosition, m_nDataLength - m_nPosition},
                                       {m_pFrames.get(), m_nFramesSize});
        if (step.produced > 0) {
            try {
                m_pOutput->Write({m_pFrames.get(), step.produced});
            } catch (...) {
                std::copy_n(m_pSavedStates.get(), m_nChannels, m_pStates.get());
                m_nConsumed = before.consumed;
                m_nBytesWritten = before.written;
                m_nOutOfRange = before.outOfRange;
                m_invalidHeader = before.invalidHeader;
                throw;
            }
        }
        m_nPosition += step.consumed;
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
            if (firstChannel == 0) {
                // Whole blocks in one go, where nothing stops them halfway.
                const std::uint32_t blocks = ValidBlocks(input.data() + consumed, channels,
                                                         available - consumed, room - produced);
                if (blocks > 0) {
                    if (m_bClamp)
                        DecodeWholeBlocks<true>(m_pStates.get(), channels, input.data() + consumed,
                                                blocks, output.data() + produced, m_nOutOfRange);
                    else
                        DecodeWholeBlocks<false>(m_pStates.get(), channels, input.data() + consumed,
                                                 blocks, output.data() + produced, m_nOutOfRange);
                    const std::uint32_t groups = blocks * xa::kBlockSize;
                    consumed += groups * channels;
                    produced += (groups - blocks) * MinStepOutput();
                    m_nConsumed += std::uint64_t{groups} * channels;
                    m_nBytesWritten += std::uint64_t{groups - blocks} * MinStepOutput();
                    continue;
                }
            }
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

std::uint32_t CXaDecoder::DecodeSideBySide(CXaDecoder& first,
                                           std::span<const std::uint8_t> firstInput,
                                           std::span<std::uint8_t> firstOutput, CXaDecoder& second,
                                           std::span<const std::uint8_t> secondInput,
                                           std::span<std::uint8_t> secondOutput) {
    CXaDecoder* decoders[] = {&first, &second};
    for (const CXaDecoder* decoder : decoders)
        if (decoder->m_nChannels != 1 || decoder->m_pStates[0].byteCount % xa::kBlockSize != 0 ||
            decoder->m_bClamp != first.m_bClamp)
            return 0;
    const auto fit = [](std::span<const std::uint8_t> input, std::span<std::uint8_t> output) {
        return ValidBlocks(
            input.data(), 1,
            static_cast<std::uint32_t>(std::min<std::size_t>(input.size(), UINT32_MAX)),
            static_cast<std::uint32_t>(std::min<std::size_t>(output.size(), UINT32_MAX)));
    };
    const std::uint32_t blocks =
        std::min(fit(firstInput, firstOutput), fit(secondInput, secondOutput));
    if (blocks == 0) return 0;
    XaChannelState* states[] = {first.m_pStates.get(), second.m_pStates.get()};
    const std::uint8_t* streams[] = {firstInput.data(), secondInput.data()};
    std::uint8_t* frames[] = {firstOutput.data(), secondOutput.data()};
    std::uint64_t outOfRange[] = {0, 0};
    if (first.m_bClamp)
        DecodeApartBlocks<true>(states, streams, blocks, frames, outOfRange);
    else
        DecodeApartBlocks<false>(states, streams, blocks, frames, outOfRange);
    for (int lane = 0; lane < 2; ++lane) {
        CXaDecoder& decoder = *decoders[lane];
        decoder.m_nConsumed += std::uint64_t{blocks} * xa::kBlockSize;
        decoder.m_nBytesWritten +=
            std::uint64_t{blocks} * (xa::kBlockSize - 1) * kBytesPerGroupAndChannel;
        decoder.m_nOutOfRange += outOfRange[lane];
    }
    return blocks;
}

bool CXaDecoder::ReadHeaders(const std::uint8_t* group, std::uint32_t firstChannel) {
    for (std::uint32_t channel = firstChannel; channel < m_nChannels; ++channel) {
        XaChannelState& st = m_pStates[channel];
        const std::uint8_t header = group[channel - firstChannel];
        if (header >> 4 > xa::kMaxFilter) {
            // The fields say what was read; the weights stay those of the last block.
            st.filter = header >> 4;
            st.shift = header & 15;
            m_invalidHeader = XaInvalidHeader{m_nConsumed, channel, header};
            return false;
        }
        TakeHeader(st, header);
        ++st.byteCount;
        ++m_nConsumed;
    }
    return true;
}

void CXaDecoder::DecodeDataGroups(const std::uint8_t* stream, std::uint32_t groups,
                                  std::uint8_t* frames) {
    const std::uint32_t channels = m_nChannels;
    if (m_bClamp)
        DecodeDataRun<true>(m_pStates.get(), channels, stream, groups, frames, m_nOutOfRange);
    else
        DecodeDataRun<false>(m_pStates.get(), channels, stream, groups, frames, m_nOutOfRange);
    m_nConsumed += std::uint64_t{groups} * channels;
    m_nBytesWritten += std::uint64_t{groups} * MinStepOutput();
}
