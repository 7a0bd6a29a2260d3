// The public face of an image source: opening, switching on and off, and
// the queries. The pipeline itself is run by sourceRuntime.cpp and its
// streaming side by sourceStreaming.cpp.

#include "capture/imageSource.h"

#include "capture/captureLibrary.h"
#include "capture/frameQueue.h"
#include "capture/sourceRuntime.h"

imageSource::imageSource() : impl_(std::make_unique<impl>()) {}

// The result of open() is dropped here; callers learn of a failure through isValid() and
// errorText().
imageSource::imageSource(const std::string& text) : imageSource() {
    open(text);
}

imageSource::~imageSource() {
    close();
    // The pointer is dropped under the exclusive lock, and forgetSource() makes the queue let go
    // of this source without calling back into it.
    std::unique_lock<std::shared_mutex> lock(impl_->queueMutex);
    if (impl_->queue != nullptr)
        impl_->queue->forgetSource();
    impl_->queue = nullptr;
}

// Builds, prerolls and reads the stream's size; on failure the pipeline is
// taken down again.
bool imageSource::start(const sourceRequest& request, const videoMode* cameraMode, std::string& error) {
    impl& self = *impl_;
    {
        std::lock_guard<std::mutex> lock(self.stateMutex);
        // The kind is recorded before building, so kind() already reports it while the pipeline
        // starts.
        self.kind = request.kind;
    }
    // Each step runs only when the one before it succeeded; a camera (cameraMode given) skips
    // reading the stream info and the backend's start check.
    const bool ok = self.build(request, cameraMode, error) && self.startPaused(error) &&
        (cameraMode != nullptr || (self.readStreamInfo(error) && self.backend->checkStarted(error)));
    if (!ok)
        self.closePipeline();
    return ok;
}

bool imageSource::open(const std::string& text) {
    impl& self = *impl_;
    self.resetForOpen();
    std::string error;
    const sourceRequest request = parseSourceText(text);
    bool ok = request.kind != sourceKind::none;
    if (!ok)
        error = request.error.empty() ? "no source given" : request.error;
    else if (!initCaptureLibrary(&error))
        ok = false;
    if (ok) {
        // A new stream for the connected queue; errors while starting end it.
        self.withQueue([](frameQueue& q) { q.restart(); });
        ok = start(request, nullptr, error);
    }
    if (ok) {
        std::lock_guard<std::mutex> lock(self.stateMutex);
        self.valid = true;
        if (self.kind == sourceKind::file && self.width > 0) {
            // A file of 640x480 with 120 known frames gets " (640x480, 120 frames)"; with
            // frameCount -1 (unknown) only " (640x480)".
            self.description += " (" + std::to_string(self.width) + "x" + std::to_string(self.height);
            if (self.frameCount >= 0)
                self.description += ", " + std::to_string(self.frameCount) + " frames";
            self.description += ")";
        }
        return true;
    }
    self.description.clear();
    {
        std::lock_guard<std::mutex> lock(self.stateMutex);
        self.kind = sourceKind::none;
        self.errorText = oneLine(error);
    }
    // The consumer sees the same one-line reason that errorText() returns, as a failed stream.
    self.withQueue([&](frameQueue& q) { q.endStream(streamState::failed, self.errorText); });
    return false;
}

