// The built-in synthetic scene: an appsrc renders demoScene frames on
// demand. Paced, it behaves like a camera: the clock sets the pace and a
// slow consumer misses frames. Unpaced, it waits for the consumer.

#include "capture/demoScene.h"
#include "capture/sourceBackend.h"

#include <gst/app/gstappsrc.h>

#include <sstream>

namespace {

class demoBackend : public sourceBackend {
public:
    explicit demoBackend(const sourceRequest& request) : demo_(request.demo), scene_(demo_.width, demo_.height) {}

    bool build(builtPipeline& out, std::string& error) override {
        out.pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("demo"))));
        source_ = makeElement("appsrc", error);
        gstElementPtr appSink = makeElement("appsink", error);
        if (source_ == nullptr || appSink == nullptr)
            return false;
        const gstCapsPtr caps = capsFrom("video/x-raw,format=BGRx,width=" + std::to_string(demo_.width) +
                                         ",height=" + std::to_string(demo_.height) +
                                         ",framerate=" + std::to_string(demo_.framesPerSecond) + "/1");
        const guint64 frameBytes = static_cast<guint64>(demo_.width) * demo_.height * 4;
        g_object_set(source_.get(), "caps", caps.get(), "format", GST_FORMAT_TIME, "is-live", FALSE,
                     "max-bytes", 2 * frameBytes, "block", FALSE, nullptr);
        GstAppSrcCallbacks callbacks{};
        callbacks.need_data = &onNeedData;
        gst_app_src_set_callbacks(GST_APP_SRC(source_.get()), &callbacks, this, nullptr);
        startPool(caps.get(), frameBytes);
        gst_bin_add_many(GST_BIN(out.pipeline.get()), source_.get(), appSink.get(), nullptr);
        if (!gst_element_link(source_.get(), appSink.get())) {
            error = "demo: cannot link the pipeline";
            return false;
        }
        out.appSink = std::move(appSink);
        out.width = demo_.width;
        out.height = demo_.height;
        out.frameCount = demo_.frameLimit;
        out.live = demo_.paced;
        out.clockPaced = demo_.paced;
        std::ostringstream text;
        text << "demo scene " << demo_.width << 'x' << demo_.height << ' '
             << (demo_.paced ? "at " + std::to_string(demo_.framesPerSecond) + " fps" : std::string("unpaced"));
        if (demo_.frameLimit >= 0)
            text << ", " << demo_.frameLimit << " frames";
        out.description = text.str();
        return true;
    }

    ~demoBackend() override {
        if (pool_)
            gst_buffer_pool_set_active(pool_.get(), FALSE);
    }

private:
    // Frames are drawn into buffers that come back here once the consumer
    // has its copy, so a running scene allocates no buffer per frame.
    void startPool(GstCaps* caps, guint64 frameBytes) {
        pool_.reset(gst_buffer_pool_new());
        GstStructure* config = gst_buffer_pool_get_config(pool_.get());
        gst_buffer_pool_config_set_params(config, caps, static_cast<guint>(frameBytes), 0, 0);
        if (!gst_buffer_pool_set_config(pool_.get(), config) || !gst_buffer_pool_set_active(pool_.get(), TRUE))
            pool_.reset(); // plain buffers then
    }

    static void onNeedData(GstAppSrc*, guint, gpointer data) {
        static_cast<demoBackend*>(data)->pushFrame();
    }

    // Streaming thread: the next frame, stamped with its time in the scene.
    void pushFrame() {
        if (demo_.frameLimit >= 0 && next_ >= demo_.frameLimit) {
            gst_app_src_end_of_stream(GST_APP_SRC(source_.get()));
            return;
        }
        // Drawn straight into the buffer: no frame of our own to copy from.
        const gsize bytes = static_cast<gsize>(scene_.width()) * static_cast<gsize>(scene_.height()) * 4;
        GstBuffer* buffer = nullptr;
        if (!pool_ || gst_buffer_pool_acquire_buffer(pool_.get(), &buffer, nullptr) != GST_FLOW_OK)
            buffer = gst_buffer_new_allocate(nullptr, bytes, nullptr);
        GstMapInfo map;
        if (!gst_buffer_map(buffer, &map, GST_MAP_WRITE)) {
            gst_buffer_unref(buffer);
            gst_app_src_end_of_stream(GST_APP_SRC(source_.get())); // out of memory: end rather than stall
            return;
        }
        scene_.render(next_, map.data);
        gst_buffer_unmap(buffer, &map);
        const auto rate = static_cast<guint64>(demo_.framesPerSecond);
        GST_BUFFER_PTS(buffer) = gst_util_uint64_scale(static_cast<guint64>(next_), GST_SECOND, rate);
        GST_BUFFER_DURATION(buffer) = gst_util_uint64_scale(1, GST_SECOND, rate);
        GST_BUFFER_OFFSET(buffer) = static_cast<guint64>(next_);
        ++next_;
        gst_app_src_push_buffer(GST_APP_SRC(source_.get()), buffer); // takes the buffer
    }

    const demoOptions demo_;
    const demoScene scene_;
    gstElementPtr source_;
    gstBufferPoolPtr pool_;
    long long next_ = 0; // streaming thread only
};

} // namespace

std::unique_ptr<sourceBackend> makeDemoBackend(const sourceRequest& request) {
    return std::make_unique<demoBackend>(request);
}
