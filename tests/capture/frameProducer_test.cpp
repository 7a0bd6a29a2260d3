// The frame queue and the pump need of a source only the producer contract:
// a producer of the test's own, without GStreamer, is connected, switched on
// and off by the pump, and detached, and its frames reach the consumer.

#include "capture/frameProducer.h"
#include "capture/frameQueue.h"
#include "capture/latestFramePump.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// A producer whose validity and liveness are fixed when it is built and which logs every attach
// and every switch. The tests can then check in what order the queue and the pump drove it.
class scriptedProducer : public frameProducer {
public:
    explicit scriptedProducer(bool valid, bool live) : valid_(valid), live_(live) {}

    bool isValid() const override { return valid_; }
    void attachQueue(frameQueue* queue) override {
        std::lock_guard<std::mutex> lock(mutex_);
        queue_ = queue;
        // A non-null queue logs true and a null one logs false. One list then shows connect and
        // disconnect in order.
        attached_.push_back(queue != nullptr);
    }
    bool isLive() const override { return live_; }
    bool setOn(bool on) override {
        std::lock_guard<std::mutex> lock(mutex_);
        switched_.push_back(on);
        // Only a switch on with a queue attached produces output: one 4x2 frame. The push happens
        // under the lock that attachQueue also takes, so a detach cannot clear queue_ between the
        // check and the push.
        if (on && queue_ != nullptr) {
            rgbaImage frame(4, 2);
            queue_->pushBack(std::move(frame), frameQueue::overflow::dropOldest);
        }
        return true;
    }

    std::vector<bool> attached() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return attached_;
    }
    std::vector<bool> switched() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return switched_;
    }

private:
    const bool valid_;
    const bool live_;
    // mutable so that the const accessors below can lock it too.
    mutable std::mutex mutex_;
    frameQueue* queue_ = nullptr;
    std::vector<bool> attached_;
    std::vector<bool> switched_;
};

TEST(FrameProducer, AnInvalidProducerIsNotConnected) {
    scriptedProducer producer(false, false);
    frameQueue queue;
    EXPECT_FALSE(queue.connectToSource(producer));
    EXPECT_FALSE(queue.isConnected());
    // A refused producer is never attached, so its log stays empty.
    EXPECT_TRUE(producer.attached().empty());
}

TEST(FrameProducer, ThePumpSwitchesItAndTheQueueAttachesAndDetachesIt) {
    // Runs once with a non-live and once with a live producer. Both must see the same switch and
    // attach sequence.
    for (const bool live : {false, true}) {
        SCOPED_TRACE(live ? "live" : "not live");
        scriptedProducer producer(true, live);
        frameQueue queue;
        ASSERT_TRUE(queue.connectToSource(producer));
        EXPECT_EQ(queue.source(), &producer);
        {
            latestFramePump pump(queue);
            pump.Run(); // switches the producer on: it pushes one frame
            rgbaImage frame;
            // Polls for up to 10 s in 2 ms steps, because the frame pushed by setOn(true) reaches
            // the pump on the pump's schedule, not at once.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!pump.takeLatest(frame) && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            EXPECT_EQ(frame.width(), 4);
            pump.Pause();
            pump.KillThread();
        }
        // By the end of the pump's scope the log holds exactly one switch on, then one switch off.
        EXPECT_EQ(producer.switched(), (std::vector<bool>{true, false}));
        queue.disconnect();
        EXPECT_EQ(queue.source(), nullptr);
        // Disconnecting detaches the producer: the false comes after the true from connecting.
        EXPECT_EQ(producer.attached(), (std::vector<bool>{true, false}));
    }
}

} // namespace
