#include "pipeline/sweepWorkers.h"

sweepWorkers::sweepWorkers(int helpers) {
    for (int n = 0; n < helpers; ++n)
        threads_.emplace_back([this] { helperLoop(); });
}

sweepWorkers::~sweepWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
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
    }
    wake_.notify_all();
    work(t);
    // Every chunk is claimed; wait for the helpers still finishing theirs.
    while (active_.load() != 0)
        std::this_thread::yield();
}

void sweepWorkers::helperLoop() {
    std::uint32_t seen = 0;
    for (;;) {
        task t;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stopping_ || current_.generation != seen; });
            if (stopping_)
                return;
            t = current_;
            seen = t.generation;
            // Registered before the first claim: run() cannot return while
            // a claimed chunk is still being worked on.
            active_.fetch_add(1);
        }
        work(t);
        active_.fetch_sub(1);
    }
}
