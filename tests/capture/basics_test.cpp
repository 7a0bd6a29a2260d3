// The plain parts of the capture layer: images, the rate timer, the source
// texts and the choice of a camera mode. No GStreamer pipeline runs here.

#include "capture/rateTimer.h"
#include "capture/rgbaImage.h"
#include "capture/sourceRequest.h"
#include "tests/support/tempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <new>
#include <utility>

// ---- rgbaImage -------------------------------------------------------------

TEST(RgbaImage, EmptyUntilAllocated) {
    // A default image has no pixels: its width is zero and its right edge equals its left edge.
    rgbaImage image;
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(image.width(), 0);
    EXPECT_EQ(image.right() - image.left(), 0);
    // allocate(3, 2) gives 6 pixels of four bytes each, 24 bytes; with the origin at zero, the
    // right and bottom edges equal the width and height.
    image.allocate(3, 2);
    EXPECT_FALSE(image.empty());
    EXPECT_EQ(image.byteCount(), 3u * 2u * 4u);
    EXPECT_EQ(image.right(), 3);
    EXPECT_EQ(image.bottom(), 2);
    // A zero width leaves the image empty, whatever the height.
    image.allocate(0, 5);
    EXPECT_TRUE(image.empty());
}

TEST(RgbaImage, AssignmentCopiesDeeplyAndSurvivesTheSource) {
    rgbaImage target;
    {
        // Size 4 x 3 with the origin at (2, 1), so the right edge is 2 + 4 = 6 and the bottom edge
        // is 1 + 3 = 4; the test checks both after this image is destroyed.
        rgbaImage source(4, 3);
        source.setOrigin(2, 1);
        // Byte i holds i * 3 cut to a byte, so byte 5 holds 15 and byte 47 holds 141.
        for (std::size_t i = 0; i < source.byteCount(); ++i)
            source.pixels()[i] = static_cast<std::uint8_t>(i * 3);
        target = source;
        // The target must still read 15 here, so the assignment gave it a buffer of its own rather
        // than sharing the source's.
        source.pixels()[5] = 99; // the copy must not follow
        EXPECT_EQ(target.pixels()[5], 15);
        EXPECT_NE(target.pixels(), source.pixels());
    }
    // These checks run outside the block, after the source is gone, so the copy cannot depend on
    // it.
    EXPECT_EQ(target.left(), 2);
    EXPECT_EQ(target.top(), 1);
    EXPECT_EQ(target.right(), 6);
    EXPECT_EQ(target.bottom(), 4);
    EXPECT_EQ(target.pixels()[47], static_cast<std::uint8_t>(47 * 3));
}

TEST(RgbaImage, SelfAssignmentKeepsThePixels) {
    rgbaImage image(2, 2);
    image.pixels()[7] = 42;
    const rgbaImage& alias = image;
    // Assigning an image to itself through a const reference must not free the buffer before
    // reading from it.
    image = alias;
    EXPECT_EQ(image.pixels()[7], 42);
    EXPECT_EQ(image.width(), 2);
}

TEST(RgbaImage, DeallocateAndMoveLeaveEmptyImages) {
    rgbaImage image(5, 5);
    rgbaImage moved(std::move(image));
    // A moved-from image is left empty with zero width.
    EXPECT_TRUE(image.empty());
    EXPECT_EQ(image.width(), 0);
    EXPECT_EQ(moved.width(), 5);
    moved.deallocate();
    EXPECT_TRUE(moved.empty());
    EXPECT_EQ(moved.height(), 0);
}

TEST(RgbaImage, ReallocatingTheSameSizeKeepsTheBuffer) {
    rgbaImage image(8, 8);
    const std::uint8_t* before = image.pixels();
    image.allocate(8, 8);
    EXPECT_EQ(image.pixels(), before);
    // 16 x 4 has the same 64 pixels and 256 bytes as 8 x 8, so the buffer is kept while the shape
    // changes; each row is now 16 * 4 = 64 bytes.
    image.allocate(16, 4); // same byte count, other shape
    EXPECT_EQ(image.pixels(), before);
    EXPECT_EQ(image.width(), 16);
    EXPECT_EQ(image.rowBytes(), 64u);
}

