// Image sources through real GStreamer pipelines: image sequences, a video
// file, pipeline descriptions, the demo scene, and inputs that must fail
// with a reason instead of hanging. No camera and no display needed.

#include "capture/demoScene.h"
#include "capture/frameQueue.h"
#include "capture/imageSource.h"
#include "capture/latestFramePump.h"
#include "capture/listSources.h"

#include "captureTestMedia.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

using namespace std::chrono_literals;
using captureTest::tempFolder;

namespace {

// Shared limit: the pop timeout in readAll, the switch limit in switchWithoutHanging, and the
// notice and pop waits in the pump tests.
constexpr auto frameLimit = 10s; // longest wait for one frame before calling it a hang

// Switches the source on a thread of its own. A switch that does not return
// is a deadlock no test can undo, so it ends the program at once with the
// reason, instead of at the test's time limit with none.
bool switchWithoutHanging(imageSource& source, bool on, int round) {
    // The promise is moved into a detached thread that owns it. Once the future is ready that
    // thread no longer touches source, so the function may return while it exits.
    std::promise<bool> done;
    std::future<bool> result = done.get_future();
    std::thread([&source, on, done = std::move(done)]() mutable { done.set_value(source.setOn(on)); }).detach();
    if (result.wait_for(frameLimit) != std::future_status::ready) {
        std::fprintf(stderr, "switching %s in round %d did not return within %lld s\n", on ? "on" : "off", round,
                     static_cast<long long>(frameLimit.count()));
        // abort, not a failure, because a stuck switch would leave the detached thread holding a
        // reference to source after the test ends.
        std::abort();
    }
    return result.get();
}

struct readResult {
    std::vector<rgbaImage> frames;
    std::vector<bool> lent; // each frame as it came out of the queue
    streamState state = streamState::flowing;
    std::string message;
    // Set when a pop timed out while the queue had not reached its end.
    bool hung = false;
    // The queue's own count of frames handed over, checked against the frames taken.
    unsigned long long delivered = 0;
};

// Connects a queue, switches the source on and takes frames until the end
// of the stream (or `maxFrames`).
readResult readAll(imageSource& source, std::size_t maxFrames = 1000) {
    readResult result;
    frameQueue queue(2);
    // A refused connect leaves no frames, state flowing and the message "not connected".
    if (!queue.connectToSource(source)) {
        result.message = "not connected";
        return result;
    }
    EXPECT_TRUE(source.setOn(true));
    while (result.frames.size() < maxFrames) {
        rgbaImage frame;
        // Each pop has three outcomes: a frame, the end of the stream, or a timeout with the
        // stream still open. The last is recorded as a hang so the test fails instead of waiting
        // for ever.
        if (queue.popFront(frame, frameLimit)) {
            // The lent flag is read from the frame as it left the queue, before the frame is
            // copied into the vector.
            result.lent.push_back(frame.lent());
            result.frames.push_back(frame);
        } else if (queue.atEnd()) {
            break;
        } else {
            result.hung = true;
            break;
        }
    }
    result.state = queue.state();
    result.message = queue.endMessage();
    result.delivered = queue.framesDelivered();
    // Switching off stops a live source that is cut short by maxFrames. The result of the switch
    // is not checked.
    source.setOn(false);
    return result;
}

// Blue, green and red of every pixel equal (the fourth byte is not compared).
::testing::AssertionResult sameColours(const rgbaImage& got, const rgbaImage& wanted) {
    // Returns an AssertionResult so that a failure names the first differing pixel with both
    // colour triples.
    if (got.width() != wanted.width() || got.height() != wanted.height())
        return ::testing::AssertionFailure() << "size " << got.width() << 'x' << got.height() << " instead of "
                                             << wanted.width() << 'x' << wanted.height();
    for (int y = 0; y < got.height(); ++y) {
        for (int x = 0; x < got.width(); ++x) {
            const std::uint8_t* a = got.row(y) + 4 * x;
            const std::uint8_t* b = wanted.row(y) + 4 * x;
            // The bytes are in B, G, R order, as the message below says.
            if (a[0] != b[0] || a[1] != b[1] || a[2] != b[2])
                return ::testing::AssertionFailure()
                    << "pixel " << x << ',' << y << ": B,G,R " << int(a[0]) << ',' << int(a[1]) << ',' << int(a[2])
                    << " instead of " << int(b[0]) << ',' << int(b[1]) << ',' << int(b[2]);
        }
    }
    return ::testing::AssertionSuccess();
}

std::string pngPattern(const tempFolder& folder) {
    return folder.file("frame%05d.png");
}

} // namespace

