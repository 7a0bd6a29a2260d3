#pragma once
// The vision pipeline's entry and the state it carries from frame to frame.
//
// processVisionFrame runs the stages over one frame in a fixed order (see
// processVisionFrame.cpp); each stage lives in its own unit and works on the
// one process-wide state below. Everything runs on the user-interface thread,
// so nothing here is locked.
//
// The state is one object created on first use (pipelineState()), so it does
// not depend on the order in which translation units are initialised: the
// model grid exists before anything can touch it.

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "messaging/emotionCode.h"
#include "pipeline/leadTest.h"
#include "toolkit/List.h"
#include "toolkit/QMXrgbImage.h"
#include "toolkit/binaryImage.h"
#include "toolkit/largeBlock.h"
#include "toolkit/pixelModelGS.h"
#include "toolkit/runningStats.h"

// Runs every stage over the frame, draws the overlay into its pixels and sends
// one gaze message. Returns early (and sends nothing of its own) while vision
// is off or when the frame is larger than the model grid.
void processVisionFrame(QMXrgbImage& frame);

// Whether processVisionFrame draws the overlay (on by default). Off, for a
// frame nobody will see, it draws nothing and writes the frame only while a
// calibration point is shown (the point is part of what the background
// stage reads); the messages and everything the stages keep are the same.
void setFrameAnnotation(bool draws);
bool frameAnnotation();
// Whether processVisionFrame would write the frame now: with the overlay,
// or while a calibration point is shown.
bool processingWritesFrame();

// One of the five largest objects of a frame, in full-resolution pixels
// except size, which counts mask pixels.
struct objectRecord {
    float x;
    float y;
    float halfWidth;
    float halfHeight;
    float size;
};

// The target as kept for the next frame: the record with its size truncated.
struct targetRecord {
    float x;
    float y;
    float halfWidth;
    float halfHeight;
    std::int32_t size;
};

inline constexpr int modelGridColumns = 400;
inline constexpr int modelGridRows = 350;
inline constexpr int modelGridCells = modelGridColumns * modelGridRows;
inline constexpr int objectRecordCount = 5;

// The 140000 background models in one array placed once for the whole run
// (in huge pages where the kernel has them free, see toolkit/largeBlock.h);
// cell (i, j) models frame pixel (2 i, 2 j) and is element j * 400 + i, so
// the cells of one grid row are adjacent, as the pixels they sample are.
//
// Beside them, in planes laid out the same way, a copy of each cell's
// leading mode: a frame that only scores reads these 16 bytes per cell and
// visits a model only for a colour its leading mode does not explain, so it
// touches a fraction of the 36 MB of models. Whoever changes a cell through
// cell() or [] must then store its lead() in leadRow(j), as the learning
// pass does; every cell is built from one model (assignAll), so they share
// one matchDeviations.
//
// The models of a row are built when a frame first reaches it (buildRows),
// as copies of the grid's blank model: the one of the last assignAll, or
// the start model. Until then the row's memory is never touched, so a
// source's frames cost only the rows they cover (a 640 x 480 source 240
// rows of 350; the kernel's zeroing of fresh pages is much of a start).
// A row not yet built behaves exactly as if it had been built at once, and
// its lead copies are already the blank model's. cell() and [] may only
// reach built rows.
class modelGridArray {
public:
    // Builds no row: call buildRows before touching a cell.
    modelGridArray();
    ~modelGridArray();
    modelGridArray(const modelGridArray&) = delete;
    modelGridArray& operator=(const modelGridArray&) = delete;

    pixelModelGS& operator[](std::size_t index) { return cells_[index]; }
    const pixelModelGS& operator[](std::size_t index) const { return cells_[index]; }
    static constexpr std::size_t index(int i, int j) { return static_cast<std::size_t>(j) * modelGridColumns + i; }
    pixelModelGS& cell(int i, int j) { return cells_[index(i, j)]; }
    const pixelModelGS& cell(int i, int j) const { return cells_[index(i, j)]; }
    static constexpr std::size_t size() { return modelGridCells; }

    // Every cell becomes a copy of model (rows built later too), and its
    // lead copy follows.
    void assignAll(const pixelModelGS& model);
    // Rows 0 up to rows (at most modelGridRows) are built; rows already
    // built are left as they are.
    void buildRows(int rows);
    int builtRows() const { return builtRows_; }
    // The lead copies of grid row j: cell (i, j) is element i.
    leadLine leadRow(int j) const {
        float* first = leadPlanes_ + index(0, j);
        constexpr std::size_t plane = modelGridCells;
        return {{first, first + plane, first + 2 * plane}, first + 3 * plane};
    }
    pixelModelGS::leadMode leadCopy(int i, int j) const { return leadRow(j).at(i); }
    // The cells' common matchDeviations, for testing their lead copies.
    float matchDeviations() const { return blank_.matchDeviations(); }

