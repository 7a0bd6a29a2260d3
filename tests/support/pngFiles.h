#pragma once
// PNG inputs for the capture and runner tests, written by the capture layer's
// own recorder (lossless), so the tests read exactly the pixels they made.
//
//   std::vector<rgbaImage> frames = ...;
//   EXPECT_TRUE(testSupport::writePngFiles({dir.file("a.png"), dir.file("b.png")}, frames));

#include "capture/frameRecorder.h"
#include "capture/rgbaImage.h"
#include "tests/support/tempFolder.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

namespace testSupport {

// An image from 8-bit RGB bytes (width * height * 3, rows top first).
inline rgbaImage imageFromRgb(int width, int height, const std::vector<std::uint8_t>& rgb) {
    rgbaImage image(width, height);
    for (int y = 0; y < height; ++y) {
        const std::uint8_t* in = rgb.data() + static_cast<std::size_t>(y) * width * 3;
        std::uint8_t* out = image.row(y);
        for (int x = 0; x < width; ++x, in += 3, out += 4) {
            out[0] = in[2];
            out[1] = in[1];
            out[2] = in[0];
        }
    }
    return image;
}

// Writes frames[i] to paths[i]; all frames of one call must have one size.
// The recorder numbers its files itself, so they are made in a scratch
// folder and then moved to their names. False (with `error`) on any failure.
inline bool writePngFiles(const std::vector<std::string>& paths, const std::vector<rgbaImage>& frames,
                          std::string* error = nullptr) {
    std::string why;
    auto failed = [&](const std::string& reason) {
        if (error)
            *error = reason;
        return false;
    };
    if (paths.size() != frames.size())
        return failed("one path for each frame");
    tempFolder scratch("vorn-png");
    {
        frameRecorder recorder(scratch.file("frame%d.png"));
        for (const rgbaImage& frame : frames)
            if (!recorder.write(frame.pixels(), frame.width(), frame.height(), why))
                return failed(why);
        if (!recorder.finish(why))
            return failed(why);
    }
    for (std::size_t i = 0; i < paths.size(); ++i) {
        const std::string made = scratch.file("frame" + std::to_string(i) + ".png");
        std::error_code problem;
        std::filesystem::copy_file(made, paths[i], std::filesystem::copy_options::overwrite_existing, problem);
        if (problem)
            return failed(paths[i] + ": " + problem.message());
    }
    return true;
}

// Width and height from a PNG's header; false when the file is no PNG.
inline bool readPngSize(const std::string& path, int& width, int& height) {
    std::ifstream file(path, std::ios::binary);
    std::uint8_t head[24] = {};
    if (!file.read(reinterpret_cast<char*>(head), sizeof head))
        return false;
    static const std::uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!std::equal(signature, signature + 8, head) || std::string(head + 12, head + 16) != "IHDR")
        return false;
    width = (head[16] << 24) | (head[17] << 16) | (head[18] << 8) | head[19];
    height = (head[20] << 24) | (head[21] << 16) | (head[22] << 8) | head[23];
    return true;
}

} // namespace testSupport
