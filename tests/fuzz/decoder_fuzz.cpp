// libFuzzer target for the decoder. Each input is a whole XA file image: the
// channel count comes from offset 10 and the stream from offset 24 on, as the
// converter reads them. The eight leading bytes, which the converter never
// examines, seed the harness's own choices: mostly how the stepped decode cuts
// the stream and sizes its buffers, so that the fuzzer explores the ways a
// stream can be cut along with the stream.
//
// Every input is decoded three ways: by the plain model (xa_model.h), by Decode into a
// sink, and by DecodeStep over pieces of the stream into buffers of varied
// sizes. All three must agree on every byte and on where and why they stopped.
// A disagreement prints what differs and aborts, which libFuzzer reports as a
// crash and saves the input for.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <vector>

#include "core/xa_decoder.h"
#include "core/xa_layout.h"
#include "fuzz_support.h"
#include "xa_model.h"

namespace {

// Longer streams cost time on every input and reach no new path: everything
// the decoder does repeats with each 15-group block.
constexpr std::size_t kMaxStreamLength = 64 * 1024;
constexpr std::size_t kLongStreamLength = 20 * 1024;

// What the current input is, for the failure message.
std::uint32_t g_channels = 0;
std::size_t g_streamLength = 0;

// ---------------------------------------------------------------------------
// Checks against the model

void CheckSamples(const char* how, const std::vector<std::uint8_t>& got,
                  const std::vector<std::uint8_t>& want) {
    const std::size_t common = std::min(got.size(), want.size());
    for (std::size_t i = 0; i < common; ++i)
        if (got[i] != want[i])
            Fail("%s: sample byte %zu (frame %zu, channel %zu) is 0x%02X, the model's 0x%02X", how,
                 i, g_channels ? i / (2 * g_channels) : 0, g_channels ? i / 2 % g_channels : 0,
                 got[i], want[i]);
    if (got.size() != want.size())
        Fail("%s: %zu sample bytes, the model %zu", how, got.size(), want.size());
}

void CheckOutcome(const char* how, const CXaDecoder& decoder, bool decoded, std::size_t bytesOut,
                  const ModelOutput& model) {
    if (decoded != model.decoded)
        Fail("%s: returned %s, the model %s", how, decoded ? "success" : "failure",
             model.decoded ? "success" : "failure");
    if (decoder.GetBytesWritten() != bytesOut)
        Fail("%s: GetBytesWritten() %llu, but %zu bytes came out", how,
             static_cast<unsigned long long>(decoder.GetBytesWritten()), bytesOut);
    const auto& bad = decoder.GetInvalidHeader();
    const auto& modelBad = model.invalidHeader;
    if (bad.has_value() != modelBad.has_value())
        Fail("%s: GetInvalidHeader() %s, the model %s", how, bad ? "set" : "empty",
             modelBad ? "found one" : "found none");
    if (bad && (bad->offset != modelBad->offset || bad->channel != modelBad->channel ||
                bad->value != modelBad->value))
        Fail("%s: invalid header 0x%02X at %llu (channel %u), the model's 0x%02X at %llu (%u)", how,
             bad->value, static_cast<unsigned long long>(bad->offset), bad->channel,
             modelBad->value, static_cast<unsigned long long>(modelBad->offset), modelBad->channel);
    if (decoder.GetBytesConsumed() != model.consumed)
        Fail("%s: GetBytesConsumed() %llu, the model %llu", how,
             static_cast<unsigned long long>(decoder.GetBytesConsumed()),
             static_cast<unsigned long long>(model.consumed));
    if (decoded && g_channels > 0) {
        const auto length = static_cast<std::uint32_t>(g_streamLength);
        if (bytesOut != xa::DecodedDataSize(length, g_channels))
            Fail("%s: decoded %zu bytes of a valid stream, DecodedDataSize says %llu", how,
                 bytesOut,
                 static_cast<unsigned long long>(xa::DecodedDataSize(length, g_channels)));
        if (decoder.GetBytesConsumed() != length / g_channels * g_channels)
            Fail("%s: consumed %llu bytes of a valid stream, not its whole groups", how,
                 static_cast<unsigned long long>(decoder.GetBytesConsumed()));
    }
}

// ---------------------------------------------------------------------------
// The two ways of driving the decoder

class CollectingSink : public SampleSink {
public:
    void Write(std::span<const std::uint8_t> bytes) override {
        const std::size_t frameBytes = std::size_t{g_channels} * 2;
        if (bytes.empty() || frameBytes == 0 || bytes.size() % frameBytes != 0)
            Fail("Decode: the sink got %zu bytes, not a run of whole frames", bytes.size());
        m_bytes.insert(m_bytes.end(), bytes.begin(), bytes.end());
    }
    std::vector<std::uint8_t> m_bytes;
};

void CheckDecode(const char* how, CXaDecoder& decoder, std::span<const std::uint8_t> stream,
                 const ModelOutput& model) {
    CollectingSink sink;
    decoder.Init(g_channels, stream.data(), static_cast<std::uint32_t>(stream.size()), &sink);
    const bool decoded = decoder.Decode();
    CheckSamples(how, sink.m_bytes, model.samples);
    CheckOutcome(how, decoder, decoded, sink.m_bytes.size(), model);
}

// Sizes of the pieces of stream offered to each step: one way per input, and now
// and then all that is left, which is how a caller reaches the end.
std::size_t PieceLength(Choices& choices, unsigned way, std::size_t left) {
    if (way == 0 || choices.OneIn(8)) return left;
    switch (way) {
        case 1:  // around one group: mostly too short to take anything
            return std::min(left, choices.UpTo(2 * std::size_t{g_channels} + 1));
        case 2:
            return std::min(left, choices.UpTo(300));
        default:
            return choices.UpTo(left);
    }
}

// Output buffers: never below MinStepOutput, often not a whole number of groups,
// at most a little more than the piece can fill.
std::size_t OutputLength(Choices& choices, unsigned way, std::size_t minimum,
                         std::size_t pieceLength) {
    switch (way) {
        case 0:
            return minimum;
        case 1:
            return minimum + choices.UpTo(3 * minimum + 7);
        default:
            return minimum + choices.UpTo(g_channels ? pieceLength / g_channels * minimum + 7 : 7);
    }
}

// `pristine` is a copy of the stream, to tell whether a step wrote into the
// piece it was given.
void CheckDecodeStep(CXaDecoder& decoder, std::span<const std::uint8_t> stream,
                     const std::uint8_t* pristine, const ModelOutput& model, Choices& choices) {
    constexpr std::uint8_t kUntouched = 0xA5;
    decoder.Init(g_channels);
    const std::size_t minimum = decoder.MinStepOutput();
    const std::size_t groupOutput = std::size_t{g_channels} * 4;  // two frames
    // Cut small, a long stream would take tens of thousands of steps and slow
    // the fuzzer down for little: long streams are cut coarsely.
    const bool coarse = stream.size() >= kLongStreamLength;
    const auto pieceWay = coarse ? 3u : static_cast<unsigned>(choices.UpTo(3));
    const auto outputWay = coarse ? 2u : static_cast<unsigned>(choices.UpTo(2));
    // Far more steps than any cutting takes: the rest is a decoder that stalls.
    const std::size_t maxSteps = 64 * (stream.size() + 16);

    std::vector<std::uint8_t> samples;
    std::size_t at = 0;
    bool decoded = false;
    for (std::size_t steps = 0;; ++steps) {
        if (steps == maxSteps) Fail("DecodeStep: no end after %zu steps", steps);
        const std::size_t left = stream.size() - at;
        const std::size_t pieceLength = PieceLength(choices, pieceWay, left);
        const std::size_t outputLength = OutputLength(choices, outputWay, minimum, pieceLength);
        // Pieces and buffers have allocations of their own, exactly their size,
        // so that AddressSanitizer sees a step reach past one. A piece that runs
        // to the stream's end needs no copy (which would make the stepped decode
        // quadratic): the stream's own allocation ends there too.
        std::unique_ptr<std::uint8_t[]> copy;
        const std::uint8_t* piece = stream.data() + at;
        if (pieceLength != left) {
            copy = std::make_unique_for_overwrite<std::uint8_t[]>(pieceLength);
            if (pieceLength) std::memcpy(copy.get(), piece, pieceLength);
            piece = copy.get();
        }
        auto output = std::make_unique_for_overwrite<std::uint8_t[]>(outputLength);
        if (outputLength) std::memset(output.get(), kUntouched, outputLength);

        const XaStep step = decoder.DecodeStep({piece, pieceLength}, {output.get(), outputLength});

        if (pieceLength && std::memcmp(piece, pristine + at, pieceLength) != 0)
            Fail("DecodeStep changed the piece of stream it was given (at %zu)", at);
        if (step.consumed > pieceLength)
            Fail("DecodeStep consumed %u of a %zu-byte piece", step.consumed, pieceLength);
        if (step.produced > outputLength)
            Fail("DecodeStep produced %u into a %zu-byte buffer", step.produced, outputLength);
        if (groupOutput ? step.produced % groupOutput != 0 : step.produced != 0)
            Fail("DecodeStep produced %u bytes, not whole groups of frames", step.produced);
        for (std::size_t i = step.produced; i < outputLength; ++i)
            if (output[i] != kUntouched)
                Fail("DecodeStep wrote byte %zu of its buffer but reported %u produced", i,
                     step.produced);
        const std::size_t pieceLeft = pieceLength - step.consumed;
        switch (step.stop) {
            case XaStop::kInputUsed:
                if (pieceLeft >= std::max<std::size_t>(g_channels, 1))
                    Fail("DecodeStep ran out of input with %zu bytes left (at %zu)", pieceLeft, at);
                break;
            case XaStop::kOutputFull:
                if (outputLength - step.produced >= minimum)
                    Fail("DecodeStep: output full with %zu bytes of room (at %zu)",
                         outputLength - step.produced, at);
                break;
            case XaStop::kInvalidHeader:
                if (!decoder.GetInvalidHeader())
                    Fail("DecodeStep stopped on an invalid header it does not report");
                break;
            case XaStop::kNoChannels:
                if (g_channels != 0 || pieceLength == 0)
                    Fail("DecodeStep: no channels, with %u channels and a %zu-byte piece",
                         g_channels, pieceLength);
                break;
            default:
                Fail("DecodeStep: unknown stop %d", static_cast<int>(step.stop));
        }
        // A whole group and room for its frames: a step must take something.
        if (step.stop != XaStop::kInvalidHeader && step.stop != XaStop::kNoChannels &&
            g_channels > 0 && pieceLength >= g_channels && step.consumed == 0)
            Fail("DecodeStep took nothing from a %zu-byte piece into %zu bytes of room (at %zu)",
                 pieceLength, outputLength, at);

        samples.insert(samples.end(), output.get(), output.get() + step.produced);
        at += step.consumed;
        if (step.stop == XaStop::kInvalidHeader || step.stop == XaStop::kNoChannels) break;
        if (step.stop == XaStop::kInputUsed && pieceLength == left) {
            decoded = true;
            break;
        }
    }
    CheckSamples("DecodeStep", samples, model.samples);
    CheckOutcome("DecodeStep", decoder, decoded, samples.size(), model);
    if (decoder.GetBytesConsumed() != at)
        Fail("DecodeStep: steps consumed %zu bytes in all, GetBytesConsumed() says %llu", at,
             static_cast<unsigned long long>(decoder.GetBytesConsumed()));
}

}  // namespace

