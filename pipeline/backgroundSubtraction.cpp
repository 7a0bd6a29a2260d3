#include "pipeline/backgroundSubtraction.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "pipeline/learningFrame.h"
#include "pipeline/overlay.h"
#include "pipeline/pipeline.h"
#include "pipeline/sweepThreads.h"
#include "toolkit/pixelModelBatch.h"
#include "settings/visionSettings.h"

namespace {

constexpr float foregroundThreshold = 0.6f;

bool standardLayout(const QMXrgbImage& frame) {
    return frame.memoryFormat == 4 && frame.rowStep == 1 && frame.rowOffset == 0 && frame.data != nullptr &&
        frame.width > 0 && frame.height > 0;
}

// The sample of grid cell (i, j): frame pixel (2 i, 2 j) as red, green,
// blue. The frame entry always builds 4-byte pixels with rows top to bottom
// and no offset; such frames are read straight from memory, and the cells
// whose pixel lies on the outermost ring or beyond are black, exactly as
// getPixel gives them. Any other header goes through getPixel, which also
// keeps its handling of undefined formats.
struct frameSamples {
    const QMXrgbImage* frame;
    bool direct;
    // Cells whose pixel lies inside: 0 < 2 i < width - 1, 0 < 2 j < height - 1.
    int endInsideColumn;
    int endInsideRow;

    explicit frameSamples(const QMXrgbImage& f)
        : frame(&f), direct(standardLayout(f)), endInsideColumn(f.width >= 2 ? f.width / 2 : 0),
          endInsideRow(f.height >= 2 ? f.height / 2 : 0) {}

    bool insideRow(int j) const { return j >= 1 && j < endInsideRow; }
    bool inside(int i, int j) const { return insideRow(j) && i >= 1 && i < endInsideColumn; }
    // Direct frames only: pixel (2 i, 2 j).
    const std::uint8_t* pixel(int i, int j) const {
        return frame->data + 4 * (static_cast<std::ptrdiff_t>(2 * j) * frame->width + 2 * i);
    }
    // Row j's samples, for a sweep along the row: its pixels when the row is
    // inside a direct frame, else null.
    const std::uint8_t* rowPixels(int j) const { return direct && insideRow(j) ? pixel(0, j) : nullptr; }
    // A pixel's bytes blue, green, red as red, green, blue.
    static void colour(const std::uint8_t* p, float* rgb) {
        rgb[0] = static_cast<float>(p[2]);
        rgb[1] = static_cast<float>(p[1]);
        rgb[2] = static_cast<float>(p[0]);
    }
    void atInRow(const std::uint8_t* row, int i, int j, float* rgb) const {
        if (row && i >= 1 && i < endInsideColumn) {
            colour(row + 8 * i, rgb);
        } else {
            at(i, j, rgb);
        }
    }
    void at(int i, int j, float* rgb) const {
        if (!direct) {
            int r, g, b;
            frame->getPixel(2 * i, 2 * j, r, g, b);
            rgb[0] = static_cast<float>(r);
            rgb[1] = static_cast<float>(g);
            rgb[2] = static_cast<float>(b);
        } else if (inside(i, j)) {
            colour(pixel(i, j), rgb);
        } else {
            rgb[0] = rgb[1] = rgb[2] = 0.0f;
        }
    }
};

// The four scores, numbered for the kept outcomes.
constexpr float scores[4] = {0.0f, 0.5f, 0.8f, 1.0f};
inline std::uint8_t outcomeOf(float score) {
    return score == 1.0f ? 3 : score == 0.8f ? 2 : score == 0.5f ? 1 : 0;
}

// Where the sweep's outcomes go: the mask pixel of each cell inside the
// mask, and either the model view drawn at once or the outcomes kept for
// drawing after a shared sweep; on a learning frame also what the models
// will learn from.
struct sweepOutput {
    std::uint8_t* mask;
    int maskColumns; // also the mask's row stride
    int maskRows;
    QMXrgbImage* drawInto;      // model view drawn at once, or null
    std::uint8_t* keptOutcomes; // column i of grid rows at i * modelGridRows, or null
    learningFrame* keep;        // a learning frame's colours, or null

