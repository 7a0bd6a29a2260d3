// The fork helper the fatal-path tests rely on.
#include "tests/support/childProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

namespace {

// Both std::cout and printf land in out, in the order written, and std::exit flushes the C
// streams, so the unterminated "printf out" still arrives and the code 3 is reported.
TEST(childProcess, CapturesBothStreamsSeparatelyAndTheExitCode) {
    const auto r = testSupport::runInChild([] {
        std::cout << "to out\n";
        std::cerr << "to err\n";
        std::printf("printf out");
        std::exit(3);
    });
    EXPECT_TRUE(r.started);
    EXPECT_TRUE(r.exitedWith(3));
    EXPECT_EQ(r.out, "to out\nprintf out");
    EXPECT_EQ(r.err, "to err\n");
    EXPECT_FALSE(r.timedOut);
}

// The callable returns, so runInChild flushes the streams itself before _exit(0); _exit alone
// would discard the buffered "unterminated".
TEST(childProcess, ReturningNormallyExitsWithZeroAndFlushes) {
    const auto r = testSupport::runInChild([] { std::cout << "unterminated"; });
    EXPECT_TRUE(r.exitedWith(0));
    EXPECT_EQ(r.out, "unterminated");
    EXPECT_EQ(r.err, "");
}

TEST(childProcess, LargeOutputOnBothStreamsDoesNotDeadlock) {
    // Far more than a pipe holds, interleaved, so both must be drained.
    const auto r = testSupport::runInChild([] {
        // Each stream gets 500 lines of 1000 bytes plus a newline, 500 × 1001 = 500500 bytes, so
        // the child blocks unless collectChild keeps reading both pipes.
        const std::string line(1000, 'x');
        for (int i = 0; i < 500; ++i) {
            std::cout << line << '\n';
            std::cerr << line << '\n';
        }
    });
    EXPECT_TRUE(r.exitedWith(0));
    EXPECT_EQ(r.out.size(), 500u * 1001u);
    EXPECT_EQ(r.err.size(), 500u * 1001u);
}

TEST(childProcess, ReportsTheTerminatingSignal) {
    // The child dies of SIGABRT without exiting, so only signal is set.
    const auto r = testSupport::runInChild([] { std::raise(SIGABRT); });
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGABRT);
}

TEST(childProcess, HangingChildIsKilledAfterTheLimit) {
    const auto r = testSupport::runInChild(
        [] {
            std::cout << "started" << std::endl;
            // std::endl pushes "started" into the pipe before the 60 s sleep, so it is captured
            // although the 300 ms limit kills the child with SIGKILL.
            std::this_thread::sleep_for(std::chrono::seconds(60));
        },
        std::chrono::milliseconds(300));
    EXPECT_TRUE(r.timedOut);
    EXPECT_FALSE(r.exited);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.out, "started\n");
    // Where the debugger is installed (the set-up installs it), the stacks
    // say where the child was stuck.
    if (std::system("command -v gdb >/dev/null 2>&1") == 0) {
        // stacksOf appends the debugger's stacks to err just before the kill.
        EXPECT_NE(r.err.find("stacks at the time limit"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("sleep"), std::string::npos) << r.err;
    }
}

TEST(childProcess, ParentBufferedOutputIsNotDuplicated) {
    // Left in the parent's buffer; runInChild flushes it to the test's own output before the fork,
    // so the child cannot write it again into out.
    std::cout << "parent pending";
    const auto r = testSupport::runInChild([] { std::cout << "child"; });
    std::cout << std::endl;
    EXPECT_EQ(r.out, "child");
}

} // namespace
