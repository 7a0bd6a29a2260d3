/*
 * Numbered file names are read and written here without printf. parseNumberedPattern reads the
 * user's text in one pass; validConversion checks each '%' that does not start "%%", and the parse
 * splits the text into before, width and after. nameOf builds a name from those parts, and
 * printfFormat turns them back into a format for GStreamer.
 */
#include "capture/numberedPattern.h"

#include <cctype>

std::string numberedPattern::nameOf(long long index) const {
    const bool negative = index < 0;
    // Built from the magnitude so that the smallest value cannot overflow.
    unsigned long long magnitude = negative ? 0ull - static_cast<unsigned long long>(index)
                                            : static_cast<unsigned long long>(index);
    std::string digits;
    do {
        // The do-while makes index 0 give "0".
        digits.insert(digits.begin(), static_cast<char>('0' + magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    // Example: width 4, index -7 gives padWidth 3, so the digits become "007" and the name becomes
    // "-007", the same as "%04d".
    const int padWidth = width - (negative ? 1 : 0); // printf counts the sign in the width
    if (static_cast<int>(digits.size()) < padWidth)
        digits.insert(0, static_cast<std::size_t>(padWidth) - digits.size(), '0');
    return before + (negative ? "-" : "") + digits + after;
}

std::string numberedPattern::printfFormat() const {
    auto escaped = [](const std::string& literal) {
        std::string out;
        for (char c : literal) {
            out += c;
            if (c == '%')
                out += '%';
        }
        return out;
    };
    // Width 0 gives plain "%d".
    const std::string conversion = width > 0 ? "%0" + std::to_string(width) + "d" : std::string("%d");
    return escaped(before) + conversion + escaped(after);
}

namespace {

// The conversion starting at text[at] == '%': its length when it is "%d" or
// "%0Nd" with N within the bound, 0 otherwise; `width` gets N.
std::size_t validConversion(const std::string& text, std::size_t at, int& width) {
    // Example: "%03d" returns length 4 with width 3; "%d" returns 2 with width 0.
    std::size_t next = at + 1;
    width = 0;
    if (next < text.size() && text[next] == 'd')
        return 2;
    if (next >= text.size() || text[next] != '0')
        return 0;
    ++next;
    // One digit, 1 to 9: "%00d", "%010d" and longer runs are refused without being read further.
    if (next >= text.size() || text[next] < '1' || text[next] > '9')
        return 0;
    width = text[next] - '0';
    ++next;
    if (next >= text.size() || text[next] != 'd')
        return 0;
    static_assert(maxPatternWidth == 9, "one digit of width");
    return next - at + 1;
}

} // namespace

patternParse parseNumberedPattern(const std::string& text) {
    patternParse result;
    std::string literal; // the text read so far, "%%" made '%'
    bool haveConversion = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            literal += text[i];
            continue;
        }
        // "%%" is checked before a conversion, so "%%d" stays the literal text "%d".
        if (i + 1 < text.size() && text[i + 1] == '%') {
            literal += '%';
            ++i;
            continue;
        }
        int width = 0;
        const std::size_t length = validConversion(text, i, width);
        // A second conversion is refused even when it is valid on its own, and the message says
        // so.
        if (length == 0 || haveConversion) {
            result.shape = patternShape::invalid;
            result.problem = haveConversion && length != 0
                ? "it has more than one number conversion"
                : "only %d or %0Nd (N from 1 to " + std::to_string(maxPatternWidth) +
                      ") may follow a '%'; write %% for a '%' of its own";
            return result;
        }
        haveConversion = true;
        // The literal text collected so far becomes the part before the number; what is left at
        // the end becomes the part after it.
        result.pattern.before = literal;
        result.pattern.width = width;
        literal.clear();
        // Skips the rest of the conversion; the loop's ++i moves past its last character.
        i += length - 1;
    }
    // Example: "img%%_%04d.png" gives before "img%_", width 4 and after ".png".
    if (haveConversion) {
        result.shape = patternShape::numbered;
        result.pattern.after = literal;
    } else {
        result.shape = patternShape::literal;
        result.literalText = literal;
    }
    return result;
}