    void write(int i, int j, float score) const {
        if (i < maskColumns && j < maskRows)
            mask[static_cast<std::ptrdiff_t>(j) * maskColumns + i] = score < foregroundThreshold ? 1 : 0;
        drawOrKeep(i, j, score);
    }
    void drawOrKeep(int i, int j, float score) const {
        if (drawInto)
            drawModelState(*drawInto, i, j, score);
        else if (keptOutcomes)
            keptOutcomes[static_cast<std::ptrdiff_t>(i) * modelGridRows + j] = outcomeOf(score);
    }
    // Row j of the mask and the columns of it that exist (none below the mask).
    std::uint8_t* maskRow(int j) const { return mask + static_cast<std::ptrdiff_t>(j) * maskColumns; }
    int maskedColumns(int j) const { return j < maskRows ? maskColumns : 0; }
};

// A band of the grid: every visited column of the rows firstRow up to endRow.
struct gridBand {
    int width;
    int firstRow;
    int endRow;
};

// Which cells of grid row j (columns 0 up to width) the lead copies explain:
// their sample matches the cell's leading background mode. The part of a
// direct frame's row that lies inside goes four cells at a time.
void explainRow(const frameSamples& samples, const leadLine& leads, float matchDeviations, int j, int width,
                std::uint8_t* explained) {
    int begin = width;
    int stop = width;
    if (samples.direct && samples.insideRow(j)) {
        begin = std::min(1, width);
        stop = std::clamp(samples.endInsideColumn, begin, width);
        testLeads(samples.pixel(0, j), 8, leads, matchDeviations, begin, stop, explained);
    }
    for (int i = 0; i < width; ++i) {
        if (i == begin)
            i = stop;
        if (i >= width)
            break;
        float sample[3];
        samples.at(i, j, sample);
        explained[i] = leads.at(i).matches(sample, matchDeviations) ? 1 : 0;
    }
}

// The colours of some cells of a grid row, one plane per channel, for the
// batch classification.
struct rowColours {
    float channel[3][modelGridColumns];

    void read(const frameSamples& samples, const std::uint8_t* pixels, int j, int i) {
        float rgb[3];
        samples.atInRow(pixels, i, j, rgb);
        channel[0][i] = rgb[0];
        channel[1][i] = rgb[1];
        channel[2][i] = rgb[2];
    }
    pixelModelBatch::samplePlanes planes() const { return {{channel[0], channel[1], channel[2]}}; }
};

// Every frame is scored in two passes over each row of the band, top down
// (a learning frame's models learn afterwards, see learningFrame.h). The
// first settles every colour that the leading mode explains from the lead
// copies alone (the score the model would give, 1.0) and asks for the
// models of the others; the second scores those few models. The first pass
// of the next row runs between the two, so the models have arrived by the
// second; the model view of a row is drawn in its second pass, after every
// earlier row's samples were read.
struct scoringRow {
    std::uint8_t settled[modelGridColumns]; // a learningFrame::cellState per cell
    std::int16_t unexplained[modelGridColumns];
    int unexplainedCount = 0;
};

void explainAndFetch(const frameSamples& samples, modelGridArray& grid, const gridBand& band,
                     const sweepOutput& out, int j, scoringRow& row) {
    const int width = band.width;
    const leadLine leads = grid.leadRow(j);
    explainRow(samples, leads, grid.matchDeviations(), j, width, row.settled);
    // Explained cells are background (mask 0); the others are foreground or
    // a shadow (marked 1 for now). A model with no mode yet (its lead copy's
    // deviation is negative zero) scores 0.0 whatever the colour, so it is
    // settled without a visit; the rest are collected and fetched.
    std::uint8_t* maskRow = out.maskRow(j);
    const int maskedEnd = std::min(width, out.maskedColumns(j));
    for (int i = 0; i < maskedEnd; ++i)
        maskRow[i] = row.settled[i] ^ 1;
    row.unexplainedCount = 0;
    for (int first = 0; first < width; first += 16) {
        // Cells first + k the lead copies left open, as bits k; about one in
        // ten, so the sweep visits just these instead of testing every cell.
        unsigned open = 0;
#if defined(__SSE2__)
        if (first + 16 <= width) {
            const __m128i settled = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row.settled + first));
            const __m128i isExplained = _mm_cmpeq_epi8(settled, _mm_set1_epi8(learningFrame::explained));
            open = ~static_cast<unsigned>(_mm_movemask_epi8(isExplained)) & 0xffffu;
        } else
#endif
            for (int k = 0; k < 16 && first + k < width; ++k)
                open |= row.settled[first + k] != learningFrame::explained ? 1u << k : 0u;
        for (; open != 0; open &= open - 1) {
            const int i = first + std::countr_zero(open);
            if (std::signbit(leads.deviation[i])) {
                row.settled[i] = learningFrame::empty;
                continue;
            }
            modelGridArray::prefetch(&grid.cell(i, j), 0, sizeof(pixelModelGS));
            row.unexplained[row.unexplainedCount++] = static_cast<std::int16_t>(i);
        }
    }
    if (out.keep) {
        // Before any of the frame is drawn over: the model view of the rows
        // above lands on pixels of earlier rows only.
        const std::size_t first = modelGridArray::index(0, j);
        std::copy(row.settled, row.settled + width, out.keep->states.begin() + first);
        const std::uint8_t* pixels = samples.rowPixels(j);
        std::uint32_t* colours = &out.keep->colours[first];
        for (int i = 0; i < width; ++i) {
            float rgb[3];
            samples.atInRow(pixels, i, j, rgb);
            colours[i] = learningFrame::pack(rgb);
        }
    }
}

