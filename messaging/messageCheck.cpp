/*
 * Checks one gaze datagram and reads it into a gazeMessage: byte-level text checks, a split into
 * six blank-separated fields, then each field's form, then its range. checkDatagram returns the
 * first problem found, with the sequence number whenever the first field could be read.
 * sequenceTracker follows the numbers of accepted messages, printableBytes escapes raw bytes for
 * reports, and the two formatters print a message from its received field text rather than the
 * parsed values.
 */
#include "messaging/messageCheck.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <system_error>

#include "messaging/emotionCode.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Digits without a superfluous leading zero, from `i`; returns the end.
std::size_t scanInteger(std::string_view s, std::size_t i) {
    if (i >= s.size() || !isDigit(s[i]))
        return std::string_view::npos;
    // A leading zero ends the number after one digit, so "007" scans to offset 1 and the caller's
    // end check rejects it.
    if (s[i] == '0')
        return i + 1;
    while (i < s.size() && isDigit(s[i]))
        ++i;
    return i;
}

// Unlike scanInteger, leading zeros are allowed: fraction and exponent digits such as "1.05" or
// "1e007".
std::size_t scanDigits(std::string_view s, std::size_t i) {
    const std::size_t start = i;
    while (i < s.size() && isDigit(s[i]))
        ++i;
    return i == start ? std::string_view::npos : i;
}

// The forms the sender writes: [-]int and [-]int[.digits][e(+|-)digits], which
// are also valid JSON numbers, so scripts can take them as they are.
bool isIntegerText(std::string_view s, bool allowSign) {
    std::size_t i = 0;
    if (allowSign && i < s.size() && s[i] == '-')
        ++i;
    // i is 1 only when a sign was consumed. Without allowSign a '-' stays in place and scanInteger
    // fails on it.
    if (i == 1 && s.substr(1) == "0")
        return false; // "-0": the sender writes 0
    return scanInteger(s, i) == s.size();
}

// Accepts "1", "-2.5" and "3E+8"; rejects ".5", "1.", "1e", "+1", "inf" and "nan", the last two
// being text from_chars alone would take.
bool isFloatText(std::string_view s) {
    std::size_t i = 0;
    if (i < s.size() && s[i] == '-')
        ++i;
    i = scanInteger(s, i);
    if (i == std::string_view::npos)
        return false;
    if (i < s.size() && s[i] == '.') {
        i = scanDigits(s, i + 1);
        if (i == std::string_view::npos)
            return false;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        i = scanDigits(s, i);
        if (i == std::string_view::npos)
            return false;
    }
    return i == s.size();
}

template <typename T>
bool parseNumber(std::string_view s, T& value) {
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    // The whole text must be consumed; a value beyond T's range sets ec, so an overlong integer
    // fails as not an integer.
    return ec == std::errc() && end == s.data() + s.size();
}

std::string hexByte(unsigned char c) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02x", c);
    return text;
}

const char* fieldNames[6] = {"sequence", "horizontal angle", "vertical angle", "emotion code",
                             "emotion intensity", "calibration step"};

// Built by appending: `"'" + std::string&&` inserts at the front of the
// temporary, which g++ 12 misreads as an overlapping copy (-Wrestrict).
std::string quoted(std::string_view field) {
    std::string text(1, '\'');
    // Limited to 24 bytes, so a longer field ends in "...".
    text += printableBytes(field, 24);
    text += '\'';
    return text;
}

} // namespace

const char* emotionName(int code) {
    if (!isEmotionCode(code))
        return "unknown";
    switch (static_cast<emotionCode>(code)) {
    case emotionCode::happy: return "Happy";
    case emotionCode::anger: return "Anger";
    case emotionCode::sad: return "Sad";
    case emotionCode::surprise: return "Surprise";
    case emotionCode::none: return "none";
    }
    return "unknown";
}

namespace {

// The bytes as text: one zero byte at the end and printable ASCII before it.
// Returns the problem, or nothing.
std::optional<std::string> textProblem(std::string_view bytes) {
    // For the datagram "1 2\0\0" the last byte passes and the loop stops at offset 3: "zero byte
    // inside the text at offset 3".
    if (bytes.empty())
        return "empty datagram";
    if (bytes.back() != '\0')
        return "no terminating zero byte";
    for (std::size_t i = 0; i + 1 < bytes.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0)
            return "zero byte inside the text at offset " + std::to_string(i);
        if (c < 0x20 || c > 0x7e)
            return "non-text byte " + hexByte(c) + " at offset " + std::to_string(i);
    }
    return std::nullopt;
}

