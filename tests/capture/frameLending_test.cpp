// Which buffers may be lent in place: the rule itself, on buffers made here
// (the pooled frames of real pipelines are in imageSource_test).

#include "capture/captureLibrary.h"
#include "capture/frameLending.h"

#include <gtest/gtest.h>

#include <gst/video/video.h>

namespace {

constexpr int width = 16;
constexpr int height = 8;
constexpr int stride = 4 * width;
constexpr gsize frameBytes = stride * height;

// An active pool of BGRx frames with at most maxBuffers buffers (0: no limit).
gstBufferPoolPtr framePool(guint maxBuffers) {
    gstBufferPoolPtr pool(gst_buffer_pool_new());
    GstStructure* config = gst_buffer_pool_get_config(pool.get());
    const gstCapsPtr caps = capsFrom("video/x-raw,format=BGRx,width=16,height=8");
    gst_buffer_pool_config_set_params(config, caps.get(), frameBytes, 0, maxBuffers);
    EXPECT_TRUE(gst_buffer_pool_set_config(pool.get(), config));
    EXPECT_TRUE(gst_buffer_pool_set_active(pool.get(), TRUE));
    return pool;
}

struct bufferHold {
    GstBuffer* buffer;
    ~bufferHold() { gst_buffer_unref(buffer); }
};

TEST(FrameLending, LendsWhatCannotStarveItsSourceAndNothingElse) {
    ASSERT_TRUE(initCaptureLibrary());
    frameLending lending;

    const bufferHold plain{gst_buffer_new_allocate(nullptr, frameBytes, nullptr)};
    EXPECT_TRUE(lending.canLend(plain.buffer, stride, width)) << "a buffer outside any pool";
    EXPECT_FALSE(lending.canLend(plain.buffer, stride + 4, width)) << "rows with gaps";

    const bufferHold pieces{gst_buffer_new_allocate(nullptr, frameBytes / 2, nullptr)};
    gst_buffer_append_memory(pieces.buffer, gst_allocator_alloc(nullptr, frameBytes / 2, nullptr));
    EXPECT_FALSE(lending.canLend(pieces.buffer, stride, width)) << "a frame in two pieces of memory";

    // Pools one after the other, so the kept verdict must follow the pool.
    for (int round = 0; round < 2; ++round) {
        for (guint limit : {0u, 2u}) {
            const gstBufferPoolPtr pool = framePool(limit);
            GstBuffer* raw = nullptr;
            ASSERT_EQ(gst_buffer_pool_acquire_buffer(pool.get(), &raw, nullptr), GST_FLOW_OK);
            const bufferHold pooled{raw};
            EXPECT_EQ(lending.canLend(pooled.buffer, stride, width), limit == 0)
                << "a pool with " << (limit == 0 ? "no limit" : "a limit") << ", round " << round;
            gst_buffer_pool_set_active(pool.get(), FALSE);
        }
    }
}

} // namespace
