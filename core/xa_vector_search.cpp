// The greedy search with the candidates' errors weighed eight at a time, in
// AVX2 vectors of 32-bit lanes: one filter's shifts 0 to 7 in one vector and
// 8 to 12 in another, side by side. Every lane takes the steps of NearestCode
// and RoundScaled (xa_quantize.h, xa_predict.h) on all its samples at once:
// the same sums, the same rounding, the same tie rules, so that it finds the
// same errors. Where the scalar code would go on past its first guess (a
// sample beyond 16 bits), the lane gives up and its candidate is weighed
// again by the scalar code. The tests and the encoder's fuzzer hold both
// searches to the same choices.
//
// 32 bits are enough: histories stay within 16 bits, so the weighed sum is
// below 2^23 in magnitude, and every error that can win is below 2^29 (filter
// 0 at shift 0 misses no sample by more than 4095). Errors are summed with
// each sample's capped at 2^31, so that a sum that could win never wraps, and
// a lane stops once its sum passes the best so far.
#include "core/xa_block_search.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>

#include <bit>

#define KORVANE_AVX2 __attribute__((target("avx2")))

namespace xa {
namespace {

constexpr int kLanes = 8;
constexpr std::uint32_t kMaxLimit = 0x7FFF'FFFF;

// x * K for a filter's weight K, in shifts and additions: a multiplication
// waits ten cycles, these two or three.
template <int K>
KORVANE_AVX2 inline __m256i Times(__m256i x) {
    if constexpr (K == 0) {
        return _mm256_setzero_si256();
    } else if constexpr (K == 60) {  // 64 x - 4 x
        return _mm256_sub_epi32(_mm256_slli_epi32(x, 6), _mm256_slli_epi32(x, 2));
    } else if constexpr (K == 115) {  // (128 x - 16 x) + (4 x - x)
        return _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(x, 7), _mm256_slli_epi32(x, 4)),
                                _mm256_sub_epi32(_mm256_slli_epi32(x, 2), x));
    } else if constexpr (K == 98) {  // (64 x + 32 x) + 2 x
        return _mm256_add_epi32(_mm256_add_epi32(_mm256_slli_epi32(x, 6), _mm256_slli_epi32(x, 5)),
                                _mm256_slli_epi32(x, 1));
    } else if constexpr (K == -52) {  // (8 x + 4 x) - 64 x
        return _mm256_sub_epi32(_mm256_add_epi32(_mm256_slli_epi32(x, 3), _mm256_slli_epi32(x, 2)),
                                _mm256_slli_epi32(x, 6));
    } else {
        static_assert(K == -55);  // (8 x + x) - 64 x
        return _mm256_sub_epi32(_mm256_add_epi32(_mm256_slli_epi32(x, 3), x),
                                _mm256_slli_epi32(x, 6));
    }
}

// RoundScaled, lane by lane: 31 more, and one more when the quotient is odd.
KORVANE_AVX2 inline __m256i RoundScaled8(__m256i scaled) {
    const __m256i odd = _mm256_and_si256(_mm256_srai_epi32(scaled, 6), _mm256_set1_epi32(1));
    return _mm256_srai_epi32(_mm256_add_epi32(_mm256_add_epi32(scaled, _mm256_set1_epi32(31)), odd),
                             6);
}

// One vector of candidates: its shifts' constants and its lanes' progress.
struct Lanes {
    __m256i bits;    // 12 - shift: a step is 2^bits
    __m256i half;    // half a step (none at shift 12)
    __m256i scale;   // bits + 6: a code's step in 64ths
    __m256i twelve;  // all ones in the lane of shift 12
    __m256i newer, older;
    __m256i sum;      // squared error so far
    __m256i stopped;  // all ones once a lane passed the limit or left for the scalar code
    __m256i handed;   // all ones where the scalar code must weigh the candidate
};

KORVANE_AVX2 inline __m256i Load(const std::int32_t* values) {
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(values));
}

// The constants of the lanes of shifts `first` to `first` + 7, worked out
// once: a step of 2^bits, half of it, a code's step in 64ths, the lane of
// shift 12, and lanes of no shift, stopped from the start.
struct LaneConstants {
    alignas(32) std::int32_t bits[kLanes], half[kLanes], scale[kLanes], twelve[kLanes],
        none[kLanes];
};
constexpr LaneConstants MakeLaneConstants(int first) {
    LaneConstants c{};
    for (int lane = 0; lane < kLanes; ++lane) {
        const int shift = first + lane;
        const int bits = shift <= kMaxEncodedShift ? kMaxEncodedShift - shift : 0;
        c.bits[lane] = bits;
        c.half[lane] = bits > 0 ? 1 << (bits - 1) : 0;
        c.scale[lane] = bits + 6;
        c.twelve[lane] = shift == kMaxEncodedShift ? -1 : 0;
        c.none[lane] = shift > kMaxEncodedShift ? -1 : 0;
    }
    return c;
}
constexpr LaneConstants kLowLanes = MakeLaneConstants(0), kHighLanes = MakeLaneConstants(kLanes);

