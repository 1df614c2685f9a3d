#pragma once

#include <cstdint>
#include <type_traits>

namespace xa {

// One decoded sample: newer x K0 + older x K1 + delta, rounded to the nearest
// integer, ties to the even one.
//
// The weights k0 and k1 and `scaledDelta` are given in 64ths. Every table value
// is a multiple of 1/64, so the sum is exactly `scaled` / 64 and the rounding
// can be done on integers: adding 31, and 1 more when the quotient's lowest bit
// is set, turns the floor division by 64 into rounding half to even. This gives
// the same sample as forming the sum in double precision and rounding it there.
//
// The four filters are stable: whatever the stream, a sample's magnitude stays
// below 1.5 x 10^8, so the histories can be kept 64 bits wide between samples
// (sparing the processor a sign extension on every step) and always hold the
// same value as a 32-bit sample would.
constexpr std::int64_t PredictWide(std::int64_t newer, std::int64_t older, std::int64_t k0,
                                   std::int64_t k1, std::int32_t scaledDelta) {
    // Only the newer sample's product waits for the sample before: the rest
    // of the sum is ready by then.
    const std::int64_t scaled = newer * k0 + (older * k1 + scaledDelta);
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // Each sample waits for the one before, so the rounding's steps count:
    // the quotient's lowest bit goes straight from a bit test into the carry.
    if (!std::is_constant_evaluated()) {
        std::int64_t rounded = scaled + 31;
        asm("bt $6, %[scaled]\n\tadc $0, %[rounded]"
            : [rounded] "+r"(rounded)
            : [scaled] "r"(scaled)
            : "cc");
        return rounded >> 6;
    }
#endif
    return (scaled + 31 + ((scaled >> 6) & 1)) >> 6;
}

// The same as a 32-bit sample, keeping the low 32 bits of the result.
constexpr std::int32_t Predict(std::int32_t newer, std::int32_t older, std::int64_t k0,
                               std::int64_t k1, std::int32_t scaledDelta) {
    return static_cast<std::int32_t>(PredictWide(newer, older, k0, k1, scaledDelta));
}

}  // namespace xa
