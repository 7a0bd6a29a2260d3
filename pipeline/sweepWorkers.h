#pragma once
// A fixed set of helper threads that share a frame's grid sweep with the
// calling thread: the sweep is cut into numbered chunks, and every thread
// takes an unclaimed chunk until none is left. The caller works too, so a
// helper that the system schedules late costs nothing: the caller then
// simply does more of the chunks. Helpers sleep between frames.
//
// The caller takes chunks from the first on, the helpers from the last one
// down, so from one sweep to the next each thread meets mostly the same
// chunks, whose data its core still holds in its caches. Taken in turns,
// two threads cost up to 1.4 times the processor time of one for the same
// frame when the host was busy.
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
        int offset; // the job sees chunk offset + n
        chunkJob job;
        void* context;
    };
    static constexpr int maxChunksInOneRun = 0xffff;
    // Claims the task's first unclaimed chunk, or its last one, or
    // returns -1 when none is left.
    enum class end { first, last };
    int claim(const task& t, end from);
    void work(const task& t, end from);
    // One run of at most maxChunksInOneRun chunks, numbered from offset.
    void runPart(int offset, int chunks, chunkJob job, void* context);

    std::mutex mutex_;
    std::condition_variable wake_;
    bool stopping_ = false;
    task current_{0, 0, nullptr, nullptr}; // guarded by mutex_; a new generation per run()
    // The unclaimed chunks first up to end: generation in the high half,
    // first and end in 16 bits each below, so a helper that wakes late never
    // claims a chunk of a later run.
    std::atomic<std::uint64_t> unclaimed_{0};
    std::atomic<int> active_{0}; // helpers inside work()
    std::vector<std::thread> threads_;
};
