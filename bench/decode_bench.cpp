// Decoding speed over an in-memory stream, with an output that discards bytes,
// so that only the decoder is measured.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <span>
#include <vector>

#include "core/xa_decoder.h"
#include "core/xa_layout.h"
#include "random_stream.h"

namespace {

class DiscardingSink : public SampleSink {
public:
    // DoNotOptimize on the data keeps the compiler from dropping the decoder's writes.
    void Write(std::span<const std::uint8_t> bytes) override {
        benchmark::DoNotOptimize(bytes.data());
        m_count += bytes.size();
    }
    std::uint64_t m_count = 0;
};

void BM_Decode(benchmark::State& state) {
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    // About 16 MB of stream with random codes and valid headers.
    const std::vector<std::uint8_t> stream = RandomValidStream(channels, 16'000'000, 42);
    DiscardingSink output;
    CXaDecoder decoder;
    for (auto _ : state) {
        // Init restarts the decoder on the same stream each iteration, so every iteration decodes
        // the whole input and the byte count afterwards is that of one pass.
        decoder.Init(channels, stream.data(), static_cast<std::uint32_t>(stream.size()), &output);
        if (!decoder.Decode()) state.SkipWithError("decode failed");
    }
    // Samples are two bytes each; kIsIterationInvariantRate multiplies the value by the iteration
    // count and divides it by the elapsed time, giving samples per second.
    const double samples = static_cast<double>(decoder.GetBytesWritten() / 2);
    state.counters["Msamples"] =
        benchmark::Counter(samples / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

// One channel decoded as two stretches side by side (the two halves of the
// stream, the second from silence), into buffers of 64 KiB each.
void BM_DecodeMonoSideBySide(benchmark::State& state) {
    const std::vector<std::uint8_t> stream = RandomValidStream(1, 16'000'005, 42);
    // Rounded down to whole blocks, so the second decoder starts exactly on a block boundary.
    const std::size_t half = stream.size() / 2 / xa::kBlockSize * xa::kBlockSize;
    const std::span<const std::uint8_t> halves[] = {std::span(stream).first(half),
                                                    std::span(stream).subspan(half)};
    const XaHistories silence[] = {{0, 0}};
    std::vector<std::uint8_t> buffers[2];
    for (auto& buffer : buffers) buffer.resize(64 * 1024);
    std::uint64_t written = 0;
    for (auto _ : state) {
        CXaDecoder decoders[2];
        decoders[0].Init(1);
        // The second decoder starts at the block index where the second half begins, with both
        // histories at zero.
        decoders[1].InitAtBlock(1, half / xa::kBlockSize, silence);
        std::size_t at[2] = {0, 0};
        for (;;) {
            const std::uint32_t blocks =
                CXaDecoder::DecodeSideBySide(decoders[0], halves[0].subspan(at[0]), buffers[0],
                                             decoders[1], halves[1].subspan(at[1]), buffers[1]);
            // Both decoders advance by the same count of blocks until a call decodes none.
            if (blocks == 0) break;
            benchmark::DoNotOptimize(buffers[0].data());
            benchmark::DoNotOptimize(buffers[1].data());
            at[0] += blocks * xa::kBlockSize;
            at[1] += blocks * xa::kBlockSize;
        }
        // What is left of the longer half, alone.
        for (int i = 0; i < 2; ++i)
            for (;;) {
                const XaStep step = decoders[i].DecodeStep(halves[i].subspan(at[i]), buffers[i]);
                at[i] += step.consumed;
                // Only a full buffer means more input may remain; any other stop ends that
                // decoder's loop.
                if (step.stop != XaStop::kOutputFull) break;
            }
        // Only the last iteration's total is kept, which the counter treats as the amount per
        // iteration; it is the two decoders' sum less a fixed amount set by the number of blocks
        // in the first half.
        written = decoders[0].GetBytesWritten() + decoders[1].GetBytesWritten() -
                  half / xa::kBlockSize * (xa::kBlockSize - 1) * 4;
    }
    state.counters["Msamples"] = benchmark::Counter(static_cast<double>(written / 2) / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

}  // namespace

BENCHMARK(BM_Decode)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_DecodeMonoSideBySide)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
