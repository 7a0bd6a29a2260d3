/*
 * Initialises GStreamer once per process and remembers the outcome, so every later call returns
 * the same result and, on failure, the same reason.
 */
#include "capture/captureLibrary.h"

#include "capture/gstHelpers.h"

#include <mutex>

bool initCaptureLibrary(std::string* error) {
    static std::once_flag once;
    static bool ready = false;
    static std::string reason;
    std::call_once(once, [] {
        GError* raw = nullptr;
        ready = gst_init_check(nullptr, nullptr, &raw);
        const gErrorPtr failure(raw);
        if (!ready)
            reason = errorText(failure.get(), "GStreamer could not be initialised");
    });
    if (!ready && error != nullptr)
        *error = reason;
    return ready;
}
