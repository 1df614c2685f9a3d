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
constexpr std::int64_t RoundScaled(std::int64_t scaled) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    // Each sample waits for the one before, so the rounding's steps count:
    // the quotient's lowest bit goes straight from a bit test into the carry,
    // and the carry into the addition of 31.
    if (!std::is_constant_evaluated()) {
        asm("bt $6, %[scaled]\n\tadc $31, %[scaled]" : [scaled] "+r"(scaled) : : "cc");
        return scaled >> 6;
    }
#endif
    return (scaled + 31 + ((scaled >> 6) & 1)) >> 6;
}

constexpr std::int64_t PredictWide(std::int64_t newer, std::int64_t older, std::int64_t k0,
                                   std::int64_t k1, std::int64_t scaledDelta) {
    // Only the newer sample's product waits for the sample before: the rest
    // of the sum is ready by then.
    return RoundScaled(newer * k0 + (older * k1 + scaledDelta));
}

// PredictWide with weights fixed at compile time. Where the sample before is
// the only thing left to wait for, a multiplication takes three cycles and its
// addition one more; for the weights of filters 1 to 3, shifts and address
// additions have the sum two (filter 1) or three steps after the newer sample.
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
// `value` x K in one multiplication. The older sample's product has cycles to
// spare; the compiler would rather spend three instructions on it, which cost
// more than they save when two channels share the processor.
template <std::int64_t K>
inline std::int64_t MultiplyOffPath(std::int64_t value) {
    std::int64_t product;
    asm("imul %[k], %[value], %[product]"
        : [product] "=r"(product)
        : [value] "r"(value), [k] "i"(K));
    return product;
}
#endif

template <std::int64_t K0, std::int64_t K1>
constexpr std::int64_t PredictWeighted(std::int64_t newer, std::int64_t older,
                                       std::int64_t scaledDelta) {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
    if (!std::is_constant_evaluated()) {
        std::int64_t scaled = newer;
        if constexpr (K0 == 60 && K1 == 0) {
            // 60 n + rest as 64 n - (4 n - rest), n the newer sample.
            const std::int64_t negated = -scaledDelta;
            std::int64_t t;
            asm("lea (%[neg],%[x],4), %[t]\n\t"
                "shl $6, %[x]\n\t"
                "sub %[t], %[x]"
                : [x] "+r"(scaled), [t] "=&r"(t)
                : [neg] "r"(negated)
                : "cc");
            return RoundScaled(scaled);
        } else if constexpr (K0 == 115) {
            // 115 n + rest as 128 n - ((n - rest) + 4 (3 n)).
            const std::int64_t negated = MultiplyOffPath<-K1>(older) - scaledDelta;
            std::int64_t t, threeN;
            asm("lea (%[neg],%[x]), %[t]\n\t"
                "lea (%[x],%[x],2), %[u]\n\t"
                "lea (%[t],%[u],4), %[t]\n\t"
                "shl $7, %[x]\n\t"
                "sub %[t], %[x]"
                : [x] "+r"(scaled), [t] "=&r"(t), [u] "=&r"(threeN)
                : [neg] "r"(negated)
                : "cc");
            return RoundScaled(scaled);
        } else if constexpr (K0 == 98) {
            // 98 n + rest as 32 (3 n) + (rest + 2 n).
            const std::int64_t rest = MultiplyOffPath<K1>(older) + scaledDelta;
            std::int64_t t;
            asm("lea (%[rest],%[x],2), %[t]\n\t"
                "lea (%[x],%[x],2), %[x]\n\t"
                "shl $5, %[x]\n\t"
                "add %[t], %[x]"
                : [x] "+r"(scaled), [t] "=&r"(t)
                : [rest] "r"(rest)
                : "cc");
            return RoundScaled(scaled);
        }
    }
#endif
    return PredictWide(newer, older, K0, K1, scaledDelta);
}

// The same as a 32-bit sample, keeping the low 32 bits of the result.
constexpr std::int32_t Predict(std::int32_t newer, std::int32_t older, std::int64_t k0,
                               std::int64_t k1, std::int32_t scaledDelta) {
    return static_cast<std::int32_t>(PredictWide(newer, older, k0, k1, scaledDelta));
}

}  // namespace xa
