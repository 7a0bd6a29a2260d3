/*
 * Turns GStreamer caps into a flat list of videoMode entries, and finds cameras through a device
 * monitor. modesFromCaps walks each caps structure and keeps raw video with a single format and
 * MJPEG, both only in system memory. It expands the sizes with sizesOf and the frame rates with
 * addRates, then drops zero sizes and duplicates. probeCameras and probeDeviceModes both feed caps
 * into it: the first from every Video/Source device, the second from a v4l2src opened at READY,
 * and both need initCaptureLibrary first. capsTextOf goes the other way, turning a mode back into
 * caps text for a pipeline.
 */
#include "capture/cameraProbe.h"

#include "capture/captureLibrary.h"
#include "capture/gstHelpers.h"

#include <algorithm>
#include <utility>

namespace {

// Appends one copy of mode for each frame rate the structure allows; mode is taken by value, so
// every copy starts from the same size and format. A missing or unrecognised framerate gives 0/1,
// which capsTextOf leaves out of the caps, and a denominator of zero or less is stored as 1.
void addRates(const GstStructure* s, videoMode mode, std::vector<videoMode>& modes) {
    const GValue* rate = gst_structure_get_value(s, "framerate");
    auto addRate = [&](int num, int den) {
        mode.rateNumerator = num;
        mode.rateDenominator = den > 0 ? den : 1;
        modes.push_back(mode);
    };
    if (rate == nullptr) {
        addRate(0, 1);
    } else if (GST_VALUE_HOLDS_FRACTION(rate)) {
        addRate(gst_value_get_fraction_numerator(rate), gst_value_get_fraction_denominator(rate));
    } else if (GST_VALUE_HOLDS_LIST(rate)) {
        // List entries that are not fractions are skipped, so a list holding none of them adds no
        // mode at all.
        for (guint i = 0; i < gst_value_list_get_size(rate); ++i) {
            const GValue* one = gst_value_list_get_value(rate, i);
            if (GST_VALUE_HOLDS_FRACTION(one))
                addRate(gst_value_get_fraction_numerator(one), gst_value_get_fraction_denominator(one));
        }
    } else if (GST_VALUE_HOLDS_FRACTION_RANGE(rate)) {
        // Only the top of a range is kept: a range from 1/1 to 60/1 yields the single rate 60/1.
        const GValue* top = gst_value_get_fraction_range_max(rate);
        addRate(gst_value_get_fraction_numerator(top), gst_value_get_fraction_denominator(top));
    } else {
        addRate(0, 1);
    }
}

// Sizes a width or height field allows: the fixed value, every list entry,
// or for a range both ends and the preferred value when inside.
std::vector<int> sizesOf(const GValue* value, int preferred, int limit) {
    // For a width range 160 to 1920 with preferred 640, the result is 160, 640, the limit if it
    // lies strictly inside, then 1920. A value that is none of the three kinds gives an empty
    // list.
    std::vector<int> sizes;
    if (value == nullptr)
        return sizes;
    if (G_VALUE_HOLDS_INT(value)) {
        sizes.push_back(g_value_get_int(value));
    } else if (GST_VALUE_HOLDS_LIST(value)) {
        for (guint i = 0; i < gst_value_list_get_size(value); ++i) {
            const GValue* one = gst_value_list_get_value(value, i);
            if (G_VALUE_HOLDS_INT(one))
                sizes.push_back(g_value_get_int(one));
        }
    } else if (GST_VALUE_HOLDS_INT_RANGE(value)) {
        const int low = gst_value_get_int_range_min(value);
        const int high = gst_value_get_int_range_max(value);
        sizes.push_back(low);
        // The strict tests keep an end from being added twice, but a range whose low equals its
        // high still pushes that size twice; the duplicate mode is removed at the end of
        // modesFromCaps.
        if (preferred > low && preferred < high)
            sizes.push_back(preferred);
        if (limit > low && limit < high)
            sizes.push_back(limit);
        sizes.push_back(high);
    }
    return sizes;
}

} // namespace

std::vector<videoMode> modesFromCaps(const GstCaps* caps) {
    std::vector<videoMode> modes;
    // ANY caps give no modes rather than an unbounded set.
    if (caps == nullptr || gst_caps_is_any(caps))
        return modes;
    for (guint i = 0; i < gst_caps_get_size(caps); ++i) {
        const GstStructure* s = gst_caps_get_structure(caps, i);
        const std::string media = gst_structure_get_name(s);
        if (media != "video/x-raw" && media != "image/jpeg")
            continue;
        // Only plain system-memory frames can be converted here.
        GstCapsFeatures* features = gst_caps_get_features(caps, i);
        // A structure with no features, or with ANY, counts as system memory; one whose features
        // lack system memory is skipped.
        if (features != nullptr && !gst_caps_features_is_any(features) &&
            !gst_caps_features_contains(features, GST_CAPS_FEATURE_MEMORY_SYSTEM_MEMORY))
            continue;
        videoMode mode;
        mode.mediaType = media;
        if (media == "video/x-raw") {
            const GValue* format = gst_structure_get_value(s, "format");
            if (format == nullptr || !G_VALUE_HOLDS_STRING(format))
                continue; // lists of formats: the device offers each separately
            mode.format = g_value_get_string(format);
        }
        const std::vector<int> widths = sizesOf(gst_structure_get_value(s, "width"), 640, maxCaptureWidth);
        const std::vector<int> heights = sizesOf(gst_structure_get_value(s, "height"), 480, maxCaptureHeight);
        // Exactly one width and one height: a fixed size, used as it is.
        if (widths.size() == 1 && heights.size() == 1) {
            mode.width = widths[0];
            mode.height = heights[0];
            addRates(s, mode, modes);
            continue;
        }
        // Ranges: pair the ends, and 640x480 when both ranges allow it.
        for (std::size_t k = 0; k < std::min(widths.size(), heights.size()); ++k) {
            // Widths and heights are paired by index: widths {160, 640, 1920} with heights {120,
            // 480, 1080} give 160x120, 640x480 and 1920x1080, and entries past the shorter list
            // are dropped.
            mode.width = widths[k];
            mode.height = heights[k];
            addRates(s, mode, modes);
        }
    }
    // Each mode once.
    std::vector<videoMode> unique;
    for (const videoMode& mode : modes) {
        // Sizes of zero or below, as from a range starting at 0, are dropped; duplicates are found
        // with videoMode's equality, and the first occurrence keeps its place.
        if (mode.width > 0 && mode.height > 0 && std::find(unique.begin(), unique.end(), mode) == unique.end())
            unique.push_back(mode);
    }
    return unique;
}

