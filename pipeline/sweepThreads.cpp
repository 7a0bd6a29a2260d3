#include "pipeline/sweepThreads.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <thread>

#include "pipeline/backgroundSubtraction.h"

namespace {

// Two threads where the machine has two cores or more: a frame then takes
// about 60 % of the time for about 6 % more processor time. One where it has
// a single core, since a helper could only take turns with the caller there.
int defaultThreads() {
    const unsigned cores = std::thread::hardware_concurrency();
    return cores >= 2 ? 2 : 1;
}

// The count $VORN_BACKGROUND_THREADS names, if it names one.
std::optional<int> threadsFromEnvironment() {
    const char* text = std::getenv("VORN_BACKGROUND_THREADS");
    if (!text || !*text)
        return std::nullopt;
    char* end = nullptr;
    const long n = std::strtol(text, &end, 10);
    if (*end != '\0' || n < 1 || n > maxBackgroundThreads)
        return std::nullopt;
    return static_cast<int>(n);
}

struct sweepThreads {
    int count = threadsFromEnvironment().value_or(defaultThreads());
    std::unique_ptr<sweepWorkers> workers; // count - 1 helpers, made on first use
};

sweepThreads& threads() {
    static sweepThreads t;
    return t;
}

} // namespace

void runOnSweepThreads(int chunks, sweepWorkers::chunkJob job, void* context) {
    sweepThreads& t = threads();
    if (t.count <= 1) {
        for (int chunk = 0; chunk < chunks; ++chunk)
            job(context, chunk);
        return;
    }
    if (!t.workers || t.workers->helpers() != t.count - 1)
        t.workers = std::make_unique<sweepWorkers>(t.count - 1);
    t.workers->run(chunks, job, context);
}

void setBackgroundThreads(int count) {
    sweepThreads& t = threads();
    t.count = std::clamp(count, 1, maxBackgroundThreads);
    if (t.workers && t.workers->helpers() != t.count - 1)
        t.workers.reset();
}

int backgroundThreads() { return threads().count; }

void chooseBackgroundThreads(bool liveSource) {
    setBackgroundThreads(threadsFromEnvironment().value_or(liveSource ? 1 : defaultThreads()));
}