void scoreUnexplained(const frameSamples& samples, modelGridArray& grid, const gridBand& band,
                      const sweepOutput& out, int j, const scoringRow& row) {
    if (out.drawInto || out.keptOutcomes)
        for (int i = 0; i < band.width; ++i)
            if (row.settled[i] != learningFrame::classified)
                out.drawOrKeep(i, j, row.settled[i] == learningFrame::explained ? 1.0f : 0.0f);
    const std::uint8_t* pixels = samples.rowPixels(j);
    rowColours colours;
    for (int n = 0; n < row.unexplainedCount; ++n)
        colours.read(samples, pixels, j, row.unexplained[n]);
    float scores[modelGridColumns];
    pixelModelBatch::classify(&grid.cell(0, j), row.unexplained, row.unexplainedCount, colours.planes(), scores);
    for (int n = 0; n < row.unexplainedCount; ++n)
        out.write(row.unexplained[n], j, scores[n]);
}

void scoreBand(const frameSamples& samples, modelGridArray& grid, const gridBand& band, const sweepOutput& out) {
    if (band.firstRow >= band.endRow)
        return;
    scoringRow rows[2];
    explainAndFetch(samples, grid, band, out, band.firstRow, rows[0]);
    for (int j = band.firstRow; j < band.endRow; ++j) {
        if (j + 1 < band.endRow)
            explainAndFetch(samples, grid, band, out, j + 1, rows[(j + 1 - band.firstRow) % 2]);
        scoreUnexplained(samples, grid, band, out, j, rows[(j - band.firstRow) % 2]);
    }
}

// Everything a band of the sweep needs, shared read-only by the threads.
struct sweepJob {
    frameSamples samples;
    modelGridArray* grid;
    sweepOutput out;
    int width;
    int lastRow;
};

void scoreGridBand(void* context, int band) {
    const sweepJob& job = *static_cast<const sweepJob*>(context);
    const int firstRow = band * gridBandRows;
    scoreBand(job.samples, *job.grid, {job.width, firstRow, std::min(firstRow + gridBandRows, job.lastRow)},
              job.out);
}

// Outcomes kept for drawing the model view after a shared sweep.
std::vector<std::uint8_t>& keptOutcomes() {
    static std::vector<std::uint8_t> outcomes(modelGridCells);
    return outcomes;
}

} // namespace

void scoreBackground(QMXrgbImage& frame) {
    learnFromScoredFrame();
    pipelineStateRecord& s = pipelineState();
    s.modelGrid.buildRows(s.gridHeight); // the first frame that reaches a row builds it
    learningFrame& kept = keptLearningFrame();
    const bool drawState = visionSettings.drawBinary && frameAnnotation();
    const bool shared = backgroundThreads() > 1;
    const bool learns = s.frameCounter % 5 == 0;
    const sweepOutput out{s.foregroundMask.data.get(), std::max(s.foregroundMask.width, 0),
                          std::max(s.foregroundMask.height, 0), drawState && !shared ? &frame : nullptr,
                          drawState && shared ? keptOutcomes().data() : nullptr, learns ? &kept : nullptr};
    sweepJob job{frameSamples(frame), &s.modelGrid, out, std::max(s.gridWidth, 0),
                 std::max(s.gridHeight - 1, 0)}; // the last grid row is never visited
    // One band for one thread: the next row's lead test and fetch run
    // between a row's two passes all the way down.
    if (!shared)
        scoreBand(job.samples, *job.grid, {job.width, 0, job.lastRow}, job.out);
    else
        runOnSweepThreads(gridBandsOf(job.width, job.lastRow), scoreGridBand, &job);
    // With several threads the model view is drawn once every sample is read
    // (it lands on pixels that other bands sample).
    if (out.keptOutcomes)
        for (int i = job.width - 1; i >= 0; --i)
            for (int j = 0; j < job.lastRow; ++j)
                drawModelState(frame, i, j, scores[out.keptOutcomes[static_cast<std::ptrdiff_t>(i) * modelGridRows + j]]);
    if (learns) {
        kept.due = true;
        kept.width = job.width;
        kept.lastRow = job.lastRow;
    }
}

void subtractBackground(QMXrgbImage& frame) {
    scoreBackground(frame);
    learnFromScoredFrame();
}