// ---- image sequences -------------------------------------------------------

TEST(ImageSequence, FramesComeBackInOrderWithTheirSizeAndBytes) {
    // Numbering from 0 and from 1 must both be found and read as five frames.
    for (int firstIndex : {0, 1}) {
        tempFolder folder("sequence");
        std::string error;
        ASSERT_TRUE(captureTest::writePngSequence(pngPattern(folder), firstIndex, 5, 33, 21, error)) << error;
        imageSource source(pngPattern(folder));
        ASSERT_TRUE(source.isValid()) << source.errorText();
        EXPECT_EQ(source.kind(), sourceKind::imageSequence);
        EXPECT_FALSE(source.isLive());
        // Frame count and size are known from the files before any frame is read.
        EXPECT_EQ(source.knownFrameCount(), 5);
        int width = 0, height = 0;
        ASSERT_TRUE(source.videoSize(width, height));
        EXPECT_EQ(width, 33);
        EXPECT_EQ(height, 21);
        const readResult result = readAll(source);
        EXPECT_FALSE(result.hung);
        ASSERT_EQ(result.frames.size(), 5u) << "first index " << firstIndex;
        for (int i = 0; i < 5; ++i)
            EXPECT_TRUE(sameColours(result.frames[i], captureTest::sequenceFrame(i, 33, 21))) << "frame " << i;
        EXPECT_EQ(result.state, streamState::ended);
        // A natural end: state ended, the text "end of stream", and all five frames counted as
        // delivered.
        EXPECT_EQ(result.message, "end of stream");
        EXPECT_EQ(result.delivered, 5u);
    }
}

TEST(ImageSequence, AMissingFirstImageFailsAtOnceWithNoFrame) {
    tempFolder folder("sequence-late");
    std::string error;
    // Files exist from index 2 only, so nothing at 0 or 1. The source is invalid, says "no image",
    // and the queue refuses it.
    ASSERT_TRUE(captureTest::writePngSequence(pngPattern(folder), 2, 3, 8, 8, error)) << error;
    imageSource source(pngPattern(folder));
    EXPECT_FALSE(source.isValid());
    EXPECT_NE(source.errorText().find("no image"), std::string::npos) << source.errorText();
    frameQueue queue;
    EXPECT_FALSE(queue.connectToSource(source));
    EXPECT_EQ(queue.framesDelivered(), 0u);
}

// A gap is refused at once, with the text the runner has always given; a
// damaged image ends the stream as failed when it is reached, naming that
// file, after every image before it (none after it, none skipped).
TEST(ImageSequence, AGapIsRefusedAndABrokenImageIsNamedWhenReached) {
    {
        tempFolder folder("sequence-gap");
        std::string error;
        ASSERT_TRUE(captureTest::writePngSequence(pngPattern(folder), 0, 4, 16, 12, error)) << error;
        // Removing the third of four images leaves a later image after the gap. The source is
        // refused at open, naming the missing file and the one after it.
        std::filesystem::remove(folder.file("frame00002.png"));
        imageSource source(pngPattern(folder));
        EXPECT_FALSE(source.isValid());
        EXPECT_EQ(source.errorText(), "image sequence " + pngPattern(folder) + " has a gap: " +
                                          folder.file("frame00002.png") + " is missing but " +
                                          folder.file("frame00003.png") + " exists");
    }
    struct row {
        const char* name;
        void (*spoil)(const tempFolder&);
        const char* why;
    };
    // Each row damages frame00002.png, the third image, in its own way. why is the tail of the
    // expected failure message.
    const row rows[] = {
        {"truncated", [](const tempFolder& f) { std::filesystem::resize_file(f.file("frame00002.png"), 60); },
         "is truncated"},
        {"cut just before its end", [](const tempFolder& f) {
             // The last 12 bytes are cut off.
             std::filesystem::resize_file(f.file("frame00002.png"), std::filesystem::file_size(f.file("frame00002.png")) - 12);
         }, "is truncated"},
        {"garbage", [](const tempFolder& f) {
             // 3000 bytes from a fixed arithmetic pattern, with nothing of a PNG in them.
             std::ofstream junk(f.file("frame00002.png"), std::ios::binary);
             for (int i = 0; i < 3000; ++i)
                 junk.put(static_cast<char>((i * 7919 + 13) % 251));
         }, "is not a PNG image"},
        {"garbage framed like a PNG", [](const tempFolder& f) {
             // Fixed byte strings at the start and end around plain text, for the case the row's
             // name describes.
             std::ofstream junk(f.file("frame00002.png"), std::ios::binary);
             junk.write("\x89PNG\r\n\x1a\n", 8);
             junk << "not a picture";
             junk.write("\0\0\0\0IEND\xAE\x42\x60\x82", 12);
         }, "could not be decoded"},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        tempFolder folder("sequence-spoilt");
        std::string error;
        ASSERT_TRUE(captureTest::writePngSequence(pngPattern(folder), 0, 5, 16, 12, error)) << error;
        r.spoil(folder);
        imageSource source(pngPattern(folder));
        // The damage is not detected at open: the source is valid and still counts five frames.
        ASSERT_TRUE(source.isValid()) << source.errorText();
        EXPECT_EQ(source.knownFrameCount(), 5);
        const readResult result = readAll(source);
        EXPECT_FALSE(result.hung);
        ASSERT_EQ(result.frames.size(), 2u);
        EXPECT_EQ(result.state, streamState::failed);
        EXPECT_EQ(result.message, pngPattern(folder) + ": " + folder.file("frame00002.png") + " " + r.why);
        for (std::size_t i = 0; i < result.frames.size(); ++i)
            EXPECT_TRUE(sameColours(result.frames[i], captureTest::sequenceFrame(static_cast<int>(i), 16, 12)));
    }
}

