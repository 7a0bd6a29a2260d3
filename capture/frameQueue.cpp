#include "capture/frameQueue.h"

#include <utility>

// Two slots beyond the capacity: the wake-up image and a frame queued while
// waiting is not allowed fit without growing the ring.
frameQueue::frameQueue(std::size_t capacity)
    : capacity_(capacity == 0 ? 1 : capacity), frames_(capacity_ + 2), spares_(spareLimit()) {}

// Besides the queued frames, a buffer is in the producer's hands and up to
// three are the consumer side's (with a pump: its work image, its latest
// frame, the frame being processed); when they all come back at once every
// one must be kept, or the next busy moment allocates again.
std::size_t frameQueue::spareLimit() const {
    return capacity_ + 1;
}

frameQueue::~frameQueue() {
    disconnect();
}

bool frameQueue::connectToSource(frameProducer& source) {
    if (!source.isValid())
        return false;
    disconnect();
    restart();
    source.attachQueue(this);
    std::lock_guard<std::mutex> lock(mutex_);
    source_ = &source;
    return true;
}

void frameQueue::disconnect() {
    frameProducer* source = nullptr;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        source = source_;
        source_ = nullptr;
    }
    if (source != nullptr)
        source->attachQueue(nullptr);
}

void frameQueue::forgetSource() {
    std::lock_guard<std::mutex> lock(mutex_);
    source_ = nullptr;
}

bool frameQueue::isConnected() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return source_ != nullptr;
}

frameProducer* frameQueue::source() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return source_;
}

bool frameQueue::popFront(rgbaImage& target, std::optional<std::chrono::milliseconds> timeout,
                          std::chrono::steady_clock::time_point* queuedAt) {
    std::unique_lock<std::mutex> lock(mutex_);
    auto ready = [this] { return !frames_.empty() || state_ != streamState::flowing; };
    if (timeout) {
        if (!frameAvailable_.wait_for(lock, *timeout, ready))
            return false;
    } else {
        frameAvailable_.wait(lock, ready);
    }
    if (frames_.empty())
        return false; // the stream has ended
    // Exchange buffers: the caller's old buffer becomes a spare for the producer.
    rgbaImage old;
    old.swap(target);
    target.swap(frames_.front());
    if (queuedAt)
        *queuedAt = frames_.frontStamp();
    frames_.pop_front();
    if (!target.empty())
        ++delivered_;
    keepSpare(std::move(old));
    lock.unlock();
    roomAvailable_.notify_one();
    return true;
}

void frameQueue::pushBackEmpty() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back(rgbaImage());
    }
    frameAvailable_.notify_all();
}

void frameQueue::clear() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (!frames_.empty()) {
            keepSpare(std::move(frames_.front()));
            frames_.pop_front();
        }
    }
    roomAvailable_.notify_all();
}

bool frameQueue::pushBack(rgbaImage&& frame, overflow whenFull) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (whenFull == overflow::wait) {
        roomAvailable_.wait(lock, [this] { return flushing_ || !waitAllowed_ || frames_.size() < capacity_; });
        if (flushing_)
            return false;
    } else {
        if (flushing_)
            return false;
        while (frames_.size() >= capacity_) {
            if (!frames_.front().empty())
                ++dropped_;
            keepSpare(std::move(frames_.front()));
            frames_.pop_front();
        }
    }
    frames_.push_back(std::move(frame), std::chrono::steady_clock::now());
    lock.unlock();
    frameAvailable_.notify_all();
    return true;
}

// A used frame's buffer is kept for the producer to fill again, so a running
// stream allocates nothing. Lent pixels go back to their owner at once.
void frameQueue::keepSpare(rgbaImage&& frame) {
    if (frame.lent())
        frame.deallocate();
    else if (!frame.empty() && spares_.size() < spareLimit())
        spares_.push_back(std::move(frame));
}

rgbaImage frameQueue::takeSpare() {
    std::lock_guard<std::mutex> lock(mutex_);
    rgbaImage spare;
    if (!spares_.empty()) {
        spare.swap(spares_.front());
        spares_.pop_front();
    }
    return spare;
}

void frameQueue::endStream(streamState state, const std::string& message) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (state == streamState::flowing)
            return;
        if (state_ == streamState::failed)
            return; // the first error is the cause; later ones follow from it
        state_ = state;
        endMessage_ = message;
    }
    frameAvailable_.notify_all();
}

void frameQueue::setFlushing(bool flushing) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        flushing_ = flushing;
    }
    roomAvailable_.notify_all();
}

void frameQueue::setWaitAllowed(bool allowed) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        waitAllowed_ = allowed;
    }
    roomAvailable_.notify_all();
}

void frameQueue::restart() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.clear();
        state_ = streamState::flowing;
        endMessage_.clear();
        delivered_ = 0;
        dropped_ = 0;
    }
    roomAvailable_.notify_all();
}

streamState frameQueue::state() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_;
}

std::string frameQueue::endMessage() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return endMessage_;
}

bool frameQueue::atEnd() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_ != streamState::flowing && frames_.empty();
}

std::size_t frameQueue::size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_.size();
}

unsigned long long frameQueue::framesDelivered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return delivered_;
}

unsigned long long frameQueue::framesDropped() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return dropped_;
}
