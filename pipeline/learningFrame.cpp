#include "pipeline/learningFrame.h"

#include <algorithm>
#include <cstddef>

#include "pipeline/backgroundSubtraction.h"
#include "pipeline/sweepThreads.h"
#include "toolkit/pixelModelLearningBatch.h"

namespace {

// Cells go in groups, as many as the wide learning step takes at once.
constexpr int group = pixelModelLearningBatch::groupSize;

// The grid is far larger than the caches and each cell sits on its own
// lines, so the sweep asks for the models it will visit ahead: the first two
// lines (all the common learning step needs) of the cells two groups along
// the row, and, for the next group, the other two of the cells that will
// read their other modes.
constexpr int prefetchAhead = 2 * group;

// One cell as the model's own update does it.
void learnOne(pixelModelGS& model, std::uint8_t state, std::uint32_t colour) {
    if (state != learningFrame::classified) {
        float sample[3];
        learningFrame::unpack(colour, sample);
        if (state == learningFrame::explained)
            model.takeLeadMatch(sample);
        else
            model.classifyFully(sample);
    }
    model.update();
}

// Every cell of grid rows firstRow up to endRow is updated with the colour
// it was scored with, and its lead copy follows: the common step (a colour
// the lead copy explained, a model with one or two modes) for a whole group
// at once where the processor can, the rest one by one.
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
        for (int start = 0; start < width; start += group) {
            const int end = std::min(start + group, width);
            for (int i = start + prefetchAhead; i < end + prefetchAhead && i < width; ++i)
                modelGridArray::prefetch(models + i, 0, 128);
            for (int i = start + group; i < end + group && i < width; ++i) {
                // Cells the lead copy did not explain go one by one and read
                // their other modes; chosen without a branch (they come in no
                // order a predictor could follow) and without reading the
                // model. The others ask again for their first two lines.
                const std::size_t from = states[i] != learningFrame::explained ? 128 : 0;
                modelGridArray::prefetch(models + i, from, from + 128);
            }
            unsigned taught = 0;
            if (end - start == group) {
                unsigned explained = 0;
                for (int n = 0; n < group; ++n)
                    explained |= states[start + n] == learningFrame::explained ? 1u << n : 0u;
                taught = pixelModelLearningBatch::learnLeadMatches(
                    models + start, explained, colours + start,
                    {{leads.mean[0] + start, leads.mean[1] + start, leads.mean[2] + start}, leads.deviation + start});
            }
            for (int i = start; i < end; ++i) {
                if (taught >> (i - start) & 1)
                    continue;
                learnOne(models[i], states[i], colours[i]);
                leads.store(i, models[i].lead());
            }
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
