#pragma once
// A fixed set of helper threads that share a frame's grid sweep with the
// calling thread: the sweep is cut into numbered chunks, and every thread
// takes the next unclaimed chunk until none is left. The caller works too,
// so a helper that the system schedules late costs nothing: the caller then
// simply does more of the chunks. Helpers sleep between frames.
//
// Which thread runs a chunk must not matter for the result: chunks have to
// touch disjoint data. run() returns once every chunk has finished.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

class sweepWorkers {
public:
    // The work of one chunk: job(context, chunk).
    using chunkJob = void (*)(void* context, int chunk);

    explicit sweepWorkers(int helpers);
    ~sweepWorkers();
    sweepWorkers(const sweepWorkers&) = delete;
    sweepWorkers& operator=(const sweepWorkers&) = delete;

    int helpers() const { return static_cast<int>(threads_.size()); }

    // Runs job on chunks 0 to chunks - 1, spread over the caller and the
    // helpers; allocates nothing.
    void run(int chunks, chunkJob job, void* context);

private:
    void helperLoop();
    // One run as a thread sees it, copied under the mutex.
    struct task {
        std::uint32_t generation;
        int chunks;
        chunkJob job;
        void* context;
    };
    // Claims the next chunk of the task's run, or returns -1.
    int claim(const task& t);
    void work(const task& t);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    task current_{0, 0, nullptr, nullptr}; // guarded by mutex_; a new generation per run()
    // Generation in the high half, next unclaimed chunk in the low half, so
    // a helper that wakes late never claims a chunk of a later run.
    std::atomic<std::uint64_t> next_{0};
    std::atomic<int> active_{0}; // helpers inside work()
    std::vector<std::thread> threads_;
};
