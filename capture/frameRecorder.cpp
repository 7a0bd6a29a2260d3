#include "capture/frameRecorder.h"

#include "capture/captureLibrary.h"
#include "capture/gstHelpers.h"
#include "capture/numberedPattern.h"

#include <gst/app/gstappsrc.h>
#include <gst/gst.h>

#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <optional>
#include <system_error>

namespace {

enum class outputKind { none, pngSequence, webm, matroska, avi, ogg };

std::string lowerExtension(const std::string& path) {
    return lowerCase(std::filesystem::path(path).extension().string());
}

// What the output name asks for, and where the sink writes: the name is
// parsed once, and GStreamer gets a location made from the parts.
struct outputTarget {
    outputKind kind = outputKind::none;
    std::string location; // for the sink: a printf format of our making (PNG) or a plain name
    std::string firstFile; // the first file written, whose folder is made
    std::string refusal;  // kind none: why, in a few words
};

outputTarget targetOf(const std::string& path) {
    outputTarget target;
    const std::string extension = lowerExtension(path);
    const patternParse parsed = parseNumberedPattern(path);
    switch (parsed.shape) {
    case patternShape::invalid:
        target.refusal = parsed.problem;
        return target;
    case patternShape::numbered:
        if (extension == ".png") {
            target.kind = outputKind::pngSequence;
            target.location = parsed.pattern.printfFormat();
            target.firstFile = parsed.pattern.nameOf(0);
        } else {
            target.refusal = "a numbered output must end in .png";
        }
        return target;
    case patternShape::literal:
        break;
    }
    target.location = target.firstFile = parsed.literalText;
    if (extension == ".webm")
        target.kind = outputKind::webm;
    else if (extension == ".mkv")
        target.kind = outputKind::matroska;
    else if (extension == ".avi")
        target.kind = outputKind::avi;
    else if (extension == ".ogv" || extension == ".ogg")
        target.kind = outputKind::ogg;
    else if (extension == ".png")
        // Every frame would overwrite the one file.
        target.refusal = "PNG frames need a number in the name, such as frame%05d.png";
    else
        target.refusal = "use a name ending in .webm, .mkv, .avi or .ogv, or a pattern such as frame%05d.png";
    return target;
}

// The encoding part of the pipeline, from raw BGRx to the sink.
const char* encoderChain(outputKind kind) {
    switch (kind) {
    case outputKind::pngSequence:
        return "videoconvert ! video/x-raw,format=RGB ! pngenc compression-level=3 ! "
               "multifilesink name=sink";
    case outputKind::webm:
        return "videoconvert ! vp8enc deadline=1 cpu-used=8 ! webmmux ! filesink name=sink";
    case outputKind::matroska:
        return "videoconvert ! vp8enc deadline=1 cpu-used=8 ! matroskamux ! filesink name=sink";
    case outputKind::avi:
        return "videoconvert ! jpegenc quality=90 ! avimux ! filesink name=sink";
    case outputKind::ogg:
        return "videoconvert ! theoraenc ! oggmux ! filesink name=sink";
    case outputKind::none:
        break;
    }
    return nullptr;
}

// What the encoder hands the container, and the container: the container's
// pad template says which frame sizes it takes.
struct encodedForm {
    const char* media;
    const char* muxer;
};

std::optional<encodedForm> encodedFormOf(outputKind kind) {
    switch (kind) {
    case outputKind::webm: return encodedForm{"video/x-vp8", "webmmux"};
    case outputKind::matroska: return encodedForm{"video/x-vp8", "matroskamux"};
    case outputKind::avi: return encodedForm{"image/jpeg", "avimux"};
    case outputKind::ogg: return encodedForm{"video/x-theora", "oggmux"};
    case outputKind::pngSequence:
    case outputKind::none: break;
    }
    return std::nullopt;
}

// "16 to 4096" for an integer range field, empty for anything else.
std::string rangeText(const GstStructure* structure, const char* field) {
    const GValue* value = gst_structure_get_value(structure, field);
    if (value == nullptr || !GST_VALUE_HOLDS_INT_RANGE(value))
        return {};
    return std::to_string(gst_value_get_int_range_min(value)) + " to " +
           std::to_string(gst_value_get_int_range_max(value));
}

// Empty when the container takes frames of this size; otherwise why not.
// Outside its range (avimux and webmmux want 16 pixels or more each way)
// the recording would fail at the first frame with a bare "Internal data
// stream error".
std::string sizeRefusal(outputKind kind, int width, int height) {
    const std::optional<encodedForm> form = encodedFormOf(kind);
    if (!form)
        return {};
    const gstFactoryPtr factory(gst_element_factory_find(form->muxer));
    if (!factory)
        return {}; // a missing container is reported when the pipeline is made
    const gstCapsPtr wanted(
        gst_caps_new_simple(form->media, "width", G_TYPE_INT, width, "height", G_TYPE_INT, height, nullptr));
    std::string widths, heights;
    for (const GList* item = gst_element_factory_get_static_pad_templates(factory.get()); item; item = item->next) {
        auto* pad = static_cast<GstStaticPadTemplate*>(item->data);
        if (pad->direction != GST_PAD_SINK)
            continue;
        const gstCapsPtr taken(gst_static_caps_get(&pad->static_caps));
        if (gst_caps_can_intersect(taken.get(), wanted.get()))
            return {};
        for (guint i = 0; i < gst_caps_get_size(taken.get()); ++i) {
            const GstStructure* structure = gst_caps_get_structure(taken.get(), i);
            if (gst_structure_has_name(structure, form->media)) {
                widths = rangeText(structure, "width");
                heights = rangeText(structure, "height");
            }
        }
    }
    std::string why = "the " + std::string(form->muxer) + " container cannot take frames of " +
                      std::to_string(width) + "x" + std::to_string(height);
    if (!widths.empty() && !heights.empty())
        why += " (it takes widths of " + widths + " and heights of " + heights + " pixels)";
    return why + "; record to a numbered .png name or another format instead";
}

// The encoder may hold this much raw video before write() waits for it.
constexpr guint64 maxQueuedBytes = 32ull * 1024 * 1024;
// A pipeline that takes no frame for this long is taken as stuck.
constexpr auto stallLimit = std::chrono::seconds(30);

// Why the first file of a recording could not be written, empty when it
// can: checked before the run, so that a folder vorn may not write to is
// not found out at the first frame with only GStreamer's "Could not open
// file". Folders that do not exist yet are made when the recording starts;
// the nearest one that exists must take them.
std::string unwritableBecause(const std::string& firstFile) {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path file(firstFile);
    if (fs::exists(file, ec)) {
        if (fs::is_directory(file, ec))
            return file.string() + " is a folder";
        if (::access(file.c_str(), W_OK) != 0)
            return file.string() + " cannot be written: " + std::strerror(errno);
        return {};
    }
    fs::path folder = file.parent_path();
    while (!folder.empty() && !fs::exists(folder, ec))
        folder = folder.parent_path();
    if (folder.empty())
        folder = ".";
    if (!fs::is_directory(folder, ec))
        return folder.string() + " is not a folder";
    if (::access(folder.c_str(), W_OK | X_OK) != 0)
        return "the folder " + folder.string() + " cannot be written: " + std::strerror(errno);
    return {};
}

std::string describeError(GstMessage* message) {
    return errorMessageText(message, "unknown error");
}

} // namespace

