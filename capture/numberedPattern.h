#pragma once
// The one rule for numbered file names, used by image sequences and by the
// recorder: literal text, exactly one integer conversion "%d" or "%0Nd"
// (N from 1 to 9: zero-padded to N digits), literal text; "%%" stands for
// one '%'. Anything else with '%' ("%s", "%5d", "%x", two conversions,
// "%099d") is not a numbered name. Names are made here, never by handing
// the user's text to a printf-style function.

#include <optional>
#include <string>

struct numberedPattern {
    std::string before; // literal text before the number ("%%" already made '%')
    std::string after;  // literal text after it
    int width = 0;      // digits to pad to with zeros; 0: as many as the number has

    // The file name of `index` (a negative index gets its '-' before the digits).
    std::string nameOf(long long index) const;
    // The same rule as a printf format for GStreamer's multifile elements,
    // built from the parts: '%' in the literal text doubled, the conversion ours.
    std::string printfFormat() const;
};

// Widest zero padding a pattern may ask for.
constexpr int maxPatternWidth = 9;

// How a text relates to the rule.
enum class patternShape {
    numbered, // exactly one valid conversion
    literal,  // no conversion at all (only "%%" if any '%')
    invalid,  // a '%' that is neither "%%" nor the one valid conversion
};

struct patternParse {
    patternShape shape = patternShape::literal;
    numberedPattern pattern; // numbered: the parts
    std::string literalText; // literal: the text with "%%" made '%'
    std::string problem;     // invalid: why, in a few words
};

patternParse parseNumberedPattern(const std::string& text);