void DescribeFuzzInput(std::FILE* out) {
    std::fprintf(out, "decoder fuzz: %u channel(s), %zu stream bytes", g_channels, g_streamLength);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::vector<std::uint8_t> original(data, data + size);

    std::uint64_t seed = 0;
    for (std::size_t i = 0; i < std::min<std::size_t>(size, 8); ++i)
        seed |= std::uint64_t{data[i]} << (8 * i);
    Choices choices(seed);

    // A file shorter than its header has no stream, but still tries its
    // channel count on the empty one.
    g_channels = size > xa::kChannelCountOffset ? data[xa::kChannelCountOffset] : 0;
    const std::size_t available = size > xa::kHeaderSize ? size - xa::kHeaderSize : 0;
    g_streamLength = std::min(available, kMaxStreamLength);
    // Decode gathers its frames 64 KiB at a time, which takes some 18 KiB of
    // stream to fill: more than inputs usually grow to. So now and then the
    // file's stream is repeated to a little over 20 KiB and Decode goes round
    // more than once, while the input stays short and quick to mutate. Such an
    // input takes as long as dozens of short ones, so it comes rarely.
    if (available > 0 && available < kLongStreamLength && choices.OneIn(256))
        g_streamLength = kLongStreamLength + choices.UpTo(4096);
    // The stream in an allocation of its own, exactly its length: the input's
    // buffer runs on when the stream is cut short.
    auto streamBytes = std::make_unique_for_overwrite<std::uint8_t[]>(g_streamLength);
    for (std::size_t i = 0; i < g_streamLength; ++i)
        streamBytes[i] = data[xa::kHeaderSize + i % available];
    const std::span<const std::uint8_t> stream(streamBytes.get(), g_streamLength);
    const std::vector<std::uint8_t> streamCopy(stream.begin(), stream.end());
    const std::uint8_t* pristine = streamCopy.data();

    const ModelOutput model = ModelDecode(stream, g_channels);
    // One decoder for both ways, in either order: Init must leave nothing behind.
    CXaDecoder decoder;
    if (choices.OneIn(2)) {
        CheckDecode("Decode", decoder, stream, model);
        CheckDecodeStep(decoder, stream, pristine, model, choices);
    } else {
        CheckDecodeStep(decoder, stream, pristine, model, choices);
        CheckDecode("Decode", decoder, stream, model);
    }
    // After a failure the same decoder takes the stream cut before the group of
    // its bad header: a valid stream, which nothing of the failure may spoil.
    if (model.invalidHeader) {
        g_streamLength = model.invalidHeader->offset / g_channels * g_channels;
        const auto valid = stream.first(g_streamLength);
        CheckDecode("Decode after a failure", decoder, valid, ModelDecode(valid, g_channels));
    }

    if (!stream.empty() && std::memcmp(stream.data(), pristine, stream.size()) != 0)
        Fail("the decoder changed the stream it was given");
    if (size && std::memcmp(original.data(), data, size) != 0) Fail("the input changed");
    return 0;
}
