#pragma once

#include <algorithm>
#include <cstdint>

#include "core/xa_predict.h"
#include "core/xa_tables.h"

// Encoding one sample: under a filter and a shift, the code whose
// reconstruction is nearest the input among those that stay within 16 bits.
// The decoder keeps the low 16 bits of a sample beyond them, which is a loud
// click, so no other code is ever chosen. Of equally near codes the largest is
// taken: the higher of two reconstructions, and of two codes that give the same
// one, the larger code.
//
// Codes are chosen by formula, but a reconstruction is always the decoder's
// own sum and rounding (RoundScaled), so that the encoder's samples are the
// decoder's by construction.
namespace xa {

inline constexpr std::int64_t kMinCode = -8;
inline constexpr std::int64_t kMaxCode = 7;
inline constexpr std::int64_t kNoCode = kMaxCode + 1;  // no code keeps the sample within 16 bits
// Shifts 13 to 15 silence the code: nothing they give is beyond shift 12.
inline constexpr int kMaxEncodedShift = 12;
inline constexpr int kShiftCount = kMaxEncodedShift + 1;

constexpr bool InSampleRange(std::int64_t sample) {
    return static_cast<std::uint64_t>(sample + 32768) < 65536u;
}

// The two previous samples under a filter's weights, in 64ths: the decoder's
// sum before the code's delta is added.
constexpr std::int64_t Weigh(std::int64_t newer, std::int64_t older, int filter) {
    const auto f = static_cast<std::size_t>(filter);
    return newer * kK0Scaled[f] + older * kK1Scaled[f];
}

// What a code adds at a shift, in 64ths: code x 2^(12 - shift).
constexpr std::int64_t ScaledDelta(std::int64_t code, int shift) {
    return code * (std::int64_t{kCoefficientScale} << (kMaxEncodedShift - shift));
}

// The sample the decoder makes of `code` after the weighed histories.
constexpr std::int64_t Reconstruct(std::int64_t weighed, std::int64_t code, int shift) {
    return RoundScaled(weighed + ScaledDelta(code, shift));
}

// The nearest code to `target` after `weighed`; with `inRange`, the nearest
// among those whose sample stays within 16 bits, or kNoCode if there is none.
//
// Below shift 12 a code's step is an even number of samples, so adding it
// never moves the sum across a rounding tie: code c gives exactly the rounded
// prediction plus c steps, and the nearest code is a division. At shift 12 the
// step is one sample, and when the prediction is exactly half-way (weighed =
// 64 q + 32) the tie goes to the even neighbour: code c gives q + c rounded up
// to even, so every reconstruction is even and two codes share each one.
constexpr std::int64_t NearestCode(std::int64_t weighed, std::int64_t target, int shift,
                                   bool inRange) {
    std::int64_t lo = kMinCode, hi = kMaxCode, code = 0;
    std::int64_t half = 0;  // with a half-way prediction at shift 12: q, else nothing
    bool halfway = false;
    if (shift < kMaxEncodedShift) {
        const int bits = kMaxEncodedShift - shift;
        const std::int64_t predicted = RoundScaled(weighed);
        // Half a step rounds up: the larger of two equally near codes.
        code = (target - predicted + (std::int64_t{1} << (bits - 1))) >> bits;
        if (inRange) {
            lo = std::max(lo, -((predicted + 32768) >> bits));
            hi = std::min(hi, (32767 - predicted) >> bits);
        }
    } else if ((weighed & 63) != 32) {
        const std::int64_t predicted = RoundScaled(weighed);
        code = target - predicted;
        if (inRange) {
            lo = std::max(lo, -32768 - predicted);
            hi = std::min(hi, 32767 - predicted);
        }
    } else {
        halfway = true;
        half = weighed >> 6;
        // q + c is the target itself; when it is odd, the step to the larger
        // code below makes it the higher of the two even samples beside it.
        code = target - half;
        if (inRange) {
            // q + c = -32769 rounds up to -32768; q + c = 32767 rounds up beyond.
            lo = std::max(lo, -32769 - half);
            hi = std::min(hi, 32766 - half);
        }
    }
    if (lo > hi) return kNoCode;
    code = std::clamp(code, lo, hi);
    // Of two codes that give the same even sample, the larger.
    if (halfway && code < kMaxCode && ((half + code) & 1) != 0) ++code;
    return code;
}

struct EncodedSample {
    std::int64_t code;    // -8..7, or kNoCode
    std::int64_t sample;  // the decoder's reconstruction of `code`
};

// The nearest code within 16 bits and its sample. The first guess ignores the
// range; only a sample beyond it pays for the second.
constexpr EncodedSample EncodeSample(std::int64_t weighed, std::int64_t target, int shift) {
    std::int64_t code = NearestCode(weighed, target, shift, false);
    std::int64_t sample = Reconstruct(weighed, code, shift);
    if (InSampleRange(sample)) [[likely]]
        return {code, sample};
    code = NearestCode(weighed, target, shift, true);
    if (code == kNoCode) return {kNoCode, 0};
    return {code, Reconstruct(weighed, code, shift)};
}

}  // namespace xa