namespace {
// Memory lent to images: 3 x 2 pixels and how often each lend was given back.
struct lender {
    // The 24 bytes are filled with 1 to 24, so byte 12 holds 13.
    std::uint8_t pixels[3 * 2 * 4];
    int released = 0;
    lender() {
        for (std::size_t i = 0; i < sizeof pixels; ++i)
            pixels[i] = static_cast<std::uint8_t>(i + 1);
    }
    // Counts how many times an image gives the lent memory back.
    static void release(void* owner) { ++static_cast<lender*>(owner)->released; }
    void lendTo(rgbaImage& image) { image.lend(pixels, 3, 2, release, this); }
};
} // namespace

// Each case lets go of a lent image in a different way; every case must call release exactly once
// and leave the image no longer pointing at the lender's bytes.
TEST(RgbaImage, LentPixelsAreReadInPlaceAndGoBackOnceWhenLetGo) {
    struct letGo {
        const char* how;
        void (*action)(rgbaImage&);
    };
    const letGo cases[] = {
        {"allocated", [](rgbaImage& image) { image.allocate(2, 2); }},
        {"deallocated", [](rgbaImage& image) { image.deallocate(); }},
        {"copied over", [](rgbaImage& image) { image = rgbaImage(1, 1); }},
        {"moved over", [](rgbaImage& image) {
             rgbaImage other(1, 1);
             image = std::move(other);
         }},
        {"lent again", [](rgbaImage& image) {
             // This memory is static so the second lend points at bytes that outlive the lambda;
             // it passes no release callback.
             static std::uint8_t other[4];
             image.lend(other, 1, 1, nullptr, nullptr);
         }},
        {"destroyed", [](rgbaImage& image) { image.~rgbaImage(); new (&image) rgbaImage(); }},
    };
    for (const letGo& c : cases) {
        lender memory;
        rgbaImage image;
        memory.lendTo(image);
        EXPECT_TRUE(image.lent()) << c.how;
        EXPECT_FALSE(image.empty()) << c.how;
        // std::as_const picks the const pixels(), which reads the lent bytes in place.
        EXPECT_EQ(std::as_const(image).pixels(), memory.pixels) << c.how;
        EXPECT_EQ(image.byteCount(), sizeof memory.pixels) << c.how;
        EXPECT_EQ(memory.released, 0) << c.how;
        c.action(image);
        EXPECT_EQ(memory.released, 1) << c.how;
        EXPECT_NE(std::as_const(image).pixels(), memory.pixels) << c.how;
    }
}

TEST(RgbaImage, WritingALentImageCopiesItFirst) {
    lender memory;
    rgbaImage image;
    memory.lendTo(image);
    image.setOrigin(1, 1); // the origin is the image's own, kept through the copy
    // Asking for a writable row of a lent image copies the pixels into a buffer of the image's own
    // and releases the lend once.
    std::uint8_t* own = image.row(1);
    EXPECT_EQ(memory.released, 1);
    EXPECT_FALSE(image.lent());
    EXPECT_NE(image.pixels(), memory.pixels);
    // row(y) counts from the top row whatever the origin, so own[0] is byte 12 of the copy; the
    // lender's byte 12 stays 13, and byte 0 of the copy stays 1.
    own[0] = 0; // the lender's bytes stay as they were
    EXPECT_EQ(memory.pixels[12], 13);
    EXPECT_EQ(image.pixels()[0], 1);
    EXPECT_EQ(image.width(), 3);
    EXPECT_EQ(image.left(), 1);

    // A copy of a lent image owns its pixels; the original stays lent.
    lender second;
    rgbaImage lent;
    second.lendTo(lent);
    // Copying a lent image gives the copy its own buffer with the same contents, as samePixels
    // confirms.
    const rgbaImage copy(lent);
    EXPECT_TRUE(lent.lent());
    EXPECT_FALSE(copy.lent());
    EXPECT_NE(copy.pixels(), second.pixels);
    EXPECT_TRUE(copy.samePixels(lent));
    // Moving hands the lend over without giving it back.
    rgbaImage moved(std::move(lent));
    EXPECT_TRUE(moved.lent());
    EXPECT_TRUE(lent.empty());
    EXPECT_EQ(second.released, 0);
    // A swap also carries the lend across, with no release.
    moved.swap(lent);
    EXPECT_TRUE(lent.lent());
    EXPECT_EQ(second.released, 0);
}

