/*
 * Encodes interleaved 16-bit frames into XA block groups, holding back any partial block between
 * calls. Init sizes the per-channel states and a one-block hold buffer. Encode checks room before
 * it touches any state, completes the held frames from the input's front, encodes whole blocks
 * straight from the input, and holds the remainder. Finish pads the held frames with the last
 * frame and encodes them. EncodeGroup searches each channel's block, replays it to get the
 * decoder's samples, carries those histories into the next block, and accumulates error statistics
 * over real frames only.
 */
#include "core/xa_encoder.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "core/xa_block_search.h"

CXaEncoder::CXaEncoder() = default;
CXaEncoder::~CXaEncoder() = default;

void CXaEncoder::Init(std::uint32_t channelCount, XaSearch search) {
    if (channelCount == 0) throw std::invalid_argument("an XA stream needs at least one channel");
    m_nChannels = channelCount;
    m_search = search;
    m_pStates = std::make_unique<XaEncoderChannel[]>(channelCount);
    m_pHeld = std::make_unique<std::int16_t[]>(std::size_t{channelCount} * kFramesPerBlock);
    m_nHeld = 0;
    m_nBlockGroups = 0;
    m_nFramesTaken = 0;
    m_nSquaredError = 0;
    m_nSignalEnergy = 0;
}

std::size_t CXaEncoder::MaxOutput(std::size_t frames) const {
    // Rounds the held and new frames up to whole groups, so it covers Finish's padded block: with
    // 10 held and 20 new, 30 frames need 2 groups of 15 bytes per channel.
    const std::size_t groups = (m_nHeld + frames + kFramesPerBlock - 1) / kFramesPerBlock;
    return groups * BlockGroupBytes();
}

void CXaEncoder::CheckRoom(std::size_t frames, std::span<std::uint8_t> output,
                           std::span<std::int16_t> reconstruction) const {
    // Counts only the groups this call completes, rounding down: 10 held and 20 new give 30 / 28 =
    // 1 group.
    const std::size_t bytes = (m_nHeld + frames) / kFramesPerBlock * BlockGroupBytes();
    if (output.size() < bytes) throw std::length_error("no room for the encoded blocks");
    if (!reconstruction.empty() && reconstruction.size() < ReconstructedSamples(bytes))
        throw std::length_error("no room for the reconstructed samples");
}

std::size_t CXaEncoder::Encode(std::span<const std::int16_t> samples,
                               std::span<std::uint8_t> output,
                               std::span<std::int16_t> reconstruction) {
    const std::size_t channels = m_nChannels;
    if (channels == 0 || samples.size() % channels != 0)
        throw std::invalid_argument("samples must be whole frames of the encoder's channels");
    const std::size_t frames = samples.size() / channels;
    // The room check comes before any counter or buffer changes, so a throw leaves the encoder as
    // it was.
    CheckRoom(frames, output, reconstruction);
    m_nFramesTaken += frames;

    const std::size_t groupBytes = BlockGroupBytes();
    const std::size_t groupSamples = channels * kFramesPerBlock;
    std::size_t taken = 0, written = 0, rebuilt = 0;
    auto encode = [&](const std::int16_t* group) {
        EncodeGroup(group, kFramesPerBlock, output.data() + written,
                    reconstruction.empty() ? nullptr : reconstruction.data() + rebuilt);
        written += groupBytes;
        rebuilt += groupSamples;
    };
    // First the frames held back, completed from the front of the input.
    if (m_nHeld > 0) {
        // Takes no more than the hold buffer lacks of a block: with 20 held and 5 new, 5 are
        // taken, 25 are held, and the call writes nothing.
        taken = std::min<std::size_t>(frames, kFramesPerBlock - m_nHeld);
        std::copy_n(samples.data(), taken * channels, m_pHeld.get() + m_nHeld * channels);
        m_nHeld += static_cast<std::uint32_t>(taken);
        if (m_nHeld < kFramesPerBlock) return 0;
        encode(m_pHeld.get());
        m_nHeld = 0;
    }
    // Then whole blocks straight from the input, and what is left held back.
    for (; frames - taken >= kFramesPerBlock; taken += kFramesPerBlock)
        encode(samples.data() + taken * channels);
    // Fewer than 28 frames remain here, and they go to the start of the hold buffer.
    m_nHeld = static_cast<std::uint32_t>(frames - taken);
    std::copy_n(samples.data() + taken * channels, m_nHeld * channels, m_pHeld.get());
    return written;
}

