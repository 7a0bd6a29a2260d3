#include "pipeline/backgroundSubtraction.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>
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
    void testLeads(const leadColumn& leads, float matchDeviations, int begin, int end,
                   std::uint8_t* explained) const {
        ::testLeads(firstPixel, rowPairBytes, leads, matchDeviations, begin, end, explained);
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
    void testLeads(const leadColumn& leads, float matchDeviations, int begin, int end,
                   std::uint8_t* explained) const {
        for (int j = begin; j < end; ++j) {
            float rgb[3];
            sample(j, rgb);
            explained[j] = leads.at(j).matches(rgb, matchDeviations) ? 1 : 0;
        }
    }
};

bool standardLayout(const QMXrgbImage& frame) {
    return frame.memoryFormat == 4 && frame.rowStep == 1 && frame.rowOffset == 0 && frame.data != nullptr &&
        frame.width > 0 && frame.height > 0;
}

// The grid is far larger than the caches and each cell sits on its own
// lines, so a learning frame asks for the cells it will visit a few steps
// ahead: the first two lines (all a single-mode model's learning step needs)
// far ahead, and, closer, the other two of the cells that have more than one
// mode. A scoring frame reads the packed lead copies in order, which the
// hardware fetches ahead by itself.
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

// The cells of one grid column: the models and their packed lead copies.
struct gridColumn {
    pixelModelGS* models;
    leadColumn leads;
    float matchDeviations;
};

// The grid rows a part of the sweep visits: first up to end.
struct rowBand {
    int first;
    int end;
};

// The samples of one grid column in a band of rows, black on the rows
// outside the part the column reads.
template <class Column> struct columnSamples {
    const Column& pixels;
    int begin; // rows from begin up to end are read from the frame
    int end;

    columnSamples(const Column& p, rowBand rows)
        : pixels(p), begin(std::clamp(p.firstRow, rows.first, std::max(rows.end, rows.first))),
          end(std::clamp(p.endRow, begin, std::max(rows.end, begin))) {}

    void at(int j, float* rgb) const {
        if (j >= begin && j < end) {
            pixels.sample(j, rgb);
        } else {
            rgb[0] = rgb[1] = rgb[2] = 0.0f;
        }
    }
};

inline void writeOutcome(const columnOutput& out, int i, int j, float score) {
    if (j < out.maskRows)
        out.maskPixel[out.maskStride * j] = score < foregroundThreshold ? 1 : 0;
    if (out.drawInto)
        drawModelState(*out.drawInto, i, j, score);
    else if (out.keptOutcome)
        out.keptOutcome[j] = outcomeOf(score);
}

// Which rows of grid column i in the band the lead copies explain: their
// sample matches the cell's leading background mode.
template <class Column>
void explainRows(const Column& pixels, const columnSamples<Column>& samples, const gridColumn& column, rowBand rows,
                 std::uint8_t* explained) {
    const float black[3] = {0.0f, 0.0f, 0.0f};
    for (int j = rows.first; j < samples.begin; ++j)
        explained[j] = column.leads.at(j).matches(black, column.matchDeviations) ? 1 : 0;
    pixels.testLeads(column.leads, column.matchDeviations, samples.begin, samples.end, explained);
    for (int j = samples.end; j < rows.end; ++j)
        explained[j] = column.leads.at(j).matches(black, column.matchDeviations) ? 1 : 0;
}

// A learning frame: every visited cell of grid column i in the band is
// scored and updated, and its lead copy follows. Rows at or beyond maskRows
// are not in the mask and are not written (set() would drop them).
template <class Column>
void learnColumn(const Column& pixels, const gridColumn& column, rowBand rows, const columnOutput& out, int i) {
    const columnSamples<Column> samples(pixels, rows);
    std::uint8_t explained[modelGridRows];
    explainRows(pixels, samples, column, rows, explained);
    const int lastRow = rows.end;
    for (int j = rows.first; j < rows.first + prefetchAhead && j < lastRow; ++j)
        prefetchLines(column.models + j, 0, 128);
    for (int j = rows.first; j < lastRow; ++j) {
        if (j + prefetchAhead < lastRow)
            prefetchLines(column.models + j + prefetchAhead, 0, 128);
        if (j + prefetchModesAhead < lastRow && column.models[j + prefetchModesAhead].modeCount() > 1)
            prefetchLines(column.models + j + prefetchModesAhead, 128, sizeof(pixelModelGS));
        float sample[3];
        samples.at(j, sample);
        pixelModelGS& model = column.models[j];
        float score = 1.0f;
        if (explained[j])
            model.takeLeadMatch(sample);
        else
            score = model.probability(sample);
        model.update();
        column.leads.store(j, model.lead());
        writeOutcome(out, i, j, score);
    }
}