TEST(RgbaImage, LendingNothingGivesItBackAtOnce) {
    lender memory;
    rgbaImage image(2, 2);
    // A zero width leaves nothing to hold, so release runs at once and the image ends up empty;
    // its former 2 x 2 buffer is dropped.
    image.lend(memory.pixels, 0, 2, lender::release, &memory);
    EXPECT_EQ(memory.released, 1);
    EXPECT_TRUE(image.empty());
}

// ---- rateTimer ---------------------------------------------------------------

namespace {
// Time moves only through advance, so the rates come out exact.
struct fakeClock {
    rateTimer::clock::time_point now{};
    void advance(double seconds) {
        now += std::chrono::duration_cast<rateTimer::clock::duration>(std::chrono::duration<double>(seconds));
    }
};
} // namespace

TEST(RateTimer, NegativeBeforeARateExists) {
    fakeClock clock;
    rateTimer timer(10, [&] { return clock.now; });
    // A single event gives no interval, so the rate is negative.
    EXPECT_LT(timer.RateUpdate(), 0.0);
    // A second event at the same instant still gives no rate.
    EXPECT_LT(timer.RateUpdate(), 0.0);
    clock.advance(0.5);
    // Three events give two intervals within 0.5 s, a rate of 4 per second.
    EXPECT_DOUBLE_EQ(timer.RateUpdate(), 2.0 / 0.5);
}

TEST(RateTimer, SteadyEventsGiveTheirRate) {
    fakeClock clock;
    rateTimer timer(10, [&] { return clock.now; });
    double rate = -1.0;
    // Each reading is taken before the clock moves on; with a window of 10 events spaced 0.04 s
    // apart, the rate is 9 / 0.36 = 25.
    for (int i = 0; i < 30; ++i) {
        rate = timer.RateUpdate();
        clock.advance(1.0 / 25.0);
    }
    EXPECT_NEAR(rate, 25.0, 1e-6);
}

TEST(RateTimer, OnlyTheLastEventsCount) {
    fakeClock clock;
    rateTimer timer(10, [&] { return clock.now; });
    for (int i = 0; i < 10; ++i) { // slow: 1 per second
        timer.RateUpdate();
        clock.advance(1.0);
    }
    double rate = 0.0;
    for (int i = 0; i < 10; ++i) { // fast: 100 per second, fills the window
        clock.advance(0.01);
        rate = timer.RateUpdate();
    }
    // The window holds the last 10 events only: 9 intervals of 0.01 s.
    EXPECT_NEAR(rate, 100.0, 1e-6);
    // reset forgets every event, so one event afterwards again gives no rate.
    timer.reset();
    EXPECT_LT(timer.RateUpdate(), 0.0);
}

// ---- source texts -------------------------------------------------------------

namespace {
struct tempFolder : testSupport::tempFolder {
    tempFolder() : testSupport::tempFolder("vorn-capture-basics") {}
    std::string touch(const std::string& name, const std::string& content = "x") const {
        const std::string path = file(name);
        // The content is written so that the file exists; the parser rejects file names that are
        // missing.
        std::ofstream(path) << content;
        return path;
    }
};
} // namespace

