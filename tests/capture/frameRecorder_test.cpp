/*
 * Writes frames through the frame recorder and checks what comes out: a numbered PNG sequence, or
 * a video file whose container the name's extension selects. Frames go in through write with their
 * width and height. finish closes the output, and destroying the recorder does the same.
 * checkOutputPath and formatName judge a name without writing anything. Written output is read
 * back through imageSource and frameQueue and compared on the first three bytes of each pixel.
 * Size changes, unwritable places, unsupported names, sizes a container refuses and empty frames
 * must each fail with a stated reason.
 */
#include "capture/frameRecorder.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "capture/frameQueue.h"
#include "capture/imageSource.h"
#include "capture/rgbaImage.h"
#include "tests/support/pngFiles.h"
#include "tests/support/tempFolder.h"

namespace {

namespace fs = std::filesystem;
using testSupport::tempFolder;

// A frame whose every pixel differs from its neighbours and from the same
// pixel of the other frames, so a lossless round trip is checked byte by byte.
rgbaImage testFrame(int width, int height, int index) {
    rgbaImage frame(width, height);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* p = frame.row(y);
        for (int x = 0; x < width; ++x, p += 4) {
            // Worked values for index 1 at pixel (2,0): byte 0 is 2*3+11=17, byte 1 is 0*5+17=17,
            // byte 2 is (2^0)+29=31. The uint8 cast wraps larger sums: x=90 with index 0 gives
            // 270, stored as 14.
            p[0] = static_cast<std::uint8_t>(x * 3 + index * 11);
            p[1] = static_cast<std::uint8_t>(y * 5 + index * 17);
            p[2] = static_cast<std::uint8_t>((x ^ y) + index * 29);
            p[3] = 0; // the unused byte: never looked at
        }
    }
    // The frame is returned by value, so each call yields an independent image.
    return frame;
}

// Every frame a source delivers, read through the capture layer.
std::vector<rgbaImage> readBack(const std::string& sourceText) {
    std::vector<rgbaImage> frames;
    imageSource source;
    EXPECT_TRUE(source.open(sourceText)) << source.errorText();
    // After a failed open no frames come back. The EXPECT above has already recorded the failure
    // together with the source's error text.
    if (!source.isValid())
        return frames;
    frameQueue queue(4);
    EXPECT_TRUE(queue.connectToSource(source));
    EXPECT_TRUE(source.setOn(true));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        rgbaImage frame;
        // Polls in 100 ms slices for up to 30 s. A timed-out pop is treated as the end only when
        // atEnd agrees, so a slow decoder just loops again.
        if (queue.popFront(frame, std::chrono::milliseconds(100))) {
            // Only non-empty frames are collected and counted.
            if (!frame.empty())
                frames.push_back(std::move(frame));
        } else if (queue.atEnd()) {
            break;
        }
    }
    // The loop can also leave on the deadline. This check turns that case into a failure that
    // shows the queue's end message.
    EXPECT_EQ(queue.state(), streamState::ended) << queue.endMessage();
    queue.disconnect();
    source.close();
    return frames;
}

// Sizes are compared first, which also keeps the row indexing below inside both images. Only bytes
// 0 to 2 of each pixel are compared, so the fourth byte, written as zero by testFrame, never
// matters.
bool sameColours(const rgbaImage& a, const rgbaImage& b) {
    if (a.width() != b.width() || a.height() != b.height())
        return false;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            for (int c = 0; c < 3; ++c)
                if (a.row(y)[x * 4 + c] != b.row(y)[x * 4 + c])
                    return false;
    return true;
}

TEST(FrameRecorder, OutputNamesChooseTheFormat) {
    struct nameCase {
        const char* path;
        bool ok;
        const char* format;
    };
    // A PNG name is accepted only with a frame-number pattern such as %05d or %d, in either letter
    // case. The four video extensions are accepted in any case. Any other extension, or none,
    // gives "unknown".
    const std::vector<nameCase> cases = {
        {"out/frame%05d.png", true, "PNG sequence"},
        {"f%d.PNG", true, "PNG sequence"},
        {"clip.webm", true, "VP8/WebM"},
        {"clip.mkv", true, "VP8/Matroska"},
        {"clip.AVI", true, "MJPEG/AVI"},
        {"clip.ogv", true, "Theora/Ogg"},
        {"frame%05d.jpg", false, "unknown"},
        {"clip.mp4", false, "unknown"},
        {"clip", false, "unknown"},
        {"frame.png", false, "unknown"}, // one PNG cannot hold a stream
    };
    for (const nameCase& c : cases) {
        std::string error;
        EXPECT_EQ(frameRecorder::checkOutputPath(c.path, error), c.ok) << c.path;
        // error is left empty exactly when the path is accepted, and filled in otherwise.
        EXPECT_EQ(error.empty(), c.ok) << c.path << ": " << error;
        EXPECT_EQ(frameRecorder::formatName(c.path), c.format) << c.path;
    }
}