std::string capsTextOf(const videoMode& mode) {
    // An empty media type is written as video/x-raw, and a numerator of 0 leaves the framerate out
    // so the caps accept any rate.
    std::string text = mode.mediaType.empty() ? std::string("video/x-raw") : mode.mediaType;
    if (!mode.format.empty())
        text += ",format=" + mode.format;
    text += ",width=" + std::to_string(mode.width) + ",height=" + std::to_string(mode.height);
    if (mode.rateNumerator > 0)
        text += ",framerate=" + std::to_string(mode.rateNumerator) + "/" + std::to_string(mode.rateDenominator);
    return text;
}

namespace {

std::string devicePathOf(GstDevice* device) {
    const gstStructurePtr properties(gst_device_get_properties(device));
    if (!properties)
        return {};
    // The keys are tried in order, and only a value under /dev/ counts as a path.
    for (const char* key : {"device.path", "api.v4l2.path", "object.path"}) {
        const gchar* value = gst_structure_get_string(properties.get(), key);
        if (value != nullptr && g_str_has_prefix(value, "/dev/"))
            return value;
    }
    return {};
}

} // namespace

std::vector<probedCamera> probeCameras() {
    std::vector<probedCamera> cameras;
    // Without a working GStreamer the list is simply empty, with no reason given.
    if (!initCaptureLibrary())
        return cameras;
    const std::unique_ptr<GstDeviceMonitor, gstHold::objectUnref> monitor(gst_device_monitor_new());
    gst_device_monitor_add_filter(monitor.get(), "Video/Source", capsFrom("video/x-raw; image/jpeg").get());
    // If the monitor cannot start, no cameras are returned.
    if (gst_device_monitor_start(monitor.get())) {
        GList* devices = gst_device_monitor_get_devices(monitor.get());
        for (GList* entry = devices; entry != nullptr; entry = entry->next) {
            GstDevice* device = GST_DEVICE(entry->data);
            probedCamera camera;
            const gCharPtr name(gst_device_get_display_name(device));
            camera.info.name = name != nullptr ? name.get() : "camera";
            camera.info.devicePath = devicePathOf(device);
            const gstCapsPtr caps(gst_device_get_caps(device));
            camera.info.modes = modesFromCaps(caps.get());
            // The entry takes its own reference because g_list_free_full below releases the list's
            // references.
            camera.device.reset(GST_DEVICE(gst_object_ref(device)));
            // The same camera can be seen by two providers (V4L2 and PipeWire): keep the first.
            const bool seen = !camera.info.devicePath.empty() &&
                std::any_of(cameras.begin(), cameras.end(), [&](const probedCamera& c) {
                    return c.info.devicePath == camera.info.devicePath;
                });
            // A camera without a path never counts as seen, so path-less entries are all kept.
            if (!seen)
                cameras.push_back(std::move(camera));
        }
        g_list_free_full(devices, gst_object_unref);
        gst_device_monitor_stop(monitor.get());
    }
    return cameras;
}

std::vector<videoMode> probeDeviceModes(const std::string& devicePath, std::string& error) {
    std::vector<videoMode> modes;
    // Unlike probeCameras, this reports why GStreamer could not start.
    if (!initCaptureLibrary(&error))
        return modes;
    std::string missing;
    // makeElement's own message is discarded in favour of a fixed one.
    const gstElementPtr source = makeElement("v4l2src", missing);
    if (source == nullptr) {
        error = "the v4l2src element is not installed";
        return modes;
    }
    g_object_set(source.get(), "device", devicePath.c_str(), nullptr);
    // READY opens the device, so the caps query on its src pad can report the device's own
    // formats.
    if (gst_element_set_state(source.get(), GST_STATE_READY) == GST_STATE_CHANGE_FAILURE) {
        error = "cannot open camera " + devicePath;
    } else {
        const gstPadPtr pad(gst_element_get_static_pad(source.get(), "src"));
        const gstCapsPtr caps(gst_pad_query_caps(pad.get(), nullptr));
        modes = modesFromCaps(caps.get());
        if (modes.empty())
            error = "camera " + devicePath + " offers no raw or MJPEG video";
    }
    // Returns to NULL on both paths, which closes the device before source is released.
    gst_element_set_state(source.get(), GST_STATE_NULL);
    return modes;
}
