#pragma once

#include <array>
#include <cstdint>

#include "core/xa_quantize.h"

// The search for one channel's block: which filter and shift, and which codes
// under them, bring the decoder's samples nearest the 28 targets.
namespace xa {

inline constexpr std::uint32_t kSamplesPerBlock = 28;
inline constexpr int kCandidateCount = kFilterCount * kShiftCount;

// A candidate's number: filter 0 to 3, then shift 0 to 12. Of two candidates
// with the same error the lower number wins.
constexpr int CandidateOf(int filter, int shift) {
    return filter * kShiftCount + shift;
}
constexpr int FilterOf(int candidate) {
    return candidate / kShiftCount;
}
constexpr int ShiftOf(int candidate) {
    return candidate % kShiftCount;
}

// Where a channel's block starts from: the decoder's two last samples.
struct History {
    std::int64_t newer;  // the most recent sample
    std::int64_t older;  // the one before it
};

// A block as it will be written, and what it costs.
struct BlockChoice {
    int candidate;  // filter and shift, as CandidateOf numbers them
    std::array<std::int8_t, kSamplesPerBlock> codes;  // -8..7
    std::uint64_t error;                              // squared error over all 28 targets
};

using BlockTargets = std::array<std::int32_t, kSamplesPerBlock>;

// Every filter and shift, each sample taking its nearest code (xa_quantize.h):
// the candidate with the least squared error, the lower number on a tie.
// `first` is tried first (the last block's choice is a good guess): any
// candidate may be given, the choice does not depend on it.
BlockChoice SearchGreedy(const BlockTargets& targets, History history, int first);

// SearchGreedy's two ways, which choose the same: candidate after candidate,
// each stopped once it cannot win; and with AVX2 vectors, a filter's 13
// shifts at once (xa_vector_search.cpp), where HasVectorSearch says the
// processor has them. SearchGreedy takes the vectors where it can.
BlockChoice SearchGreedyScalar(const BlockTargets& targets, History history, int first);
BlockChoice SearchGreedyVector(const BlockTargets& targets, History history, int first);
bool HasVectorSearch();

// For both ways: one candidate's error with each sample on its nearest code,
// given up once it passes `limit` (the value returned is then above it; that
// of a candidate some sample of which no code keeps within 16 bits is
// UINT64_MAX); and the winner's codes.
std::uint64_t CandidateError(const BlockTargets& targets, History history, int candidate,
                             std::uint64_t limit);
BlockChoice GreedyChoice(const BlockTargets& targets, History history, int candidate,
                         std::uint64_t error);

// The greedy choice, then a trellis over the codes of the few best candidates:
// several paths are kept through the block, each trying its nearest code and
// the ones beside it. Never a higher error than SearchGreedy from the same
// history; ties keep the greedy choice. When only the first `real` targets are
// input (the rest padding), also never a higher error over those.
BlockChoice SearchTrellis(const BlockTargets& targets, History history, int first,
                          std::uint32_t real = kSamplesPerBlock);

// The decoder's samples for a block's codes, and the history after them.
History Replay(const BlockChoice& choice, History history,
               std::array<std::int16_t, kSamplesPerBlock>& samples);

}  // namespace xa
