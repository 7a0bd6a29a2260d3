#pragma once
// Whether a frame GStreamer delivers may be lent to the queue (read in place
// while a reference holds its buffer) instead of copied: its one piece of
// memory is plain system memory with rows that leave no gaps, and holding
// it cannot starve its source. A buffer outside any pool starves nobody, nor
// does one from a pool without a limit on its buffers, which makes more
// while some are held (videotestsrc's, most converters' and decoders'); a
// pool with a limit (a V4L2 camera's few) is left alone, its frames copied.
//
// Used by one streaming thread at a time. A pool's limit is read once and
// kept (reading it copies its configuration), with a reference to the pool
// so that another pool at the same address is never mistaken for it.

#include <gst/gst.h>

#include "capture/gstHelpers.h"

class frameLending {
public:
    // For a mapped frame of width pixels whose rows are stride bytes apart.
    bool canLend(GstBuffer* buffer, int stride, int width);

private:
    bool poolHasNoLimit(GstBufferPool* pool);

    gstBufferPoolPtr knownPool_;
    bool knownPoolHasNoLimit_ = false;
};