// ---- pacing ----------------------------------------------------------------

// Paced, non-live sources keep their own rate (30 fps for frames without a
// time of their own) instead of coming as fast as they are taken. Only a
// loose lower bound is checked: 10 frames at 30 fps span 300 ms.
TEST(Pacing, NonLiveSourcesKeepTheirFrameRateWhenPaced) {
    tempFolder folder("paced");
    std::string error;
    ASSERT_TRUE(captureTest::writePngSequence(pngPattern(folder), 0, 10, 16, 12, error)) << error;
    // Three non-live forms of ten frames: a sequence, the unpaced demo, and a raw multifilesrc
    // pipeline whose frames carry no time stamps.
    const std::vector<std::string> texts = {
        pngPattern(folder),                                  // 30 fps from the sequence's own rate
        "demo:unpaced:frames=10",                            // the scene's 30 fps time stamps
        "multifilesrc location=" + pngPattern(folder) +      // no time stamps at all
            " index=0 stop-index=9 caps=image/png ! pngdec ! videoconvert",
    };
    for (const std::string& text : texts) {
        SCOPED_TRACE(text);
        imageSource source;
        // Pacing is asked for before open and is already reported by isPaced.
        source.setPaced(true);
        EXPECT_TRUE(source.isPaced());
        ASSERT_TRUE(source.open(text)) << source.errorText();
        EXPECT_FALSE(source.isLive());
        // The clock starts after open, so only delivery is timed.
        const auto start = std::chrono::steady_clock::now();
        const readResult result = readAll(source);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        EXPECT_EQ(result.frames.size(), 10u);
        EXPECT_EQ(result.state, streamState::ended) << result.message;
        EXPECT_GE(elapsed, 250ms);
    }
}

// ---- files -----------------------------------------------------------------

TEST(VideoFile, IsDecodedWithItsSizeAndFrameCount) {
    tempFolder folder("file");
    const std::string path = folder.file("clip.avi");
    std::string error;
    // Writes a 12-frame 64x48 AVI with the test helper.
    ASSERT_TRUE(captureTest::writeVideoFile(path, 12, 64, 48, error)) << error;
    imageSource source(path);
    ASSERT_TRUE(source.isValid()) << source.errorText();
    EXPECT_EQ(source.kind(), sourceKind::file);
    EXPECT_FALSE(source.isLive());
    EXPECT_EQ(source.knownFrameCount(), 12);
    int width = 0, height = 0;
    ASSERT_TRUE(source.videoSize(width, height));
    EXPECT_EQ(width, 64);
    EXPECT_EQ(height, 48);
    // The description includes the size as "64x48".
    EXPECT_NE(source.description().find("64x48"), std::string::npos) << source.description();
    const readResult result = readAll(source);
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.frames.size(), 12u);
    EXPECT_EQ(result.state, streamState::ended);
    for (const rgbaImage& frame : result.frames) {
        EXPECT_EQ(frame.width(), 64);
        EXPECT_EQ(frame.height(), 48);
    }
    // videotestsrc's colour bars: white at the left, blue at the right.
    ASSERT_FALSE(result.frames.empty());
    // Pixels at x=2 and x=62 of row 10 in a 64-wide frame, near the left and right edges.
    const std::uint8_t* left = result.frames[0].row(10) + 4 * 2;
    const std::uint8_t* right = result.frames[0].row(10) + 4 * 62;
    // A sum above 600 of at most 765 means all three bytes are close to full.
    EXPECT_GT(left[0] + left[1] + left[2], 600);
    EXPECT_GT(right[0], 150); // blue byte first
    // Byte 2 is red, so blue alone stays high there.
    EXPECT_LT(right[2], 80);
}

