#include "pipeline/sweepWorkers.h"

#include <chrono>

sweepWorkers::sweepWorkers(int helpers) {
    for (int n = 0; n < helpers; ++n)
        threads_.emplace_back([this] { helperLoop(); });
}

sweepWorkers::~sweepWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    published_.fetch_add(1); // ends a helper's look for the next run
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

int sweepWorkers::claim(const task& t) {
    std::uint64_t state = next_.load();
    for (;;) {
        if (static_cast<std::uint32_t>(state >> 32) != t.generation)
            return -1;
        const int chunk = static_cast<int>(static_cast<std::uint32_t>(state));
        if (chunk >= t.chunks)
            return -1;
        if (next_.compare_exchange_weak(state, state + 1))
            return chunk;
    }
}

void sweepWorkers::work(const task& t) {
    for (int chunk = claim(t); chunk >= 0; chunk = claim(t))
        t.job(t.context, chunk);
}

void sweepWorkers::run(int chunks, chunkJob job, void* context) {
    task t;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        t = task{current_.generation + 1, chunks, job, context};
        current_ = t;
        next_.store(static_cast<std::uint64_t>(t.generation) << 32);
        published_.fetch_add(1);
    }
    wake_.notify_all();
    work(t);
    // Every chunk is claimed; wait for the helpers still finishing theirs.
    while (active_.load() != 0)
        std::this_thread::yield();
}

void sweepWorkers::helperLoop() {
    using clock = std::chrono::steady_clock;
    std::uint32_t seen = 0;
    std::uint32_t published = 0;
    clock::time_point finished{};
    bool backToBack = false;
    for (;;) {
        if (backToBack)
            awaitNextRun(published, finished);
        task t;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || current_.generation != seen; });
            if (stopping_)
                return;
            t = current_;
            seen = t.generation;
            published = published_.load();
            // Registered before the first claim: run() cannot return while
            // a claimed chunk is still being worked on.
            active_.fetch_add(1);
        }
        const clock::time_point started = clock::now();
        backToBack = finished != clock::time_point{} && started - finished < backToBackGap;
        work(t);
        active_.fetch_sub(1);
        finished = clock::now();
    }
}

// Frames that follow each other closely (a file, a fast camera) leave the
// helper only a short pause: it looks for the next run for a moment instead
// of sleeping, and joins it at once rather than one wake-up later. Frames
// further apart (30 a second) never cause a look.
void sweepWorkers::awaitNextRun(std::uint32_t published, std::chrono::steady_clock::time_point finished) {
    while (published_.load() == published && std::chrono::steady_clock::now() - finished < backToBackGap)
        std::this_thread::yield();
}