// Where the first file cannot go is said before the run, not found out at
// its first frame.
TEST(FrameRecorder, AnOutputThatCannotBeWrittenIsRefusedBeforeAnyFrame) {
    tempFolder folder;
    { std::ofstream(folder.file("notes.txt")) << "x"; }
    // A folder carrying a video file's name, so the output itself would be a folder.
    std::filesystem::create_directory(folder.file("clip.webm"));
    struct placeCase {
        std::string path;
        std::string refusal; // empty: accepted
    };
    // Folders that do not yet exist are accepted. A file in the path, or a folder at the path, is
    // refused with that place named.
    const std::vector<placeCase> cases = {
        {folder.file("new/deeper/frame%05d.png"), ""},
        {folder.file("notes.txt/clip.webm"), folder.file("notes.txt") + " is not a folder"},
        {folder.file("clip.webm"), folder.file("clip.webm") + " is a folder"},
    };
    for (const placeCase& c : cases) {
        std::string error;
        EXPECT_EQ(frameRecorder::checkOutputPath(c.path, error), c.refusal.empty()) << c.path << ": " << error;
        // Every refusal reads "cannot record to <path>: <reason>".
        EXPECT_EQ(error, c.refusal.empty() ? "" : "cannot record to " + c.path + ": " + c.refusal);
    }
    // The permission check below depends on the owner lacking write access, which root bypasses.
    if (::geteuid() == 0)
        GTEST_SKIP() << "root may write to any folder";
    std::filesystem::create_directory(folder.file("readOnly"));
    // Read and search only. The missing sub folder cannot be made inside it, so the error names
    // readOnly, the nearest existing folder, with the system's reason.
    std::filesystem::permissions(folder.file("readOnly"), std::filesystem::perms::owner_read |
                                                               std::filesystem::perms::owner_exec);
    std::string error;
    EXPECT_FALSE(frameRecorder::checkOutputPath(folder.file("readOnly/sub/clip.avi"), error));
    EXPECT_EQ(error, "cannot record to " + folder.file("readOnly/sub/clip.avi") + ": the folder " +
                         folder.file("readOnly") + " cannot be written: Permission denied");
    // Write access is restored so the temporary folder is left removable.
    std::filesystem::permissions(folder.file("readOnly"), std::filesystem::perms::owner_all);
}

TEST(FrameRecorder, PngSequenceIsLossless) {
    tempFolder folder;
    // Three folders that do not exist yet; the successful writes below show the recorder creating
    // them.
    const std::string pattern = folder.file("made/on/demand/f%05d.png");
    std::vector<rgbaImage> written;
    {
        frameRecorder recorder(pattern);
        for (int i = 0; i < 4; ++i) {
            written.push_back(testFrame(96, 64, i));
            std::string error;
            ASSERT_TRUE(recorder.write(written.back().pixels(), 96, 64, error)) << error;
        }
        std::string error;
        ASSERT_TRUE(recorder.finish(error)) << error;
        // A successful finish may be repeated and still reports success.
        EXPECT_TRUE(recorder.finish(error)) << "a second finish changes nothing";
        EXPECT_EQ(recorder.framesWritten(), 4u);
    }
    // With %05d and four frames the files are f00000.png to f00003.png, so numbering starts at 0.
    // The check for f00004.png below confirms no extra file was written.
    for (int i = 0; i < 4; ++i) {
        int width = 0, height = 0;
        ASSERT_TRUE(testSupport::readPngSize(folder.file("made/on/demand/f0000" + std::to_string(i) + ".png"),
                                      width, height));
        EXPECT_EQ(width, 96);
        EXPECT_EQ(height, 64);
    }
    EXPECT_FALSE(fs::exists(folder.file("made/on/demand/f00004.png")));
    // Reading the pattern back must give the same four frames in order with identical colours,
    // byte for byte.
    const std::vector<rgbaImage> read = readBack(pattern);
    ASSERT_EQ(read.size(), written.size());
    for (std::size_t i = 0; i < read.size(); ++i)
        EXPECT_TRUE(sameColours(read[i], written[i])) << "frame " << i;
}

TEST(FrameRecorder, VideoFilesPlayBackWithEveryFrame) {
    // Each of the four accepted video containers. Only frame count and size are checked here, not
    // colours.
    for (const char* name : {"clip.webm", "clip.mkv", "clip.avi", "clip.ogv"}) {
        SCOPED_TRACE(name);
        tempFolder folder;
        const std::string path = folder.file(name);
        {
            // The second constructor argument 30.0 is given only here; the other tests pass a path
            // alone.
            frameRecorder recorder(path, 30.0);
            for (int i = 0; i < 12; ++i) {
                const rgbaImage frame = testFrame(128, 96, i);
                std::string error;
                ASSERT_TRUE(recorder.write(frame.pixels(), 128, 96, error)) << error;
            }
            std::string error;
            ASSERT_TRUE(recorder.finish(error)) << error;
        }
        ASSERT_TRUE(fs::exists(path));
        const std::vector<rgbaImage> read = readBack(path);
        ASSERT_EQ(read.size(), 12u);
        EXPECT_EQ(read.front().width(), 128);
        EXPECT_EQ(read.front().height(), 96);
    }
}

