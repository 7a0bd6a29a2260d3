#pragma once
// The emotion a gaze message carries, as the number sent on the wire.

#include <cstdint>

enum class emotionCode : std::int32_t {
    happy = 0,
    anger = 1,
    sad = 2,
    surprise = 3,
    none = 9, // no emotion strong enough
};

// The number written into a message.
constexpr std::int32_t wireValue(emotionCode code) {
    return static_cast<std::int32_t>(code);
}

// True for the numbers above: the only codes a valid message carries.
constexpr bool isEmotionCode(long long value) {
    return value == 0 || value == 1 || value == 2 || value == 3 || value == 9;
}
