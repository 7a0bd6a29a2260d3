/*
 * Owns float arrays whose storage can outlive their size: size counts the live elements, capacity_
 * the allocated ones, and only resize opens a gap between them, growing in power-of-two steps so
 * vectors refilled each frame stop allocating. Copies allocate exactly their size; moves hand the
 * buffer over and leave the source at size 0. pointSet pairs two such vectors as x and y
 * coordinates, resizes them together, and reports per-axis means and mean absolute deviations
 * computed in double precision.
 */
#include "toolkit/hyperVector.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "toolkit/fatalError.h"

namespace {
std::unique_ptr<float[]> allocateElements(std::int32_t n) {
    if (n < 0)
        fatalError("hyperVector: negative size");
    // Plain new throws on failure instead of returning null; n of 0 yields a valid empty array.
    return std::unique_ptr<float[]>(new float[static_cast<std::size_t>(n)]);
}
} // namespace

hyperVector::hyperVector(std::int32_t n, const float* source)
    : size(n), data(allocateElements(n)), capacity_(n) {
    if (source != nullptr)
        std::copy_n(source, n, data.get());
    else
        std::fill_n(data.get(), n, 0.0f);
}

hyperVector::hyperVector(const hyperVector& other)
    : size(other.size), data(allocateElements(other.size)), capacity_(other.size) {
    std::copy_n(other.data.get(), size, data.get());
}

hyperVector::hyperVector(hyperVector&& other) noexcept
    : size(other.size), data(std::move(other.data)), capacity_(other.capacity_) {
    other.size = 0;
    other.capacity_ = 0;
}

hyperVector& hyperVector::operator=(const hyperVector& other) {
    if (data.get() == other.data.get())
        return *this;
    // Only a size change reallocates, to exactly the new size, dropping spare capacity; equal
    // sizes reuse the existing buffer.
    if (size != other.size) {
        data.reset();
        size = other.size;
        data = allocateElements(size);
        capacity_ = size;
    }
    std::copy_n(other.data.get(), size, data.get());
    return *this;
}

hyperVector& hyperVector::operator=(hyperVector&& other) noexcept {
    if (this != &other) {
        size = other.size;
        data = std::move(other.data);
        capacity_ = other.capacity_;
        other.size = 0;
        other.capacity_ = 0;
    }
    return *this;
}

float& hyperVector::operator[](std::int32_t index) {
    if (index < 0 || index >= size)
        fatalError("hyperVector::operator[] access out of range");
    return data[static_cast<std::size_t>(index)];
}

const float& hyperVector::operator[](std::int32_t index) const {
    if (index < 0 || index >= size)
        fatalError("hyperVector::operator[] access out of range");
    return data[static_cast<std::size_t>(index)];
}

void hyperVector::resize(std::int32_t n, std::int32_t room) {
    if (n > capacity_) {
        // At least to the next power of two: a vector refilled with sizes
        // that wander grows a few times, not at every new largest size.
        const auto powerOfTwo = static_cast<std::int32_t>(
            std::min<std::uint32_t>(std::bit_ceil(static_cast<std::uint32_t>(std::max(n, 16))), 0x7fffffffU));
        const std::int32_t made = std::max({n, room, powerOfTwo});
        data = allocateElements(made);
        capacity_ = made;
    } else if (n < 0) {
        fatalError("hyperVector: negative size");
    }
    size = n;
    // Only the first n elements are zeroed; room beyond them keeps whatever it held.
    std::fill_n(data.get(), n, 0.0f);
}

double hyperVector::sumOfSquares() const {
    double sum = 0.0;
    for (std::int32_t i = 0; i < size; ++i) {
        const double v = data[static_cast<std::size_t>(i)];
        sum += v * v;
    }
    return sum;
}

pointSet::pointSet() : xs(3), ys(3) {}

pointSet::pointSet(std::int32_t n) : xs(n), ys(n) {}

void pointSet::resize(std::int32_t n, std::int32_t room) {
    xs.resize(n, room);
    ys.resize(n, room);
}

pointSet::pointSet(std::int32_t n, const float* xSource, const float* ySource)
    : xs(n, xSource), ys(n, ySource) {}

pointSet::pointSet(const pointSet& other) : xs(other.xs), ys(other.ys) {}

pointSet& pointSet::operator=(const pointSet& other) {
    xs = other.xs;
    ys = other.ys;
    return *this;
}

namespace {
double meanOf(const hyperVector& v) {
    double sum = 0.0;
    for (std::int32_t i = 0; i < v.size; ++i)
        sum += v[i];
    return sum / v.size;
}

double spreadOf(const hyperVector& v) {
    const double m = meanOf(v);
    double sum = 0.0;
    for (std::int32_t i = 0; i < v.size; ++i)
        sum += std::fabs(v[i] - m);
    return sum / v.size;
}
} // namespace

double pointSet::meanX() const { return meanOf(xs); }
double pointSet::meanY() const { return meanOf(ys); }
double pointSet::spreadX() const { return spreadOf(xs); }
double pointSet::spreadY() const { return spreadOf(ys); }