// No finish call: leaving the scope must close the AVI well enough for all five frames to be read
// back.
TEST(FrameRecorder, DestructionFinishesTheFile) {
    tempFolder folder;
    const std::string path = folder.file("unfinished.avi");
    {
        frameRecorder recorder(path);
        for (int i = 0; i < 5; ++i) {
            const rgbaImage frame = testFrame(64, 48, i);
            std::string error;
            ASSERT_TRUE(recorder.write(frame.pixels(), 64, 48, error)) << error;
        }
    }
    EXPECT_EQ(readBack(path).size(), 5u);
}

// The first write fixes the frame size. A 64x48 frame after 32x24 fails with both sizes named.
TEST(FrameRecorder, ASizeChangeStopsTheRecording) {
    tempFolder folder;
    frameRecorder recorder(folder.file("f%03d.png"));
    std::string error;
    const rgbaImage small = testFrame(32, 24, 0);
    const rgbaImage large = testFrame(64, 48, 1);
    ASSERT_TRUE(recorder.write(small.pixels(), 32, 24, error)) << error;
    EXPECT_FALSE(recorder.write(large.pixels(), 64, 48, error));
    EXPECT_NE(error.find("frame size changed from 32x24 to 64x48"), std::string::npos) << error;
    // Failed for good: later frames of the right size are refused too.
    std::string again;
    // The recorder stays failed: a correctly sized frame gets the identical error, and finish
    // fails too.
    EXPECT_FALSE(recorder.write(small.pixels(), 32, 24, again));
    EXPECT_EQ(again, error);
    EXPECT_FALSE(recorder.finish(again));
}

// Each place must fail either at the first write or at finish. The error is "recording to <path>
// failed: ..." — not the "cannot record to" text of checkOutputPath.
TEST(FrameRecorder, UnwritablePlacesFailWithAReason) {
    tempFolder folder;
    std::ofstream(folder.file("plainfile")) << "x";
    struct placeCase {
        std::string path;
    };
    const std::vector<placeCase> cases = {
        {folder.file("plainfile/f%05d.png")}, // a file where a folder must be
        {folder.file("plainfile/clip.webm")},
        {folder.file("unsupported.mp4")},
    };
    for (const placeCase& c : cases) {
        frameRecorder recorder(c.path);
        const rgbaImage frame = testFrame(32, 24, 0);
        std::string error;
        bool ok = recorder.write(frame.pixels(), 32, 24, error);
        // Some sinks only notice when the first buffer reaches them.
        if (ok)
            ok = recorder.finish(error);
        EXPECT_FALSE(ok) << c.path;
        EXPECT_NE(error.find("recording to " + c.path + " failed: "), std::string::npos) << error;
    }
}

// Containers that take only some frame sizes say so before anything is
// written; the others record even the smallest frames.
TEST(FrameRecorder, FrameSizesAContainerCannotTakeAreRefusedWithItsRange) {
    tempFolder folder;
    // AVI refuses 3x3 and 640x8 but takes 16x16, and WebM refuses a width of 15. Matroska, Ogg and
    // PNG take frames as small as 1x1 or 3x3.
    const struct {
        const char* name;
        int width;
        int height;
        bool taken;
    } cases[] = {
        {"a.avi", 3, 3, false},  {"b.avi", 640, 8, false}, {"c.avi", 16, 16, true},
        {"d.webm", 15, 480, false}, {"e.webm", 17, 17, true}, {"f.mkv", 3, 3, true},
        {"g.ogv", 1, 1, true},   {"h%03d.png", 1, 1, true},
    };
    for (const auto& c : cases) {
        const std::string path = folder.file(c.name);
        std::string error;
        {
            frameRecorder recorder(path);
            const rgbaImage frame = testFrame(c.width, c.height, 0);
            // The && short-circuits, so finish runs only after a successful write, and error holds
            // the message of whichever step failed.
            const bool ok = recorder.write(frame.pixels(), c.width, c.height, error) && recorder.finish(error);
            EXPECT_EQ(ok, c.taken) << c.name << " " << c.width << "x" << c.height << ": " << error;
        }
        if (!c.taken) {
            // The refusal names the frame size and states the container's range, whose widths
            // start at 16.
            EXPECT_NE(error.find("container cannot take frames of " + std::to_string(c.width) + "x" +
                                 std::to_string(c.height) + " (it takes widths of 16 to"),
                      std::string::npos)
                << error;
            // A refused size leaves no file at all at the path.
            EXPECT_FALSE(fs::exists(path)) << c.name << ": nothing is written";
        }
    }
}

TEST(FrameRecorder, EmptyFramesAreRefused) {
    tempFolder folder;
    frameRecorder recorder(folder.file("f%05d.png"));
    std::string error;
    // A null pixel pointer counts as an empty frame even with a non-zero size given.
    EXPECT_FALSE(recorder.write(nullptr, 32, 24, error));
    EXPECT_NE(error.find("empty frame"), std::string::npos) << error;
}

} // namespace
