/*
 * Tests of a watcher for stop signals, which records the signal, makes its read descriptor
 * readable and lets drain() return the last signal and empty the queue. While one is alive,
 * another construction is refused with no descriptor. Destroying it puts back the handler that was
 * there before. With secondSignal::defaultAction, a repeat of the same signal within
 * repeatWindowNanoseconds is dropped, and one after the window takes the default action, so that
 * case runs in a child process.
 */
#include "toolkit/stopSignals.h"

#include "tests/support/childProcess.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

namespace {

// Counts calls to the handler installed before the watcher; the atomic can be changed from a
// signal handler.
std::atomic<int> previousHandlerCalls{0};
extern "C" void countingHandler(int) { ++previousHandlerCalls; }

TEST(StopSignals, ASignalIsNotedWakesTheReaderAndTheOldHandlerComesBack) {
    struct sigaction counting {};
    counting.sa_handler = countingHandler;
    sigemptyset(&counting.sa_mask);
    struct sigaction saved {};
    // saved holds the handler from before this test, which is put back at the end.
    ASSERT_EQ(::sigaction(SIGUSR1, &counting, &saved), 0);
    {
        stopSignals watch({SIGUSR1, SIGTERM});
        ASSERT_TRUE(watch.installed());
        EXPECT_FALSE(watch.requested());
        EXPECT_EQ(watch.signalNumber(), 0);
        ::raise(SIGUSR1);
        EXPECT_TRUE(watch.requested());
        EXPECT_EQ(watch.signalNumber(), SIGUSR1);
        // A zero timeout makes poll only check that the descriptor is already readable.
        pollfd readable{watch.readFd(), POLLIN, 0};
        EXPECT_EQ(::poll(&readable, 1, 0), 1);
        EXPECT_EQ(watch.drain(), SIGUSR1);
        EXPECT_EQ(watch.drain(), 0) << "emptied";
        ::raise(SIGUSR1); // still handled: the default keeps every signal
        EXPECT_EQ(watch.drain(), SIGUSR1);
        // A count still at zero shows the watcher does not pass signals on to the handler it
        // replaced.
        EXPECT_EQ(previousHandlerCalls.load(), 0);
    }
    ::raise(SIGUSR1);
    EXPECT_EQ(previousHandlerCalls.load(), 1) << "previous handler restored";
    ::sigaction(SIGUSR1, &saved, nullptr);
}

// In a child: the process ends by the signal only when it repeats after the
// window, and a repeat within it (timeout(1)'s second send) is dropped.
TEST(StopSignals, ASignalRepeatedAfterTheWindowTakesItsDefaultAction) {
    // Runs in a child because the last SIGUSR2 is meant to end the process.
    const auto r = testSupport::runInChild([] {
        stopSignals watch({SIGUSR2, SIGTERM}, stopSignals::secondSignal::defaultAction);
        ::raise(SIGUSR2);
        ::raise(SIGUSR2);
        ::raise(SIGTERM); // another signal is a first request of its own
        const bool requested = watch.requested();
        const int last = watch.drain();
        const int afterwards = watch.drain();
        std::printf("%d %d %d\n", requested ? 1 : 0, last, afterwards);
        std::fflush(stdout);
        // Waits past the repeat window, with 50 ms to spare, so the next SIGUSR2 counts as a
        // repeat after the window.
        std::this_thread::sleep_for(std::chrono::nanoseconds(stopSignals::repeatWindowNanoseconds) +
                                    std::chrono::milliseconds(50));
        ::raise(SIGUSR2);
        std::printf("survived\n");
    });
    // Killed by SIGUSR2 before printing "survived"; the line printed earlier shows the request
    // noted, SIGTERM as the last signal and an empty queue afterwards.
    EXPECT_FALSE(r.exited) << r.out << r.err;
    EXPECT_EQ(r.signal, SIGUSR2);
    EXPECT_EQ(r.out, "1 " + std::to_string(SIGTERM) + " 0\n");
}

TEST(StopSignals, OnlyOneWatcherAtATime) {
    stopSignals first({SIGUSR1});
    stopSignals second({SIGUSR1});
    EXPECT_TRUE(first.installed());
    // The second watcher is refused while the first is alive, so it has no descriptor.
    EXPECT_FALSE(second.installed());
    EXPECT_EQ(second.readFd(), -1);
}

} // namespace
