#pragma once
// What a learning frame (every fifth) leaves for the model grid to learn
// from once the frame is scored and its message sent: each visited cell's
// colour and how the sweep settled it. A cell its lead copy explained is
// taken as a match of its leading mode, as the score said; one classified
// in full holds that outcome in its model; an empty model (no mode yet)
// scored 0.0 without a visit and is classified now, before it learns.
//
// The scoring sweep fills it (rows of the grid part in use) and marks it
// due; learnFromScoredFrame (backgroundSubtraction.h) runs the learning
// sweep over it.

#include <cstdint>
#include <vector>

#include "pipeline/pipeline.h"

struct learningFrame {
    // How the scoring sweep settled a cell (explained is what the lead test
    // writes for a match, classified for anything else).
    enum cellState : std::uint8_t { classified = 0, explained = 1, empty = 2 };

    bool due = false;
    int width = 0;   // grid columns in use
    int lastRow = 0; // rows 0 up to lastRow were scored
    std::vector<std::uint32_t> colours = std::vector<std::uint32_t>(modelGridCells); // laid out as the grid
    std::vector<std::uint8_t> states = std::vector<std::uint8_t>(modelGridCells); // cellState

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
