#include "pipeline/backgroundSubtraction.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <vector>

#include "pipeline/overlay.h"
#include "pipeline/pipeline.h"
#include "pipeline/sweepWorkers.h"
#include "settings/visionSettings.h"

namespace {

constexpr float foregroundThreshold = 0.6f;

// Pixel access for the sweep. The frame entry always builds 4-byte pixels
// with rows top to bottom and no offset; such frames are read straight from
// memory. Any other header goes through getPixel, which also keeps its
// handling of undefined formats.
//
// Reads grid cell (i, j)'s pixel (2 i, 2 j) of a frame in the standard
// layout, for j from firstRow up to endRow: the rows whose pixel is inside.
// The sweep gives the cells outside that range black, exactly as getPixel
// does on the outermost ring.
struct directColumn {
    const std::uint8_t* firstPixel; // pixel (2 i, 0)
    std::ptrdiff_t rowPairBytes;    // from pixel (x, y) to (x, y + 2)
    int firstRow;                   // first j whose pixel is inside, or beyond lastRow
    int endRow;                     // j from here on is outside again

    void sample(int j, float* rgb) const {
        const std::uint8_t* p = firstPixel + rowPairBytes * j;
        rgb[0] = static_cast<float>(p[2]);
        rgb[1] = static_cast<float>(p[1]);
        rgb[2] = static_cast<float>(p[0]);
    }
};

// The same through getPixel, for headers the direct path does not cover.
struct checkedColumn {
    const QMXrgbImage* frame;
    int x;
    static constexpr int firstRow = 0; // getPixel itself gives black outside
    static constexpr int endRow = std::numeric_limits<int>::max();

