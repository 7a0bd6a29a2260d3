#include "toolkit/stopSignals.h"

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>

#include <atomic>

namespace {

std::atomic<int> previousHandlerCalls{0};
extern "C" void countingHandler(int) { ++previousHandlerCalls; }

TEST(StopSignals, ASignalIsNotedWakesTheReaderAndTheOldHandlerComesBack) {
    struct sigaction counting {};
    counting.sa_handler = countingHandler;
    sigemptyset(&counting.sa_mask);
    struct sigaction saved {};
    ASSERT_EQ(::sigaction(SIGUSR1, &counting, &saved), 0);
    {
        stopSignals watch({SIGUSR1, SIGTERM});
        ASSERT_TRUE(watch.installed());
        EXPECT_FALSE(watch.requested());
        EXPECT_EQ(watch.signalNumber(), 0);
        ::raise(SIGUSR1);
        EXPECT_TRUE(watch.requested());
        EXPECT_EQ(watch.signalNumber(), SIGUSR1);
        pollfd readable{watch.readFd(), POLLIN, 0};
        EXPECT_EQ(::poll(&readable, 1, 0), 1);
        EXPECT_EQ(watch.drain(), SIGUSR1);
        EXPECT_EQ(watch.drain(), 0) << "emptied";
        ::raise(SIGUSR1); // still handled: the default keeps every signal
        EXPECT_EQ(watch.drain(), SIGUSR1);
        EXPECT_EQ(previousHandlerCalls.load(), 0);
    }
    ::raise(SIGUSR1);
    EXPECT_EQ(previousHandlerCalls.load(), 1) << "previous handler restored";
    ::sigaction(SIGUSR1, &saved, nullptr);
}

TEST(StopSignals, SecondSignalMayFallBackToTheDefaultAction) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction saved {};
    ::sigaction(SIGUSR2, &ignore, &saved);
    stopSignals watch({SIGUSR2}, stopSignals::secondSignal::defaultAction);
    ::raise(SIGUSR2);
    EXPECT_TRUE(watch.requested());
    struct sigaction now {};
    ::sigaction(SIGUSR2, nullptr, &now);
    EXPECT_EQ(now.sa_handler, SIG_DFL) << "a second one would end the process";
    ::sigaction(SIGUSR2, &saved, nullptr);
}

TEST(StopSignals, OnlyOneWatcherAtATime) {
    stopSignals first({SIGUSR1});
    stopSignals second({SIGUSR1});
    EXPECT_TRUE(first.installed());
    EXPECT_FALSE(second.installed());
    EXPECT_EQ(second.readFd(), -1);
}

} // namespace
