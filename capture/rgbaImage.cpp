/*
 * Keeps pixels either in its own vector or as lent memory that is read in place and paired with a
 * release callback. Allocate, deallocate, lend, copy assignment and destruction all go through
 * releaseLentPixels before replacing or dropping the pixels, so each lend is released once.
 * Writing access turns lent pixels into owned ones through takeOwnership.
 */
#include "capture/rgbaImage.h"

#include <algorithm>
#include <cstring>
#include <utility>

rgbaImage::rgbaImage(int width, int height) {
    allocate(width, height);
}

rgbaImage::rgbaImage(const rgbaImage& other) {
    *this = other;
}

// Takes the buffer and any lent memory with its release, then empties other so that its destructor
// cannot release the same memory again.
rgbaImage::rgbaImage(rgbaImage&& other) noexcept
    : pixels_(std::move(other.pixels_)), lent_(other.lent_), release_(other.release_), owner_(other.owner_),
      left_(other.left_), top_(other.top_), width_(other.width_), height_(other.height_) {
    other.pixels_.clear();
    other.lent_ = nullptr;
    other.release_ = nullptr;
    other.owner_ = nullptr;
    other.left_ = other.top_ = other.width_ = other.height_ = 0;
}

rgbaImage::~rgbaImage() {
    releaseLentPixels();
}

rgbaImage& rgbaImage::operator=(const rgbaImage& other) {
    if (this == &other)
        return *this;
    // A lent this lets go first; a lent other is read in place and copied, so the result owns its
    // pixels.
    releaseLentPixels();
    // Reuses this buffer's capacity, so a steady frame flow does not allocate.
    const std::uint8_t* from = other.pixels();
    pixels_.assign(from, from + other.byteCount());
    left_ = other.left_;
    top_ = other.top_;
    width_ = other.width_;
    height_ = other.height_;
    return *this;
}

rgbaImage& rgbaImage::operator=(rgbaImage&& other) noexcept {
    if (this != &other) {
        // Moving into a temporary and swapping leaves this image's old pixels in the temporary,
        // whose destructor releases them.
        rgbaImage moved(std::move(other));
        swap(moved);
    }
    return *this;
}

void rgbaImage::allocate(int width, int height) {
    if (width <= 0 || height <= 0) {
        deallocate();
        return;
    }
    releaseLentPixels();
    const std::size_t bytes = static_cast<std::size_t>(width) * static_cast<std::size_t>(height) * bytesPerPixel;
    // Example: 640x480 to 480x640 is 1228800 bytes both ways, so the old bytes stay; 640x480 to
    // 320x240 reassigns and zeroes.
    if (pixels_.size() != bytes)
        pixels_.assign(bytes, 0);
    left_ = 0;
    top_ = 0;
    width_ = width;
    height_ = height;
}

void rgbaImage::deallocate() {
    releaseLentPixels();
    // Swapping with an empty vector frees the capacity as well, which clear() would keep.
    std::vector<std::uint8_t>().swap(pixels_);
    left_ = top_ = width_ = height_ = 0;
}

void rgbaImage::swap(rgbaImage& other) noexcept {
    pixels_.swap(other.pixels_);
    std::swap(lent_, other.lent_);
    std::swap(release_, other.release_);
    std::swap(owner_, other.owner_);
    std::swap(left_, other.left_);
    std::swap(top_, other.top_);
    std::swap(width_, other.width_);
    std::swap(height_, other.height_);
}

void rgbaImage::lend(const std::uint8_t* pixels, int width, int height, releaseLent release, void* owner) {
    deallocate();
    if (width <= 0 || height <= 0 || pixels == nullptr) {
        if (release)
            release(owner);
        return;
    }
    lent_ = pixels;
    release_ = release;
    owner_ = owner;
    width_ = width;
    height_ = height;
}

void rgbaImage::releaseLentPixels() {
    if (!lent_)
        return;
    // The fields are cleared before release runs, so the image is already empty by then and a
    // second call returns at once.
    const releaseLent release = release_;
    void* const owner = owner_;
    lent_ = nullptr;
    release_ = nullptr;
    owner_ = nullptr;
    width_ = height_ = left_ = top_ = 0;
    if (release)
        release(owner);
}

void rgbaImage::takeOwnership() {
    // releaseLentPixels zeroes the rectangle, so it is saved here and restored; the copy is made
    // before the memory is handed back.
    const int left = left_, top = top_, width = width_, height = height_;
    std::vector<std::uint8_t> own(lent_, lent_ + byteCount());
    releaseLentPixels();
    pixels_.swap(own);
    left_ = left;
    top_ = top;
    width_ = width;
    height_ = height;
}

bool rgbaImage::samePixels(const rgbaImage& other) const {
    return width_ == other.width_ && height_ == other.height_ && byteCount() == other.byteCount() &&
        std::equal(pixels(), pixels() + byteCount(), other.pixels());
}
