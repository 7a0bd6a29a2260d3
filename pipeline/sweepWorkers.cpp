/*
 * Runs a job over numbered chunks on the calling thread and a fixed set of helper threads. runPart
 * publishes a task under the mutex with a new generation and packs generation, first and end into
 * one atomic word. The caller claims chunks from the front and the helpers from the back, each by
 * compare-exchange, until the range is empty. Helpers count themselves in active_ before claiming,
 * and the caller spins until that count is zero, so a run returns only after every chunk has
 * finished.
 */
#include "pipeline/sweepWorkers.h"

#include <algorithm>

sweepWorkers::sweepWorkers(int helpers) {
    for (int n = 0; n < helpers; ++n)
        threads_.emplace_back([this] { helperLoop(); });
}

sweepWorkers::~sweepWorkers() {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the mutex so that a helper between its predicate check and its wait cannot
        // miss it.
        stopping_ = true;
    }
    wake_.notify_all();
    for (std::thread& t : threads_)
        t.join();
}

int sweepWorkers::claim(const task& t, end from) {
    std::uint64_t state = unclaimed_.load();
    for (;;) {
        // A word from another generation means this task's run is over, so a late helper claims
        // nothing.
        if (static_cast<std::uint32_t>(state >> 32) != t.generation)
            return -1;
        const int first = static_cast<int>(state >> 16 & 0xffff);
        const int last = static_cast<int>(state & 0xffff) - 1;
        if (first > last)
            return -1;
        // Taking the first chunk adds one to the first field (bits 16 to 31); taking the last
        // subtracts one from end (the low 16 bits). For example, with first 2 and end 7, the
        // caller gets 2 and a helper gets 6.
        const std::uint64_t rest = from == end::first ? state + (std::uint64_t{1} << 16) : state - 1;
        if (unclaimed_.compare_exchange_weak(state, rest))
            return from == end::first ? first : last;
    }
}

void sweepWorkers::work(const task& t, end from) {
    for (int chunk = claim(t, from); chunk >= 0; chunk = claim(t, from))
        t.job(t.context, t.offset + chunk);
}

void sweepWorkers::run(int chunks, chunkJob job, void* context) {
    // Each field holds 16 bits, so longer runs are split: 70000 chunks run as 65535 chunks, then
    // 4465 with offset 65535.
    for (int offset = 0; offset < chunks; offset += maxChunksInOneRun)
        runPart(offset, std::min(chunks - offset, maxChunksInOneRun), job, context);
}

void sweepWorkers::runPart(int offset, int chunks, chunkJob job, void* context) {
    task t;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        t = task{current_.generation + 1, offset, job, context};
        current_ = t;
        unclaimed_.store(static_cast<std::uint64_t>(t.generation) << 32 | static_cast<std::uint64_t>(chunks));
    }
    wake_.notify_all();
    work(t, end::first);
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
            // A helper wakes only for stopping or a generation it has not seen, so it never works
            // the same task twice.
            wake_.wait(lock, [&] { return stopping_ || current_.generation != seen; });
            if (stopping_)
                return;
            t = current_;
            seen = t.generation;
            // Registered before the first claim: run() cannot return while
            // a claimed chunk is still being worked on.
            active_.fetch_add(1);
        }
        work(t, end::last);
        active_.fetch_sub(1);
    }
}
