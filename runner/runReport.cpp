/*
 * Formats the headless run's report lines: a latency summary, the end summary and progress.
 * progressReporter prints progress at most once per interval and keeps the first and last frame
 * times for the mean rate. Every line is built with snprintf into a fixed stack buffer.
 */
#include "runner/runReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

latencySummary summariseLatencies(std::vector<double> samplesMs) {
    latencySummary summary;
    summary.count = samplesMs.size();
    if (samplesMs.empty())
        return summary;
    std::sort(samplesMs.begin(), samplesMs.end());
    const std::size_t n = samplesMs.size();
    // For n = 3 sorted samples the middle one is used; for n = 4, the mean of the second and
    // third, so [1,2,3,4] gives 2.5.
    summary.medianMs = n % 2 ? samplesMs[n / 2] : (samplesMs[n / 2 - 1] + samplesMs[n / 2]) / 2.0;
    // Nearest rank: ceil(0.99 n), one-based.
    std::size_t rank = static_cast<std::size_t>(std::ceil(0.99 * static_cast<double>(n)));
    rank = std::clamp<std::size_t>(rank, 1, n);
    summary.p99Ms = samplesMs[rank - 1];
    summary.maxMs = samplesMs.back();
    return summary;
}

std::string latencyLine(const latencySummary& fromQueue, const latencySummary& sinceQueued) {
    // snprintf cuts a longer line to fit the buffer and always ends it with a zero byte, which is
    // where the returned string stops.
    char text[320];
    std::snprintf(text, sizeof text,
                  "vorn: latency from frame out of the queue to message sent: %zu frames, "
                  "median %.3f ms, 99th percentile %.3f ms, max %.3f ms; from frame into the queue: "
                  "median %.3f ms, 99th percentile %.3f ms, max %.3f ms",
                  fromQueue.count, fromQueue.medianMs, fromQueue.p99Ms, fromQueue.maxMs,
                  sinceQueued.medianMs, sinceQueued.p99Ms, sinceQueued.maxMs);
    return text;
}

std::string summaryLine(std::uint64_t processed, std::uint64_t dropped, std::uint64_t messagesSent,
                        double meanFps, std::uint64_t messagesLost) {
    // This part stays empty unless something was lost, so the ", N lost" part appears only then.
    char lost[40] = "";
    if (messagesLost > 0)
        std::snprintf(lost, sizeof lost, ", %llu lost", static_cast<unsigned long long>(messagesLost));
    char text[200];
    std::snprintf(text, sizeof text,
                  "vorn: %llu frames processed, %llu dropped, %llu messages sent%s, mean %.1f fps",
                  static_cast<unsigned long long>(processed), static_cast<unsigned long long>(dropped),
                  static_cast<unsigned long long>(messagesSent), lost, meanFps);
    return text;
}

namespace {
// Formats the progress line into `text`; returns its length.
int formatProgress(char (&text)[160], std::uint64_t processed, long long total, double fps) {
    // A negative total means the count is unknown and gives the shorter form without "of N".
    const int length =
        total >= 0 ? std::snprintf(text, sizeof text, "vorn: %llu of %lld frames, %.1f fps",
                                   static_cast<unsigned long long>(processed), total, fps)
                   : std::snprintf(text, sizeof text, "vorn: %llu frames, %.1f fps",
                                   static_cast<unsigned long long>(processed), fps);
    // snprintf returns the length the text would have had, or a negative value on error. Clamping
    // to 0..159 keeps the write within what the buffer holds.
    return std::clamp(length, 0, static_cast<int>(sizeof text) - 1);
}
} // namespace

std::string progressLine(std::uint64_t processed, long long total, double fps) {
    char text[160];
    return std::string(text, static_cast<std::size_t>(formatProgress(text, processed, total, fps)));
}

progressReporter::progressReporter(std::ostream& out, long long totalFrames,
                                   std::chrono::milliseconds interval,
                                   std::function<clock::time_point()> now)
    : out_(out), total_(totalFrames), interval_(interval), now_(std::move(now)) {
    // The first progress line can come only one interval after construction.
    start_ = now_();
    lastLine_ = start_;
}

void progressReporter::frameDone(std::uint64_t processed) {
    const clock::time_point t = now_();
    // The first call is the one made while processed_ is still 0.
    if (processed_ == 0)
        firstFrame_ = t;
    lastFrame_ = t;
    processed_ = processed;
    if (t - lastLine_ < interval_)
        return;
    // The rate over the last interval, so a stall shows at once.
    const double seconds = std::chrono::duration<double>(t - lastLine_).count();
    // For example, 30 frames at the last line and 90 now, 1.0 s later, gives 60 fps.
    const double fps = seconds > 0.0 ? static_cast<double>(processed - framesAtLastLine_) / seconds : 0.0;
    // Formatted on the stack: the frame loop calls this for every frame.
    char text[160];
    out_.write(text, formatProgress(text, processed, total_, fps));
    out_ << std::endl;
    lastLine_ = t;
    framesAtLastLine_ = processed;
    ++lines_;
}

double progressReporter::meanFps() const {
    // With fewer than two frames there is no interval to measure. For example, 31 frames whose
    // ends span 1 s give 30 fps.
    if (processed_ < 2)
        return 0.0;
    const double seconds = std::chrono::duration<double>(lastFrame_ - firstFrame_).count();
    // n frames span n - 1 intervals between their ends.
    return seconds > 0.0 ? static_cast<double>(processed_ - 1) / seconds : 0.0;
}

double progressReporter::elapsedSeconds() const {
    // Uses the injected clock, like every other time read in this class.
    return std::chrono::duration<double>(now_() - start_).count();
}
