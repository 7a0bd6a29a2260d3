/*
 * The worker moves frames from the frameQueue into one latest slot, and the consumer takes them
 * from that slot. PumpCore pops a frame and passes it to DeliverFrame. DeliverFrame swaps it into
 * latest_ under latestMutex_ and calls the notify hook, and the consumer gets the frame with
 * takeLatest (by swap) or copyLatest (by copy). OnRun chooses between every-frame and newest-wins
 * once per run, before the source is switched on. WakeWorker sets stopWaiting_ and pushes an empty
 * image, so a worker blocked in popFront or waitUntilTaken can return. That empty image is why the
 * destructor clears the queue.
 */
#include "capture/latestFramePump.h"

#include <utility>

latestFramePump::latestFramePump(frameQueue& queue) : queue_(queue) {}

latestFramePump::~latestFramePump() {
    KillThread();
    // The empty image pushed to wake the worker must not greet the next pump.
    queue_.clear();
}

void latestFramePump::setNotify(std::function<void()> notify) {
    std::lock_guard<std::mutex> lock(notifyMutex_);
    notify_ = std::move(notify);
}

void latestFramePump::setSwitchesSource(bool switches) {
    switchesSource_ = switches;
}

void latestFramePump::setKeepEveryFrame(std::optional<bool> keepEvery) {
    keepEveryOption_ = keepEvery;
}

void latestFramePump::setTimedWait(std::optional<std::chrono::milliseconds> wait) {
    timedWait_ = wait;
}

void latestFramePump::setRenotifyInterval(std::chrono::milliseconds interval) {
    std::lock_guard<std::mutex> lock(latestMutex_);
    renotifyInterval_ = interval;
}

// The hook is copied under notifyMutex_ and called after the lock is released, so a hook that
// calls setNotify, or that runs long, does not hold up setNotify.
void latestFramePump::notify() {
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(notifyMutex_);
        hook = notify_;
    }
    if (hook)
        hook();
}

void latestFramePump::setKeepsTakenFrame(bool keeps) {
    std::lock_guard<std::mutex> lock(latestMutex_);
    keepsTaken_ = keeps;
}

bool latestFramePump::takeLatest(rgbaImage& frame) {
    {
        std::lock_guard<std::mutex> lock(latestMutex_);
        if (!latestIsNew_)
            return false;
        // The consumer's old buffer lands in latest_. With keepsTaken_ it is overwritten by a copy
        // of the frame; without it the slot holds no frame, and latestGone_ makes copyLatest
        // refuse it.
        frame.swap(latest_);
        if (keepsTaken_)
            latest_ = frame;
        else
            latestGone_ = true;
        latestIsNew_ = false;
    }
    // Wakes a worker held in waitUntilTaken in every-frame mode, so it can store the next frame.
    taken_.notify_all();
    return true;
}

bool latestFramePump::copyLatest(rgbaImage& frame) {
    {
        std::lock_guard<std::mutex> lock(latestMutex_);
        // False before any frame was stored, and after a take by exchange that left no copy here.
        if (latest_.empty() || latestGone_)
            return false;
        frame = latest_;
        // Clearing the flag counts as a take, so it also releases a waiting worker.
        latestIsNew_ = false;
    }
    taken_.notify_all();
    return true;
}

bool latestFramePump::hasNewFrame() const {
    std::lock_guard<std::mutex> lock(latestMutex_);
    return latestIsNew_;
}

unsigned long long latestFramePump::framesStored() const {
    std::lock_guard<std::mutex> lock(latestMutex_);
    return stored_;
}

unsigned long long latestFramePump::framesOverwritten() const {
    std::lock_guard<std::mutex> lock(latestMutex_);
    return overwritten_;
}

bool latestFramePump::streamEnded() const {
    return ended_.load();
}

void latestFramePump::OnRun() {
    frameProducer* source = queue_.source();
    {
        std::lock_guard<std::mutex> lock(latestMutex_);
        // Without an explicit option or a source, this falls to newest-wins.
        keepEvery_ = keepEveryOption_ ? *keepEveryOption_ : (source != nullptr && !source->isLive());
    }
    // A stream that has already reached its end stays reported as ended.
    if (!queue_.atEnd())
        ended_ = false;
    if (switchesSource_ && source != nullptr)
        source->setOn(true);
}

void latestFramePump::OnPause() {
    frameProducer* source = queue_.source();
    if (switchesSource_ && source != nullptr)
        source->setOn(false);
}

void latestFramePump::WakeWorker() {
    {
        std::lock_guard<std::mutex> lock(latestMutex_);
        stopWaiting_ = true;
    }
    taken_.notify_all();
    // PumpCore skips empty images, so this one only unblocks a waiting popFront.
    queue_.pushBackEmpty();
}

bool latestFramePump::PumpCore() {
    if (!queue_.popFront(workImage_, timedWait_)) {
        // Returning false here ends the worker's loop after the final notify.
        if (queue_.atEnd()) {
            waitUntilTaken(); // the last frame too must reach the consumer
            ended_ = true;
            notify();
            return false;
        }
        return true; // the wait timed out: try again
    }
    bool goOn = true;
    // Wake-up images and frames popped after a kill request are dropped.
    if (!workImage_.empty() && !isKillRequested())
        goOn = DeliverFrame(workImage_);
    return goOn;
}

void latestFramePump::waitUntilTaken() {
    std::unique_lock<std::mutex> lock(latestMutex_);
    waitUntilTaken(lock);
}

// In every-frame mode nothing may be lost: wait until the consumer has the
// latest frame, asking again now and then in case it skipped a notice.
void latestFramePump::waitUntilTaken(std::unique_lock<std::mutex>& lock) {
    if (!keepEvery_)
        return;
    while (latestIsNew_ && !stopWaiting_) {
        // The predicate form returns true once the frame was taken or a stop was asked for. It
        // returns false when the interval runs out (100 ms by default), and then the consumer is
        // notified again.
        if (taken_.wait_for(lock, renotifyInterval_, [this] { return !latestIsNew_ || stopWaiting_; }))
            break;
        // The lock is released around notify because a hook may call takeLatest, which locks
        // latestMutex_.
        lock.unlock();
        notify();
        lock.lock();
    }
}

bool latestFramePump::DeliverFrame(rgbaImage& frame) {
    {
        std::unique_lock<std::mutex> lock(latestMutex_);
        waitUntilTaken(lock);
        // After a kill the frame is dropped but true is returned; the loop then ends on the kill
        // request.
        if (stopWaiting_)
            return true;
        // Only newest-wins can get here with a frame not yet taken, since every-frame mode has
        // waited above.
        if (latestIsNew_)
            ++overwritten_;
        // Buffer exchange: the previous latest buffer goes back to the queue
        // through the work image.
        latest_.swap(frame);
        latestIsNew_ = true;
        latestGone_ = false;
        ++stored_;
    }
    notify();
    return true;
}
