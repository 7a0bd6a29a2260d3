#pragma once
// Every member and every mode slot of a background model as bits, so tests
// can demand that two ways of reaching a state agree exactly.

#include <cstdint>
#include <cstring>
#include <vector>

#include "toolkit/pixelModelGS.h"

namespace testSupport {

inline std::vector<std::uint32_t> stateOf(const pixelModelGS& m) {
    std::vector<std::uint32_t> bits;
    const auto add = [&](float f) {
        std::uint32_t b;
        std::memcpy(&b, &f, sizeof b);
        bits.push_back(b);
    };
    for (int v : {m.modeCount(), m.backgroundModes(), m.matchedPosition(), m.updateCount(), m.learning(),
                  m.lastShadow()})
        bits.push_back(static_cast<std::uint32_t>(v));
    bits.push_back(m.learnCount());
    for (float f : {m.rate(), m.newDeviation(), m.backgroundWeight(), m.minRate(), m.minBrightness()})
        add(f);
    for (int k = 0; k < m.maxModes(); ++k) {
        add(m.weight(k));
        add(m.deviation(k));
        add(m.ratio(k));
        bits.push_back(static_cast<std::uint32_t>(m.order(k)));
        bits.push_back(m.matchCount(k));
        for (int j = 0; j < m.channels(); ++j)
            add(m.mean(k, j));
    }
    for (int j = 0; j < m.channels(); ++j)
        add(m.sample(j));
    return bits;
}

} // namespace testSupport
