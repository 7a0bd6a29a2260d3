// The owning thread's side of a running source: building the pipeline of
// the kind asked for, taking it to PAUSED and PLAYING, and tearing it down.

#include "capture/sourceRuntime.h"

#include "capture/frameQueue.h"

#include <gst/app/gstappsink.h>
#include <gst/video/video.h>

namespace {

// A non-live source that has not shown its first frame by then is stuck.
constexpr std::chrono::seconds startLimit{20};

} // namespace

bool imageSource::impl::build(const sourceRequest& request, const videoMode* cameraMode, std::string& error) {
    backend = cameraMode != nullptr ? makeCameraBackend(request.device, cameraMode)
                                    : makeSourceBackend(request, *this);
    if (backend == nullptr) {
        error = request.error.empty() ? "no source given" : request.error;
        return false;
    }
    builtPipeline built;
    // How messages name the source while it is built: short, without a whole pipeline text.
    what = request.kind == sourceKind::pipeline ? std::string("pipeline")
        : request.kind == sourceKind::demo      ? std::string("demo")
        : !request.path.empty()                 ? request.path
                                                : request.text;
    const bool ok = backend->build(built, error);
    pipeline = std::move(built.pipeline); // kept even on failure: closePipeline() takes it down
    if (!built.what.empty())
        what = built.what;
    if (!ok)
        return false;
    sink = std::move(built.appSink);
    live = built.live;
    description = built.description;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        width = built.width;
        height = built.height;
        frameCount = built.frameCount;
        camera = built.camera;
    }
    if (built.sinkTakesBgrx) {
        const gstCapsPtr caps = capsFrom("video/x-raw,format=BGRx");
        gst_app_sink_set_caps(GST_APP_SINK(sink.get()), caps.get());
    }
    // A live source and a paced one keep time by the clock; the others go
    // as fast as the consumer takes frames.
    const bool sync = built.clockPaced || (paced && !built.live);
    syncIsOurs = !built.keepSinkSync;
    if (syncIsOurs)
        g_object_set(sink.get(), "sync", sync ? TRUE : FALSE, nullptr);
    // Our own queue does the buffering; the appsink hands every frame over at once.
    g_object_set(sink.get(), "emit-signals", FALSE, "max-buffers", 1u, "drop", FALSE, nullptr);
    hookStreamingCallbacks();
    return true;
}

// Takes the pipeline to PAUSED: a non-live one prerolls its first frame, so
// a bad input fails here, with the reason, instead of in the first wait.
bool imageSource::impl::startPaused(std::string& error) {
    const GstStateChangeReturn result = gst_element_set_state(pipeline.get(), GST_STATE_PAUSED);
    auto busFailure = [&] {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (busError)
            error = busErrorText;
        return busError;
    };
    if (result == GST_STATE_CHANGE_FAILURE) {
        if (!busFailure())
            error = what + ": the pipeline could not start";
        return false;
    }
    if (result == GST_STATE_CHANGE_NO_PREROLL) {
        live = true;
        // A live pipeline keeps its own pace: pacing is not for it.
        if (syncIsOurs)
            g_object_set(sink.get(), "sync", FALSE, nullptr);
        return !busFailure();
    }
    if (result == GST_STATE_CHANGE_ASYNC) {
        std::unique_lock<std::mutex> lock(stateMutex);
        const bool done = stateChanged.wait_for(lock, startLimit, [this] { return prerolled || busError; });
        if (busError) {
            error = busErrorText;
            return false;
        }
        if (!done) {
            error = what + ": no frame within " + std::to_string(startLimit.count()) + " seconds";
            return false;
        }
    }
    return !busFailure();
}

bool imageSource::impl::readStreamInfo(std::string& error) {
    const gstPadPtr pad(gst_element_get_static_pad(sink.get(), "sink"));
    const gstCapsPtr caps(pad != nullptr ? gst_pad_get_current_caps(pad.get()) : nullptr);
    GstVideoInfo info;
    int fpsNum = 0;
    int fpsDen = 1;
    const bool known = caps != nullptr && gst_video_info_from_caps(&info, caps.get());
    if (known && GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx) {
        // A pipeline's own appsink that asks for another format.
        error = what + ": the pipeline delivers " + gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info)) +
            " frames, not BGRx";
        return false;
    }
    if (known) {
        std::lock_guard<std::mutex> lock(stateMutex);
        width = GST_VIDEO_INFO_WIDTH(&info);
        height = GST_VIDEO_INFO_HEIGHT(&info);
        fpsNum = GST_VIDEO_INFO_FPS_N(&info);
        fpsDen = GST_VIDEO_INFO_FPS_D(&info);
    }
    if (kind == sourceKind::file && fpsNum > 0 && fpsDen > 0) {
        gint64 duration = 0;
        if (gst_element_query_duration(pipeline.get(), GST_FORMAT_TIME, &duration) && duration > 0) {
            const long long frames = static_cast<long long>(
                gst_util_uint64_scale_round(static_cast<guint64>(duration), static_cast<guint64>(fpsNum),
                                            static_cast<guint64>(fpsDen) * GST_SECOND));
            std::lock_guard<std::mutex> lock(stateMutex);
            frameCount = frames;
        }
    }
    return true;
}

// Frames flow while the source is on and a queue takes them: switched on
// before its queue is connected (start-up order), a file or sequence would
// otherwise run ahead and lose its first frames.
bool imageSource::impl::applyState() {
    if (pipeline == nullptr)
        return false;
    bool flowing = false;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        flowing = on;
    }
    {
        std::shared_lock<std::shared_mutex> lock(queueMutex);
        flowing = flowing && queue != nullptr;
    }
    // A streaming thread waiting for room in the queue holds the sink's locks,
    // which the state change needs, and the caller may be the one that makes
    // room: it must not wait until the change is over, in either direction.
    withQueue([](frameQueue& q) { q.setWaitAllowed(false); });
    const bool changed = gst_element_set_state(pipeline.get(), flowing ? GST_STATE_PLAYING : GST_STATE_PAUSED) !=
        GST_STATE_CHANGE_FAILURE;
    if (changed && flowing)
        withQueue([](frameQueue& q) { q.setWaitAllowed(true); });
    return changed;
}

void imageSource::impl::closePipeline() {
    if (pipeline != nullptr) {
        // A streaming thread waiting for room in the queue must let go first.
        withQueue([](frameQueue& q) { q.setFlushing(true); });
        gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        unhookStreamingCallbacks();
        sink.reset();
        pipeline.reset();
        withQueue([](frameQueue& q) { q.setFlushing(false); });
    }
    backend.reset(); // after the pipeline: its callbacks may point into it
    std::lock_guard<std::mutex> lock(stateMutex);
    valid = false;
    on = false;
    prerolled = false;
    busError = false;
    busErrorText.clear();
    missingDecoder.clear();
    framesPushed = 0;
    untimedFrames = 0;
}

void imageSource::impl::resetForOpen() {
    closePipeline();
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        kind = sourceKind::none;
        errorText.clear();
        width = height = 0;
        frameCount = -1;
        camera = cameraDetails{};
    }
    description.clear();
    live = false;
}
