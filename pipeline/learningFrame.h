#pragma once
// What a learning frame (every fifth) leaves for the model grid to learn
// from once the frame is scored and its message sent: each visited cell's
// colour and whether its lead copy explained it. A cell it did not explain
// was classified in full, and its model holds that outcome; an explained
// one is taken as a match of its leading mode, as the score said.
//
// The scoring sweep fills it (rows of the grid part in use) and marks it
// due; learnFromScoredFrame (backgroundSubtraction.h) runs the learning
// sweep over it.

#include <cstdint>
#include <vector>

#include "pipeline/pipeline.h"

struct learningFrame {
    bool due = false;
    int width = 0;   // grid columns in use
    int lastRow = 0; // rows 0 up to lastRow were scored
    std::vector<std::uint32_t> colours = std::vector<std::uint32_t>(modelGridCells); // laid out as the grid
    std::vector<std::uint8_t> explained = std::vector<std::uint8_t>(modelGridCells);

    // A sample (red, green, blue, each a whole number 0 to 255) as one word.
    static std::uint32_t pack(const float* rgb) {
        return static_cast<std::uint32_t>(rgb[0]) | static_cast<std::uint32_t>(rgb[1]) << 8 |
            static_cast<std::uint32_t>(rgb[2]) << 16;
    }
    static void unpack(std::uint32_t colour, float* rgb) {
        rgb[0] = static_cast<float>(colour & 0xff);
        rgb[1] = static_cast<float>(colour >> 8 & 0xff);
        rgb[2] = static_cast<float>(colour >> 16 & 0xff);
    }
};

// The one kept frame of the pipeline.
learningFrame& keptLearningFrame();
