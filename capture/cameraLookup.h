#pragma once
// Inside the capture layer only: which camera a device text names — the
// first camera (empty text), a device path, or (part of) a camera's name.

#include "capture/cameraProbe.h"

#include <string>
#include <vector>

struct cameraMatch {
    const probedCamera* camera = nullptr; // the monitor's entry; null for a path it does not list
    std::string path;                     // device path; empty when the camera has none
    std::string name;                     // for messages
    std::vector<videoMode> modes;         // every mode it offers
};

// Looks `device` up among `cameras`; false with a one-line reason.
bool findCamera(const std::string& device, const std::vector<probedCamera>& cameras, cameraMatch& found,
                std::string& error);
