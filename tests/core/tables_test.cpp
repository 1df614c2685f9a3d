// The decoder's tables are computed from their formulas; these are the values
// they must come to.
#include <gtest/gtest.h>

#include <array>
#include <cstddef>

#include "core/xa_decoder.h"

// Compared exactly as floats: each value is a whole number of 64ths (0.9375 = 60/64, 1.796875 =
// 115/64, -0.859375 = -55/64), so a table computed from its formula must land on it bit for bit.
TEST(DecoderTables, CoefficientsAreTheFourFilterPairs) {
    EXPECT_EQ(CXaDecoder::K0, (std::array<float, 4>{0.0f, 0.9375f, 1.796875f, 1.53125f}));
    EXPECT_EQ(CXaDecoder::K1, (std::array<float, 4>{0.0f, 0.0f, -0.8125f, -0.859375f}));
}

// Row 0 is the 4-bit code read as signed, codes 8 to 15 standing for -8 to -1, times 4096, so code
// 8 gives -32768; row 12 is the signed code itself.
TEST(DecoderTables, DeltaRowsScaleTheSignedCode) {
    const std::array<float, 16> row0 = {0,      4096,   8192,   12288,  16384,  20480,
                                        24576,  28672,  -32768, -28672, -24576, -20480,
                                        -16384, -12288, -8192,  -4096};
    const std::array<float, 16> row12 = {0, 1, 2, 3, 4, 5, 6, 7, -8, -7, -6, -5, -4, -3, -2, -1};
    const std::array<float, 16> zeros{};
    EXPECT_EQ(CXaDecoder::kDeltaTable[0], row0);
    EXPECT_EQ(CXaDecoder::kDeltaTable[12], row12);
    // Rows 13 to 15 are all zero instead of halving on into fractions.
    for (std::size_t shift = 13; shift < 16; ++shift)
        EXPECT_EQ(CXaDecoder::kDeltaTable[shift], zeros) << shift;
    // Each row between halves the one before it.
    for (std::size_t shift = 1; shift <= 12; ++shift)
        for (std::size_t code = 0; code < 16; ++code)
            EXPECT_EQ(CXaDecoder::kDeltaTable[shift][code] * 2,
                      CXaDecoder::kDeltaTable[shift - 1][code])
                << "shift " << shift << " code " << code;
}