bool imageSource::openCamera(const std::string& device, const videoMode& mode) {
    impl& self = *impl_;
    if (!initCaptureLibrary(&self.errorText))
        return false;
    // The old state is saved before closePipeline() so that the previous camera can be tried
    // again.
    const bool wasOn = isOn();
    const bool hadCamera = isValid() && kind() == sourceKind::camera;
    const std::string oldDevice = self.camera.device;
    const videoMode oldMode = self.camera.mode;
    // The device can be open only once: the old pipeline goes first.
    self.closePipeline();
    self.withQueue([](frameQueue& q) { q.restart(); });
    auto attempt = [&](const std::string& which, const videoMode& how, std::string& error) {
        sourceRequest request;
        request.kind = sourceKind::camera;
        request.device = which;
        request.text = which;
        return start(request, &how, error);
    };
    std::string error;
    bool ok = attempt(device, mode, error);
    std::string reopenError;
    // The old device and mode are tried only when the new ones failed and a camera was open; if
    // that works the source stays valid but false is returned and errorText() holds the new error.
    const bool restored = !ok && hadCamera && attempt(oldDevice, oldMode, reopenError);
    {
        std::lock_guard<std::mutex> lock(self.stateMutex);
        self.valid = ok || restored;
        if (!self.valid)
            self.kind = sourceKind::none;
        self.errorText = ok ? std::string() : oneLine(error);
    }
    if (!self.valid) {
        self.withQueue([&](frameQueue& q) { q.endStream(streamState::failed, self.errorText); });
        return false;
    }
    // The on state from before the switch is restored after either the new or the restored camera
    // started.
    if (wasOn)
        setOn(true);
    return ok;
}

void imageSource::close() {
    // Read before closing, so the queue is told of an ended stream only when a source was open.
    const bool wasValid = isValid();
    impl_->closePipeline();
    {
        std::lock_guard<std::mutex> lock(impl_->stateMutex);
        impl_->kind = sourceKind::none;
    }
    if (wasValid)
        impl_->withQueue([](frameQueue& q) { q.endStream(streamState::ended, "the source was closed"); });
}

bool imageSource::isValid() const {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    return impl_->valid;
}

const std::string& imageSource::errorText() const {
    return impl_->errorText;
}

const std::string& imageSource::description() const {
    return impl_->description;
}

sourceKind imageSource::kind() const {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    return impl_->kind;
}

bool imageSource::isLive() const {
    return impl_->live;
}

bool imageSource::setOn(bool on) {
    impl& self = *impl_;
    if (!isValid() || self.pipeline == nullptr)
        return false;
    bool before = false;
    {
        std::lock_guard<std::mutex> lock(self.stateMutex);
        before = self.on;
        self.on = on;
    }
    // On and off take effect through applyState(); when it fails the flag goes back to its earlier
    // value, so isOn() keeps matching the pipeline.
    if (self.applyState())
        return true;
    std::lock_guard<std::mutex> lock(self.stateMutex);
    self.on = before;
    return false;
}

bool imageSource::isOn() const {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    return impl_->on;
}

void imageSource::setPaced(bool paced) {
    impl_->paced = paced;
}

bool imageSource::isPaced() const {
    return impl_->paced;
}

void imageSource::setLendsFrames(bool lends) {
    impl_->lendsFrames = lends;
}

void imageSource::setYieldsToConsumer(bool yields) {
    impl_->yieldsToConsumer = yields;
}

bool imageSource::videoSize(int& width, int& height) const {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    // False while the size is unknown; width and height are then left untouched.
    if (impl_->width <= 0 || impl_->height <= 0)
        return false;
    width = impl_->width;
    height = impl_->height;
    return true;
}

long long imageSource::knownFrameCount() const {
    std::lock_guard<std::mutex> lock(impl_->stateMutex);
    return impl_->frameCount;
}

const std::string& imageSource::cameraDevice() const {
    return impl_->camera.device;
}

const std::vector<videoMode>& imageSource::cameraModes() const {
    return impl_->camera.modes;
}

const videoMode& imageSource::cameraMode() const {
    return impl_->camera.mode;
}

void imageSource::attachQueue(frameQueue* queue) {
    impl& self = *impl_;
    frameQueue* old = nullptr;
    {
        std::shared_lock<std::shared_mutex> lock(self.queueMutex);
        old = self.queue;
    }
    // Flushing happens before the exclusive lock is taken and is undone after the swap, so the old
    // queue takes frames normally again afterwards.
    if (old != nullptr && old != queue)
        old->setFlushing(true); // a delivery waiting in the old queue lets go
    {
        std::unique_lock<std::shared_mutex> lock(self.queueMutex);
        self.queue = queue;
    }
    if (old != nullptr && old != queue)
        old->setFlushing(false);
    // Applies the current state again so that the pipeline matches the queue it now delivers to.
    if (isValid())
        self.applyState();
}