std::size_t CXaEncoder::Finish(std::span<std::uint8_t> output,
                               std::span<std::int16_t> reconstruction) {
    // A stream whose frames filled whole blocks gets no padding block.
    if (m_nHeld == 0) return 0;
    const std::size_t channels = m_nChannels;
    if (output.size() < BlockGroupBytes()) throw std::length_error("no room for the last blocks");
    if (!reconstruction.empty() && reconstruction.size() < channels * kFramesPerBlock)
        throw std::length_error("no room for the reconstructed samples");
    // The padding holds the last sample: a decoder plays it, and anything else
    // would be a sound that was never there.
    std::int16_t* held = m_pHeld.get();
    // Each slot past the real frames gets a copy of the last real frame: with 5 held, slots 5 to
    // 27 repeat frame 4.
    const std::int16_t* last = held + (m_nHeld - 1) * channels;
    for (std::uint32_t frame = m_nHeld; frame < kFramesPerBlock; ++frame)
        std::copy_n(last, channels, held + frame * channels);
    // Passing m_nHeld as the real count keeps the padding out of the error and energy totals.
    EncodeGroup(held, m_nHeld, output.data(),
                reconstruction.empty() ? nullptr : reconstruction.data());
    m_nHeld = 0;
    return BlockGroupBytes();
}

void CXaEncoder::EncodeGroup(const std::int16_t* frames, std::uint32_t real, std::uint8_t* output,
                             std::int16_t* reconstruction) {
    const std::size_t channels = m_nChannels;
    for (std::size_t channel = 0; channel < channels; ++channel) {
        XaEncoderChannel& st = m_pStates[channel];
        xa::BlockTargets targets;
        for (std::uint32_t i = 0; i < kFramesPerBlock; ++i)
            targets[i] = frames[i * channels + channel];
        xa::History history{st.newer, st.older};
        // Only kBest uses the trellis, which also gets the count of real frames; every other
        // setting uses SearchGreedy.
        const xa::BlockChoice choice = m_search == XaSearch::kBest
                                           ? xa::SearchTrellis(targets, history, st.last, real)
                                           : xa::SearchGreedy(targets, history, st.last);
        std::array<std::int16_t, kFramesPerBlock> samples;
        // Replay yields the decoder's own samples and the histories after the block, which seed
        // the next block's prediction.
        history = xa::Replay(choice, history, samples);
        st.newer = static_cast<std::int32_t>(history.newer);
        st.older = static_cast<std::int32_t>(history.older);
        st.last = choice.candidate;

        // One header byte, then the codes two to a byte, high nibble first;
        // byte k of every group belongs to channel k.
        output[channel] = static_cast<std::uint8_t>(xa::FilterOf(choice.candidate) << 4 |
                                                    xa::ShiftOf(choice.candidate));
        // Data byte k of a channel sits after k+1 rows of one byte per channel: with 2 channels,
        // channel 1's header is byte 1 and its first data byte is byte 3.
        for (std::uint32_t k = 0; k < xa::kBlockSize - 1; ++k) {
            // The mask keeps each code's low 4 bits, so a negative code becomes its
            // two's-complement nibble.
            const auto high = static_cast<std::uint8_t>(choice.codes[2 * k] & 15);
            const auto low = static_cast<std::uint8_t>(choice.codes[2 * k + 1] & 15);
            output[(k + 1) * channels + channel] = static_cast<std::uint8_t>(high << 4 | low);
        }
        if (reconstruction)
            for (std::uint32_t i = 0; i < kFramesPerBlock; ++i)
                reconstruction[i * channels + channel] = samples[i];
        for (std::uint32_t i = 0; i < real; ++i) {
            // Both values fit in 17 bits, so their squares fit in 64 bits.
            const std::int64_t target = targets[i], miss = target - samples[i];
            m_nSquaredError += static_cast<std::uint64_t>(miss * miss);
            m_nSignalEnergy += static_cast<std::uint64_t>(target * target);
        }
    }
    ++m_nBlockGroups;
}

std::optional<double> CXaEncoder::GetSnrDb() const {
    // A zero error returns nothing and so avoids dividing by zero. Otherwise, for example, an
    // energy of 1000 over an error of 10 gives 20 dB.
    if (m_nSquaredError == 0) return std::nullopt;
    return 10.0 *
           std::log10(static_cast<double>(m_nSignalEnergy) / static_cast<double>(m_nSquaredError));
}