TEST(SourceText, ClassifiesEveryForm) {
    tempFolder folder;
    const std::string clip = folder.touch("clip.avi");
    struct row {
        std::string text;
        sourceKind kind;
        std::string device;
    };
    // Only camera forms carry a device: a bare "camera" leaves it empty, the "camera:" prefix is
    // stripped, and a device path or name is kept as it is. Spaces around the text are ignored.
    const row rows[] = {
        {"camera", sourceKind::camera, ""},
        {"/dev/video0", sourceKind::camera, "/dev/video0"},
        {"HD Webcam", sourceKind::camera, "HD Webcam"},
        {"camera:USB2.0 Camera", sourceKind::camera, "USB2.0 Camera"},
        {clip, sourceKind::file, ""},
        {"file:///tmp/x.mp4", sourceKind::file, ""},
        {"frames/%05d.png", sourceKind::imageSequence, ""},
        {"videotestsrc ! appsink name=sink", sourceKind::pipeline, ""},
        {"demo", sourceKind::demo, ""},
        {"  demo:unpaced:frames=12 ", sourceKind::demo, ""},
    };
    for (const row& r : rows) {
        const sourceRequest request = parseSourceText(r.text);
        EXPECT_EQ(request.kind, r.kind) << r.text;
        EXPECT_TRUE(request.error.empty()) << r.text << ": " << request.error;
        EXPECT_EQ(request.device, r.device) << r.text;
    }
    const sourceRequest file = parseSourceText(clip);
    EXPECT_EQ(file.uri.rfind("file:///", 0), 0u);
    EXPECT_NE(file.uri.find("clip.avi"), std::string::npos);
    const sourceRequest demo = parseSourceText("demo:unpaced:frames=12");
    EXPECT_FALSE(demo.demo.paced);
    EXPECT_EQ(demo.demo.frameLimit, 12);
    EXPECT_TRUE(parseSourceText("demo").demo.paced);
    // A demo without options is paced and has a negative frame limit.
    EXPECT_LT(parseSourceText("demo").demo.frameLimit, 0);
}

TEST(SourceText, RejectsWhatCannotBeUsedWithAReason) {
    tempFolder folder;
    struct row {
        std::string text;
        std::string reasonPart;
    };
    // An empty or blank text, a missing file, a folder, an unknown demo option, and a frame count
    // that is not a plain positive number are each rejected.
    const row rows[] = {
        {"", "no source"},
        {"   ", "no source"},
        {"missing.mp4", "file not found: missing.mp4"},
        {"some/folder/missing", "file not found"},
        {folder.path(), "folder"},
        {"demo:fast", "unknown option"},
        {"demo:frames=0", "positive"},
        {"demo:frames=12x", "positive"},
    };
    for (const row& r : rows) {
        const sourceRequest request = parseSourceText(r.text);
        EXPECT_EQ(request.kind, sourceKind::none) << r.text;
        EXPECT_NE(request.error.find(r.reasonPart), std::string::npos) << r.text << ": " << request.error;
        // Each reason fits on a single line.
        EXPECT_EQ(request.error.find('\n'), std::string::npos);
    }
}

TEST(SourceText, SequencePatterns) {
    // A pattern holds exactly one integer conversion; %s, two %d, and %% alone do not qualify.
    EXPECT_TRUE(isSequencePattern("a/%05d.png"));
    EXPECT_TRUE(isSequencePattern("%d.jpg"));
    EXPECT_FALSE(isSequencePattern("a/%s.png"));
    EXPECT_FALSE(isSequencePattern("100%%.png"));
    EXPECT_FALSE(isSequencePattern("%d-%d.png"));
    EXPECT_FALSE(isSequencePattern("plain.png"));
    EXPECT_EQ(formatSequencePath("a/%05d.png", 42), "a/00042.png");
    EXPECT_EQ(formatSequencePath("%d.jpg", 7), "7.jpg");
    // %% becomes a literal percent sign, and %03d pads 3 to 003.
    EXPECT_EQ(formatSequencePath("50%%_%03d.png", 3), "50%_003.png");
}

TEST(SourceText, FirstIndexAndCountOfASequence) {
    tempFolder folder;
    const std::string pattern = folder.file("f%03d.png");
    // Before any file exists, the first index is -1 and the count is 0.
    EXPECT_EQ(firstSequenceIndex(pattern), -1);
    EXPECT_EQ(countSequenceFiles(pattern, -1), 0);
    folder.touch("f001.png");
    folder.touch("f002.png");
    folder.touch("f004.png"); // after a gap: not part of the run
    EXPECT_EQ(firstSequenceIndex(pattern), 1);
    // The run stops at the first missing index, so 1 and 2 count and 4 does not.
    EXPECT_EQ(countSequenceFiles(pattern, 1), 2);
    folder.touch("f000.png");
    EXPECT_EQ(firstSequenceIndex(pattern), 0);
    // Adding f000 moves the start to 0, and the run 0, 1, 2 counts 3.
    EXPECT_EQ(countSequenceFiles(pattern, 0), 3);
}