TEST(BadInput, FailsWithAOneLineReasonAndDoesNotHang) {
    tempFolder folder("bad");
    {
        std::ofstream(folder.file("corrupt.avi")) << "this is not a video at all, just some text\n";
        std::ofstream(folder.file("empty.mp4"));
    }
    struct row {
        std::string text;
        std::string reasonPart;
    };
    // Each row pairs a source text with part of the expected reason: missing, unreadable and empty
    // files, pipelines that do not parse, appsinks offered or asking for the wrong format, absent
    // cameras, a bad demo option and an empty text.
    const row rows[] = {
        {folder.file("missing.mp4"), "file not found"},
        {folder.file("corrupt.avi"), "Could not determine type of stream"},
        {folder.file("empty.mp4"), "empty file"},
        {"videotestsrc ! nosuchelementanywhere ! appsink", "pipeline does not parse"},
        {"videotestsrc ! ! appsink", "pipeline does not parse"},
        // A user's appsink that cannot get BGRx: told what to change, before it runs.
        {"videotestsrc ! videoconvert ! appsink caps=video/x-raw,format=RGB",
         "the pipeline's appsink asks for RGB frames, but vorn takes BGRx only: put 'videoconvert ! "
         "video/x-raw,format=BGRx' before the appsink, or leave the appsink out"},
        {"videotestsrc ! video/x-raw,format=GRAY8 ! appsink name=sink",
         "the pipeline gives its appsink GRAY8 frames, but vorn takes BGRx only: put 'videoconvert"},
        {"videotestsrc ! video/x-raw,format={GRAY8,I420} ! appsink", "gives its appsink GRAY8 or I420 frames, but"},
        {"videotestsrc ! video/x-raw,format=RGBx ! appsink caps=video/x-raw", "gives its appsink RGBx frames, but"},
        {"videotestsrc ! jpegenc ! appsink", "gives its appsink frames that are not BGRx, but"},
        {"filesrc location=" + folder.file("missing.raw") + " ! appsink name=sink", "pipeline: filesrc0: Resource not found"},
        {"/dev/video-none-here", "no camera at /dev/video-none-here"},
        {"camera:No Such Camera Anywhere", "no camera named"},
        {"demo:sideways", "unknown option"},
        {"", "no source given"},
    };
    for (const row& r : rows) {
        // Opening runs on its own thread, so a hang shows as a failed 40 s wait. The source is
        // built and destroyed inside the task.
        auto opening = std::async(std::launch::async, [&] {
            imageSource source(r.text);
            return std::make_pair(source.isValid(), source.errorText());
        });
        ASSERT_EQ(opening.wait_for(40s), std::future_status::ready) << r.text;
        const auto [valid, reason] = opening.get();
        EXPECT_FALSE(valid) << r.text;
        EXPECT_FALSE(reason.empty()) << r.text;
        EXPECT_NE(reason.find(r.reasonPart), std::string::npos) << r.text << " -> " << reason;
        // The reason must fit on one line.
        EXPECT_EQ(reason.find('\n'), std::string::npos) << reason;
    }
}

TEST(BadInput, AnErrorAfterTheStartEndsTheStreamAsFailed) {
    // identity fails on its fourth buffer: three frames, then the error.
    imageSource source("videotestsrc num-buffers=10 ! video/x-raw,width=16,height=16 ! identity error-after=4 ! "
                       "videoconvert ! appsink name=sink");
    // This pipeline opens as valid; its error appears only once buffers flow.
    ASSERT_TRUE(source.isValid()) << source.errorText();
    const readResult result = readAll(source);
    EXPECT_FALSE(result.hung);
    EXPECT_EQ(result.frames.size(), 3u);
    EXPECT_EQ(result.state, streamState::failed);
    // An error raised while running reads "pipeline: <element name>: <element's text>".
    EXPECT_EQ(result.message, "pipeline: identity0: Failed after iterations as requested.");
}

// ---- lending frames ------------------------------------------------------

