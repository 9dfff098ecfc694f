// The generator: the same index for the same seed and bound on every build, uniform draws.
#include "runtime/random.h"

#include <gtest/gtest.h>

#include <vector>

namespace vantrelle {
namespace {

TEST(Random, KnownDrawsAreTheSameOnEveryBuild) {
    struct Case {
        std::uint32_t seed, bound, index;
    };
    // Values from the 32-bit Mersenne Twister fixed by the C++ standard and our draw; the
    // Windows build of these tests checks the same table.
    const Case kCases[] = {
        {0, 1, 0},
        {0, 10, 4},
        {1, 2, 1},
        {5489, 3, 2},
        {12345678, 100, 39},
        {86399999, 7, 2},          // the last millisecond of the day
        {43200000, 100000, 48348},
        {1000, 0x80000001U, 882709079},  // first raw value falls in the rejected stretch
        {777, 0xFFFFFFFFU, 655685735},
        {31337, 5, 1},
    };
    for (const Case& c : kCases) {
        SCOPED_TRACE(::testing::Message() << c.seed << " below " << c.bound);
        RandomGenerator generator;
        generator.seed(c.seed);
        EXPECT_EQ(generator.below(c.bound), c.index);
    }
}

TEST(Random, DrawsBelowTheBoundUniformlyOverSeeds) {
    // One draw per seed, as the program makes, over a day's worth of consecutive seeds.
    constexpr std::uint32_t kBound = 7;
    constexpr std::uint32_t kSeeds = 70'000;
    std::vector<double> counts(kBound);
    for (std::uint32_t seed = 43'200'000; seed < 43'200'000 + kSeeds; ++seed) {
        RandomGenerator generator;
        generator.seed(seed);
        const std::uint32_t index = generator.below(kBound);
        ASSERT_LT(index, kBound);
        ++counts[index];
    }
    const double expected = double{kSeeds} / kBound;
    double chiSquare = 0;
    for (double count : counts) chiSquare += (count - expected) * (count - expected) / expected;
    // 6 degrees of freedom: 22.46 is the 0.999 quantile.
    EXPECT_LT(chiSquare, 22.46);
}

TEST(Random, BoundOfOneAlwaysGivesZero) {
    RandomGenerator generator;
    generator.seed(86'399'999);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(generator.below(1), 0U);
}

}  // namespace
}  // namespace vantrelle