struct frameRecorder::impl {
    std::string path;
    double frameRate;
    gstElementPtr pipeline;
    gstElementPtr source; // the appsrc
    gstBusPtr bus;
    // Frame buffers go back here when the encoder is done with them, so a
    // recording does not allocate a buffer for every frame.
    gstBufferPoolPtr pool;
    int width = 0;
    int height = 0;
    std::uint64_t frames = 0;
    bool finished = false;
    std::string failure; // set once; every later call reports it

    bool fail(std::string why, std::string& error) {
        if (failure.empty())
            failure = "recording to " + path + " failed: " + why;
        error = failure;
        return false;
    }

    // Non-blocking look at the bus; false with the reason on an error.
    bool pollErrors(std::string& error, GstClockTime wait = 0) {
        if (const gstMessagePtr message{gst_bus_timed_pop_filtered(bus.get(), wait, GST_MESSAGE_ERROR)})
            return fail(describeError(message.get()), error);
        return true;
    }

    bool start(int frameWidth, int frameHeight, std::string& error) {
        const outputTarget target = targetOf(path);
        const outputKind kind = target.kind;
        if (kind == outputKind::none)
            return fail("unsupported output name", error);
        std::string initError;
        if (!initCaptureLibrary(&initError))
            return fail(initError, error);
        if (const std::string refusal = sizeRefusal(kind, frameWidth, frameHeight); !refusal.empty())
            return fail(refusal, error);
        // Make the folder the frames go to; a user naming out/frame%05d.png
        // expects it to appear.
        const std::filesystem::path parent = std::filesystem::path(target.firstFile).parent_path();
        if (!parent.empty()) {
            std::error_code ec;
            std::filesystem::create_directories(parent, ec);
            if (ec)
                return fail("cannot create " + parent.string() + ": " + ec.message(), error);
        }
        const std::string description = std::string("appsrc name=src ! ") + encoderChain(kind);
        GError* raw = nullptr;
        pipeline.reset(gst_parse_launch(description.c_str(), &raw));
        const gErrorPtr parseError(raw);
        if (parseError) {
            pipeline.reset();
            return fail("encoder not available (" + errorText(parseError.get(), "unknown error") + ")", error);
        }
        source.reset(gst_bin_get_by_name(GST_BIN(pipeline.get()), "src"));
        const gstElementPtr sink(gst_bin_get_by_name(GST_BIN(pipeline.get()), "sink"));
        // A printf format of our own making (PNG) or a plain name: never the user's text as a format.
        g_object_set(sink.get(), "location", target.location.c_str(), nullptr);

        const int rateNumerator = static_cast<int>(frameRate * 1000.0 + 0.5);
        const gstCapsPtr caps(gst_caps_new_simple("video/x-raw", "format", G_TYPE_STRING, "BGRx",
                                                  "width", G_TYPE_INT, frameWidth, "height", G_TYPE_INT,
                                                  frameHeight, "framerate", GST_TYPE_FRACTION,
                                                  rateNumerator, 1000, nullptr));
        g_object_set(source.get(), "caps", caps.get(), "format", GST_FORMAT_TIME, "is-live", FALSE,
                     "max-bytes", maxQueuedBytes, nullptr);
        bus.reset(gst_element_get_bus(pipeline.get()));
        width = frameWidth;
        height = frameHeight;
        if (!startPool(caps.get()))
            return fail("no buffers for the frames", error);
        if (gst_element_set_state(pipeline.get(), GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
            std::string why = "the encoder did not start";
            pollErrors(why);
            return fail(why, error);
        }
        return true;
    }

    bool startPool(GstCaps* caps) {
        pool.reset(gst_buffer_pool_new());
        GstStructure* config = gst_buffer_pool_get_config(pool.get());
        const guint bytes = static_cast<guint>(width) * static_cast<guint>(height) * 4;
        gst_buffer_pool_config_set_params(config, caps, bytes, 0, 0); // no upper limit: waitForRoom bounds it
        return gst_buffer_pool_set_config(pool.get(), config) && gst_buffer_pool_set_active(pool.get(), TRUE);
    }

    // Waits while the encoder is behind, watching for its errors.
    bool waitForRoom(std::string& error) {
        const auto deadline = std::chrono::steady_clock::now() + stallLimit;
        while (gst_app_src_get_current_level_bytes(GST_APP_SRC(source.get())) >= maxQueuedBytes) {
            if (!pollErrors(error, 5 * GST_MSECOND))
                return false;
            if (std::chrono::steady_clock::now() > deadline)
                return fail("the encoder stopped taking frames", error);
        }
        return pollErrors(error);
    }

    void release() {
        if (pipeline)
            gst_element_set_state(pipeline.get(), GST_STATE_NULL);
        source.reset();
        bus.reset();
        pipeline.reset();
        if (pool)
            gst_buffer_pool_set_active(pool.get(), FALSE);
        pool.reset();
    }
};

frameRecorder::frameRecorder(std::string outputPath, double frameRate)
    : impl_(std::make_unique<impl>()) {
    impl_->path = std::move(outputPath);
    impl_->frameRate = frameRate > 0.0 ? frameRate : 25.0;
}

frameRecorder::~frameRecorder() {
    std::string ignored;
    finish(ignored);
}

bool frameRecorder::checkOutputPath(const std::string& outputPath, std::string& error) {
    const outputTarget target = targetOf(outputPath);
    std::string why = target.kind == outputKind::none ? target.refusal : unwritableBecause(target.firstFile);
    if (why.empty())
        return true;
    error = "cannot record to " + outputPath + ": " + why;
    return false;
}

std::string frameRecorder::formatName(const std::string& outputPath) {
    switch (targetOf(outputPath).kind) {
    case outputKind::pngSequence: return "PNG sequence";
    case outputKind::webm: return "VP8/WebM";
    case outputKind::matroska: return "VP8/Matroska";
    case outputKind::avi: return "MJPEG/AVI";
    case outputKind::ogg: return "Theora/Ogg";
    case outputKind::none: break;
    }
    return "unknown";
}

bool frameRecorder::write(const std::uint8_t* pixels, int width, int height, std::string& error) {
    impl& d = *impl_;
    if (!d.failure.empty()) {
        error = d.failure;
        return false;
    }
    if (d.finished)
        return d.fail("the recording was already finished", error);
    if (!pixels || width <= 0 || height <= 0)
        return d.fail("empty frame", error);
    if (!d.pipeline) {
        if (!d.start(width, height, error))
            return false;
    } else if (width != d.width || height != d.height) {
        return d.fail("frame size changed from " + std::to_string(d.width) + "x" +
                          std::to_string(d.height) + " to " + std::to_string(width) + "x" +
                          std::to_string(height),
                      error);
    }
    if (!d.waitForRoom(error))
        return false;

    const gsize bytes = static_cast<gsize>(width) * static_cast<gsize>(height) * 4;
    GstBuffer* buffer = nullptr;
    if (gst_buffer_pool_acquire_buffer(d.pool.get(), &buffer, nullptr) != GST_FLOW_OK)
        return d.fail("no buffer for a frame", error);
    gst_buffer_fill(buffer, 0, pixels, bytes);
    const GstClockTime duration =
        static_cast<GstClockTime>(static_cast<double>(GST_SECOND) / d.frameRate);
    GST_BUFFER_PTS(buffer) = d.frames * duration;
    GST_BUFFER_DURATION(buffer) = duration;
    if (gst_app_src_push_buffer(GST_APP_SRC(d.source.get()), buffer) != GST_FLOW_OK)
        return d.fail("the encoder refused a frame", error);
    ++d.frames;
    return true;
}

bool frameRecorder::finish(std::string& error) {
    impl& d = *impl_;
    if (d.finished) {
        error = d.failure;
        return d.failure.empty();
    }
    d.finished = true;
    bool ok = d.failure.empty();
    if (d.pipeline && ok) {
        gst_app_src_end_of_stream(GST_APP_SRC(d.source.get()));
        const gstMessagePtr message(gst_bus_timed_pop_filtered(
            d.bus.get(), static_cast<GstClockTime>(stallLimit.count()) * GST_SECOND,
            static_cast<GstMessageType>(GST_MESSAGE_EOS | GST_MESSAGE_ERROR)));
        if (!message)
            ok = d.fail("the encoder did not finish", error);
        else if (GST_MESSAGE_TYPE(message.get()) == GST_MESSAGE_ERROR)
            ok = d.fail(describeError(message.get()), error);
    }
    d.release();
    if (!ok)
        error = d.failure;
    return ok;
}

std::uint64_t frameRecorder::framesWritten() const {
    return impl_->frames;
}

const std::string& frameRecorder::outputPath() const {
    return impl_->path;
}
