#pragma once
// Inside the capture layer: the running state behind an imageSource. The
// owning thread builds, starts and stops the pipeline (sourceRuntime.cpp);
// GStreamer's streaming threads deliver frames and report the end of the
// stream (sourceStreaming.cpp). The fields say who touches them.

#include "capture/frameLending.h"
#include "capture/imageSource.h"
#include "capture/sourceBackend.h"

#include <gst/gst.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

struct imageSource::impl : streamEvents {
    // --- owning thread ---
    std::unique_ptr<sourceBackend> backend; // outlives the pipeline it built
    gstElementPtr pipeline;
    gstElementPtr sink;           // the appsink
    std::string what;             // the source as the user named it, for messages
    std::string description;
    std::atomic<bool> paced{false}; // non-live sources keep their own frame rate
    std::atomic<bool> lendsFrames{false}; // frames that can be lent go to the queue without a copy
    std::atomic<bool> yieldsToConsumer{false}; // the delivering thread of a non-live source runs last
    bool syncIsOurs = false;      // the appsink's "sync" was set by us, not by the user's pipeline

    // --- shared, under stateMutex ---
    mutable std::mutex stateMutex;
    std::condition_variable stateChanged;
    bool valid = false;
    bool on = false;
    sourceKind kind = sourceKind::none;
    std::string errorText;
    int width = 0;
    int height = 0;
    long long frameCount = -1;
    cameraDetails camera;
    bool prerolled = false;
    bool busError = false;
    std::string busErrorText;
    std::string missingDecoder;   // a decoder GStreamer looked for and did not find, in words
    long long framesPushed = 0;   // frames handed to the queue in this stream
    std::atomic<bool> live{false};

    // --- streaming thread only: the wall-clock pace of untimed frames, and
    // which frames may be lent ---
    std::chrono::steady_clock::time_point untimedStart; // when the last paced frame went out
    long long untimedFrames = 0;
    frameLending lending;

    // --- the connected queue; streaming threads hold it shared while they deliver ---
    std::shared_mutex queueMutex;
    frameQueue* queue = nullptr;

    template <typename Action>
    void withQueue(Action action) {
        std::shared_lock<std::shared_mutex> lock(queueMutex);
        if (queue != nullptr)
            action(*queue);
    }

    // Streaming threads (sourceStreaming.cpp).
    void streamFailed(const std::string& text) override;
    void reportEnd();
    void reportPrerolled();
    void noteMissingDecoder(GstMessage* message);
    void noteMissingDecoderInError(GstMessage* message);
    void keepMissingDecoder(const std::string& text); // the first one stays; empty is ignored
    void deliver(GstSample* sample);
    void keepUntimedPace(bool timed);
    // Owning thread, defined beside the callbacks: points the bus and the
    // appsink at this object, and lets go of the bus again.
    void hookStreamingCallbacks();
    void unhookStreamingCallbacks();

    // Owning thread (sourceRuntime.cpp).
    bool build(const sourceRequest& request, const videoMode* cameraMode, std::string& error);
    bool startPaused(std::string& error);
    bool readStreamInfo(std::string& error);
    bool applyState();
    void closePipeline();
    void resetForOpen();
};
