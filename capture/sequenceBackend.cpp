// A numbered image sequence: multifilesrc reads one file a buffer, a PNG or
// JPEG decoder (decodebin for other kinds) makes a frame of each, at a
// frame rate of 30. Each PNG or JPEG file must end as an image ends and
// give exactly one frame, so a damaged file is named when it comes, not
// skipped or blamed on another file at the end.

#include "capture/numberedPattern.h"
#include "capture/sourceBackend.h"

#include <filesystem>
#include <sstream>

namespace {

// Frame rate given to image sequences, whose files carry none.
constexpr int sequenceRate = 30;
// How far past a missing file the gap check looks for more files.
constexpr long long gapLookAhead = 1000;

enum class imageFormat { png, jpeg, other };

imageFormat formatOf(const std::string& path) {
    const std::string lower = lowerCase(path);
    if (lower.ends_with(".png"))
        return imageFormat::png;
    if (lower.ends_with(".jpg") || lower.ends_with(".jpeg"))
        return imageFormat::jpeg;
    return imageFormat::other;
}

// A PNG starts with its signature, a JPEG with the SOI marker.
bool startsAsImageStarts(GstBuffer* buffer, imageFormat format) {
    static const guint8 pngStart[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    static const guint8 jpegStart[] = {0xFF, 0xD8};
    const guint8* start = format == imageFormat::png ? pngStart : jpegStart;
    const gsize length = format == imageFormat::png ? sizeof pngStart : sizeof jpegStart;
    return gst_buffer_get_size(buffer) >= length && gst_buffer_memcmp(buffer, 0, start, length) == 0;
}

// A whole PNG ends with its IEND chunk, a whole JPEG with the EOI marker.
bool endsAsImageEnds(GstBuffer* buffer, imageFormat format) {
    static const guint8 pngEnd[] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    static const guint8 jpegEnd[] = {0xFF, 0xD9};
    const guint8* end = format == imageFormat::png ? pngEnd : jpegEnd;
    const gsize length = format == imageFormat::png ? sizeof pngEnd : sizeof jpegEnd;
    const gsize size = gst_buffer_get_size(buffer);
    return size >= length && gst_buffer_memcmp(buffer, size - length, end, length) == 0;
}

class sequenceBackend : public sourceBackend {
public:
    sequenceBackend(const sourceRequest& request, streamEvents& events) : request_(request), events_(events) {}

    bool build(builtPipeline& out, std::string& error) override {
        const std::string& pattern = request_.path;
        first_ = firstSequenceIndex(pattern);
        if (first_ < 0) {
            error = "no image " + formatSequencePath(pattern, 0) + " or " + formatSequencePath(pattern, 1);
            return false;
        }
        count_ = countSequenceFiles(pattern, first_);
        // A first file that cannot be read would end the stream silently.
        if (!checkReadable(formatSequencePath(pattern, first_), error))
            return false;
        format_ = formatOf(pattern);
        out.pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("sequence"))));
        gstElementPtr appSink;
        if (!assemble(out.pipeline.get(), appSink, error))
            return false;
        out.appSink = std::move(appSink);
        out.frameCount = count_;
        std::ostringstream text;
        text << "image sequence " << pattern << " from index " << first_ << " (" << count_ << " images)";
        out.description = text.str();
        return true;
    }

    // The sequence is read up to its first missing file; files after a gap
    // would be skipped without a word, so a gap is refused.
    bool checkStarted(std::string& error) override {
        const std::string& pattern = request_.path;
        const long long missing = first_ + count_;
        for (long long i = missing + 1; i <= missing + gapLookAhead; ++i) {
            std::error_code ec;
            if (std::filesystem::exists(formatSequencePath(pattern, i), ec)) {
                error = "image sequence " + pattern + " has a gap: " + formatSequencePath(pattern, missing) +
                    " is missing but " + formatSequencePath(pattern, i) + " exists";
                return false;
            }
        }
        return true;
    }

    // A sequence that ends before its last file ends silently at a gap or an unreadable image.
    std::string endNote(long long framesDelivered) const override {
        if (count_ > 0 && framesDelivered < count_)
            return " after " + std::to_string(framesDelivered) + " of " + std::to_string(count_) + " images";
        return {};
    }