KORVANE_AVX2 inline void StartLanes(Lanes& v, const LaneConstants& c, History history) {
    v.bits = Load(c.bits);
    v.half = Load(c.half);
    v.scale = Load(c.scale);
    v.twelve = Load(c.twelve);
    v.newer = _mm256_set1_epi32(static_cast<std::int32_t>(history.newer));
    v.older = _mm256_set1_epi32(static_cast<std::int32_t>(history.older));
    v.sum = _mm256_setzero_si256();
    v.stopped = Load(c.none);
    v.handed = _mm256_setzero_si256();
}

// One sample in every lane: NearestCode's first guess and its reconstruction.
template <int Filter, bool HasTwelve>
KORVANE_AVX2 inline void Step(Lanes& v, __m256i target, __m256i limitPlusOne, std::int32_t* codes) {
    constexpr int k0 = kK0Scaled[Filter], k1 = kK1Scaled[Filter];
    const __m256i weighed = _mm256_add_epi32(Times<k0>(v.newer), Times<k1>(v.older));
    const __m256i predicted = RoundScaled8(weighed);
    __m256i base = predicted;
    __m256i halfway = _mm256_setzero_si256(), quotient = _mm256_setzero_si256();
    if constexpr (HasTwelve) {
        // Half-way at shift 12: the codes count from the quotient, and two
        // codes share each even sample.
        quotient = _mm256_srai_epi32(weighed, 6);
        halfway = _mm256_and_si256(
            v.twelve, _mm256_cmpeq_epi32(_mm256_and_si256(weighed, _mm256_set1_epi32(63)),
                                         _mm256_set1_epi32(32)));
        base = _mm256_blendv_epi8(predicted, quotient, halfway);
    }
    __m256i code =
        _mm256_srav_epi32(_mm256_sub_epi32(_mm256_add_epi32(target, v.half), base), v.bits);
    code = _mm256_min_epi32(_mm256_max_epi32(code, _mm256_set1_epi32(kMinCode)),
                            _mm256_set1_epi32(kMaxCode));
    if constexpr (HasTwelve) {
        const __m256i odd =
            _mm256_and_si256(_mm256_add_epi32(quotient, code), _mm256_set1_epi32(1));
        const __m256i below = _mm256_cmpgt_epi32(_mm256_set1_epi32(kMaxCode), code);
        const __m256i step = _mm256_and_si256(_mm256_and_si256(halfway, below),
                                              _mm256_cmpeq_epi32(odd, _mm256_set1_epi32(1)));
        code = _mm256_sub_epi32(code, step);
    }
    _mm256_store_si256(reinterpret_cast<__m256i*>(codes), code);
    const __m256i sample =
        RoundScaled8(_mm256_add_epi32(weighed, _mm256_sllv_epi32(code, v.scale)));
    // Beyond 16 bits: the scalar code's second pass, which these lanes leave to it.
    const __m256i shifted = _mm256_add_epi32(sample, _mm256_set1_epi32(32768));
    const __m256i beyond =  // above 65535 as an unsigned number
        _mm256_cmpeq_epi32(_mm256_max_epu32(shifted, _mm256_set1_epi32(65536)), shifted);
    v.handed = _mm256_or_si256(v.handed, _mm256_andnot_si256(v.stopped, beyond));
    const __m256i miss = _mm256_sub_epi32(target, sample);
    const __m256i squared =
        _mm256_min_epu32(_mm256_mullo_epi32(miss, miss), _mm256_set1_epi32(INT32_MIN));
    v.sum = _mm256_add_epi32(v.sum, squared);
    const __m256i over = _mm256_cmpeq_epi32(_mm256_max_epu32(v.sum, limitPlusOne), v.sum);
    v.stopped = _mm256_or_si256(v.stopped, _mm256_or_si256(over, v.handed));
    v.older = v.newer;
    v.newer = sample;
}

KORVANE_AVX2 inline bool AllStopped(const Lanes& v) {
    return _mm256_movemask_epi8(v.stopped) == -1;
}

// The codes of a filter's 13 shifts (and 3 lanes of none) at each sample.
using LaneCodes = std::array<std::array<std::int32_t, 2 * kLanes>, kSamplesPerBlock>;

// The best candidate so far, and the candidates left to the scalar code.
struct Tally {
    std::uint64_t error = UINT64_MAX - 1;  // above any error, below a dropped candidate's
    int candidate = kCandidateCount;
    std::array<std::int8_t, kSamplesPerBlock> codes;  // the best candidate's, from its lane
    bool scalar = false;                              // the best came from the scalar code
    std::uint64_t handed = 0;                         // bit c: candidate c
};

// The error past which a filter's lanes stop: the best's, or one less where
// all of them come after the best in number, so that a tie would go to it
// (none of them can win then if the best's error is 0: false).
bool LimitFor(const Tally& tally, int filter, std::uint32_t& limit) {
    std::uint64_t error = tally.error;
    if (tally.candidate < kCandidateCount && FilterOf(tally.candidate) < filter) {
        if (error == 0) return false;
        --error;
    }
    limit = static_cast<std::uint32_t>(std::min<std::uint64_t>(error, kMaxLimit));
    return true;
}

