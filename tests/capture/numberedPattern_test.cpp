// The numbered-name rule shared by image sequences and the recorder, and the
// recorder's refusals of everything else with a '%'.

#include "capture/frameRecorder.h"
#include "capture/numberedPattern.h"
#include "capture/rgbaImage.h"
#include "capture/sourceRequest.h"
#include "tests/support/tempFolder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

TEST(NumberedPattern, NamesAreMadeFromTheParts) {
    struct row {
        const char* pattern;
        long long index;
        const char* name;
    };
    const std::vector<row> rows = {
        {"out/f%05d.png", 42, "out/f00042.png"},
        {"%d.png", 1234567, "1234567.png"},
        {"f%09d.png", 7, "f000000007.png"},
        {"f%02d.png", 123, "f123.png"},  // wider than the padding: all digits
        {"f%03d.png", -5, "f-05.png"},   // as printf: the sign counts in the width
        {"100%%/f%01d%%.png", 3, "100%/f3%.png"},
        {"f%d.png", -9223372036854775807LL - 1, "f-9223372036854775808.png"},
    };
    for (const row& r : rows) {
        const patternParse parsed = parseNumberedPattern(r.pattern);
        ASSERT_EQ(parsed.shape, patternShape::numbered) << r.pattern;
        EXPECT_EQ(parsed.pattern.nameOf(r.index), r.name) << r.pattern;
    }
    // GStreamer's multifile elements get a format of our own making.
    EXPECT_EQ(parseNumberedPattern("50%%_f%03d.png").pattern.printfFormat(), "50%%_f%03d.png");
    EXPECT_EQ(parseNumberedPattern("a/%d").pattern.printfFormat(), "a/%d");
}

// Each name as the recorder and the source text see it: refused names say
// why in one line before anything runs; a name that is not numbered never
// becomes an image sequence.
TEST(NumberedPattern, RecorderAcceptsOnlyOneNumberConversion) {
    const std::string manyDigits = "out/%" + std::string(50000, '1') + "d.png";
    struct row {
        std::string path;
        bool recordable;
        const char* reasonPart; // in the refusal
        bool sequence;          // read as an image sequence by --source
    };
    const std::vector<row> rows = {
        {"out/f%05d.png", true, "", true},
        {"out/f%d.png", true, "", true},
        {"out/50%%_f%03d.png", true, "", true},
        {"out/f%09d.png", true, "", true},
        {"clip.webm", true, "", false},
        {"100%%.webm", true, "", false},
        {"out/%s%05d.png", false, "only %d or %0Nd", false},
        {"out/%n%d.png", false, "only %d or %0Nd", false},
        {"out/%x-%d.png", false, "only %d or %0Nd", false},
        {"out/%d%d.png", false, "more than one", false},
        {"out/%d-%05d.png", false, "more than one", false},
        {"out/%5d.png", false, "only %d or %0Nd", false},
        {"out/%010d.png", false, "only %d or %0Nd", false},
        {"out/%0999999999d.png", false, "only %d or %0Nd", false},
        {"out/%00d.png", false, "only %d or %0Nd", false},
        {"out/%", false, "only %d or %0Nd", false},
        {"out/%.webm", false, "only %d or %0Nd", false},
        {manyDigits, false, "only %d or %0Nd", false},
        {"a%%d.png", false, "need a number in the name", false},
        {"frame.png", false, "need a number in the name", false},
        {"frame%05d.jpg", false, "must end in .png", true},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.path.substr(0, 40));
        std::string error;
        EXPECT_EQ(frameRecorder::checkOutputPath(r.path, error), r.recordable) << error;
        if (!r.recordable) {
            EXPECT_EQ(error.rfind("cannot record to ", 0), 0u) << error;
            EXPECT_NE(error.find(r.reasonPart), std::string::npos) << error;
            EXPECT_EQ(error.find('\n'), std::string::npos);
            EXPECT_EQ(frameRecorder::formatName(r.path), "unknown");
        }
        EXPECT_EQ(isSequencePattern(r.path), r.sequence);
    }
}

// The user's '%' signs reach the disk as literal text, never as printf input.
TEST(NumberedPattern, RecordedFilesCarryTheLiteralPercentSigns) {
    testSupport::tempFolder folder("vorn-pattern");
    const std::string pattern = folder.file("50%%/f%%%02d.png");
    {
        frameRecorder recorder(pattern);
        rgbaImage frame(16, 8);
        std::string error;
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(recorder.write(frame.pixels(), 16, 8, error)) << error;
        ASSERT_TRUE(recorder.finish(error)) << error;
    }
    EXPECT_TRUE(std::filesystem::exists(folder.file("50%/f%00.png")));
    EXPECT_TRUE(std::filesystem::exists(folder.file("50%/f%01.png")));
    EXPECT_EQ(formatSequencePath(pattern, 1), folder.file("50%/f%01.png"));
    EXPECT_EQ(firstSequenceIndex(pattern), 0);
    EXPECT_EQ(countSequenceFiles(pattern, 0), 2);
}

} // namespace