// Splits at single blanks into the message's fields (the first six kept) and
// returns how many there were: an empty field means a stray blank.
std::size_t splitFields(std::string_view text, gazeMessage& m) {
    std::size_t count = 0, start = 0;
    for (;;) {
        // "a  b" gives "a", "", "b" and a count of 3; an empty text gives one empty field.
        // Counting goes on past six, so seven fields report "7 fields".
        const std::size_t blank = text.find(' ', start);
        const std::string_view field =
            text.substr(start, blank == std::string_view::npos ? std::string_view::npos : blank - start);
        if (count < 6)
            m.fields[count] = std::string(field);
        ++count;
        if (blank == std::string_view::npos)
            return count;
        start = blank + 1;
    }
}

// The five fields after the sequence: their forms first, then their ranges.
std::optional<std::string> valueProblem(gazeMessage& m) {
    double a1 = 0, a2 = 0, intensity = 0;
    if (!isFloatText(m.fields[1]) || !parseNumber(std::string_view(m.fields[1]), a1) || !std::isfinite(a1))
        return "horizontal angle is not a number: " + quoted(m.fields[1]);
    if (!isFloatText(m.fields[2]) || !parseNumber(std::string_view(m.fields[2]), a2) || !std::isfinite(a2))
        return "vertical angle is not a number: " + quoted(m.fields[2]);
    // The emotion code and calibration step go straight into the message; only the float members
    // wait until every check has passed.
    if (!isIntegerText(m.fields[3], true) || !parseNumber(std::string_view(m.fields[3]), m.emotionCode))
        return "emotion code is not an integer: " + quoted(m.fields[3]);
    if (!isFloatText(m.fields[4]) || !parseNumber(std::string_view(m.fields[4]), intensity) ||
        !std::isfinite(intensity))
        return "emotion intensity is not a number: " + quoted(m.fields[4]);
    if (!isIntegerText(m.fields[5], true) || !parseNumber(std::string_view(m.fields[5]), m.calibrationStep))
        return "calibration step is not an integer: " + quoted(m.fields[5]);

    // Every form is checked before any range, so a message with a malformed field reports that
    // field, not an out-of-range one.
    if (std::fabs(a1) > maxHorizontalAngle + angleTolerance)
        return "horizontal angle out of range: " + m.fields[1];
    if (std::fabs(a2) > maxVerticalAngle + angleTolerance)
        return "vertical angle out of range: " + m.fields[2];
    if (!isEmotionCode(m.emotionCode))
        return "unknown emotion code: " + m.fields[3];
    if (intensity < 0)
        return "negative emotion intensity: " + m.fields[4];
    // Finite as a double but not as the float it is kept in (3.5e38): inf
    // would reach the head and the VMC weights.
    if (!std::isfinite(static_cast<float>(intensity)))
        return "emotion intensity out of range: " + m.fields[4];
    if (m.calibrationStep < 0 || m.calibrationStep > 3)
        return "calibration step out of range: " + m.fields[5];

    // Reached only when all checks pass, so a rejected message keeps these members as constructed.
    m.horizontalAngle = static_cast<float>(a1);
    m.verticalAngle = static_cast<float>(a2);
    m.emotionIntensity = static_cast<float>(intensity);
    return std::nullopt;
}

} // namespace