TEST(Lending, FramesThatCannotStarveTheirSourceAreLent) {
    tempFolder folder("lend");
    const std::string raw = folder.file("frames.bgrx");
    {
        // Four 16x8 frames written back to back as raw bytes, in the layout the queue delivers.
        std::ofstream file(raw, std::ios::binary);
        for (int i = 0; i < 4; ++i) {
            const rgbaImage frame = captureTest::sequenceFrame(i, 16, 8);
            file.write(reinterpret_cast<const char*>(frame.pixels()), static_cast<std::streamsize>(frame.byteCount()));
        }
    }
    // rawvideoparse turns the raw file into BGRx frames, so nothing needs converting before the
    // appsink.
    const std::string rawSource =
        "filesrc location=" + raw + " ! rawvideoparse width=16 height=8 format=bgrx ! appsink name=sink";
    struct lendCase {
        std::string text;
        bool lends;
        bool lent; // what the frames should be
    };
    // Each case gives the lending setting and the lent flag expected on all four frames. The rows
    // show the flag following the setting.
    const lendCase cases[] = {
        {rawSource, true, true},
        {rawSource, false, false},
        // videotestsrc draws into buffers of a pool without a limit, live or not
        {"videotestsrc num-buffers=4 ! video/x-raw,format=BGRx,width=16,height=8 ! appsink name=sink", true, true},
        {"videotestsrc is-live=true num-buffers=4 ! video/x-raw,format=BGRx,width=16,height=8,framerate=30/1 ! "
         "appsink name=sink",
         true, true},
        {"videotestsrc num-buffers=4 ! video/x-raw,format=BGRx,width=16,height=8 ! appsink name=sink", false, false},
    };
    for (const lendCase& c : cases) {
        imageSource source(c.text);
        ASSERT_TRUE(source.isValid()) << source.errorText();
        // Lending is chosen after open and before switching on.
        source.setLendsFrames(c.lends);
        const readResult result = readAll(source);
        ASSERT_EQ(result.frames.size(), 4u) << c.text;
        for (std::size_t i = 0; i < 4; ++i)
            EXPECT_EQ(result.lent[i], c.lent) << c.text << ", frame " << i;
        // Only the raw source's content is known, so only its frames are compared byte for byte.
        if (c.text == rawSource) {
            for (int i = 0; i < 4; ++i)
                EXPECT_TRUE(result.frames[i].samePixels(captureTest::sequenceFrame(i, 16, 8))) << "frame " << i;
        }
        EXPECT_EQ(result.state, streamState::ended);
    }
}

// ---- yielding to the consumer ------------------------------------------------

// Threads of this process whose nice value is above the main thread's.
int loweredThreads() {
    // On Linux, getpriority with PRIO_PROCESS and a thread id gives that thread's nice value. Here
    // 0 means the calling thread.
    const int own = getpriority(PRIO_PROCESS, 0);
    int lowered = 0;
    // /proc/self/task holds one entry per thread of this process, named by the thread's id.
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const id_t thread = static_cast<id_t>(std::stoul(task.path().filename().string()));
        // A higher nice value means a lower priority.
        if (getpriority(PRIO_PROCESS, thread) > own)
            ++lowered;
    }
    return lowered;
}

// The thread handing over a file's frames gives way; a live source's, or
// one not asked to, keeps its priority. The lowering case comes last:
// GStreamer may hand a lowered thread to the next source.
TEST(Yielding, OnlyANonLiveSourceAskedToLowersItsDeliveringThread) {
    // At nice 19 nothing can be lowered any further, so a lowered thread could not be told apart.
    if (getpriority(PRIO_PROCESS, 0) >= 19)
        GTEST_SKIP() << "this process already runs at the lowest priority";
    struct yieldCase {
        const char* text;
        bool yields;
        bool lowered;
    };
    // Not yielding, yielding but live, yielding and non-live: only the last should lower a thread.
    const yieldCase cases[] = {
        {"videotestsrc num-buffers=6 ! video/x-raw,format=BGRx,width=16,height=8 ! appsink name=sink", false, false},
        {"videotestsrc is-live=true num-buffers=6 ! video/x-raw,format=BGRx,width=16,height=8 ! appsink name=sink",
         true, false},
        {"videotestsrc num-buffers=6 ! video/x-raw,format=BGRx,width=16,height=8 ! appsink name=sink", true, true},
    };
    for (const yieldCase& c : cases) {
        imageSource source(c.text);
        ASSERT_TRUE(source.isValid()) << source.errorText();
        source.setYieldsToConsumer(c.yields);
        frameQueue queue(2);
        ASSERT_TRUE(queue.connectToSource(source));
        ASSERT_TRUE(source.setOn(true));
        rgbaImage frame;
        // Two frames taken: the thread has delivered and, for a non-live
        // source, waits for room in the queue, alive.
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(queue.popFront(frame, frameLimit)) << c.text;
        // The whole process is counted, so exactly one lowered thread is expected, and none in the
        // other cases.
        EXPECT_EQ(loweredThreads(), c.lowered ? 1 : 0) << c.text << (c.yields ? ", yielding" : "");
        // Switched off before the queue goes out of scope at the end of the iteration.
        source.setOn(false);
    }
}

