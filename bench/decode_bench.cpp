// Decoding speed over an in-memory stream, with an output that discards bytes,
// so that only the decoder is measured.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "core/xa_decoder.h"
#include "core/xa_layout.h"
#include "random_stream.h"

namespace {

class DiscardingSink : public SampleSink {
public:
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
        decoder.Init(channels, stream.data(), static_cast<std::uint32_t>(stream.size()), &output);
        if (!decoder.Decode()) state.SkipWithError("decode failed");
    }
    const double samples = static_cast<double>(decoder.GetBytesWritten() / 2);
    state.counters["Msamples"] =
        benchmark::Counter(samples / 1e6, benchmark::Counter::kIsIterationInvariantRate);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
}

}  // namespace

BENCHMARK(BM_Decode)->Arg(1)->Arg(2)->Arg(8)->Unit(benchmark::kMillisecond)->MinTime(2.0);

BENCHMARK_MAIN();
