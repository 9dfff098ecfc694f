// The run-time library's pseudo-random generator: one state, seeded once, drawing integers
// below a bound. Built on std::mt19937, whose sequence the C++ standard fixes, with a draw of
// our own (std::uniform_int_distribution's algorithm differs between standard libraries), so
// every build draws the same index for the same seed and bound.
#pragma once

#include <cstdint>
#include <random>

namespace vantrelle {

class RandomGenerator {
public:
    void seed(std::uint32_t value) { engine_.seed(value); }

    // A uniformly distributed integer in [0, bound); bound must be at least 1. Exactly
    // uniform: raw values from the top, incomplete stretch of the engine's range are drawn
    // again instead of being folded in with a bias.
    std::uint32_t below(std::uint32_t bound);

private:
    std::mt19937 engine_;
};

// The process's one generator.
RandomGenerator& runtimeRandom();

}  // namespace vantrelle
