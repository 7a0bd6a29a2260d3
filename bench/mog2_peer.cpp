// The peer of the background stage: OpenCV's MOG2 subtractor on one thread,
// fed the same every-second-pixel sample (width/2 x height/2, red, green,
// blue) of a raw BGRx file that vorn reads. It reads the whole file frame by
// frame, as vorn does, and reports the whole run and the per-frame apply()
// time, so bench/peer.sh can put both programs side by side.
//
//   mog2_peer FILE WIDTH HEIGHT
//
// Output (one line each, on standard output):
//   frames N
//   apply_ms_per_frame X     mean of apply() over all frames
//   apply_cpu_ms_per_frame   the same in processor time
//   apply_ms_median Y        median of apply() over all frames
//   foreground_fraction Z    share of foreground pixels (a sanity check)
//   first_apply_ms F         the first apply() (it also makes the model)
//   apply_ms_per_frame_after_first  the mean of the apply() calls after it

#include "bench/rawFileTiming.h"

#include <opencv2/core.hpp>
#include <opencv2/video/background_segm.hpp>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

using benchSupport::cpuMs;
using benchSupport::meanAfterFirst;

int main(int argc, char** argv) {
    benchSupport::rawFrameFile input;
    if (!input.open(argc, argv, "mog2_peer", 1 << 16, 1 << 16))
        return 1;
    const int width = input.width;
    const int height = input.height;
    cv::setNumThreads(1);
    // Five modes as vorn's models; the rest are OpenCV's defaults (shadow
    // detection on, like vorn's shadow test).
    cv::Ptr<cv::BackgroundSubtractorMOG2> mog2 = cv::createBackgroundSubtractorMOG2();
    mog2->setNMixtures(5);

    cv::Mat sample(height / 2, width / 2, CV_8UC3);
    cv::Mat mask;
    std::vector<double> applyMs;
    double foreground = 0.0;
    double cpuTotal = 0.0;
    while (input.next()) {
        for (int j = 0; j < sample.rows; ++j) {
            const std::uint8_t* in = input.frame.data() + static_cast<std::size_t>(2 * j) * width * 4;
            std::uint8_t* out = sample.ptr<std::uint8_t>(j);
            for (int i = 0; i < sample.cols; ++i) {
                const std::uint8_t* p = in + 8 * i; // BGRx, every second pixel
                out[3 * i + 0] = p[2];
                out[3 * i + 1] = p[1];
                out[3 * i + 2] = p[0];
            }
        }
        const double cpuStart = cpuMs();
        const auto start = std::chrono::steady_clock::now();
        mog2->apply(sample, mask);
        const auto end = std::chrono::steady_clock::now();
        cpuTotal += cpuMs() - cpuStart;
        applyMs.push_back(std::chrono::duration<double, std::milli>(end - start).count());
        foreground += cv::countNonZero(mask == 255) / static_cast<double>(mask.total());
    }
    if (applyMs.empty()) {
        std::fprintf(stderr, "mog2_peer: no whole frame in %s\n", argv[1]);
        return 1;
    }
    double total = 0.0;
    for (double ms : applyMs)
        total += ms;
    std::printf("frames %zu\napply_ms_per_frame %.4f\napply_cpu_ms_per_frame %.4f\napply_ms_median %.4f\n"
                "foreground_fraction %.4f\nfirst_apply_ms %.4f\napply_ms_per_frame_after_first %.4f\n",
                applyMs.size(), total / applyMs.size(), cpuTotal / applyMs.size(), benchSupport::median(applyMs),
                foreground / applyMs.size(), applyMs.front(), meanAfterFirst(applyMs));
    return 0;
}
