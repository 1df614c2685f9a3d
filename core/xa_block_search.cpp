#include "core/xa_block_search.h"

#include <algorithm>
#include <bit>
#include <utility>

namespace xa {
namespace {

// A candidate with a sample that no code keeps within 16 bits: never chosen.
constexpr std::uint64_t kDropped = UINT64_MAX;
// An empty place among the best candidates: any candidate that fits beats it.
constexpr std::uint64_t kUnset = UINT64_MAX - 1;

// One candidate through the block, each sample on its nearest code. Gives up
// once the running error passes `limit`, returning an error above it.
// Filter and shift are template arguments: the weights and steps become
// immediates, and the sum of a filter without a weight costs nothing.
template <int Filter, int Shift>
std::uint64_t ErrorOf(const BlockTargets& targets, History history, std::uint64_t limit) {
    std::int64_t newer = history.newer, older = history.older;
    std::uint64_t error = 0;
    for (std::uint32_t i = 0; i < kSamplesPerBlock; ++i) {
        const std::int64_t target = targets[i];
        const EncodedSample encoded = EncodeSample(Weigh(newer, older, Filter), target, Shift);
        if (encoded.code == kNoCode) return kDropped;
        const std::int64_t miss = target - encoded.sample;
        error += static_cast<std::uint64_t>(miss * miss);
        if (error > limit) return error;
        older = newer;
        newer = encoded.sample;
    }
    return error;
}

using ErrorFunction = std::uint64_t (*)(const BlockTargets&, History, std::uint64_t);

template <std::size_t... Candidate>
constexpr std::array<ErrorFunction, kCandidateCount> MakeErrorFunctions(
    std::index_sequence<Candidate...>) {
    return {&ErrorOf<FilterOf(Candidate), ShiftOf(Candidate)>...};
}
constexpr auto kErrorFunctions =
    MakeErrorFunctions(std::make_index_sequence<std::size_t{kCandidateCount}>());

// The codes a candidate's error follows, for the candidate that won.
void GreedyCodes(const BlockTargets& targets, History history, BlockChoice& choice) {
    const int filter = FilterOf(choice.candidate), shift = ShiftOf(choice.candidate);
    std::int64_t newer = history.newer, older = history.older;
    for (std::uint32_t i = 0; i < kSamplesPerBlock; ++i) {
        const EncodedSample encoded = EncodeSample(Weigh(newer, older, filter), targets[i], shift);
        choice.codes[i] = static_cast<std::int8_t>(encoded.code);
        older = newer;
        newer = encoded.sample;
    }
}

// The open-loop guess at a filter's shift: the finest whose codes reach the
// largest residual of the targets themselves under that filter. Cheap, and
// usually the winner or beside it.
int GuessShift(const BlockTargets& targets, History history, int filter) {
    std::int64_t newer = history.newer, older = history.older, largest = 0;
    for (const std::int32_t target : targets) {
        const std::int64_t residual = target - RoundScaled(Weigh(newer, older, filter));
        largest = std::max(largest, residual < 0 ? -residual : residual);
        older = newer;
        newer = target;
    }
    // Eight steps down: the smallest step with eight of them reaching the residual.
    const auto steps = static_cast<std::uint64_t>(std::max<std::int64_t>(largest - 1, 0) / 8);
    return kMaxEncodedShift - std::min(static_cast<int>(std::bit_width(steps)), kMaxEncodedShift);
}

// The order candidates are tried in: `first`, each filter's guessed shift,
// then the shifts beside the guesses, farther and farther. A good error found
// early stops the others early.
using Order = std::array<std::int8_t, kCandidateCount>;
Order TryingOrder(const BlockTargets& targets, History history, int first) {
    int guess[kFilterCount];
    for (int filter = 0; filter < kFilterCount; ++filter)
        guess[filter] = GuessShift(targets, history, filter);
    Order order{};
    std::size_t count = 0;
    order[count++] = static_cast<std::int8_t>(first);
    auto add = [&](int filter, int shift) {
        const int candidate = CandidateOf(filter, shift);
        if (shift >= 0 && shift <= kMaxEncodedShift && candidate != first)
            order[count++] = static_cast<std::int8_t>(candidate);
    };
    for (int distance = 0; distance <= kMaxEncodedShift; ++distance)
        for (int filter = 0; filter < kFilterCount; ++filter) {
            add(filter, guess[filter] - distance);
            if (distance > 0) add(filter, guess[filter] + distance);
        }
    return order;
}

// A candidate and its whole error.
struct Ranked {
    std::uint64_t error;
    int candidate;
};

// The `Count` best candidates, by error and then by number, in that order.
// The same on every path through the loop: a candidate is given up only once
// it cannot take the last place, where a tie goes to the lower number.
template <std::size_t Count>
std::array<Ranked, Count> RankCandidates(const BlockTargets& targets, History history, int first) {
    std::array<Ranked, Count> best;
    best.fill({kUnset, kCandidateCount});
    for (const std::int8_t candidate : TryingOrder(targets, history, first)) {
        const Ranked& last = best.back();
        std::uint64_t limit = last.error;
        if (candidate > last.candidate) {
            // The tie would go to the last one: only a lower error takes its place.
            if (limit == 0) continue;
            --limit;
        }
        const std::uint64_t error =
            kErrorFunctions[static_cast<std::size_t>(candidate)](targets, history, limit);
        if (error > limit) continue;
        std::size_t at = Count - 1;
        for (; at > 0; --at) {
            const Ranked& above = best[at - 1];
            if (above.error < error || (above.error == error && above.candidate < candidate)) break;
            best[at] = above;
        }
        best[at] = {error, candidate};
    }
    return best;
}

// The trellis: how many of the greedy search's best candidates it follows,
// how many paths it keeps through a block, and how many codes beside the
// nearest a path tries on each side. Wider gains little for its time.
constexpr std::size_t kTrellisCandidates = 4;
constexpr std::size_t kTrellisPaths = 16;
constexpr std::int64_t kTrellisSpread = 1;

struct Path {
    std::int64_t newer, older;
    std::uint64_t error;
};

// A path's next sample as one number, so that ordering branches is one
// comparison: its error, then which path it leaves from and with which code,
// which tell all branches apart. An error is below the greedy block's, at
// most 28 x 65535^2 < 2^37, so the three fit in 46 bits.
using BranchKey = std::uint64_t;
constexpr int kParentBits = 5, kCodeBits = 4;
static_assert(kTrellisPaths <= 1u << kParentBits);
constexpr BranchKey MakeKey(std::uint64_t error, std::size_t parent, std::int64_t code) {
    return error << (kParentBits + kCodeBits) | parent << kCodeBits |
           static_cast<std::uint64_t>(code - kMinCode);
}
constexpr std::size_t ParentOf(BranchKey key) {
    return static_cast<std::size_t>(key >> kCodeBits) & ((1u << kParentBits) - 1);
}
constexpr std::size_t CodeSlotOf(BranchKey key) {
    return static_cast<std::size_t>(key) & ((1u << kCodeBits) - 1);
}

// Follows up to kTrellisPaths paths through the block under one filter and
// shift, each trying its nearest code and those beside it, and keeps the
// best by error. Paths that reach the same two last samples go on as one, the
// one with the lower error. Only paths below `bound` are kept: true, with the
// best path's codes and error in `choice`, if one reaches the end.
bool Trellis(const BlockTargets& targets, History history, int candidate, std::uint64_t bound,
             BlockChoice& choice) {
    const int filter = FilterOf(candidate), shift = ShiftOf(candidate);
    std::array<Path, kTrellisPaths> paths;
    std::size_t pathCount = 1;
    paths[0] = {history.newer, history.older, 0};
    // Each step's kept branches, in order of key: the way back.
    std::array<std::array<BranchKey, kTrellisPaths>, kSamplesPerBlock> kept;
    // The sample of each path's code.
    std::array<std::array<std::int64_t, 16>, kTrellisPaths> samples;
    for (std::uint32_t i = 0; i < kSamplesPerBlock; ++i) {
        const std::int64_t target = targets[i];
        // Two paths of the same last sample can reach the same state; others cannot.
        std::array<bool, kTrellisPaths> twin{};
        for (std::size_t p = 0; p < pathCount; ++p)
            for (std::size_t q = p + 1; q < pathCount; ++q)
                if (paths[p].newer == paths[q].newer) twin[p] = twin[q] = true;

        std::array<BranchKey, kTrellisPaths>& best = kept[i];
        std::size_t count = 0;
        for (std::size_t p = 0; p < pathCount; ++p) {
            const Path& path = paths[p];
            const std::int64_t weighed = Weigh(path.newer, path.older, filter);
            const EncodedSample nearest = EncodeSample(weighed, target, shift);
            if (nearest.code == kNoCode) continue;
            const std::int64_t low = std::max(kMinCode, nearest.code - kTrellisSpread);
            const std::int64_t high = std::min(kMaxCode, nearest.code + kTrellisSpread);
            std::int64_t previous = INT64_MIN;
            for (std::int64_t code = low; code <= high; ++code) {
                const std::int64_t sample =
                    code == nearest.code ? nearest.sample : Reconstruct(weighed, code, shift);
                // Two codes of one sample (shift 12, half-way): the first is enough.
                if (!InSampleRange(sample) || sample == previous) continue;
                previous = sample;
                const std::int64_t miss = target - sample;
                const std::uint64_t error = path.error + static_cast<std::uint64_t>(miss * miss);
                if (error >= bound) continue;
                const BranchKey key = MakeKey(error, p, code);
                if (count == kTrellisPaths && key >= best[count - 1]) continue;
                samples[p][static_cast<std::size_t>(code - kMinCode)] = sample;
                if (twin[p]) {
                    // A kept branch to the same state: the lower key stays.
                    std::size_t same = 0;
                    for (; same < count; ++same) {
                        const std::size_t other = ParentOf(best[same]);
                        if (paths[other].newer == path.newer &&
                            samples[other][CodeSlotOf(best[same])] == sample)
                            break;
                    }
                    if (same < count) {
                        if (best[same] < key) continue;
                        std::copy(best.begin() + std::ptrdiff_t(same + 1),
                                  best.begin() + std::ptrdiff_t(count),
                                  best.begin() + std::ptrdiff_t(same));
                        --count;
                    }
                }
                // Into its place by key, the last one dropped when all are taken.
                std::size_t at = std::min(count, kTrellisPaths - 1);
                for (; at > 0 && best[at - 1] > key; --at) best[at] = best[at - 1];
                best[at] = key;
                count = std::min(count + 1, kTrellisPaths);
            }
        }
        if (count == 0) return false;
        std::array<Path, kTrellisPaths> next;
        for (std::size_t k = 0; k < count; ++k) {
            const Path& parent = paths[ParentOf(best[k])];
            next[k] = {samples[ParentOf(best[k])][CodeSlotOf(best[k])], parent.newer,
                       best[k] >> (kParentBits + kCodeBits)};
        }
        std::fill(best.begin() + std::ptrdiff_t(count), best.end(), BranchKey{0});
        paths = next;
        pathCount = count;
    }
    // The paths are in order of error: the first is the best.
    choice.candidate = candidate;
    choice.error = paths[0].error;
    std::size_t at = 0;
    for (std::uint32_t i = kSamplesPerBlock; i-- > 0;) {
        choice.codes[i] =
            static_cast<std::int8_t>(static_cast<std::int64_t>(CodeSlotOf(kept[i][at])) + kMinCode);
        at = ParentOf(kept[i][at]);
    }
    return true;
}

// The decoder's own steps through a block of `Filter`, with the weights fixed
// as its loops fix them.
template <int Filter>
History ReplayWith(const BlockChoice& choice, History history,
                   std::array<std::int16_t, kSamplesPerBlock>& samples) {
    constexpr std::int64_t k0 = kK0Scaled[Filter], k1 = kK1Scaled[Filter];
    const int shift = ShiftOf(choice.candidate);
    for (std::uint32_t i = 0; i < kSamplesPerBlock; ++i) {
        const std::int64_t sample = PredictWeighted<k0, k1>(history.newer, history.older,
                                                            ScaledDelta(choice.codes[i], shift));
        samples[i] = static_cast<std::int16_t>(sample);
        history = {sample, history.newer};
    }
    return history;
}

// The squared error of a choice over the first `real` targets.
std::uint64_t InputError(const BlockTargets& targets, History history, const BlockChoice& choice,
                         std::uint32_t real) {
    std::array<std::int16_t, kSamplesPerBlock> samples;
    Replay(choice, history, samples);
    std::uint64_t error = 0;
    for (std::uint32_t i = 0; i < real; ++i) {
        const std::int64_t miss = targets[i] - std::int64_t{samples[i]};
        error += static_cast<std::uint64_t>(miss * miss);
    }
    return error;
}

}  // namespace

std::uint64_t CandidateError(const BlockTargets& targets, History history, int candidate,
                             std::uint64_t limit) {
    return kErrorFunctions[static_cast<std::size_t>(candidate)](targets, history, limit);
}

BlockChoice GreedyChoice(const BlockTargets& targets, History history, int candidate,
                         std::uint64_t error) {
    BlockChoice choice{candidate, {}, error};
    GreedyCodes(targets, history, choice);
    return choice;
}

BlockChoice SearchGreedyScalar(const BlockTargets& targets, History history, int first) {
    const Ranked best = RankCandidates<1>(targets, history, first)[0];
    return GreedyChoice(targets, history, best.candidate, best.error);
}

BlockChoice SearchGreedy(const BlockTargets& targets, History history, int first) {
    return HasVectorSearch() ? SearchGreedyVector(targets, history, first)
                             : SearchGreedyScalar(targets, history, first);
}

BlockChoice SearchTrellis(const BlockTargets& targets, History history, int first,
                          std::uint32_t real) {
    const auto ranked = RankCandidates<kTrellisCandidates>(targets, history, first);
    const BlockChoice greedy = GreedyChoice(targets, history, ranked[0].candidate, ranked[0].error);
    BlockChoice best = greedy, found;
    for (const Ranked& candidate : ranked)
        if (candidate.error != kUnset &&
            Trellis(targets, history, candidate.candidate, best.error, found))
            best = found;
    // Less error over the whole block may still be more over its input, the
    // padding aside: the greedy choice is kept then.
    if (real < kSamplesPerBlock &&
        InputError(targets, history, best, real) > InputError(targets, history, greedy, real))
        return greedy;
    return best;
}

History Replay(const BlockChoice& choice, History history,
               std::array<std::int16_t, kSamplesPerBlock>& samples) {
    switch (FilterOf(choice.candidate)) {
        case 0:
            return ReplayWith<0>(choice, history, samples);
        case 1:
            return ReplayWith<1>(choice, history, samples);
        case 2:
            return ReplayWith<2>(choice, history, samples);
        default:
            return ReplayWith<3>(choice, history, samples);
    }
}

}  // namespace xa
