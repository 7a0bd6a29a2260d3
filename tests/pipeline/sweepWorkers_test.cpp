#include "pipeline/sweepWorkers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace {

struct chunkCounts {
    std::unique_ptr<std::atomic<int>[]> runs;
    explicit chunkCounts(int chunks) : runs(new std::atomic<int>[chunks > 0 ? chunks : 1]()) {}
    static void count(void* context, int chunk) { static_cast<chunkCounts*>(context)->runs[chunk].fetch_add(1); }
};

TEST(sweepWorkers, EveryChunkRunsExactlyOnce) {
    // 70000 chunks need more than one run of the claim counter's 16 bits.
    for (const int helpers : {1, 3}) {
        sweepWorkers workers(helpers);
        for (const int chunks : {0, 1, 2, 45, 70000}) {
            SCOPED_TRACE(testing::Message() << helpers << " helpers, " << chunks << " chunks");
            for (int round = 0; round < (chunks < 100 ? 50 : 2); ++round) {
                chunkCounts counts(chunks);
                workers.run(chunks, chunkCounts::count, &counts);
                int wrong = 0;
                for (int c = 0; c < chunks; ++c)
                    wrong += counts.runs[c].load() != 1;
                ASSERT_EQ(wrong, 0) << "round " << round;
            }
        }
    }
}

// The caller's chunks are the first ones and a helper's the last ones, so
// each thread meets the same part of the grid from one sweep to the next.
TEST(sweepWorkers, TheCallerTakesTheFirstChunksAndTheHelperTheLast) {
    constexpr int chunks = 40;
    struct owners {
        std::thread::id caller = std::this_thread::get_id();
        std::atomic<bool> byCaller[chunks];
        static void note(void* context, int chunk) {
            auto& o = *static_cast<owners*>(context);
            o.byCaller[chunk] = std::this_thread::get_id() == o.caller;
            // Long enough for a sleeping helper to wake and take its share.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    };
    sweepWorkers workers(1);
    int helperChunks = 0;
    for (int round = 0; round < 10; ++round) {
        owners o;
        workers.run(chunks, owners::note, &o);
        int callerChunks = 0;
        while (callerChunks < chunks && o.byCaller[callerChunks])
            ++callerChunks;
        for (int c = callerChunks; c < chunks; ++c)
            EXPECT_FALSE(o.byCaller[c]) << "round " << round << ": chunk " << c << " after the helper's first";
        helperChunks += chunks - callerChunks;
    }
    EXPECT_GT(helperChunks, 0) << "the helper never took a chunk";
}

} // namespace
