#include "pipeline/sweepThreads.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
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
