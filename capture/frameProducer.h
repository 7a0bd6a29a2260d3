#pragma once
// What a frameQueue needs of whatever fills it (an imageSource, or a test's
// own producer). The queue calls these from the thread that owns both.

class frameQueue;

class frameProducer {
public:
    virtual ~frameProducer() = default;

    // Ready to deliver frames; a queue connects only to a valid producer.
    virtual bool isValid() const = 0;
    // Delivers into `queue` from now on; null detaches and waits for a delivery in progress.
    virtual void attachQueue(frameQueue* queue) = 0;
    // Delivers at its own pace and drops what a slow consumer misses (else waits for the consumer).
    virtual bool isLive() const = 0;
    // Starts (true) or stops the flow of frames; false when the producer refused.
    virtual bool setOn(bool on) = 0;
};
