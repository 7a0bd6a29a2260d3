/*
 * Draws lines into an RGB image by stepping along them in unit-length samples, stops the program
 * on an unhandled memory format, and wraps a caller's pixel buffer in an image header without
 * copying it.
 */
#include "toolkit/QMXrgbImage.h"

#include <cmath>
#include <iostream>

#include "toolkit/fatalError.h"

void QMXrgbImage::undefinedMemoryFormat() {
    fatalExit(std::cerr, "QMXrgbImage: Undefined memory format");
}

void QMXrgbImage::drawLine(int x0, int y0, int x1, int y1, int r, int g, int b) {
    // Differences in 64 bits: the endpoints may be anywhere in the int range.
    const double dx = static_cast<double>(static_cast<long long>(x1) - x0);
    const double dy = static_cast<double>(static_cast<long long>(y1) - y0);
    // n is the length truncated, and the loop takes n unit steps from (x0, y0), so (x1, y1) itself
    // is never drawn and a line shorter than 1 draws nothing; e.g. (0,0) to (3,4) gives n = 5,
    // step (0.6, 0.8), pixels (0,0), (0,0), (1,1), (1,2), (2,3).
    const long long n = static_cast<long long>(std::sqrt(dx * dx + dy * dy));
    if (n <= 0)
        return;
    const float stepX = static_cast<float>(dx / static_cast<double>(n));
    const float stepY = static_cast<float>(dy / static_cast<double>(n));
    float px = static_cast<float>(x0);
    float py = static_cast<float>(y0);
    // Positions outside the int range cannot be interior; skipping them also
    // keeps the truncation below defined.
    constexpr float lowest = -2147483648.0f;
    constexpr float beyond = 2147483648.0f;
    for (long long i = 0; i < n; ++i) {
        if (px > lowest && px < beyond && py > lowest && py < beyond) {
            const int x = static_cast<int>(px); // truncation toward zero
            const int y = static_cast<int>(py);
            if (isInterior(x, y))
                setPixel(x, y, r, g, b);
        }
        px = px + stepX;
        py = py + stepY;
    }
}

// The image holds the caller's pointer, so that buffer must outlive the returned image.
QMXrgbImage makeFrameHeader(std::uint8_t* pixels, int width, int height) {
    QMXrgbImage image;
    image.data = pixels;
    image.width = width;
    image.height = height;
    image.scaleX = 1.0f;
    image.scaleY = 1.0f;
    image.scaleZ = 1.0f;
    image.rowOffset = 0;
    image.rowStep = 1;
    image.memoryFormat = 4;
    return image;
}
