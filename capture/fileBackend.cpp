// A video or image file, or a URI: uridecodebin finds the decoders; the
// first video stream goes on to the appsink, everything else is discarded.

#include "capture/sourceBackend.h"

#include <atomic>

namespace {

// Its own address is the callback data for the decoder's signals, so it must outlive any signal
// the decoder can still emit.
class fileBackend : public sourceBackend {
public:
    fileBackend(const sourceRequest& request, streamEvents& events) : request_(request), events_(events) {}

    bool build(builtPipeline& out, std::string& error) override {
        // Only local paths are checked up front; a request given only as a URI is left for
        // uridecodebin to fail on.
        if (!request_.path.empty() && !checkReadable(request_.path, error))
            return false;
        out.description = "file " + (request_.path.empty() ? request_.uri : request_.path);
        // what_ prefixes every later error message.
        what_ = request_.path.empty() ? request_.text : request_.path;
        // The sink takes the new pipeline's floating reference, so out.pipeline holds a real one.
        out.pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("file"))));
        pipeline_ = out.pipeline.get();
        gstElementPtr decode = makeElement("uridecodebin", error);
        gstElementPtr converter = makeElement("videoconvert", error);
        gstElementPtr appSink = makeElement("appsink", error);
        if (decode == nullptr || converter == nullptr || appSink == nullptr)
            return false;
        g_object_set(decode.get(), "uri", request_.uri.c_str(), nullptr);
        // The decoder is not linked here: its source pads only appear once it has found the
        // streams, and each is linked in linkDecodedPad.
        gst_bin_add_many(GST_BIN(pipeline_), decode.get(), converter.get(), appSink.get(), nullptr);
        if (!gst_element_link(converter.get(), appSink.get())) {
            error = what_ + ": cannot link the converter";
            return false;
        }
        // Kept as a raw pointer for linkDecodedPad; the pipeline keeps the converter alive.
        convert_ = converter.get();
        g_signal_connect(decode.get(), "pad-added", G_CALLBACK(onPadAdded), this);
        g_signal_connect(decode.get(), "no-more-pads", G_CALLBACK(onNoMorePads), this);
        out.appSink = std::move(appSink);
        return true;
    }

private:
    static void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
        static_cast<fileBackend*>(data)->linkDecodedPad(pad);
    }
    static void onNoMorePads(GstElement*, gpointer data) {
        auto* self = static_cast<fileBackend*>(data);
        // Fires once the decoder has added all its pads; no video pad linked by then means the
        // stream can never deliver a frame.
        if (!self->videoLinked_)
            self->events_.streamFailed(self->what_ + ": no video stream found");
    }

    // Streaming thread: video goes to the converter (the first stream only);
    // everything else into a fakesink, so an unlinked audio stream cannot
    // stop the demuxer.
    void linkDecodedPad(GstPad* pad) {
        // A fresh pad may not have negotiated caps yet, so its possible caps are queried instead.
        gstCapsPtr caps(gst_pad_get_current_caps(pad));
        if (caps == nullptr)
            caps.reset(gst_pad_query_caps(pad, nullptr));
        // Only the first structure's name is tested: "video/x-raw" passes, "audio/x-raw" does not.
        const bool video = caps != nullptr && gst_caps_get_size(caps.get()) > 0 &&
            g_str_has_prefix(gst_structure_get_name(gst_caps_get_structure(caps.get(), 0)), "video/");
        if (video) {
            const gstPadPtr target(gst_element_get_static_pad(convert_, "sink"));
            // A linked converter means a video stream was already taken, so any later one goes to
            // a fakesink.
            if (!gst_pad_is_linked(target.get()) && GST_PAD_LINK_SUCCESSFUL(gst_pad_link(pad, target.get()))) {
                videoLinked_ = true;
                return;
            }
        }
        std::string ignored;
        const gstElementPtr discard = makeElement("fakesink", ignored);
        if (discard == nullptr)
            return;
        // Without clock sync or asynchronous state changes, the discarded stream neither waits on
        // the clock nor holds back the pipeline's change of state.
        g_object_set(discard.get(), "sync", FALSE, "async", FALSE, nullptr);
        gst_bin_add(GST_BIN(pipeline_), discard.get());
        // Added to an already running pipeline, so its state has to be raised to match.
        gst_element_sync_state_with_parent(discard.get());
        const gstPadPtr target(gst_element_get_static_pad(discard.get(), "sink"));
        gst_pad_link(pad, target.get());
    }

    const sourceRequest request_;
    streamEvents& events_;
    std::string what_;
    GstElement* pipeline_ = nullptr; // owned by the image source
    GstElement* convert_ = nullptr;  // owned by the pipeline
    // Written on the streaming thread and read in onNoMorePads.
    std::atomic<bool> videoLinked_{false};
};

} // namespace

std::unique_ptr<sourceBackend> makeFileBackend(const sourceRequest& request, streamEvents& events) {
    return std::make_unique<fileBackend>(request, events);
}