    // Asks for bytes first up to end of a model ahead of its use (the grid
    // is far larger than the caches, and each model has its own lines).
    static void prefetch(const pixelModelGS* cell, std::size_t first, std::size_t end) {
#if defined(__GNUC__)
        const char* bytes = reinterpret_cast<const char*>(cell);
        for (std::size_t line = first; line < end; line += 64)
            __builtin_prefetch(bytes + line, 1);
#else
        (void)cell, (void)first, (void)end;
#endif
    }

private:
    void fillLeads(const pixelModelGS::leadMode& lead);

    largeBlock cellBlock_;
    largeBlock leadBlock_;
    pixelModelGS* cells_;
    float* leadPlanes_; // mean red, green, blue, deviation
    pixelModelGS blank_; // what every row not yet built holds
    int builtRows_ = 0;
};

// Everything the pipeline carries from frame to frame except the big
// buffers: plain values whose initialisers are the program's start values.
struct pipelineValues {
    // One more than the number of frames that completed every stage.
    std::int32_t frameCounter = 1;
    // Columns and rows of modelGrid in use for the current frame.
    std::int32_t gridWidth = 0;
    std::int32_t gridHeight = 0;
    objectRecord objectRecords[objectRecordCount] = {};
    std::int32_t targetIndex = 0;
    targetRecord lastTarget = {};
    std::int32_t randomState = 173542;

    // Emotion state (see emotion.h).
    float emotionHappy = 0.0f;
    float emotionAnger = 0.0f;
    float emotionSad = 0.0f;
    float emotionSurprise = 0.0f;
    float emotionSaturation = 0.0f;
    emotionCode dominantEmotion = emotionCode::none;
    float emotionIntensity = 0.0f;
    float lastSizeDifference = 0.0f;
    runningStats movementStats;
    runningStats sizeChangeStats;
};

struct pipelineStateRecord : pipelineValues {
    pipelineStateRecord();
    pipelineStateRecord(const pipelineStateRecord&) = delete;
    pipelineStateRecord& operator=(const pipelineStateRecord&) = delete;

    modelGridArray modelGrid;
    binaryImage foregroundMask;
    List componentList;
};

// The one pipeline state, created on first use.
pipelineStateRecord& pipelineState();

// Puts the whole state back to its values at program start (every model
// rebuilt with the compiled-in constants, mask cleared at full size, list
// emptied). The program never calls it; tests do, to start from a known state.
void resetPipelineState();

// Replaces every model of the grid by an empty one built from the model
// parameters of the settings; everything learnt is discarded.
void rebuildModelGrid();

// Builds the grid's rows ahead of the first frame (creating the state if
// nobody has yet), a few at a time, as long as rowsWanted allows: another
// thread may lower it once the source's frame size is known. The first
// frame builds whatever rows it covers that this left.
void prebuildModelGrid(const std::atomic<int>& rowsWanted);
// Readies the working memory of frames that cover up to `gridRows` grid
// rows (the kept learning frame, the object search's buffers), so the first
// frame does not wait for the kernel to hand out fresh pages; a thread that
// builds the grid ahead of the first frame calls it too.
void prepareFrameMemory(int gridRows);
// The most grid rows a frame of this many pixel rows covers (a frame's row
// step can only make them fewer).
constexpr int gridRowsCovering(int frameHeight) { return std::min(frameHeight / 2, modelGridRows); }

// The settings as a run starts with them: loadSettingsFile (settings/
// configFile.h), then every model of the grid rebuilt from the loaded model
// parameters, which also settles a pending reinitialiseRequested.
void loadSettings();

// loadSettings for a grid that no frame has used since it was built: the
// file load restores the compiled-in model parameters the grid was built
// with, so the grid is rebuilt (36 MB rewritten, a few ms of a start) only
// if the loaded parameters differ from those.
void loadSettingsBeforeFirstFrame();

// A new scene (the operator chose or restarted a source): the background is
// rebuilt at the next processed frame, as Reinitialise asks, and the objects
// and the target of the old picture are forgotten, so no message points into
// it. The message counter, the emotions and the settings stay as they are.
void startNewScene();
