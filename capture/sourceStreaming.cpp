// What runs on GStreamer's streaming threads: the bus messages, the frames
// the appsink hands over, and the end of the stream.

#include "capture/frameQueue.h"
#include "capture/missingDecoder.h"
#include "capture/sourceRuntime.h"

#include <gst/app/gstappsink.h>
#include <gst/pbutils/missing-plugins.h>
#include <gst/video/video.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

namespace {

// Frame rate of a paced source whose frames carry no time of their own.
constexpr int untimedRate = 30;

GstBusSyncReply onBusMessage(GstBus*, GstMessage* message, gpointer data) {
    auto* self = static_cast<imageSource::impl*>(data);
    GstObject* from = GST_MESSAGE_SRC(message);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        self->noteMissingDecoderInError(message);
        std::string text = self->what + ": ";
        // In a pipeline of the user's the failing element is worth naming.
        if (self->what == "pipeline" && from != nullptr && GST_OBJECT_NAME(from) != nullptr)
            text += std::string(GST_OBJECT_NAME(from)) + ": ";
        text += errorMessageText(message);
        self->streamFailed(oneLine(text));
        break;
    }
    case GST_MESSAGE_ELEMENT:
        if (gst_is_missing_plugin_message(message))
            self->noteMissingDecoder(message);
        break;
    case GST_MESSAGE_EOS:
        if (from != nullptr && GST_IS_PIPELINE(from))
            self->reportEnd();
        break;
    case GST_MESSAGE_ASYNC_DONE:
        if (from != nullptr && GST_IS_PIPELINE(from))
            self->reportPrerolled();
        break;
    default:
        break;
    }
    // Nobody pops this bus: everything is handled here, so nothing piles up.
    return GST_BUS_DROP;
}

// The calling thread at the lowest priority, once per thread. On Linux the
// nice value belongs to the thread alone; a refusal leaves it as it was.
void yieldToConsumer() {
    thread_local bool lowered = false;
    if (lowered)
        return;
    lowered = true;
    constexpr int lowestPriority = 19;
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), lowestPriority);
}

void unrefBuffer(void* buffer) {
    gst_buffer_unref(static_cast<GstBuffer*>(buffer));
}

GstFlowReturn onNewSample(GstAppSink* sink, gpointer data) {
    const gstSamplePtr sample(gst_app_sink_pull_sample(sink));
    if (sample != nullptr)
        static_cast<imageSource::impl*>(data)->deliver(sample.get());
    return GST_FLOW_OK;
}

} // namespace

void imageSource::impl::hookStreamingCallbacks() {
    GstAppSinkCallbacks callbacks{};
    callbacks.new_sample = &onNewSample;
    gst_app_sink_set_callbacks(GST_APP_SINK(sink.get()), &callbacks, this, nullptr);
    const gstBusPtr bus(gst_element_get_bus(pipeline.get()));
    gst_bus_set_sync_handler(bus.get(), &onBusMessage, this, nullptr);
}

void imageSource::impl::unhookStreamingCallbacks() {
    const gstBusPtr bus(gst_element_get_bus(pipeline.get()));
    gst_bus_set_sync_handler(bus.get(), nullptr, nullptr, nullptr);
}

void imageSource::impl::streamFailed(const std::string& reported) {
    std::string text = reported;
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        // "missing a plug-in" or "no video stream" says less than which decoder is missing.
        if (!missingDecoder.empty())
            text = what + ": " + missingDecoder;
        else if (backend != nullptr)
            text = backend->explainError(text);
        if (busError)
            return; // the first error is the cause; later ones follow from it
        busError = true;
        busErrorText = text;
    }
    stateChanged.notify_all();
    withQueue([&](frameQueue& q) { q.endStream(streamState::failed, text); });
}

void imageSource::impl::noteMissingDecoder(GstMessage* message) {
    const std::string wanted = missingPluginMediaType(message);
    if (!neededForVideo(wanted))
        return;
    const gCharPtr description(gst_missing_plugin_message_get_description(message));
    keepMissingDecoder(missingDecoderText(description != nullptr ? description.get() : "a decoder", wanted));
}

