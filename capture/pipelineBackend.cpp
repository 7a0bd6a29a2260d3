// A GStreamer pipeline description of the user's. Without an appsink of its
// own (it may end in caps, which cannot be parsed alone) we convert and
// hand the frames over; with one, that appsink is used.

#include "capture/sourceBackend.h"

#include <gst/app/gstappsink.h>

namespace {

// The first appsink inside `bin`, preferring one named "sink".
gstElementPtr findAppSink(GstElement* bin) {
    if (!GST_IS_BIN(bin))
        return nullptr;
    gstElementPtr named(gst_bin_get_by_name(GST_BIN(bin), "sink"));
    if (named != nullptr && madeBy(named.get(), "appsink"))
        return named;
    gstElementPtr found;
    GstIterator* it = gst_bin_iterate_recurse(GST_BIN(bin));
    GValue item = G_VALUE_INIT;
    while (found == nullptr && gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstElement* element = GST_ELEMENT(g_value_get_object(&item));
        if (madeBy(element, "appsink"))
            found.reset(GST_ELEMENT(gst_object_ref(element)));
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return found;
}

gstElementPtr parseDescription(const std::string& description, std::string& error) {
    GError* raw = nullptr;
    gstElementPtr parsed(gst_parse_launch_full(description.c_str(), nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &raw));
    const gErrorPtr failure(raw);
    if (failure != nullptr) {
        error = oneLine("pipeline does not parse: " + errorText(failure.get()));
        return nullptr;
    }
    if (parsed == nullptr) {
        error = "pipeline does not parse";
        return nullptr;
    }
    if (g_object_is_floating(parsed.get()))
        gst_object_ref_sink(parsed.get()); // the floating reference becomes the holder's
    if (!GST_IS_PIPELINE(parsed.get())) {
        gstElementPtr wrapper(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new(nullptr))));
        gst_bin_add(GST_BIN(wrapper.get()), parsed.get());
        return wrapper;
    }
    return parsed;
}

// The factory of a sink the user's pipeline ends in ("autovideosink"), when
// the description parses alone; empty otherwise. A pipeline that shows its
// frames itself cannot also hand them to us.
std::string ownSinkOf(const std::string& description) {
    std::string ignored;
    const gstElementPtr alone = parseDescription(description, ignored);
    if (alone == nullptr)
        return {};
    std::string factory;
    GstIterator* it = gst_bin_iterate_sinks(GST_BIN(alone.get()));
    GValue item = G_VALUE_INIT;
    if (gst_iterator_next(it, &item) == GST_ITERATOR_OK) {
        GstElementFactory* made = gst_element_get_factory(GST_ELEMENT(g_value_get_object(&item)));
        factory = made ? GST_OBJECT_NAME(made) : "a sink";
        g_value_reset(&item);
    }
    g_value_unset(&item);
    gst_iterator_free(it);
    return factory;
}

// What to change when a pipeline's own appsink cannot get BGRx frames.
const char* const bgrxAdvice =
    "vorn takes BGRx only: put 'videoconvert ! video/x-raw,format=BGRx' before the appsink, or leave the "
    "appsink out and vorn converts the frames itself";

// The formats named in `caps`, as "GRAY8" or "GRAY8 or I420"; empty when none is.
std::string formatsIn(const GstCaps* caps) {
    std::string names;
    const auto add = [&names](const GValue* value) {
        if (value != nullptr && G_VALUE_HOLDS_STRING(value) && names.find(g_value_get_string(value)) == std::string::npos)
            names += (names.empty() ? "" : " or ") + std::string(g_value_get_string(value));
    };
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GValue* format = gst_structure_get_value(gst_caps_get_structure(caps, i), "format");
        if (format != nullptr && GST_VALUE_HOLDS_LIST(format)) {
            for (guint j = 0; j < gst_value_list_get_size(format); ++j)
                add(gst_value_list_get_value(format, j));
        } else {
            add(format);
        }
    }
    return names;
}

// A user's appsink that cannot get BGRx, told before the pipeline runs: its
// own caps exclude it, or what comes before it cannot make it (caught later
// it is only "Internal data stream error"). Empty when BGRx may come.
std::string bgrxRefusal(GstElement* appSink, const GstCaps* sinkCaps) {
    const gstCapsPtr bgrx = capsFrom("video/x-raw,format=BGRx");
    if (sinkCaps != nullptr && !gst_caps_can_intersect(sinkCaps, bgrx.get())) {
        const std::string formats = formatsIn(sinkCaps);
        return "the pipeline's appsink asks for " + (formats.empty() ? std::string("other frames") : formats + " frames") +
               ", but " + bgrxAdvice;
    }
    const gstPadPtr pad(gst_element_get_static_pad(appSink, "sink"));
    if (pad == nullptr || !gst_pad_is_linked(pad.get()))
        return {}; // linked later (after a decodebin): judged by its frames
    const gstCapsPtr offered(gst_pad_peer_query_caps(pad.get(), nullptr));
    if (offered == nullptr || gst_caps_is_empty(offered.get()) || gst_caps_can_intersect(offered.get(), bgrx.get()))
        return {};
    const std::string formats = formatsIn(offered.get());
    return "the pipeline gives its appsink " + (formats.empty() ? std::string("frames that are not BGRx") : formats + " frames") +
           ", but " + bgrxAdvice;
}

class pipelineBackend : public sourceBackend {
public:
    explicit pipelineBackend(const sourceRequest& request) : request_(request) {}

    bool build(builtPipeline& out, std::string& error) override {
        const bool ours = request_.pipeline.find("appsink") == std::string::npos;
        out.pipeline = parseDescription(ours ? request_.pipeline + " ! videoconvert ! appsink name=sink"
                                             : request_.pipeline, error);
        if (out.pipeline == nullptr) {
            if (const std::string sink = ours ? ownSinkOf(request_.pipeline) : std::string(); !sink.empty())
                error = "the pipeline ends in its own sink (" + sink +
                        "), so vorn cannot take its frames; end it where the frames come out (vorn adds "
                        "its own sink), or in 'appsink name=sink'";
            return false;
        }
        out.appSink = findAppSink(out.pipeline.get());
        if (out.appSink == nullptr) {
            error = "pipeline has no appsink";
            return false;
        }
        // An appsink of the user's keeps its caps and its timing; one without
        // caps is told what we take.
        const gstCapsPtr sinkCaps(gst_app_sink_get_caps(GST_APP_SINK(out.appSink.get())));
        if (!ours) {
            error = bgrxRefusal(out.appSink.get(), sinkCaps.get());
            if (!error.empty())
                return false;
        }
        out.sinkTakesBgrx = ours || sinkCaps == nullptr;
        out.keepSinkSync = !ours;
        out.description = "pipeline " + request_.pipeline;
        return true;
    }

private:
    const sourceRequest request_;
};

} // namespace

std::unique_ptr<sourceBackend> makePipelineBackend(const sourceRequest& request) {
    return std::make_unique<pipelineBackend>(request);
}
