// The headless frame path allocates nothing once it is warm: frames coming
// through GStreamer and the frame queue, the pipeline with every
// overlay drawn, the message sent through the runner's tee to a receiver on
// a Unix socket, and the latency meters. An allocation per frame (a queue
// node, a copied frame, a growing sample list, a formatted string) shows up
// as a count above zero over a stretch of frames.

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <memory>
#include <ostream>
#include <thread>

#include "capture/demoScene.h"
#include "capture/imageSource.h"
#include "messaging/localSocketTransport.h"
#include "messaging/messageStream.h"
#include "pipeline/backgroundSubtraction.h"
#include "pipeline/objects.h"
#include "pipeline/pipeline.h"
#include "runner/frameLoop.h"
#include "runner/messageTee.h"
#include "runner/runMeters.h"
#include "tests/support/countedAllocations.h"
#include "tests/support/datagramReceiver.h"
#include "tests/support/loadedSettings.h"
#include "tests/support/tempFolder.h"
#include "toolkit/QMXrgbImage.h"
#include "toolkit/stopSignals.h"

namespace {

// Warm means the scene has shown everything once (a full cycle of the demo
// scene: an empty room, a figure walking in, coming closer and leaving, a
// second object crossing), so every list and buffer has met its largest
// need; the count then runs over the next cycle's first seconds.
constexpr std::uint64_t warmUpFrames = demoScene::cycleFrames;
constexpr std::uint64_t countedFrames = 120;

// Reads and counts datagrams into a fixed buffer, so the receiving side adds
// no allocations of its own to the count.
class countingReader {
public:
    explicit countingReader(const std::string& path) : socket_(path), thread_([this] { read(); }) {}
    ~countingReader() {
        stop_ = true;
        thread_.join();
    }
    unsigned long long received() const { return received_.load(); }

private:
    void read() {
        char buffer[2048];
        while (!stop_) {
            pollfd p{socket_.fd(), POLLIN, 0};
            if (::poll(&p, 1, 20) == 1 && ::recv(socket_.fd(), buffer, sizeof buffer, 0) > 0)
                ++received_;
        }
    }
    testSupport::unixDatagramSocket socket_;
    std::atomic<bool> stop_{false};
    std::atomic<unsigned long long> received_{0};
    std::thread thread_;
};

// Until the background is learnt every cell is foreground, so the first
// frame's object search needs its largest buffers at once. Readied ahead,
// as the headless runner does while the source opens, they are in place and
// the frame's scoring and object search allocate nothing (fresh memory
// comes page by page from the kernel: milliseconds on a first frame). This
// needs a state no frame has used yet: ctest runs each test in a process of
// its own.
TEST(HotPath, TheFirstFrameFindsItsMemoryReadied) {
    resetPipelineState();
    testSupport::useLoadedSettings();
    setBackgroundThreads(1); // as for a live source: no helper threads to start
    const int rows = gridRowsCovering(480);
    pipelineState().modelGrid.buildRows(rows);
    prepareFrameMemory(rows);

    const demoScene scene;
    rgbaImage frame(scene.width(), scene.height());
    scene.render(0, frame);
    QMXrgbImage header = makeFrameHeader(frame.pixels(), frame.width(), frame.height());
    pipelineStateRecord& s = pipelineState();
    s.gridWidth = frame.width() / 2;
    s.gridHeight = frame.height() / 2;
    s.foregroundMask.setGeometry(0, 0, s.gridWidth, s.gridHeight);
    testSupport::allocationCount.start();
    scoreBackground(header);
    findObjects();
    EXPECT_EQ(testSupport::allocationCount.stop(), 0u);
    // Nothing learnt yet: the whole frame was foreground, cut into
    // components of the most points.
    EXPECT_EQ(s.objectRecords[0].size, 20000.0f);
}

TEST(HotPath, AWarmHeadlessFrameLoopAllocatesNothing) {
    testSupport::tempFolder folder("vorn-hotpath");
    countingReader reader(folder.file("kelvat"));
    int error = 0;
    std::shared_ptr<datagramTransport> socket = localSocketTransport::open(folder.file("kelvat"), error);
    ASSERT_TRUE(socket) << "error " << error;

    runMeters meters(true);
    auto tee = std::make_shared<messageTee>(socket, nullptr, [&meters](std::string_view text, const sendResult& result) {
        meters.messageSent(text, result);
    });
    const std::shared_ptr<datagramTransport> previous = messageStream.setTransport(tee);
    resetPipelineState();
    testSupport::useLoadedSettings();
    visionSettings.drawBinary = true; // every overlay the frame can carry

    imageSource source("demo:unpaced");
    ASSERT_TRUE(source.isValid());
    stopSignals stop;
    std::ostream progress(nullptr);
    unsigned long long allocations = 0;
    frameLoopSteps steps;
    std::uint64_t frames = 0;
    steps.processFrame = [&](rgbaImage& frame, auto queued, auto leftQueue) {
        if (frames == warmUpFrames)
            testSupport::allocationCount.start();
        QMXrgbImage header = makeFrameHeader(frame.pixels(), frame.width(), frame.height());
        meters.frameStarted(queued, leftQueue);
        processVisionFrame(header);
        meters.frameFinished();
        if (++frames == warmUpFrames + countedFrames)
            allocations = testSupport::allocationCount.stop();
        return std::string();
    };
    const auto end = runFrameLoop(source, warmUpFrames + countedFrames, stop, steps, progress);
    testSupport::allocationCount.stop();
    messageStream.setTransport(previous);

    ASSERT_TRUE(end.has_value());
    ASSERT_EQ(frames, warmUpFrames + countedFrames);
    EXPECT_EQ(allocations, 0u) << "allocations over " << countedFrames << " warm frames";
    EXPECT_EQ(meters.messagesSent(), warmUpFrames + countedFrames); // the messages really went out
    EXPECT_EQ(meters.latenciesMs().size(), warmUpFrames + countedFrames);
}

} // namespace
