// The receiving side's checker: good datagrams, hostile ones, sequences.

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "messaging/messageCheck.h"
#include "messaging/messageStream.h"
#include "messaging/recordingTransport.h"
#include "toolkit/QMXrgbImage.h"

namespace {

// Appends the single zero byte that ends every well-formed datagram; applying it twice, as the
// "two zero bytes" row does, puts a second zero at the offset equal to the text length, 11 for "1
// 0 0 9 0 0".
std::string z(std::string text) { return text + '\0'; }

// One table row: the raw datagram bytes, whether checkDatagram must accept them, and a piece of
// text that must appear in its problem when it rejects them.
struct checkCase {
    const char* name;
    std::string bytes;
    bool ok;
    const char* problem; // part of the reported problem, when not ok
};

const checkCase checkCases[] = {
    {"example", z("17 0.0978738 -0.0870572 0 0.4 0"), true, ""},
    {"centre", z("1 0 0 9 0 0"), true, ""},
    {"exponent form", z("5 6.13672e-05 -1.3561e-05 2 1.234e-05 0"), true, ""},
    {"edges", z("4294967295 -1.00394 0.335883 3 1.6 0"), true, ""},
    {"calibration", z("9 -0.788111 0 0 0 2"), true, ""},
    {"negative zero intensity", z("9 0 0 1 -0 0"), true, ""},
    {"largest float intensity", z("9 0 0 1 3.4e38 0"), true, ""},
    {"tiny intensity", z("9 0 0 1 1e-40 0"), true, ""},
    {"empty", "", false, "empty datagram"},
    {"only a zero byte", std::string(1, '\0'), false, "1 field, expected 6"},
    {"no terminating zero", "1 0 0 9 0 0", false, "no terminating zero byte"},
    {"line end instead of zero", "1 0 0 9 0 0\n", false, "no terminating zero byte"},
    {"two zero bytes", z(z("1 0 0 9 0 0")), false, "zero byte inside the text at offset 11"},
    {"embedded zero", z(std::string("1 0 0\0 9 0 0", 12)), false, "zero byte inside the text at offset 5"},
    {"binary", z("\x01\xff\x80 0 0 9 0 0"), false, "non-text byte 0x01 at offset 0"},
    {"line end inside", z("1 0 0 9 0 0\n"), false, "non-text byte 0x0a"},
    {"tab separator", z("1\t0 0 9 0 0"), false, "non-text byte 0x09"},
    {"five fields", z("1 0 0 9 0"), false, "5 fields, expected 6"},
    {"seven fields", z("1 0 0 9 0 0 0"), false, "7 fields, expected 6"},
    {"double blank", z("1 0  0 9 0 0"), false, "7 fields"},
    {"leading blank", z(" 1 0 0 9 0"), false, "empty sequence"},
    {"trailing blank", z("1 0 0 9 0 "), false, "empty calibration step"},
    {"signed sequence", z("-1 0 0 9 0 0"), false, "sequence is not"},
    {"sequence too large", z("4294967296 0 0 9 0 0"), false, "sequence is not"},
    {"sequence leading zero", z("01 0 0 9 0 0"), false, "sequence is not"},
    {"comma decimal", z("1 0,5 0 9 0 0"), false, "horizontal angle is not a number"},
    {"plus sign", z("1 +0.5 0 9 0 0"), false, "horizontal angle is not a number"},
    {"nan", z("1 0 nan 9 0 0"), false, "vertical angle is not a number"},
    {"inf intensity", z("1 0 0 9 inf 0"), false, "emotion intensity is not a number"},
    {"huge exponent", z("1 0 0 9 1e999 0"), false, "emotion intensity is not a number"},
    {"intensity beyond float", z("1 0 0 0 3.5e38 0"), false, "emotion intensity out of range: 3.5e38"},
    {"intensity 1e300", z("1 0 0 0 1e300 0"), false, "emotion intensity out of range: 1e300"},
    {"negative zero code", z("1 0 0 -0 0.5 0"), false, "emotion code is not an integer: '-0'"},
    {"negative zero step", z("1 0 0 9 0 -0"), false, "calibration step is not an integer: '-0'"},
    {"exponent code", z("1 0 0 1e-320 0 0"), false, "emotion code is not an integer"},
    {"exponent step", z("1 0 0 9 0 1e-320"), false, "calibration step is not an integer"},
    {"fractional code", z("1 0 0 9.0 0 0"), false, "emotion code is not an integer"},
    {"fractional step", z("1 0 0 9 0 1.5"), false, "calibration step is not an integer"},
    {"a1 beyond the edge", z("1 1.0041 0 9 0 0"), false, "horizontal angle out of range"},
    {"a1 far beyond", z("1 -3.14159 0 9 0 0"), false, "horizontal angle out of range"},
    {"a2 beyond the edge", z("1 0 -0.336 9 0 0"), false, "vertical angle out of range"},
    {"unknown code 4", z("1 0 0 4 0 0"), false, "unknown emotion code: 4"},
    {"unknown code -1", z("1 0 0 -1 0 0"), false, "unknown emotion code: -1"},
    {"negative intensity", z("1 0 0 0 -0.1 0"), false, "negative emotion intensity"},
    {"step 4", z("1 0 0 0 0 4"), false, "calibration step out of range"},
    {"step -1", z("1 0 0 0 0 -1"), false, "calibration step out of range"},
    {"huge", z(std::string(65535, '7')), false, "1 field, expected 6"},
    {"huge with blanks", z(std::string(65535, ' ')), false, "fields, expected 6"},
};

// Lets gtest show a failing parameter by its name instead of dumping its bytes.
void PrintTo(const checkCase& c, std::ostream* os) { *os << c.name; }

class checkTest : public ::testing::TestWithParam<checkCase> {};

// The expected problem only has to be contained in the reported one, so rows such as "7 fields" or
// "sequence is not" match without fixing the full wording.
TEST_P(checkTest, acceptsOrNamesTheProblem) {
    const checkCase& c = GetParam();
    const datagramCheck result = checkDatagram(c.bytes);
    EXPECT_EQ(result.ok, c.ok) << result.problem;
    if (c.ok)
        EXPECT_TRUE(result.problem.empty());
    else
        EXPECT_NE(result.problem.find(c.problem), std::string::npos) << result.problem;
}

// Test names may hold only letters, digits and underscores, so every other character becomes '_',
// e.g. "a1 beyond the edge" becomes "a1_beyond_the_edge"; row names must stay distinct after this.
INSTANTIATE_TEST_SUITE_P(table, checkTest, ::testing::ValuesIn(checkCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    return name;
});

// Checks the parsed fields as numbers, then both formatters, which add the name emotionName gives
// code 0.
TEST(check, readsTheFieldsOfAGoodMessage) {
    const datagramCheck r = checkDatagram(z("17 0.0978738 -0.0870572 0 0.4 0"));
    ASSERT_TRUE(r.ok) << r.problem;
    EXPECT_EQ(r.message.sequence, 17u);
    EXPECT_FLOAT_EQ(r.message.horizontalAngle, 0.0978738f);
    EXPECT_FLOAT_EQ(r.message.verticalAngle, -0.0870572f);
    EXPECT_EQ(r.message.emotionCode, 0);
    EXPECT_FLOAT_EQ(r.message.emotionIntensity, 0.4f);
    EXPECT_EQ(r.message.calibrationStep, 0);
    // The line form is the datagram text without its zero byte, followed by the emotion name.
    EXPECT_EQ(formatMessageLine(r.message), "17 0.0978738 -0.0870572 0 0.4 0 Happy");
    EXPECT_EQ(formatMessageJson(r.message),
              "{\"sequence\":17,\"horizontalAngle\":0.0978738,\"verticalAngle\":-0.0870572,"
              "\"emotionCode\":0,\"emotion\":\"Happy\",\"emotionIntensity\":0.4,\"calibrationStep\":0}");
}

// The sequence is read on its own whenever the first field is a valid unsigned 32-bit number, even
// if the zero byte, the field count or a later field is wrong; code 7 is unknown here, yet 42
// still comes back.
TEST(check, malformedDatagramStillGivesItsSequenceWhenReadable) {
    const datagramCheck bad = checkDatagram(z("42 0 0 7 0 0"));
    EXPECT_FALSE(bad.ok);
    ASSERT_TRUE(bad.sequence.has_value());
    EXPECT_EQ(*bad.sequence, 42u);
    EXPECT_FALSE(checkDatagram(z("x 0 0 9 0 0")).sequence.has_value());
    // The last three rows show no sequence for an empty datagram, a signed number or a value above
    // 4294967295.
    struct {
        std::string bytes;
        std::optional<std::uint32_t> sequence;
    } cases[] = {
        {"43 0 0 9 0 0", 43u},                      // no terminating zero
        {z(std::string("44\0 0 0 9 0 0", 13)), 44u}, // zero right after the number
        {z("45"), 45u},
        {z("46 0 0 9 0 0 0"), 46u},
        {"", std::nullopt},
        {z("-1 0 0 9 0 0"), std::nullopt},
        {z("99999999999 0 0 9 0 0"), std::nullopt},
    };
    // printableBytes in the failure output keeps zero and control bytes readable.
    for (const auto& c : cases) {
        const datagramCheck r = checkDatagram(c.bytes);
        EXPECT_FALSE(r.ok) << printableBytes(c.bytes);
        EXPECT_EQ(r.sequence, c.sequence) << printableBytes(c.bytes);
    }
}

// Codes 0 to 3 and 9 have names; any other code, such as 4 or -1, gives "unknown".
TEST(check, emotionNames) {
    const std::pair<int, const char*> names[] = {
        {0, "Happy"}, {1, "Anger"}, {2, "Sad"}, {3, "Surprise"}, {9, "none"}, {4, "unknown"}, {-1, "unknown"}};
    for (const auto& [code, name] : names)
        EXPECT_STREQ(emotionName(code), name) << code;
}

// Whatever the sender composes must pass the receiver's check.
TEST(check, everythingTheComposerWritesPasses) {
    // Round trip with the sender: the capture collects what sendGazeMessage writes so each
    // datagram can go through checkDatagram and the sequence tracker.
    scopedMessageCapture capture;
    QMXrgbImage frame{};
    frame.width = 320;
    frame.height = 240;
    frame.rowStep = 1;
    frame.memoryFormat = 4;
    const int codes[] = {0, 1, 2, 3, 9};
    int sent = 0;
    // Columns 0, 7, ..., 315 and rows 0, 11, ..., 231 give 46 by 22 = 1012 messages, including the
    // frame's left and top edges.
    for (int column = 0; column <= 320; column += 7)
        for (int row = 0; row <= 240; row += 11) {
            // Cycles through every named code, intensities 0 to 1.6 in tenths and steps 0 to 3.
            sendGazeMessage(frame, column, row, static_cast<emotionCode>(codes[sent % 5]), (sent % 17) * 0.1f, sent % 4);
            ++sent;
        }
    // A fresh tracker that reports nothing for any datagram shows the composer numbers its
    // messages consecutively.
    sequenceTracker tracker;
    for (const std::string& datagram : capture.recorder().datagrams()) {
        const datagramCheck r = checkDatagram(datagram);
        EXPECT_TRUE(r.ok) << r.problem << ": " << printableBytes(datagram);
        ASSERT_TRUE(r.sequence.has_value());
        EXPECT_FALSE(tracker.next(*r.sequence).has_value());
    }
    // Each call must yield exactly one datagram.
    EXPECT_EQ(capture.recorder().datagrams().size(), static_cast<std::size_t>(sent));
}

TEST(check, randomBytesNeverCrashAndNeverPass) {
    // The fixed seed makes the 2000 inputs the same on every run, so a failure can be replayed.
    std::mt19937 random(12345);
    for (int i = 0; i < 2000; ++i) {
        // Lengths run from 0 to 299 bytes with any byte value, so the empty datagram and zero
        // bytes are covered too.
        std::string bytes(random() % 300, '\0');
        for (char& c : bytes)
            c = static_cast<char>(random() % 256);
        const datagramCheck r = checkDatagram(bytes);
        if (r.ok) // only possible for a well-formed message, which random bytes are not
            ADD_FAILURE() << printableBytes(bytes);
        // Every rejection must come with a problem text.
        EXPECT_FALSE(r.problem.empty());
        printableBytes(bytes);
    }
}

// The table implies the expected number is always the last one received plus one, whatever was
// reported: after the stray 3, 4 passes silently, and after 4294967295 the expectation wraps to 0.
TEST(sequence, followsOnAndDescribesIrregularities) {
    struct step {
        std::uint32_t sequence;
        const char* report; // nullptr: none
    };
    // Trace: after 6, 9 arrives where 7 was expected, so 2 are missing; the repeated 11 and the 3
    // are out of order against 12; a drop back to 1 is reported as a restart instead.
    const step steps[] = {
        {5, nullptr},
        {6, nullptr},
        {9, "sequence gap: expected 7, got 9 (2 messages missing)"},
        {11, "sequence gap: expected 10, got 11 (1 message missing)"},
        {11, "sequence out of order: expected 12, got 11"},
        {3, "sequence out of order: expected 12, got 3"},
        {4, nullptr},
        {1, "sequence restarted at 1 after 4 (sender restarted?)"},
        {2, nullptr},
        // More than half the counter's range ahead is read as behind.
        {4294967295u, "sequence out of order: expected 3, got 4294967295"},
        {0, nullptr},
        {1, nullptr},
    };
    sequenceTracker tracker;
    for (const step& s : steps) {
        const std::optional<std::string> report = tracker.next(s.sequence);
        if (s.report) {
            ASSERT_TRUE(report.has_value()) << s.sequence;
            EXPECT_EQ(*report, s.report);
        } else {
            EXPECT_FALSE(report.has_value()) << s.sequence << ": " << report.value_or("");
        }
    }
    // Only gaps add to missing, 2 plus 1; out-of-order numbers and the restart add nothing.
    EXPECT_EQ(tracker.missing(), 3u);
    sequenceTracker wide;
    // Gaps are counted modulo 2^32: from expected 4294967291 up to 3 lie 4294967291 to 4294967295
    // and 0 to 2, 8 numbers.
    wide.next(4294967290u);
    EXPECT_EQ(wide.next(3).value_or(""), "sequence gap: expected 4294967291, got 3 (8 messages missing)");
    EXPECT_EQ(wide.missing(), 8u);
}

// A zero byte becomes \0, newline \n and backslash a doubled backslash, 0x7f and 0xff become \x7f
// and \xff, and the second argument caps the output at that many bytes, marking the cut with
// "...".
TEST(printable, escapesAndCuts) {
    EXPECT_EQ(printableBytes(z("1 0")), "1 0\\0");
    EXPECT_EQ(printableBytes(std::string("a\nb\\\x7f\xff", 6)), "a\\nb\\\\\\x7f\\xff");
    EXPECT_EQ(printableBytes(std::string(100, 'a'), 10), "aaaaaaaaaa...");
    EXPECT_EQ(printableBytes(""), "");
}

} // namespace
