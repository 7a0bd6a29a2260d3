/*
 * Decides whether a delivered frame can be lent: it needs one piece of system memory, rows exactly
 * width times bytesPerPixel apart, and either no pool or a pool without a buffer limit, whose
 * answer is cached for the last pool seen.
 */
#include "capture/frameLending.h"

#include "capture/rgbaImage.h"

bool frameLending::canLend(GstBuffer* buffer, int stride, int width) {
    if (gst_buffer_n_memory(buffer) != 1 || stride != width * static_cast<int>(rgbaImage::bytesPerPixel))
        return false;
    if (!gst_memory_is_type(gst_buffer_peek_memory(buffer, 0), GST_ALLOCATOR_SYSMEM))
        return false;
    return buffer->pool == nullptr || poolHasNoLimit(buffer->pool);
}

bool frameLending::poolHasNoLimit(GstBufferPool* pool) {
    if (knownPool_.get() != pool) {
        knownPool_.reset(static_cast<GstBufferPool*>(gst_object_ref(pool)));
        const gstStructurePtr config(gst_buffer_pool_get_config(pool));
        // Starts at 1 so that an unreadable configuration or parameters counts as a limited pool;
        // only an explicit 0 means no limit.
        guint maxBuffers = 1;
        knownPoolHasNoLimit_ =
            config && gst_buffer_pool_config_get_params(config.get(), nullptr, nullptr, nullptr, &maxBuffers) &&
            maxBuffers == 0;
    }
    return knownPoolHasNoLimit_;
}
