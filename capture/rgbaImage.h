#pragma once
// An image of 4 bytes per pixel, bytes blue, green, red, unused (the order
// the capture pipelines deliver and the frame entry expects), rows without
// gaps, top row first. Assignment copies the pixels deeply; moving hands the
// buffer over. An image without pixel memory is "empty".
//
// Its pixels are either its own buffer or lent: memory someone else owns (a
// source's buffer) that the image reads in place, so a frame that is only
// read is never copied. A lent image hands the memory back (calls its
// release once) as soon as it lets go of it: when it is lent other pixels,
// allocated, deallocated, assigned or moved over, or destroyed. Writing
// access (the non-const pixels() and row()) first copies lent pixels into a
// buffer of its own, so lent memory is never written.
//
// Not thread-safe on its own: one thread at a time per image.

#include <cstddef>
#include <cstdint>
#include <vector>

class rgbaImage {
public:
    static constexpr int bytesPerPixel = 4;

    rgbaImage() = default;                 // empty, rectangle 0,0,0,0
    rgbaImage(int width, int height);      // allocated and zeroed; origin 0,0

    rgbaImage(const rgbaImage& other);     // deep copy, into a buffer of its own
    rgbaImage(rgbaImage&& other) noexcept;
    ~rgbaImage();
    rgbaImage& operator=(const rgbaImage& other); // deep copy; self-assignment does nothing
    rgbaImage& operator=(rgbaImage&& other) noexcept;

    // Makes the image width x height with origin 0,0. Keeps the buffer (and
    // its old bytes) when the byte count does not change, so a frame loop
    // does not allocate; otherwise the new pixels are zero. A size of 0 in
    // either direction makes the image empty.
    void allocate(int width, int height);
    // Releases the pixel memory; the image becomes empty.
    void deallocate();
    void swap(rgbaImage& other) noexcept;

    // Reads `pixels` (width x height, rows without gaps) in place from now
    // on, with origin 0,0, until the image lets go of them and calls
    // release(owner). Any buffer of its own is freed. A size of 0 in either
    // direction releases the pixels at once and leaves the image empty.
    using releaseLent = void (*)(void* owner);
    void lend(const std::uint8_t* pixels, int width, int height, releaseLent release, void* owner);
    bool lent() const { return lent_ != nullptr; }

    int left() const { return left_; }
    int top() const { return top_; }
    int right() const { return left_ + width_; }
    int bottom() const { return top_ + height_; }
    int width() const { return width_; }
    int height() const { return height_; }
    bool empty() const { return lent_ == nullptr && pixels_.empty(); }
    void setOrigin(int left, int top) { left_ = left; top_ = top; }

    std::uint8_t* pixels() { // own pixels, copied first if lent
        if (lent_)
            takeOwnership();
        return pixels_.data();
    }
    const std::uint8_t* pixels() const { return lent_ ? lent_ : pixels_.data(); }
    std::uint8_t* row(int y) { return pixels() + rowBytes() * static_cast<std::size_t>(y); }
    const std::uint8_t* row(int y) const { return pixels() + rowBytes() * static_cast<std::size_t>(y); }
    std::size_t rowBytes() const { return static_cast<std::size_t>(width_) * bytesPerPixel; }
    std::size_t byteCount() const { return lent_ ? rowBytes() * static_cast<std::size_t>(height_) : pixels_.size(); }

    // Same size and the same bytes (the unused fourth byte included).
    bool samePixels(const rgbaImage& other) const;

private:
    void releaseLentPixels();
    void takeOwnership(); // lent pixels copied into a buffer of its own

    std::vector<std::uint8_t> pixels_;
    const std::uint8_t* lent_ = nullptr; // lent pixels, or null
    releaseLent release_ = nullptr;
    void* owner_ = nullptr;
    int left_ = 0;
    int top_ = 0;
    int width_ = 0;
    int height_ = 0;
};