// A scoring frame, in two passes over grid column i. The first settles every
// colour that the leading mode explains from the lead copy alone (the score
// the model would give, 1.0) and asks for the models of the others; the
// second scores those few models, whose lines have arrived by then. The
// outcomes land on distinct pixels, so their order does not matter.
template <class Column>
void scoreColumn(const Column& pixels, const gridColumn& column, rowBand rows, const columnOutput& out, int i) {
    const columnSamples<Column> samples(pixels, rows);
    std::uint8_t explained[modelGridRows];
    explainRows(pixels, samples, column, rows, explained);
    const int lastRow = rows.end;

    // Explained rows are background (mask 0); the others are marked 1 for
    // now and collected, with their models asked for.
    std::int16_t unexplained[modelGridRows];
    int unexplainedCount = 0;
    const int maskedRows = std::min(lastRow, out.maskRows);
    for (int j = rows.first; j < lastRow; ++j) {
        if (j < maskedRows)
            out.maskPixel[out.maskStride * j] = explained[j] ^ 1;
        if (!explained[j]) {
            prefetchLines(column.models + j, 0, 128);
            unexplained[unexplainedCount++] = static_cast<std::int16_t>(j);
        }
    }
    if (out.drawInto || out.keptOutcome)
        for (int j = rows.first; j < lastRow; ++j)
            if (explained[j])
                writeOutcome(out, i, j, 1.0f);
    for (int n = 0; n < unexplainedCount; ++n) {
        const int j = unexplained[n];
        float sample[3];
        samples.at(j, sample);
        writeOutcome(out, i, j, column.models[j].probability(sample));
    }
}

template <class Column, bool Learn>
inline void sweepColumn(const Column& pixels, const gridColumn& column, rowBand rows, const columnOutput& out, int i) {
    if constexpr (Learn)
        learnColumn(pixels, column, rows, out, i);
    else
        scoreColumn(pixels, column, rows, out, i);
}

// A chunk of the shared sweep is a block of grid columns and rows: enough
// work to make claiming it cheap, small enough to even out the threads. A
// block 64 columns wide writes whole lines of the row-major mask, so no two
// threads write the same line; 64 rows let the model prefetch run ahead.
constexpr int chunkColumns = 64;
constexpr int chunkRows = 64;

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

template <bool Learn> void sweepColumns(const sweepJob& job, int firstColumn, int endColumn, rowBand rows) {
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
        modelGridArray& grid = job.state->modelGrid;
        const gridColumn column{&grid.cell(i, 0), grid.leads(i), grid.matchDeviations()};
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
            sweepColumn<directColumn, Learn>(pixels, column, rows, out, i);
        } else {
            const checkedColumn pixels{&frame, 2 * i};
            sweepColumn<checkedColumn, Learn>(pixels, column, rows, out, i);
        }
    }
}

// Chunks are numbered across the column blocks first, then down the rows.
template <bool Learn> void sweepChunk(void* context, int chunk) {
    const sweepJob& job = *static_cast<const sweepJob*>(context);
    const int columnBlocks = (job.width + chunkColumns - 1) / chunkColumns;
    const int firstColumn = chunk % columnBlocks * chunkColumns;
    const int firstRow = chunk / columnBlocks * chunkRows;
    sweepColumns<Learn>(job, firstColumn, std::min(firstColumn + chunkColumns, job.width),
                        {firstRow, std::min(firstRow + chunkRows, job.lastRow)});
}

// ---- threads ----------------------------------------------------------------

// Two threads where the machine has two cores or more: a learning frame
// then takes about 60 % of the time for about 5 % more processor time. One
// where it has a single core, since a helper could only take turns with the
// caller there.
int defaultThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores >= 2 ? 2 : 1;
}

int threadsFromEnvironment() {
    const char* text = std::getenv("VORN_BACKGROUND_THREADS");
    if (!text || !*text)
        return defaultThreads();
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    return *end == '\0' && n >= 1 && n <= maxBackgroundThreads ? static_cast<int>(n) : defaultThreads();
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
    const int chunks = job.width > 0 && job.lastRow > 0 ? (job.width + chunkColumns - 1) / chunkColumns *
                                                              ((job.lastRow + chunkRows - 1) / chunkRows)
                                                        : 0;
    if (!shared) {
        sweepColumns<Learn>(job, 0, std::max(job.width, 0), {0, std::max(job.lastRow, 0)});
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