// ---- camera modes ---------------------------------------------------------------

namespace {
videoMode mode(int w, int h, int fps, const char* media = "video/x-raw", const char* format = "YUY2") {
    videoMode m;
    m.mediaType = media;
    // Only raw video gets a pixel format; other media types, such as image/jpeg, leave it empty.
    m.format = std::string(media) == "video/x-raw" ? format : "";
    m.width = w;
    m.height = h;
    m.rateNumerator = fps;
    m.rateDenominator = 1;
    return m;
}
} // namespace

TEST(CameraModes, PrefersVgaThenTheLargestThatFits) {
    struct row {
        std::vector<videoMode> offered;
        int width, height;
    };
    // Without 640 x 480, the chooser takes the largest mode within 800 x 700: 800 x 600 beats 640
    // x 360, while 801 x 700 and 800 x 701 each miss by one.
    const row rows[] = {
        {{mode(1920, 1080, 30), mode(1280, 720, 30), mode(640, 480, 30), mode(320, 240, 30)}, 640, 480},
        {{mode(1280, 720, 30), mode(800, 600, 20), mode(640, 360, 30)}, 800, 600},
        {{mode(801, 700, 30), mode(800, 701, 30), mode(352, 288, 30)}, 352, 288},
        // Nothing fits: the smallest, scaled down later.
        {{mode(1920, 1080, 30), mode(1280, 720, 30)}, 1280, 720},
    };
    for (const row& r : rows) {
        bool found = false;
        const videoMode chosen = chooseCameraMode(r.offered, found);
        EXPECT_TRUE(found);
        EXPECT_EQ(chosen.width, r.width);
        EXPECT_EQ(chosen.height, r.height);
    }
    bool found = true;
    // An empty offer sets found to false.
    chooseCameraMode({}, found);
    EXPECT_FALSE(found);
}

TEST(CameraModes, UsableModesAreWithinTheGridLargestFirstBestRate) {
    // 1280 x 720 exceeds the 800 x 700 bound and is dropped. The three 640 x 480 entries collapse
    // into one: 30 fps beats 15, and at equal rates raw beats jpeg.
    const std::vector<videoMode> offered = {
        mode(640, 480, 15), mode(640, 480, 30, "image/jpeg"), mode(640, 480, 30),
        mode(1280, 720, 30), mode(320, 240, 30), mode(800, 600, 10),
    };
    const std::vector<videoMode> usable = usableModes(offered);
    ASSERT_EQ(usable.size(), 3u);
    EXPECT_EQ(usable[0].width, 800);
    EXPECT_EQ(usable[1].width, 640);
    EXPECT_EQ(usable[1].rateNumerator, 30);
    EXPECT_EQ(usable[1].mediaType, "video/x-raw"); // raw wins at an equal rate
    EXPECT_EQ(usable[2].width, 320);
    // describe gives "W x H at N fps" followed by the format, with MJPEG shown for image/jpeg.
    EXPECT_EQ(usable[1].describe(), "640x480 at 30 fps (YUY2)");
    EXPECT_EQ(mode(640, 480, 30, "image/jpeg").describe(), "640x480 at 30 fps (MJPEG)");
}

TEST(CameraModes, FitWithinKeepsTheAspect) {
    int w = 0, h = 0;
    // Width is the tighter limit here: 800 / 1280 scales 720 down to 450.
    fitWithin(1280, 720, 800, 700, w, h);
    EXPECT_EQ(w, 800);
    EXPECT_EQ(h, 450);
    // At 4:3, width again limits, 800 / 1920, so the height becomes 1440 * 800 / 1920 = 600.
    fitWithin(1920, 1440, 800, 700, w, h);
    EXPECT_LE(w, 800);
    EXPECT_LE(h, 700);
    EXPECT_EQ(h, 600);
    // A size that already fits is kept as it is, not enlarged.
    fitWithin(640, 480, 800, 700, w, h);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(h, 480);
}
