#pragma once
// An image source made from a source text (see sourceRequest.h for the
// forms): a GStreamer pipeline that ends in an appsink delivering
// video/x-raw,format=BGRx frames into the connected frameQueue.
//
// Cameras are opened at a size the frame entry accepts (at most 800x700,
// 640x480 when offered; a camera that offers only larger sizes is scaled
// down); files and image sequences keep their own size.
//
// Opening a file or a sequence prerolls it, so a missing, unreadable or
// corrupt input fails in open() with a one-line reason, and the video size
// and frame count are known before the first frame is taken. A sequence
// with a gap fails in open(); a damaged image later in a sequence ends the
// stream as failed, naming that file.
//
// Threads: open(), close(), setOn() and the camera calls belong to the
// owning thread (UI or runner). The queries are safe from any thread. The
// frames and the end of the stream are delivered on GStreamer's own threads
// into the connected frameQueue.
//
// Each kind of source is built by its own backend (sourceBackend.h).

#include "capture/frameProducer.h"
#include "capture/sourceRequest.h"

#include <memory>
#include <string>
#include <vector>

class imageSource : public frameProducer {
public:
    imageSource();                                 // no source: isValid() is false
    explicit imageSource(const std::string& text); // open(text)
    ~imageSource() override;
    imageSource(const imageSource&) = delete;
    imageSource& operator=(const imageSource&) = delete;

    // Closes any open source, then opens the one `text` names, switched off.
    // On failure the source is not valid and errorText() says why in one
    // line ("file not found: clip.mp4", "no camera found", ...).
    bool open(const std::string& text);
    // Reopens a camera (device path or name) with the given mode, e.g. from
    // the shell's Source or Format dialog; keeps the queue connection and the
    // on/off switch. On failure the previous camera stays open.
    bool openCamera(const std::string& device, const videoMode& mode);
    // Stops the pipeline and releases the device or file.
    void close();

    bool isValid() const override;
    const std::string& errorText() const;   // why the last open failed
    const std::string& description() const; // one line on what is open
    sourceKind kind() const;
    // Live sources deliver at their own pace and drop frames the consumer is
    // too slow for; the others wait for the consumer.
    bool isLive() const override;

    // Frames flow while the source is on and a frameQueue is connected (a
    // source switched on before its queue is connected waits for it, so a
    // file loses no frame). False when the pipeline refused.
    bool setOn(bool on) override;
    bool isOn() const;
    // Paced, a non-live source (file, sequence, pipeline without a clock,
    // unpaced demo) delivers at its own frame rate (30 fps when its frames
    // carry no time) instead of as fast as the consumer takes frames; live
    // sources ignore it. Takes effect when a source is next opened.
    void setPaced(bool paced);
    bool isPaced() const;
    // Lending, a source hands its frames to the queue without a copy where
    // it can: a frame held in plain memory that belongs to no buffer pool
    // (a raw file read by GStreamer) or to a pool without a limit (the test
    // pattern's, most converters') is lent to the queue's image
    // (rgbaImage::lend) and goes back when the image lets go of it. Frames
    // from a pool with a limit (a camera's) are copied all the same:
    // holding several of them could starve the pool and stall the source
    // (see frameLending.h). For a consumer that only reads its frames, or
    // copies them before writing; off by default.
    void setLendsFrames(bool lends);
    // Yielding, a non-live source's thread that hands over the frames drops
    // to the lowest scheduling priority at its next frame. Where the
    // consumer shares a few cores with it, the consumer's threads then run
    // as soon as they wake instead of waiting for that thread's turn, and
    // the frames it reads ahead would only wait in the queue; when the
    // consumer waits for a frame, the cores are free for it anyway. Live
    // sources are left alone: their frames are due when they come. The
    // thread stays lowered (raising it again needs privileges) and GStreamer
    // may reuse it, so this is for a process that runs one source. Off by
    // default.
    void setYieldsToConsumer(bool yields);

    // Called by frameQueue::connectToSource() and disconnect(): frames go to
    // `queue` from now on; null detaches and waits for a delivery in progress.
    void attachQueue(frameQueue* queue) override;

    // The frame size the source delivers; false when not known yet (a live
    // pipeline before its first frame).
    bool videoSize(int& width, int& height) const;
    // Frames in the stream when known (image sequences: the files found;
    // files: duration x rate; a limited demo: its limit), -1 otherwise.
    long long knownFrameCount() const;

    // Cameras only: the device opened, the modes it offers that fit the
    // frame entry (largest first) and the mode in use.
    const std::string& cameraDevice() const;
    const std::vector<videoMode>& cameraModes() const;
    const videoMode& cameraMode() const;

    struct impl; // GStreamer state, kept out of this header (sourceRuntime.h)

private:
    bool start(const sourceRequest& request, const videoMode* cameraMode, std::string& error);

    std::unique_ptr<impl> impl_;
};
