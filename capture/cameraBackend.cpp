// A camera: v4l2src for a device path, otherwise the element the device
// monitor makes; opened at a mode that fits the frame entry and scaled down
// when the camera offers only larger sizes.

#include "capture/cameraLookup.h"
#include "capture/sourceBackend.h"

#include <optional>

namespace {

// Keeps only the device text and an optional mode chosen ahead; the camera and its modes are
// looked up afresh on every build() call.
class cameraBackend : public sourceBackend {
public:
    // A null chosen leaves chosen_ empty, so build() uses chooseCameraMode; otherwise the mode is
    // copied.
    cameraBackend(std::string device, const videoMode* chosen) : device_(std::move(device)) {
        if (chosen != nullptr)
            chosen_ = *chosen;
    }

    bool build(builtPipeline& out, std::string& error) override {
        // Also for a device path: the monitor knows its name and modes.
        const std::vector<probedCamera> cameras = probeCameras();
        cameraMatch found;
        if (!findCamera(device_, cameras, found, error))
            return false;
        out.what = "camera " + found.name;
        bool offered = false;
        videoMode mode = chooseCameraMode(found.modes, offered);
        // A mode chosen ahead replaces the automatic choice and counts as offered without being
        // checked against found.modes.
        if (chosen_) {
            mode = *chosen_;
            offered = true;
        }
        if (!offered) {
            error = "camera " + found.name + " offers no raw or MJPEG video";
            return false;
        }
        int outWidth = mode.width;
        int outHeight = mode.height;
        // outWidth and outHeight start at the camera's size; when fitWithin changes them,
        // videoscale in the pipeline does the scaling and the description says so.
        fitWithin(mode.width, mode.height, maxCaptureWidth, maxCaptureHeight, outWidth, outHeight);
        if (!assemble(found, mode, outWidth, outHeight, out, error))
            return false;
        out.live = true;
        out.width = outWidth;
        out.height = outHeight;
        out.sinkTakesBgrx = false; // the caps before it already ask for BGRx at this size
        out.camera = cameraDetails{found.path.empty() ? found.name : found.path, usableModes(found.modes), mode};
        // The path is shown in brackets only when it differs from the name, which it does not for
        // an unlisted path, since findByPath sets both to it.
        out.description = "camera " + found.name +
            (found.path.empty() || found.path == found.name ? std::string() : " (" + found.path + ")") + ", " +
            mode.describe();
        if (outWidth != mode.width || outHeight != mode.height)
            out.description += ", scaled to " + std::to_string(outWidth) + "x" + std::to_string(outHeight);
        return true;
    }

private:
    // Links a source to one parsed bin inside a new pipeline: v4l2src when there is a path, else
    // the monitor's element.
    static bool assemble(const cameraMatch& found, const videoMode& mode, int outWidth, int outHeight,
                         builtPipeline& out, std::string& error) {
        gstElementPtr source;
        if (!found.path.empty()) {
            source = makeElement("v4l2src", error);
            if (source != nullptr)
                g_object_set(source.get(), "device", found.path.c_str(), nullptr);
        } else if (found.camera != nullptr) {
            // The created element is floating; sinking it gives gstElementPtr its own reference,
            // which stays valid after the bin adds one of its own.
            source.reset(gst_device_create_element(found.camera->device.get(), nullptr));
            if (source == nullptr)
                error = "cannot open camera " + found.name;
            else
                gst_object_ref_sink(source.get());
        }
        if (source == nullptr)
            return false;
        // For a 1280x720 MJPEG mode at 30/1 scaled to 640x360, this reads
        // "image/jpeg,width=1280,height=720,framerate=30/1 ! jpegdec ! videoconvert ! videoscale !
        // video/x-raw,format=BGRx,width=640,height=360 ! appsink name=sink".
        const std::string rest = capsTextOf(mode) + (mode.mediaType == "image/jpeg" ? " ! jpegdec" : "") +
            " ! videoconvert ! videoscale ! video/x-raw,format=BGRx,width=" + std::to_string(outWidth) +
            ",height=" + std::to_string(outHeight) + " ! appsink name=sink";
        GError* raw = nullptr;
        // TRUE ghosts the bin's unlinked pad so the source can be linked to it; the fatal-errors
        // flag turns a missing element into a failure instead of a partial bin.
        gstElementPtr tail(
            gst_parse_bin_from_description_full(rest.c_str(), TRUE, nullptr, GST_PARSE_FLAG_FATAL_ERRORS, &raw));
        const gErrorPtr failure(raw);
        if (failure != nullptr || tail == nullptr) {
            error = "camera " + found.name + ": " + errorText(failure.get(), "cannot build the pipeline");
            return false;
        }
        gst_object_ref_sink(tail.get());
        out.pipeline.reset(GST_ELEMENT(gst_object_ref_sink(gst_pipeline_new("camera"))));
        gst_bin_add_many(GST_BIN(out.pipeline.get()), source.get(), tail.get(), nullptr);
        if (!gst_element_link(source.get(), tail.get())) {
            error = "camera " + found.name + " cannot deliver " + mode.describe();
            return false;
        }
        out.appSink.reset(gst_bin_get_by_name(GST_BIN(tail.get()), "sink"));
        return true;
    }

    const std::string device_;
    std::optional<videoMode> chosen_;
};

} // namespace

std::unique_ptr<sourceBackend> makeCameraBackend(const std::string& device, const videoMode* chosen) {
    return std::make_unique<cameraBackend>(device, chosen);
}
