// Encoding speed in millions of input samples a second, one core: the
// exhaustive search, the plain yardstick of the same search (which picks the
// same bytes, see tests/core/encoder_test.cpp) and the trellis search, on a
// mix of music-like sounds, mono and stereo; and the exhaustive search's two
// ways block by block, mono, the scalar one and the AVX2 one where the
// processor has it (the encoder takes the second then).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "core/xa_block_search.h"
#include "core/xa_encoder.h"
#include "test_signals.h"
#include "xa_reference_encoder.h"

namespace {

// About three seconds at 44.1 kHz per channel: plucked strings, a sweep, pink
// noise and a drum one after the other, each channel its own.
signals::Channel Mix(std::uint32_t seed) {
    using namespace signals;
    constexpr double kRate = 44100;
    signals::Channel mix;
    for (const Channel& part :
         {Plucks(40000, kRate, seed, 10000), Sweep(30000, 60, 12000, kRate, 20000),
          PinkNoise(30000, 8000, seed + 1), ClippedDrum(30000, kRate, 7500)})
        mix.insert(mix.end(), part.begin(), part.end());
    return mix;
}

std::vector<std::int16_t> Input(std::uint32_t channels) {
    std::vector<signals::Channel> parts;
    for (std::uint32_t c = 0; c < channels; ++c) parts.push_back(Mix(10 + c));
    return signals::Interleave(parts);
}

void Count(benchmark::State& state, std::size_t samples) {
    state.counters["Msamples"] = benchmark::Counter(static_cast<double>(samples) / 1e6,
                                                    benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Encode(benchmark::State& state, XaSearch search) {
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    const std::vector<std::int16_t> input = Input(channels);
    CXaEncoder encoder;
    encoder.Init(channels, search);
    std::vector<std::uint8_t> output(encoder.MaxOutput(input.size() / channels));
    for (auto _ : state) {
        encoder.Init(channels, search);
        std::size_t written = encoder.Encode(input, output);
        written += encoder.Finish({output.data() + written, output.size() - written});
        benchmark::DoNotOptimize(written);
    }
    Count(state, input.size());
}

void BM_Yardstick(benchmark::State& state) {
    const auto channels = static_cast<std::uint32_t>(state.range(0));
    const std::vector<std::int16_t> input = Input(channels);
    for (auto _ : state) benchmark::DoNotOptimize(ReferenceEncode(input, channels).stream.data());
    Count(state, input.size());
}

// The search alone over the mono mix's blocks, each from the history the
// decoder has after the one before, as the encoder goes.
void BM_Search(benchmark::State& state, bool vector) {
    if (vector && !xa::HasVectorSearch()) {
        state.SkipWithError("no AVX2 on this processor");
        return;
    }
    const std::vector<std::int16_t> input = Input(1);
    const std::size_t blocks = input.size() / xa::kSamplesPerBlock;
    for (auto _ : state) {
        xa::History history{0, 0};
        int last = 0;
        for (std::size_t block = 0; block < blocks; ++block) {
            xa::BlockTargets targets;
            std::copy_n(input.begin() + std::ptrdiff_t(block * xa::kSamplesPerBlock),
                        xa::kSamplesPerBlock, targets.begin());
            const xa::BlockChoice choice = vector ? xa::SearchGreedyVector(targets, history, last)
                                                  : xa::SearchGreedyScalar(targets, history, last);
            std::array<std::int16_t, xa::kSamplesPerBlock> samples;
            history = xa::Replay(choice, history, samples);
            last = choice.candidate;
        }
        benchmark::DoNotOptimize(history);
    }
    Count(state, blocks * xa::kSamplesPerBlock);
}

}  // namespace

BENCHMARK_CAPTURE(BM_Encode, Exhaustive, XaSearch::kExhaustive)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);
BENCHMARK(BM_Yardstick)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Encode, Best, XaSearch::kBest)
    ->Arg(1)
    ->Arg(2)
    ->Unit(benchmark::kMillisecond)
    ->MinTime(1.0);

BENCHMARK_CAPTURE(BM_Search, Scalar, false)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK_CAPTURE(BM_Search, Vector, true)->Unit(benchmark::kMillisecond)->MinTime(1.0);

BENCHMARK_MAIN();