    void sample(int j, float* rgb) const {
        int r, g, b;
        frame->getPixel(x, 2 * j, r, g, b);
        rgb[0] = static_cast<float>(r);
        rgb[1] = static_cast<float>(g);
        rgb[2] = static_cast<float>(b);
    }
};

bool standardLayout(const QMXrgbImage& frame) {
    return frame.memoryFormat == 4 && frame.rowStep == 1 && frame.rowOffset == 0 && frame.data != nullptr &&
        frame.width > 0 && frame.height > 0;
}

// The grid is far larger than the caches and each cell sits on its own
// lines, so the sweep asks for the cells it will visit a few steps ahead:
// when scoring, only the first line (all a score needs); when learning, the
// first two lines (all a single-mode model's learning step needs) far ahead,
// and, closer, the other two of the cells that have more than one mode.
constexpr int prefetchAhead = 16;
constexpr int prefetchModesAhead = 6;

inline void prefetchLines(const pixelModelGS* cell, std::size_t first, std::size_t end) {
#if defined(__GNUC__)
    const char* bytes = reinterpret_cast<const char*>(cell);
    for (std::size_t line = first; line < end; line += 64)
        __builtin_prefetch(bytes + line, 1);
#else
    (void)cell;
    (void)first;
    (void)end;
#endif
}

template <bool Learn> inline void prefetchCell(const pixelModelGS* cell) {
    prefetchLines(cell, 0, Learn ? 128 : 64);
}

// What one column of the sweep writes besides its cells: the mask column (or
// a scratch byte for columns beyond the mask) and either the model view drawn
// at once or the scores kept for drawing after the sweep.
struct columnOutput {
    std::uint8_t* maskPixel;
    std::ptrdiff_t maskStride;
    int maskRows;
    QMXrgbImage* drawInto;     // model view drawn at once, or null
    std::uint8_t* keptOutcome; // outcome per row kept for later drawing, or null
};

// The four scores, numbered for the kept outcomes.
constexpr float scores[4] = {0.0f, 0.5f, 0.8f, 1.0f};
inline std::uint8_t outcomeOf(float score) {
    return score == 1.0f ? 3 : score == 0.8f ? 2 : score == 0.5f ? 1 : 0;
}

// Scores (and on learning frames updates) the visited cells of grid column i
// and writes their mask pixels. Rows at or beyond maskRows are not in the
// mask and are not written (set() would drop them).
template <class Column, bool Learn>
inline void sweepColumn(const Column& pixels, pixelModelGS* column, int lastRow, const columnOutput& out, int i) {
    const auto visit = [&](int j, const float* sample) {
        if (j + prefetchAhead < lastRow)
            prefetchCell<Learn>(column + j + prefetchAhead);
        if constexpr (Learn)
            if (j + prefetchModesAhead < lastRow && column[j + prefetchModesAhead].modeCount() > 1)
                prefetchLines(column + j + prefetchModesAhead, 128, sizeof(pixelModelGS));
        pixelModelGS& model = column[j];
        const float score = model.probability(sample);
        if constexpr (Learn)
            model.update();
        if (j < out.maskRows)
            out.maskPixel[out.maskStride * j] = score < foregroundThreshold ? 1 : 0;
        if (out.drawInto)
            drawModelState(*out.drawInto, i, j, score);
        else if (out.keptOutcome)
            out.keptOutcome[j] = outcomeOf(score);
    };
    for (int j = 0; j < prefetchAhead && j < lastRow; ++j)
        prefetchCell<Learn>(column + j);
    // Rows before, inside and after the part the column reads.
    const int begin = std::clamp(pixels.firstRow, 0, std::max(lastRow, 0));
    const int end = std::clamp(pixels.endRow, begin, std::max(lastRow, begin));
    const float black[3] = {0.0f, 0.0f, 0.0f};
    int j = 0;
    for (; j < begin; ++j)
        visit(j, black);
    for (; j < end; ++j) {
        float sample[3];
        pixels.sample(j, sample);
        visit(j, sample);
    }
    for (; j < lastRow; ++j)
        visit(j, black);
}

// Columns per chunk of the shared sweep: enough work to make claiming a
// chunk cheap, small enough to even out the threads.
constexpr int columnsPerChunk = 8;

// Everything a chunk of the sweep needs, shared read-only by the threads.
struct sweepJob {
    QMXrgbImage* frame;
    pipelineStateRecord* state;
    int width;
    int lastRow;
    int maskColumns;
    int maskRows;
    bool direct;
    bool drawAtOnce;
    std::uint8_t* keptOutcomes; // gridWidth columns of modelGridRows, or null
};

template <bool Learn> void sweepColumns(const sweepJob& job, int firstColumn, int endColumn) {
    QMXrgbImage& frame = *job.frame;
    binaryImage& mask = job.state->foregroundMask;
    std::uint8_t scratch = 0; // mask writes of columns beyond the mask
    const std::ptrdiff_t pixelBytes = 4;
    const std::ptrdiff_t rowBytes = pixelBytes * frame.width;
    // Grid rows whose pixel (2 j) lies inside: 0 < 2 j < height - 1.
    const int firstInsideRow = 1;
    const int endInsideRow = frame.height >= 2 ? frame.height / 2 : 0;
    const int lastRow = job.lastRow;

    for (int i = endColumn - 1; i >= firstColumn; --i) {
        pixelModelGS* column = &job.state->modelGrid.cell(i, 0);
        const bool inMask = i < job.maskColumns;
        const columnOutput out{inMask ? mask.data.get() + i : &scratch, inMask ? job.maskColumns : 0, job.maskRows,
                               job.drawAtOnce ? &frame : nullptr,
                               job.keptOutcomes ? job.keptOutcomes + static_cast<std::ptrdiff_t>(i) * modelGridRows
                                                : nullptr};
        if (job.direct) {
            const int x = 2 * i;
            const bool insideColumn = x > 0 && x < frame.width - 1;
            const directColumn pixels{insideColumn ? frame.data + pixelBytes * x : frame.data, 2 * rowBytes,
                                      insideColumn ? firstInsideRow : lastRow, insideColumn ? endInsideRow : lastRow};
            sweepColumn<directColumn, Learn>(pixels, column, lastRow, out, i);
        } else {
            const checkedColumn pixels{&frame, 2 * i};
            sweepColumn<checkedColumn, Learn>(pixels, column, lastRow, out, i);
        }
    }
}

// Chunk c covers the columns from the right: the single-threaded sweep runs
// chunk 0 first, as the plain right-to-left order does.
template <bool Learn> void sweepChunk(void* context, int chunk) {
    const sweepJob& job = *static_cast<const sweepJob*>(context);
    const int endColumn = job.width - chunk * columnsPerChunk;
    sweepColumns<Learn>(job, std::max(endColumn - columnsPerChunk, 0), endColumn);
}

// ---- threads ----------------------------------------------------------------

int threadsFromEnvironment() {
    const char* text = std::getenv("VORN_BACKGROUND_THREADS");
    if (!text || !*text)
        return 1;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return *end == '\0' && n >= 1 && n <= maxBackgroundThreads ? static_cast<int>(n) : 1;
}

struct sweepThreads {
    int count = threadsFromEnvironment();
    std::unique_ptr<sweepWorkers> workers; // count - 1 helpers, made on first use
    std::vector<std::uint8_t> keptOutcomes = std::vector<std::uint8_t>(modelGridCells);
};

sweepThreads& threads() {
    static sweepThreads t;
    return t;
}

template <bool Learn> void sweep(QMXrgbImage& frame, pipelineStateRecord& s, bool drawState) {
    sweepThreads& t = threads();
    const bool shared = t.count > 1;
    sweepJob job{&frame,
                 &s,
                 s.gridWidth,
                 s.gridHeight - 1, // the last grid row is never visited
                 std::max(s.foregroundMask.width, 0),
                 std::max(s.foregroundMask.height, 0),
                 standardLayout(frame),
                 drawState && !shared,
                 drawState && shared ? t.keptOutcomes.data() : nullptr};
    const int chunks = job.width > 0 ? (job.width + columnsPerChunk - 1) / columnsPerChunk : 0;
    if (!shared) {
        sweepColumns<Learn>(job, 0, std::max(job.width, 0));
        return;
    }
    if (!t.workers || t.workers->helpers() != t.count - 1)
        t.workers = std::make_unique<sweepWorkers>(t.count - 1);
    t.workers->run(chunks, sweepChunk<Learn>, &job);
    // With several threads the model view is drawn once every sample is read
    // (it lands on pixels that other columns sample).
    if (job.keptOutcomes)
        for (int i = job.width - 1; i >= 0; --i)
            for (int j = 0; j < job.lastRow; ++j)
                drawModelState(frame, i, j, scores[job.keptOutcomes[static_cast<std::ptrdiff_t>(i) * modelGridRows + j]]);
}

} // namespace

void setBackgroundThreads(int count) {
    sweepThreads& t = threads();
    t.count = std::clamp(count, 1, maxBackgroundThreads);
    if (t.workers && t.workers->helpers() != t.count - 1)
        t.workers.reset();
}

int backgroundThreads() { return threads().count; }

void subtractBackground(QMXrgbImage& frame) {
    pipelineStateRecord& s = pipelineState();
    const bool drawState = visionSettings.drawBinary;
    if (s.frameCounter % 5 == 0)
        sweep<true>(frame, s, drawState);
    else
        sweep<false>(frame, s, drawState);
}

void rebuildModelGrid() {
    const visionSettingsRecord& settings = visionSettings;
    const pixelModelGS empty(3, static_cast<int>(settings.modelModes), settings.modelMatchDeviations,
                             settings.modelLearningRate, settings.modelBackgroundWeight,
                             settings.modelInitialDeviation, settings.modelMinBrightness);
    modelGridArray& grid = pipelineState().modelGrid;
    for (std::size_t k = 0; k < grid.size(); ++k)
        grid[k] = empty;
}
