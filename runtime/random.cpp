// Exactly uniform draw over the generator's 32-bit output; see random.h.
#include "runtime/random.h"

#include <cassert>

namespace vantrelle {

std::uint32_t RandomGenerator::below(std::uint32_t bound) {
    assert(bound >= 1);
    constexpr std::uint64_t kRange = std::uint64_t{1} << 32;  // mt19937 yields 32 bits
    // The largest multiple of bound that fits the range: values under it fold evenly.
    const std::uint64_t accepted = kRange - kRange % bound;
    for (;;) {
        const std::uint64_t value = engine_();
        if (value < accepted) return static_cast<std::uint32_t>(value % bound);
    }
}

RandomGenerator& runtimeRandom() {
    static RandomGenerator generator;
    return generator;
}

}  // namespace vantrelle
