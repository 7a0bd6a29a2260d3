/*
 * Resolves a device text to one camera. Empty text picks the first monitored camera, and a /dev/
 * path is matched against the monitor's paths or else probed directly. Any other text is matched
 * as part of a display name, ignoring case. On success, found holds a copy of the path, name and
 * modes, plus a pointer into cameras that is valid only while that vector lives.
 */
#include "capture/cameraLookup.h"

#include "capture/gstHelpers.h"

#include <filesystem>
#include <system_error>

namespace {

// A device path the monitor does not list is asked for its modes directly.
bool findByPath(const std::string& device, const std::vector<probedCamera>& cameras, cameraMatch& found,
                std::string& error) {
    // With the error_code form, exists() reports false instead of throwing when the path cannot be
    // checked.
    std::error_code failure;
    if (!std::filesystem::exists(std::filesystem::path(device), failure)) {
        error = "no camera at " + device;
        return false;
    }
    // With no break, the last listed match would win, though probeCameras keeps only one entry per
    // path.
    for (const probedCamera& c : cameras)
        if (c.info.devicePath == device)
            found.camera = &c;
    if (found.camera != nullptr)
        return true;
    found.path = device;
    found.name = device;
    // probeDeviceModes sets error when it finds no modes, so an empty result fails with its
    // reason.
    found.modes = probeDeviceModes(device, error);
    return !found.modes.empty();
}

} // namespace

bool findCamera(const std::string& device, const std::vector<probedCamera>& cameras, cameraMatch& found,
                std::string& error) {
    found = cameraMatch{};
    if (device.empty()) {
        if (cameras.empty()) {
            error = "no camera found";
            return false;
        }
        found.camera = &cameras.front();
    } else if (device.starts_with("/dev/")) {
        if (!findByPath(device, cameras, found, error))
            return false;
    } else {
        const std::string wanted = lowerCase(device);
        for (const probedCamera& c : cameras) {
            // Substring test: "cam" matches "HD Webcam", and the first camera in order wins.
            if (lowerCase(c.info.name).find(wanted) != std::string::npos) {
                found.camera = &c;
                break;
            }
        }
        if (found.camera == nullptr) {
            error = "no camera named \"" + device + "\"";
            return false;
        }
    }
    // Skipped for an unlisted path, whose fields findByPath has already filled.
    if (found.camera != nullptr) {
        found.path = found.camera->info.devicePath;
        found.name = found.camera->info.name;
        found.modes = found.camera->info.modes;
    }
    return true;
}
