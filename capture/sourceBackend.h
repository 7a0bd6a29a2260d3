#pragma once
// Inside the capture layer: the contract of one kind of source. A kind
// builds a GStreamer pipeline that ends in an appsink and may watch its own
// stream; the image source runs it and delivers its frames. A new kind is
// one new file with a class that implements sourceBackend, and one line in
// makeSourceBackend().

#include "capture/gstHelpers.h"
#include "capture/sourceRequest.h"

#include <memory>
#include <string>
#include <vector>

// A camera's details, for the shell's Source and Format dialogs.
struct cameraDetails {
    std::string device;            // the device path, or the name without one
    std::vector<videoMode> modes;  // modes that fit the frame entry, largest first
    videoMode mode;                // the mode in use
};

// What a kind's build hands to the image source.
struct builtPipeline {
    gstElementPtr pipeline;         // the whole pipeline
    gstElementPtr appSink;          // the appsink inside it
    bool sinkTakesBgrx = true;      // false: a pipeline's own appsink keeps its own caps
    bool live = false;              // delivers at its own pace and drops what a slow consumer misses
    bool clockPaced = false;        // the appsink syncs to the clock even when not asked to pace
    bool keepSinkSync = false;      // a pipeline's own appsink keeps its own "sync" setting
    int width = 0;                  // known before the first frame; 0 when not yet
    int height = 0;
    long long frameCount = -1;      // frames in the stream; -1 unknown
    std::string description;        // one line on what is open
    std::string what;               // how messages name the source ("clip.mp4", "pipeline", ...)
    cameraDetails camera;           // cameras only
};

// What a kind's streaming-thread code tells the image source.
class streamEvents {
public:
    virtual ~streamEvents() = default;
    // The stream failed, with a one-line reason (the first failure counts).
    virtual void streamFailed(const std::string& text) = 0;
};

class sourceBackend {
public:
    virtual ~sourceBackend() = default;
    // Builds the pipeline into `out`; false with a one-line reason.
    virtual bool build(builtPipeline& out, std::string& error) = 0;
    // After the pipeline prerolled: a last look at the input; fine by default.
    virtual bool checkStarted(std::string& error) {
        (void)error;
        return true;
    }
    // A pipeline error in the user's terms; unchanged by default.
    virtual std::string explainError(const std::string& text) const { return text; }
    // Said after "end of stream" when the stream ends cleanly; nothing by default.
    virtual std::string endNote(long long framesDelivered) const {
        (void)framesDelivered;
        return {};
    }
};

// One maker per kind, each in its own file.
std::unique_ptr<sourceBackend> makeFileBackend(const sourceRequest& request, streamEvents& events);
std::unique_ptr<sourceBackend> makeSequenceBackend(const sourceRequest& request, streamEvents& events);
std::unique_ptr<sourceBackend> makePipelineBackend(const sourceRequest& request);
std::unique_ptr<sourceBackend> makeDemoBackend(const sourceRequest& request);
// `chosen` null: the mode chooseCameraMode() picks.
std::unique_ptr<sourceBackend> makeCameraBackend(const std::string& device, const videoMode* chosen);

// The kind `request` names; null for sourceKind::none.
std::unique_ptr<sourceBackend> makeSourceBackend(const sourceRequest& request, streamEvents& events);
