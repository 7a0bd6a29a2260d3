#pragma once
// The models of one grid line classified several at a time. A sweep first
// tests every cell's colour against the cell's lead copy; the colours the
// copies do not explain go through classify, which does for each listed cell
// exactly what classifyFully does, bit for bit.
//
// Four cells go at a time through the processor's vector unit (the doubles
// of four models side by side, in the per-model order of operations, so
// every rounding is the same); what is left over, models whose arrays are
// not inside the object, and processors without AVX2 go one by one. Cells
// are independent, so the order in which they are done does not matter.

#include <cstdint>

#include "toolkit/pixelModelGS.h"

struct pixelModelBatch {
    // The colours of a line of cells, one plane per channel: cell k's sample
    // is channel[0][k], channel[1][k], channel[2][k].
    struct samplePlanes {
        const float* channel[3];
    };

    // classifyFully for models[cells[n]], n from 0 to count - 1, with cell
    // cells[n]'s sample; scores[n] is its score. Each cell listed at most once.
    static void classify(pixelModelGS* models, const std::int16_t* cells, int count, const samplePlanes& samples,
                         float* scores);

    // The same on one chosen code path, for tests: the widest the processor
    // runs (what classify uses) or one model at a time.
    enum class path { widest, oneByOne };
    static void classifyOn(path p, pixelModelGS* models, const std::int16_t* cells, int count,
                           const samplePlanes& samples, float* scores);

private:
    static void classifyOneByOne(pixelModelGS* models, const std::int16_t* cells, int count,
                                 const samplePlanes& samples, float* scores);
    static void classifyFourAtATime(pixelModelGS* models, const std::int16_t* cells, int count,
                                    const samplePlanes& samples, float* scores);
    static bool vectorsAvailable();
};
