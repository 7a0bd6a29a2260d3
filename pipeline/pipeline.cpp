// The pipeline's process-wide state, its reset for tests and the settings
// load that gives the model grid its parameters.

#include "pipeline/pipeline.h"

#include "pipeline/backgroundSubtraction.h"

#include <algorithm>
#include <memory>
#include <new>

#include "settings/configFile.h"
#include "settings/visionSettings.h"

namespace {
constexpr int modelChannels = 3;

// Compiled-in parameters every model starts with; loading the settings
// rebuilds the grid from the settings' copy of the same values.
pixelModelGS startModel() {
    const backgroundModelParameters& p = defaultModelParameters;
    return pixelModelGS(modelChannels, static_cast<int>(p.modes), p.matchDeviations, p.learningRate,
                        p.backgroundWeight, p.initialDeviation, p.minBrightness);
}
} // namespace

modelGridArray::modelGridArray()
    : cellBlock_(sizeof(pixelModelGS) * modelGridCells), leadBlock_(4 * sizeof(float) * modelGridCells),
      blank_(startModel()) {
    if (cellBlock_.data() == nullptr || leadBlock_.data() == nullptr)
        throw std::bad_alloc();
    cells_ = static_cast<pixelModelGS*>(cellBlock_.data());
    leadPlanes_ = static_cast<float*>(leadBlock_.data());
    fillLeads(blank_.lead());
}

// Every cell holds the same model, so every lead copy is that model's.
void modelGridArray::fillLeads(const pixelModelGS::leadMode& lead) {
    const leadLine all = leadRow(0);
    for (int c = 0; c < 3; ++c)
        std::fill_n(all.mean[c], modelGridCells, lead.mean[c]);
    std::fill_n(all.deviation, modelGridCells, lead.deviation);
}

void modelGridArray::assignAll(const pixelModelGS& model) {
    blank_ = model;
    const std::size_t built = index(0, builtRows_);
    for (std::size_t k = 0; k < built; ++k)
        cells_[k] = model;
    fillLeads(model.lead());
}

void modelGridArray::buildRows(int rows) {
    rows = std::min(rows, modelGridRows);
    for (; builtRows_ < rows; ++builtRows_)
        std::uninitialized_fill_n(&cell(0, builtRows_), modelGridColumns, blank_);
}

modelGridArray::~modelGridArray() {
    // Every cell has the blank model's size (assignment keeps sizes), and a
    // model with its arrays inside owns nothing: destroying 140000 of them
    // would only read 36 MB at exit to find that out.
    if (!blank_.storedInline())
        std::destroy_n(cells_, index(0, builtRows_));
}

pipelineStateRecord::pipelineStateRecord()
    : foregroundMask(modelGridColumns, modelGridRows, 0, 0) {}

pipelineStateRecord& pipelineState() {
    static pipelineStateRecord state;
    return state;
}

void resetPipelineState() {
    pipelineStateRecord& s = pipelineState();
    static_cast<pipelineValues&>(s) = pipelineValues{};

    s.modelGrid.assignAll(startModel());

    s.foregroundMask.setGeometry(0, 0, modelGridColumns, modelGridRows);
    s.foregroundMask.clear();
    while (s.componentList.count != 0) {
        s.componentList.last();
        s.componentList.remove();
    }
}

void rebuildModelGrid() {
    const visionSettingsRecord& settings = visionSettings;
    const pixelModelGS empty(modelChannels, static_cast<int>(settings.modelModes), settings.modelMatchDeviations,
                             settings.modelLearningRate, settings.modelBackgroundWeight,
                             settings.modelInitialDeviation, settings.modelMinBrightness);
    // What the models were still to learn from a scored frame goes too.
    forgetScoredFrame();
    pipelineState().modelGrid.assignAll(empty);
}

void prebuildModelGrid(const std::atomic<int>& rowsWanted) {
    // Rows of a few steps at a time, so a lowered rowsWanted is seen soon.
    constexpr int rowsAtATime = 8;
    modelGridArray& grid = pipelineState().modelGrid;
    const auto wanted = [&rowsWanted] { return std::min(rowsWanted.load(std::memory_order_relaxed), modelGridRows); };
    for (int rows = grid.builtRows(); rows < wanted(); rows = grid.builtRows())
        grid.buildRows(std::min(rows + rowsAtATime, wanted()));
}

void loadSettings() {
    loadSettingsFile();
    rebuildModelGrid();
    visionSettings.reinitialiseRequested = false;
}

void loadSettingsBeforeFirstFrame() {
    loadSettingsFile();
    pipelineState(); // built here if nobody has built it yet, failing as loadSettings would
    if (!hasModelParameters(visionSettings, defaultModelParameters))
        rebuildModelGrid();
    visionSettings.reinitialiseRequested = false;
}

void startNewScene() {
    visionSettings.reinitialiseRequested = true;
    pipelineStateRecord& s = pipelineState();
    for (objectRecord& record : s.objectRecords)
        record = {};
    s.targetIndex = 0;
    s.lastTarget = {};
}