// ---- pipeline descriptions ------------------------------------------------------

TEST(PipelineText, WithoutAnAppsinkOneIsAdded) {
    // No appsink is given. The source is a pipeline, and it is non-live because videotestsrc is
    // not asked to be live.
    imageSource source("videotestsrc num-buffers=5 pattern=red ! video/x-raw,width=32,height=16");
    ASSERT_TRUE(source.isValid()) << source.errorText();
    EXPECT_EQ(source.kind(), sourceKind::pipeline);
    EXPECT_FALSE(source.isLive());
    const readResult result = readAll(source);
    ASSERT_EQ(result.frames.size(), 5u);
    // Pixel (16,8), the centre of the fifth frame.
    const std::uint8_t* p = result.frames[4].row(8) + 4 * 16;
    EXPECT_EQ(result.frames[4].width(), 32);
    EXPECT_EQ(result.frames[4].height(), 16);
    EXPECT_LE(p[0], 5);   // blue
    EXPECT_LE(p[1], 5);   // green
    EXPECT_GE(p[2], 250); // red: the bytes are in B,G,R order
    EXPECT_EQ(result.state, streamState::ended);
}

TEST(PipelineText, ItsOwnAppsinkNamedSinkIsUsed) {
    // A blue test pattern, so byte 0 is high and byte 2 is low.
    imageSource source("videotestsrc num-buffers=3 pattern=blue ! video/x-raw,width=20,height=10 ! "
                       "videoconvert ! appsink name=sink");
    ASSERT_TRUE(source.isValid()) << source.errorText();
    const readResult result = readAll(source);
    ASSERT_EQ(result.frames.size(), 3u);
    const std::uint8_t* p = result.frames[0].row(5) + 4 * 10;
    EXPECT_GE(p[0], 250);
    EXPECT_LE(p[2], 5);
}

TEST(PipelineText, ALiveSourceIsLiveAndKeepsComing) {
    // A live pipeline never ends by itself. readAll stops at four frames with the stream still
    // flowing.
    imageSource source("videotestsrc is-live=true ! video/x-raw,width=24,height=18,framerate=60/1");
    ASSERT_TRUE(source.isValid()) << source.errorText();
    EXPECT_TRUE(source.isLive());
    const readResult result = readAll(source, 4);
    EXPECT_FALSE(result.hung);
    ASSERT_EQ(result.frames.size(), 4u);
    EXPECT_EQ(result.state, streamState::flowing);
    int width = 0, height = 0;
    ASSERT_TRUE(source.videoSize(width, height)); // known once frames came
    EXPECT_EQ(width, 24);
}

// ---- the demo scene through the pipeline --------------------------------------

TEST(DemoSource, DeliversTheSceneFramesExactly) {
    // The demo options "unpaced" and "frames=6" give a non-live source whose frame count is known
    // at open.
    imageSource source("demo:unpaced:frames=6");
    ASSERT_TRUE(source.isValid()) << source.errorText();
    EXPECT_EQ(source.kind(), sourceKind::demo);
    EXPECT_FALSE(source.isLive());
    EXPECT_EQ(source.knownFrameCount(), 6);
    const readResult result = readAll(source);
    ASSERT_EQ(result.frames.size(), 6u);
    // The scene rendered at each index must equal the delivered frame exactly.
    const demoScene scene;
    for (int i = 0; i < 6; ++i) {
        rgbaImage expected;
        scene.render(i, expected);
        EXPECT_TRUE(result.frames[i].samePixels(expected)) << "frame " << i;
    }
    EXPECT_EQ(result.state, streamState::ended);
}

TEST(DemoSource, PacedItIsLive) {
    // The plain demo is paced and live, and its 640x480 size is known before any frame.
    imageSource source("demo");
    ASSERT_TRUE(source.isValid()) << source.errorText();
    EXPECT_TRUE(source.isLive());
    int width = 0, height = 0;
    ASSERT_TRUE(source.videoSize(width, height));
    EXPECT_EQ(width, 640);
    EXPECT_EQ(height, 480);
    // maxFrames 3 ends the read after three frames of this endless source.
    const readResult result = readAll(source, 3);
    EXPECT_EQ(result.frames.size(), 3u);
}

// ---- the pump on a real source -----------------------------------------------

