#include "pipeline/learningFrame.h"

#include <algorithm>
#include <cstddef>

#include "pipeline/backgroundSubtraction.h"
#include "pipeline/sweepThreads.h"

namespace {

// The grid is far larger than the caches and each cell sits on its own
// lines, so the sweep asks for the models it will visit ahead: the first two
// lines (all a single-mode model's learning step needs) of the cells a few
// steps along the row, and, closer, the other two of the cells that have
// more than one mode.
constexpr int prefetchAhead = 16;
constexpr int prefetchModesAhead = 6;

// Every cell of grid rows firstRow up to endRow is updated with the colour
// it was scored with, and its lead copy follows.
void learnRows(const learningFrame& kept, modelGridArray& grid, int firstRow, int endRow) {
    const int width = kept.width;
    for (int j = firstRow; j < endRow; ++j) {
        const leadLine leads = grid.leadRow(j);
        pixelModelGS* models = &grid.cell(0, j);
        const std::size_t first = modelGridArray::index(0, j);
        const std::uint32_t* colours = &kept.colours[first];
        const std::uint8_t* states = &kept.states[first];
        for (int i = 0; i < prefetchAhead && i < width; ++i)
            modelGridArray::prefetch(models + i, 0, 128);
        for (int i = 0; i < width; ++i) {
            if (i + prefetchAhead < width)
                modelGridArray::prefetch(models + i + prefetchAhead, 0, 128);
            if (i + prefetchModesAhead < width) {
                // Chosen without a branch: about half the cells have more
                // than one mode, in no order a predictor could follow. A
                // single-mode model asks again for its first two lines.
                const pixelModelGS* ahead = models + i + prefetchModesAhead;
                const std::size_t first = ahead->modeCount() > 1 ? 128 : 0;
                modelGridArray::prefetch(ahead, first, first + 128);
            }
            pixelModelGS& model = models[i];
            if (states[i] != learningFrame::classified) {
                float sample[3];
                learningFrame::unpack(colours[i], sample);
                if (states[i] == learningFrame::explained)
                    model.takeLeadMatch(sample);
                else
                    model.classifyFully(sample);
            }
            model.update();
            leads.store(i, model.lead());
        }
    }
}

struct learningJob {
    const learningFrame* kept;
    modelGridArray* grid;
};

void learnBand(void* context, int band) {
    const learningJob& job = *static_cast<const learningJob*>(context);
    const int firstRow = band * gridBandRows;
    learnRows(*job.kept, *job.grid, firstRow, std::min(firstRow + gridBandRows, job.kept->lastRow));
}

} // namespace

learningFrame& keptLearningFrame() {
    static learningFrame kept;
    return kept;
}

void learnFromScoredFrame() {
    learningFrame& kept = keptLearningFrame();
    if (!kept.due)
        return;
    kept.due = false;
    learningJob job{&kept, &pipelineState().modelGrid};
    runOnSweepThreads(gridBandsOf(kept.width, kept.lastRow), learnBand, &job);
}

void forgetScoredFrame() { keptLearningFrame().due = false; }
