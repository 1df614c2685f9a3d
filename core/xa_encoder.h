#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "core/xa_layout.h"

// How hard the encoder looks for each block's codes.
enum class XaSearch {
    kExhaustive,  // every filter and shift, each sample on its nearest code: the least error
    kBest,        // the same, then a trellis over the codes of the few best (some 25x slower)
};

// Encoding state of one channel. All fields start at zero.
struct XaEncoderChannel {
    std::int32_t older;  // the reconstruction before the most recent one (decoder's historyA)
    std::int32_t newer;  // the most recent reconstruction (decoder's historyB)
    std::int32_t last;   // the candidate (filter x 13 + shift) of the last block, tried first next
};

// Encodes 16-bit samples into an XA ADPCM stream (see xa_layout.h), block by
// block: for each channel and each 28 samples, the filter, shift and codes
// whose decoded samples come nearest the input, in squared error.
//
// The search is closed-loop: every sample it reckons with is the one the
// decoder will make, from the decoder's own arithmetic, so the encoder's
// reconstruction and the decoder's output are the same bit for bit. No
// decoded sample ever leaves the 16-bit range (the decoder would write its
// low 16 bits, a loud click). Integers only: the same input gives the same
// bytes on every machine.
//
// Frames go in as they come; the encoder holds back at most one block's
// worth (27 frames) until the next call or Finish, and allocates nothing
// after Init.
class CXaEncoder {
public:
    static constexpr std::uint32_t kFramesPerBlock = (xa::kBlockSize - 1) * xa::kSamplesPerDataByte;

    CXaEncoder();
    ~CXaEncoder();
    CXaEncoder(const CXaEncoder&) = delete;
    CXaEncoder& operator=(const CXaEncoder&) = delete;

    // Fresh channel states and statistics at the start of a stream. At least
    // one channel (std::invalid_argument otherwise).
    void Init(std::uint32_t channelCount, XaSearch search = XaSearch::kExhaustive);

    // Room enough for Encode of `frames` more frames, and for Finish after
    // them: MaxOutput(0) is what Finish needs.
    std::size_t MaxOutput(std::size_t frames) const;
    // The bytes of a group of blocks: one block of each channel.
    std::size_t BlockGroupBytes() const { return std::size_t{m_nChannels} * xa::kBlockSize; }
    // The decoded samples of `streamBytes` bytes of whole block groups.
    static constexpr std::size_t ReconstructedSamples(std::size_t streamBytes) {
        return streamBytes / xa::kBlockSize * kFramesPerBlock;
    }

    // Takes `samples`, whole frames interleaved by channel, and writes every
    // block group they complete to the front of `output`; returns the bytes
    // written. `reconstruction`, when given, receives the decoder's samples of
    // those groups, interleaved as the decoder writes them
    // (ReconstructedSamples of the bytes written). Throws std::invalid_argument
    // for a partial frame and std::length_error when `output` (or a given
    // `reconstruction`) is shorter than MaxOutput asks, having taken nothing.
    std::size_t Encode(std::span<const std::int16_t> samples, std::span<std::uint8_t> output,
                       std::span<std::int16_t> reconstruction = {});

    // Ends the stream: the frames held back, if any, are padded to a whole
    // block and written. Decoders play the padding, so it holds each channel's
    // last sample. Returns the bytes written (none when nothing was held).
    std::size_t Finish(std::span<std::uint8_t> output, std::span<std::int16_t> reconstruction = {});

    // Over the input's samples (the padding left out): the squared error of
    // the decoded samples, and the input's own energy.
    std::uint64_t GetSquaredError() const { return m_nSquaredError; }
    std::uint64_t GetSignalEnergy() const { return m_nSignalEnergy; }
    // Signal to noise in dB; none when nothing was lost (digital silence, for one).
    std::optional<double> GetSnrDb() const;
    // The sample bytes that decoding the stream written so far gives, padding
    // included: the XA header's data size and the WAV file's.
    std::uint64_t GetDecodedDataSize() const {
        return m_nBlockGroups * kFramesPerBlock * xa::kBytesPerSample * m_nChannels;
    }
    std::uint64_t GetFramesTaken() const { return m_nFramesTaken; }
    std::uint32_t GetChannelCount() const { return m_nChannels; }
    const XaEncoderChannel& GetChannelState(std::uint32_t channel) const {
        return m_pStates[channel];
    }

private:
    // Encodes one block group: kFramesPerBlock frames at `frames`, of which
    // the first `real` are input and the rest padding.
    void EncodeGroup(const std::int16_t* frames, std::uint32_t real, std::uint8_t* output,
                     std::int16_t* reconstruction);
    void CheckRoom(std::size_t frames, std::span<std::uint8_t> output,
                   std::span<std::int16_t> reconstruction) const;

    std::unique_ptr<XaEncoderChannel[]> m_pStates;
    std::unique_ptr<std::int16_t[]> m_pHeld;  // frames held back, and room to pad them to a block
    std::uint32_t m_nChannels = 0;
    std::uint32_t m_nHeld = 0;  // frames in m_pHeld
    XaSearch m_search = XaSearch::kExhaustive;
    std::uint64_t m_nBlockGroups = 0;
    std::uint64_t m_nFramesTaken = 0;
    std::uint64_t m_nSquaredError = 0;
    std::uint64_t m_nSignalEnergy = 0;
};