TEST(PumpOnSource, RunSwitchesTheSourceOnAndEveryFileFrameArrives) {
    imageSource source("demo:unpaced:frames=25");
    ASSERT_TRUE(source.isValid()) << source.errorText();
    frameQueue queue(2);
    ASSERT_TRUE(queue.connectToSource(source));
    std::mutex mutex; // these outlive the pump, whose worker uses them
    std::condition_variable changed;
    int notices = 0;
    latestFramePump pump(queue);
    pump.SetThreadPriority(-1);
    // Counts notices under the mutex and wakes the loop below.
    pump.setNotify([&] {
        std::lock_guard<std::mutex> lock(mutex);
        ++notices;
        changed.notify_all();
    });
    // Connecting does not switch the source on; Run does.
    EXPECT_FALSE(source.isOn());
    pump.Run();
    EXPECT_TRUE(source.isOn());
    const demoScene scene;
    int taken = 0;
    int seen = 0;
    rgbaImage frame, expected;
    // Runs while the stream is on or a frame still waits, so a frame that arrives just before the
    // end is still taken.
    while (!pump.streamEnded() || pump.hasNewFrame()) {
        {
            std::unique_lock<std::mutex> lock(mutex);
            // Waits for a notice newer than the last one seen; if none comes within 10 s, the test
            // stops.
            ASSERT_TRUE(changed.wait_for(lock, frameLimit, [&] { return notices > seen; })) << "no notice";
            seen = notices;
        }
        // A notice may bring no new frame. Taken frames are compared in order with the scene, and
        // reaching 25 shows none of this non-live source's frames was dropped.
        if (pump.takeLatest(frame)) {
            scene.render(taken, expected);
            EXPECT_TRUE(frame.samePixels(expected)) << "frame " << taken;
            ++taken;
        }
    }
    EXPECT_EQ(taken, 25);
    EXPECT_EQ(queue.state(), streamState::ended);
    // Pausing the pump switches the source off.
    pump.Pause();
    EXPECT_FALSE(source.isOn());
}