// A missing-plug-in error's details name the decoder too: taken from there
// as well, the reason does not depend on the missing-plugin message having
// been handled before the error.
void imageSource::impl::noteMissingDecoderInError(GstMessage* message) {
    GError* raw = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &raw, &debug);
    const gErrorPtr error(raw);
    const gCharPtr details(debug);
    if (details != nullptr && g_error_matches(error.get(), GST_CORE_ERROR, GST_CORE_ERROR_MISSING_PLUGIN))
        keepMissingDecoder(missingDecoderFromErrorDetails(details.get()));
}

void imageSource::impl::keepMissingDecoder(const std::string& text) {
    std::lock_guard<std::mutex> lock(stateMutex);
    if (missingDecoder.empty())
        missingDecoder = text;
}

void imageSource::impl::reportEnd() {
    std::string message = "end of stream";
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        if (backend != nullptr)
            message += backend->endNote(framesPushed);
    }
    withQueue([&](frameQueue& q) { q.endStream(streamState::ended, message); });
}

void imageSource::impl::reportPrerolled() {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        prerolled = true;
    }
    stateChanged.notify_all();
}

// Paced frames without a time stamp of their own come at untimedRate after
// the frame before them, whether that one carried a time or not (some
// pipelines stamp only their first frame).
void imageSource::impl::keepUntimedPace(bool timed) {
    const auto now = std::chrono::steady_clock::now();
    const auto slot = std::chrono::microseconds(1000000LL / untimedRate);
    if (untimedFrames == 0 || timed) {
        untimedStart = now;
    } else {
        const auto due = untimedStart + slot;
        if (due > now)
            std::this_thread::sleep_until(due);
        untimedStart = std::max(now, due);
    }
    ++untimedFrames;
}

void imageSource::impl::deliver(GstSample* sample) {
    GstCaps* caps = gst_sample_get_caps(sample);
    GstBuffer* buffer = gst_sample_get_buffer(sample);
    GstVideoInfo info;
    if (caps == nullptr || buffer == nullptr || !gst_video_info_from_caps(&info, caps))
        return;
    if (GST_VIDEO_INFO_FORMAT(&info) != GST_VIDEO_FORMAT_BGRx) {
        streamFailed(what + ": the pipeline delivers " + gst_video_format_to_string(GST_VIDEO_INFO_FORMAT(&info)) +
                     " frames, not BGRx");
        return;
    }
    if (yieldsToConsumer && !live)
        yieldToConsumer();
    if (paced && !live)
        keepUntimedPace(GST_BUFFER_PTS_IS_VALID(buffer));
    GstVideoFrame mapped;
    if (!gst_video_frame_map(&mapped, &info, buffer, GST_MAP_READ))
        return;
    const int frameWidth = GST_VIDEO_FRAME_WIDTH(&mapped);
    const int frameHeight = GST_VIDEO_FRAME_HEIGHT(&mapped);
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        width = frameWidth;
        height = frameHeight;
        ++framesPushed;
    }
    std::shared_lock<std::shared_mutex> lock(queueMutex);
    if (queue == nullptr) {
        gst_video_frame_unmap(&mapped);
        return;
    }
    rgbaImage frame = queue->takeSpare();
    const auto* from = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&mapped, 0));
    const int stride = GST_VIDEO_FRAME_PLANE_STRIDE(&mapped, 0);
    if (lendsFrames && lending.canLend(buffer, stride, frameWidth)) {
        // Plain memory stays where it is while the buffer lives, so the
        // pixels outlast the mapping; the reference keeps the buffer.
        frame.lend(from, frameWidth, frameHeight, unrefBuffer, gst_buffer_ref(buffer));
    } else {
        frame.allocate(frameWidth, frameHeight);
        for (int y = 0; y < frameHeight; ++y)
            std::memcpy(frame.row(y), from + static_cast<std::ptrdiff_t>(stride) * y, frame.rowBytes());
    }
    gst_video_frame_unmap(&mapped);
    queue->pushBack(std::move(frame), live ? frameQueue::overflow::dropOldest : frameQueue::overflow::wait);
}
