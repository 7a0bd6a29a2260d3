// vorn's background stage alone on a raw BGRx file, the counterpart of the
// MOG2 peer's apply() time: the grid is built as at start-up, then every
// frame of the file goes through subtractBackground in the pipeline's rhythm
// (the models learn on every fifth frame), timed frame by frame.
//
//   background_on_file FILE WIDTH HEIGHT
//
// Output (standard output):
//   frames N
//   stage_ms_per_frame X    mean over all frames (four scoring + one learning)
//   stage_cpu_ms_per_frame  the same in processor time (all threads)
//   scoring_ms_median Y     median of the frames that only score
//   learning_ms_median Z    median of the frames on which the models learn
//   first_frame_ms F        the first frame (it also builds the grid's rows)
//   stage_ms_per_frame_after_first  the mean of the frames after it

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "pipeline/backgroundSubtraction.h"
#include "pipeline/pipeline.h"
#include "settings/visionSettings.h"
#include "toolkit/QMXrgbImage.h"
#include "bench/rawFileTiming.h"

using benchSupport::cpuMs;
using benchSupport::meanAfterFirst;
using benchSupport::median;

int main(int argc, char** argv) {
    benchSupport::rawFrameFile input;
    if (!input.open(argc, argv, "background_on_file", 2 * modelGridColumns, 2 * modelGridRows))
        return 1;
    const int width = input.width;
    const int height = input.height;
    // The model parameters the settings file loads at start-up.
    visionSettings = visionSettingsRecord{};
    setModelParameters(visionSettings, defaultModelParameters);
    rebuildModelGrid();
    pipelineStateRecord& s = pipelineState();
    s.gridWidth = width / 2;
    s.gridHeight = height / 2;
    s.foregroundMask.setGeometry(0, 0, s.gridWidth, s.gridHeight);

    std::vector<double> scoring, learning, inOrder;
    double cpuTotal = 0.0;
    while (input.next()) {
        QMXrgbImage header = makeFrameHeader(input.frame.data(), width, height);
        const bool learns = s.frameCounter % 5 == 0;
        const double cpuStart = cpuMs();
        const auto start = std::chrono::steady_clock::now();
        subtractBackground(header);
        const auto end = std::chrono::steady_clock::now();
        cpuTotal += cpuMs() - cpuStart;
        const double ms = std::chrono::duration<double, std::milli>(end - start).count();
        (learns ? learning : scoring).push_back(ms);
        inOrder.push_back(ms);
        ++s.frameCounter;
    }
    const std::size_t frames = inOrder.size();
    if (frames == 0) {
        std::fprintf(stderr, "background_on_file: no whole frame in %s\n", argv[1]);
        return 1;
    }
    const double meanMs = std::accumulate(inOrder.begin(), inOrder.end(), 0.0) / static_cast<double>(frames);
    std::printf("frames %zu\nstage_ms_per_frame %.4f\nstage_cpu_ms_per_frame %.4f\nscoring_ms_median %.4f\n"
                "learning_ms_median %.4f\nfirst_frame_ms %.4f\nstage_ms_per_frame_after_first %.4f\n",
                frames, meanMs, cpuTotal / frames, median(scoring), median(learning), inOrder.front(),
                meanAfterFirst(inOrder));
    return 0;
}