TEST(PumpOnSource, PausingWhileTheStreamWaitsForRoomLosesNothing) {
    // Switching on can race the streaming thread into a wait for room in the
    // middle of the state change; many rounds make that race likely.
    constexpr int rounds = 200;
    // One frame per round, plus ten left to drain after the last switch on: 210 in all.
    constexpr int frameCount = rounds + 10;
    imageSource source("demo:unpaced:frames=" + std::to_string(frameCount));
    ASSERT_TRUE(source.isValid()) << source.errorText();
    // A queue built with 1, so a single waiting frame makes size reach capacity.
    frameQueue queue(1);
    ASSERT_TRUE(queue.connectToSource(source));
    const demoScene scene;
    std::vector<rgbaImage> frames;
    rgbaImage frame;
    for (int round = 0; round < rounds; ++round) {
        // Every switch goes through switchWithoutHanging, which aborts with the round number if a
        // switch never returns.
        ASSERT_TRUE(switchWithoutHanging(source, true, round));
        ASSERT_TRUE(queue.popFront(frame, frameLimit));
        frames.push_back(frame);
        // The queue is full again and the streaming thread waits for room:
        // switching off must not get stuck behind it.
        const auto until = std::chrono::steady_clock::now() + frameLimit;
        // Waits up to 10 s for the queue to fill again, meaning the streaming thread holds the
        // next frame.
        while (queue.size() < queue.capacity() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(1ms);
        EXPECT_TRUE(switchWithoutHanging(source, false, round));
        EXPECT_FALSE(source.isOn());
    }
    // A last switch on, then frames are drained until popFront returns false.
    ASSERT_TRUE(switchWithoutHanging(source, true, rounds));
    while (queue.popFront(frame, frameLimit))
        frames.push_back(frame);
    EXPECT_EQ(queue.state(), streamState::ended);
    // All 210 frames arrive in order and match the scene: none lost or repeated across 200 on and
    // off switches.
    ASSERT_EQ(frames.size(), static_cast<size_t>(frameCount));
    rgbaImage expected;
    for (int i = 0; i < frameCount; ++i) {
        scene.render(i, expected);
        EXPECT_TRUE(frames[i].samePixels(expected)) << "frame " << i;
    }
}

TEST(PumpOnSource, SwitchedOnBeforeTheQueueIsConnectedNoFrameIsLost) {
    imageSource source("demo:unpaced:frames=4");
    // The source is switched on with no queue. The 50 ms sleep lets streaming start before any
    // queue exists.
    ASSERT_TRUE(source.setOn(true)); // as at start-up: on first, queue later
    EXPECT_TRUE(source.isOn());
    std::this_thread::sleep_for(50ms);
    frameQueue queue(2);
    ASSERT_TRUE(queue.connectToSource(source));
    rgbaImage frame, expected;
    const demoScene scene;
    int count = 0;
    // All four frames arrive from frame 0, so nothing produced before the connect was lost.
    while (queue.popFront(frame, frameLimit)) {
        scene.render(count, expected);
        EXPECT_TRUE(frame.samePixels(expected)) << "frame " << count;
        ++count;
    }
    EXPECT_EQ(count, 4);
    EXPECT_EQ(queue.state(), streamState::ended);
}

TEST(PumpOnSource, ReopeningGivesTheQueueANewStream) {
    imageSource source("demo:unpaced:frames=2");
    frameQueue queue(2);
    ASSERT_TRUE(queue.connectToSource(source));
    source.setOn(true);
    rgbaImage frame;
    // Drains the two frames until the stream ends.
    while (queue.popFront(frame, frameLimit)) {
    }
    EXPECT_EQ(queue.state(), streamState::ended);
    // Reopening while connected sets the queue flowing again and keeps it connected to the same
    // source.
    ASSERT_TRUE(source.open("videotestsrc num-buffers=2 ! video/x-raw,width=8,height=8"));
    EXPECT_EQ(queue.state(), streamState::flowing);
    EXPECT_EQ(queue.source(), &source);
    // A freshly opened source must be switched on again.
    source.setOn(true);
    ASSERT_TRUE(queue.popFront(frame, frameLimit));
    EXPECT_EQ(frame.width(), 8);
    // A failed open ends the stream with its reason, so a waiting pump wakes.
    EXPECT_FALSE(source.open("no/such/file.mp4"));
    EXPECT_EQ(queue.state(), streamState::failed);
    // The end message reads "file not found: <path>".
    EXPECT_EQ(queue.endMessage(), "file not found: no/such/file.mp4");
}

TEST(PumpOnSource, TheSourceCanGoBeforeTheQueueAndTheQueueBeforeTheSource) {
    {
        frameQueue queue;
        {
            imageSource source("demo");
            ASSERT_TRUE(queue.connectToSource(source));
            source.setOn(true);
            rgbaImage frame;
            ASSERT_TRUE(queue.popFront(frame, frameLimit));
        }
        EXPECT_FALSE(queue.isConnected());
        EXPECT_EQ(queue.state(), streamState::ended);
    }
    {
        // Second case: the queue is destroyed while the streaming thread waits. The source can
        // still switch off and serve a new queue.
        imageSource source("demo:unpaced");
        {
            frameQueue queue(1);
            ASSERT_TRUE(queue.connectToSource(source));
            source.setOn(true); // the streaming thread soon waits for room
            rgbaImage frame;
            ASSERT_TRUE(queue.popFront(frame, frameLimit));
        }
        // The queue left while a frame waited for room: the source goes on.
        EXPECT_TRUE(source.setOn(false));
        frameQueue second;
        ASSERT_TRUE(second.connectToSource(source));
        source.setOn(true);
        rgbaImage frame;
        EXPECT_TRUE(second.popFront(frame, frameLimit));
    }
}

TEST(ListSources, DescribesTheSourceFormsEvenWithoutCameras) {
    // With no cameras the text still says "No camera found" and names the demo form.
    const std::string none = describeSources({});
    EXPECT_NE(none.find("No camera found"), std::string::npos);
    EXPECT_NE(none.find("demo"), std::string::npos);
    // A made-up camera with two modes. Only the 640x480 mode, with its rate, is expected in the
    // text.
    cameraInfo camera;
    camera.name = "Test Cam";
    camera.devicePath = "/dev/video7";
    videoMode big, vga;
    big.mediaType = vga.mediaType = "video/x-raw";
    big.format = vga.format = "YUY2";
    big.width = 1280;
    big.height = 720;
    vga.width = 640;
    vga.height = 480;
    vga.rateNumerator = 30;
    camera.modes = {big, vga};
    const std::string one = describeSources({camera});
    // The name, two spaces, then the device path in parentheses.
    EXPECT_NE(one.find("Test Cam  (/dev/video7)"), std::string::npos) << one;
    EXPECT_NE(one.find("640x480 at 30 fps"), std::string::npos);
    EXPECT_EQ(one.find("1280x720"), std::string::npos); // too large for the grid
    // Whatever this machine has, listing must not fail.
    const std::vector<cameraInfo> found = listCameras();
    for (const cameraInfo& c : found)
        EXPECT_FALSE(c.name.empty());
}