// Lanes as bits, one per lane: movemask of the lanes' sign bytes, every fourth.
KORVANE_AVX2 inline unsigned LaneBits(__m256i mask) {
    return static_cast<unsigned>(_mm256_movemask_ps(_mm256_castsi256_ps(mask)));
}

// The lanes of a filter's pass that went through the block against the best
// so far; the lanes left to the scalar code noted. One copy of codes, if any.
KORVANE_AVX2 void Collect(const Lanes& low, const Lanes& high, int filter, const LaneCodes& codes,
                          Tally& tally) {
    const unsigned handed = LaneBits(low.handed) | LaneBits(high.handed) << kLanes;
    tally.handed |= std::uint64_t{handed} << CandidateOf(filter, 0);
    unsigned through = ~(LaneBits(low.stopped) | LaneBits(high.stopped) << kLanes) & 0xFFFFu;
    if (through == 0) return;
    alignas(32) std::uint32_t sum[2 * kLanes];
    _mm256_store_si256(reinterpret_cast<__m256i*>(sum), low.sum);
    _mm256_store_si256(reinterpret_cast<__m256i*>(sum + kLanes), high.sum);
    int won = -1;
    for (; through != 0; through &= through - 1) {
        const int shift = std::countr_zero(through);
        const int candidate = CandidateOf(filter, shift);
        const std::uint32_t error = sum[shift];
        if (error < tally.error || (error == tally.error && candidate < tally.candidate)) {
            tally.error = error;
            tally.candidate = candidate;
            won = shift;
        }
    }
    if (won >= 0)
        for (std::uint32_t i = 0; i < kSamplesPerBlock; ++i)
            tally.codes[i] = static_cast<std::int8_t>(codes[i][static_cast<std::size_t>(won)]);
}

// All 13 shifts of one filter through the block, until every lane has stopped.
template <int Filter>
KORVANE_AVX2 void WeighFilter(const BlockTargets& targets, History history, Tally& tally) {
    std::uint32_t limit;
    if (!LimitFor(tally, Filter, limit)) return;
    Lanes low, high;
    StartLanes(low, kLowLanes, history);
    StartLanes(high, kHighLanes, history);
    const __m256i limitPlusOne = _mm256_set1_epi32(static_cast<std::int32_t>(limit + 1));
    alignas(32) LaneCodes codes;
    bool lowGoes = true, highGoes = true;
    for (std::uint32_t i = 0; i < kSamplesPerBlock && (lowGoes || highGoes); ++i) {
        const __m256i target = _mm256_set1_epi32(targets[i]);
        if (lowGoes) {
            Step<Filter, false>(low, target, limitPlusOne, &codes[i][0]);
            lowGoes = !AllStopped(low);
        }
        if (highGoes) {
            Step<Filter, true>(high, target, limitPlusOne, &codes[i][kLanes]);
            highGoes = !AllStopped(high);
        }
    }
    // A lane that has not stopped went through all the samples.
    Collect(low, high, Filter, codes, tally);
}

using WeighFunction = void (*)(const BlockTargets&, History, Tally&);
constexpr WeighFunction kWeighFilter[kFilterCount] = {&WeighFilter<0>, &WeighFilter<1>,
                                                      &WeighFilter<2>, &WeighFilter<3>};

}  // namespace

bool HasVectorSearch() {
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
}

BlockChoice SearchGreedyVector(const BlockTargets& targets, History history, int first) {
    Tally tally;
    // The last block's filter first: its best is a good limit for the others.
    const int firstFilter = FilterOf(first);
    kWeighFilter[firstFilter](targets, history, tally);
    for (int filter = 0; filter < kFilterCount; ++filter)
        if (filter != firstFilter) kWeighFilter[filter](targets, history, tally);
    // The candidates with a sample beyond the first guess, by the scalar code,
    // each stopped as the scalar search stops it.
    for (int candidate = 0; tally.handed >> candidate; ++candidate) {
        if ((tally.handed >> candidate & 1) == 0) continue;
        std::uint64_t limit = tally.error;
        if (candidate > tally.candidate) {
            if (limit == 0) continue;
            --limit;
        }
        const std::uint64_t error = CandidateError(targets, history, candidate, limit);
        if (error > limit) continue;
        tally.error = error;
        tally.candidate = candidate;
        tally.scalar = true;
    }
    if (tally.scalar) return GreedyChoice(targets, history, tally.candidate, tally.error);
    return {tally.candidate, tally.codes, tally.error};
}

}  // namespace xa

#else

namespace xa {

bool HasVectorSearch() {
    return false;
}

BlockChoice SearchGreedyVector(const BlockTargets& targets, History history, int first) {
    return SearchGreedyScalar(targets, history, first);
}

}  // namespace xa

#endif