datagramCheck checkDatagram(std::string_view bytes) {
    datagramCheck result;
    // Each failure returns a copy of result, keeping any sequence already read.
    auto fail = [&result](std::string problem) {
        result.problem = std::move(problem);
        return result;
    };
    // The sequence number is read first, so that a report on a datagram
    // malformed further on can still name it. Receivers follow the sequence
    // of well-formed messages only: a damaged datagram's number cannot be
    // trusted.
    const std::string_view first = bytes.substr(0, bytes.find_first_of(std::string_view(" \0", 2)));
    // first ends at the first blank or zero byte: "12 x\0" yields sequence 12 although the message
    // fails later. "-1" and "4294967296" yield none.
    std::uint32_t sequence = 0;
    if (isIntegerText(first, false) && parseNumber(first, sequence))
        result.sequence = sequence;

    if (std::optional<std::string> problem = textProblem(bytes))
        return fail(std::move(*problem));

    gazeMessage& m = result.message;
    // textProblem has ensured a non-empty datagram ending in zero, so size - 1 drops just the
    // terminator.
    const std::size_t count = splitFields(bytes.substr(0, bytes.size() - 1), m);
    m.sequence = sequence;
    if (count != 6)
        return fail(std::to_string(count) + (count == 1 ? " field" : " fields") + ", expected 6");
    for (std::size_t i = 0; i < 6; ++i)
        if (m.fields[i].empty())
            return fail(std::string("empty ") + fieldNames[i] + " (stray blank)");
    // Checked after the field count, so a one-field datagram "x\0" reports "1 field, expected 6".
    if (!result.sequence)
        return fail("sequence is not an unsigned 32-bit number: " + quoted(m.fields[0]));

    if (std::optional<std::string> problem = valueProblem(m))
        return fail(std::move(*problem));
    result.ok = true;
    return result;
}

std::optional<std::string> sequenceTracker::next(std::uint32_t sequence) {
    const std::optional<std::uint32_t> last = last_;
    last_ = sequence;
    // The first number is only recorded.
    if (!last)
        return std::nullopt;
    const std::uint32_t expected = *last + 1; // wraps to 0 after 4294967295
    if (sequence == expected)
        return std::nullopt;
    // A restart is recognized only where 1 was not the expected next number; missing_ counts gaps
    // alone.
    if (sequence == 1)
        return "sequence restarted at 1 after " + std::to_string(*last) + " (sender restarted?)";
    // The difference is taken modulo 2^32: after 10, a 13 gives expected 11 and ahead 2, a gap of
    // 2; a 5 gives ahead 4294967290, out of order; after 4294967295, a 2 is a gap of 2.
    const std::uint32_t ahead = sequence - expected;
    if (ahead < 0x80000000u) {
        missing_ += ahead;
        return "sequence gap: expected " + std::to_string(expected) + ", got " +
               std::to_string(sequence) + " (" + std::to_string(ahead) +
               (ahead == 1 ? " message" : " messages") + " missing)";
    }
    return "sequence out of order: expected " + std::to_string(expected) + ", got " +
           std::to_string(sequence);
}

std::string printableBytes(std::string_view bytes, std::size_t limit) {
    std::string out;
    // At most limit bytes are shown, then "..."; a tab becomes "\x09" and a backslash is doubled,
    // so each escape reads one way.
    const std::size_t shown = bytes.size() < limit ? bytes.size() : limit;
    for (std::size_t i = 0; i < shown; ++i) {
        const unsigned char c = static_cast<unsigned char>(bytes[i]);
        if (c == 0)
            out += "\\0";
        else if (c == '\n')
            out += "\\n";
        else if (c == '\\')
            out += "\\\\";
        else if (c >= 0x20 && c <= 0x7e)
            out += static_cast<char>(c);
        else
            out += "\\x" + hexByte(c).substr(2);
    }
    if (shown < bytes.size())
        out += "...";
    return out;
}

std::string formatMessageLine(const gazeMessage& m) {
    std::string line;
    // Each field is followed by a blank, then the emotion name: "7 1.5 -2 0 0.8 1 Happy".
    for (const std::string& field : m.fields)
        line += field + ' ';
    line += emotionName(m.emotionCode);
    return line;
}

std::string formatMessageJson(const gazeMessage& m) {
    // Field texts go in unquoted and emotionName returns only fixed words, so the output is JSON
    // only for a message the check passed.
    return "{\"sequence\":" + m.fields[0] + ",\"horizontalAngle\":" + m.fields[1] +
           ",\"verticalAngle\":" + m.fields[2] + ",\"emotionCode\":" + m.fields[3] +
           ",\"emotion\":\"" + emotionName(m.emotionCode) + "\",\"emotionIntensity\":" + m.fields[4] +
           ",\"calibrationStep\":" + m.fields[5] + "}";
}
