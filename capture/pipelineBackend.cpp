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