private:
    bool assemble(GstElement* pipeline, gstElementPtr& appSink, std::string& error) {
        const char* decoderName = format_ == imageFormat::png ? "pngdec"
            : format_ == imageFormat::jpeg                    ? "jpegdec"
                                                              : "decodebin";
        gstElementPtr files = makeElement("multifilesrc", error);
        gstElementPtr decoder = makeElement(decoderName, error);
        gstElementPtr converter = makeElement("videoconvert", error);
        appSink = makeElement("appsink", error);
        if (files == nullptr || decoder == nullptr || converter == nullptr || appSink == nullptr)
            return false;
        // The location is a printf format for multifilesrc: made from the parsed pattern, not the user's text.
        const std::string location = parseNumberedPattern(request_.path).pattern.printfFormat();
        g_object_set(files.get(), "location", location.c_str(), "index", static_cast<gint>(first_),
                     "stop-index", static_cast<gint>(first_ + count_ - 1), nullptr);
        if (format_ != imageFormat::other) {
            const gstCapsPtr caps = capsFrom(std::string(format_ == imageFormat::png ? "image/png" : "image/jpeg") +
                                             ",framerate=" + std::to_string(sequenceRate) + "/1");
            g_object_set(files.get(), "caps", caps.get(), nullptr);
        }
        gst_bin_add_many(GST_BIN(pipeline), files.get(), decoder.get(), converter.get(), appSink.get(), nullptr);
        bool linked = gst_element_link(files.get(), decoder.get()) && gst_element_link(converter.get(), appSink.get());
        if (format_ == imageFormat::other) {
            convert_ = converter.get();
            g_signal_connect(decoder.get(), "pad-added", G_CALLBACK(onPadAdded), this);
        } else {
            linked = linked && gst_element_link(decoder.get(), converter.get());
            watchFiles(files.get(), converter.get());
        }
        if (!linked)
            error = request_.path + ": cannot link the decoder";
        return linked;
    }

    static void onPadAdded(GstElement*, GstPad* pad, gpointer data) {
        const gstPadPtr target(gst_element_get_static_pad(static_cast<sequenceBackend*>(data)->convert_, "sink"));
        if (!gst_pad_is_linked(target.get()))
            gst_pad_link(pad, target.get());
    }

    // Counts the files read and the frames decoded; both probes run on the
    // one streaming thread, so file k is decoded before file k + 1 is read.
    void watchFiles(GstElement* files, GstElement* converter) {
        const gstPadPtr read(gst_element_get_static_pad(files, "src"));
        gst_pad_add_probe(read.get(),
                          static_cast<GstPadProbeType>(GST_PAD_PROBE_TYPE_BUFFER | GST_PAD_PROBE_TYPE_EVENT_DOWNSTREAM),
                          &onFileRead, this, nullptr);
        const gstPadPtr decoded(gst_element_get_static_pad(converter, "sink"));
        gst_pad_add_probe(decoded.get(), GST_PAD_PROBE_TYPE_BUFFER, &onFrameDecoded, this, nullptr);
    }

    static GstPadProbeReturn onFrameDecoded(GstPad*, GstPadProbeInfo*, gpointer data) {
        ++static_cast<sequenceBackend*>(data)->framesDecoded_;
        return GST_PAD_PROBE_OK;
    }

    static GstPadProbeReturn onFileRead(GstPad*, GstPadProbeInfo* info, gpointer data) {
        return static_cast<sequenceBackend*>(data)->checkFile(info);
    }

    GstPadProbeReturn checkFile(GstPadProbeInfo* info) {
        if (failed_)
            return GST_PAD_PROBE_DROP;
        const bool isBuffer = (GST_PAD_PROBE_INFO_TYPE(info) & GST_PAD_PROBE_TYPE_BUFFER) != 0;
        GstBuffer* buffer = isBuffer ? GST_PAD_PROBE_INFO_BUFFER(info) : nullptr;
        const bool endOfFiles = !isBuffer && GST_EVENT_TYPE(GST_PAD_PROBE_INFO_EVENT(info)) == GST_EVENT_EOS;
        if (buffer == nullptr && !endOfFiles)
            return GST_PAD_PROBE_OK;
        // The file before this one (or the last file, at the end) gave no frame.
        if (framesDecoded_ < filesRead_)
            return fail(first_ + framesDecoded_, "could not be decoded");
        if (endOfFiles)
            return GST_PAD_PROBE_OK;
        const long long index = first_ + filesRead_++;
        if (!startsAsImageStarts(buffer, format_))
            return fail(index, format_ == imageFormat::png ? "is not a PNG image" : "is not a JPEG image");
        if (!endsAsImageEnds(buffer, format_))
            return fail(index, "is truncated");
        return GST_PAD_PROBE_OK;
    }

    GstPadProbeReturn fail(long long index, const std::string& why) {
        failed_ = true;
        events_.streamFailed(request_.path + ": " + formatSequencePath(request_.path, index) + " " + why);
        return GST_PAD_PROBE_DROP;
    }

    const sourceRequest request_;
    streamEvents& events_;
    imageFormat format_ = imageFormat::other;
    long long first_ = 0;
    long long count_ = 0;
    GstElement* convert_ = nullptr; // owned by the pipeline
    // Streaming thread only.
    long long filesRead_ = 0;
    long long framesDecoded_ = 0;
    bool failed_ = false;
};

} // namespace

std::unique_ptr<sourceBackend> makeSequenceBackend(const sourceRequest& request, streamEvents& events) {
    return std::make_unique<sequenceBackend>(request, events);
}
