// The watchdog every test program runs under: invisible while the program
// ends in time, its stacks and a clear status when it does not.
#include "tests/support/spawnedProgram.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <string>

namespace {

testSupport::programResult watch(std::vector<std::string> arguments) {
    return testSupport::runProgram(TEST_WATCHDOG, std::move(arguments), {});
}

TEST(testWatchdog, PassesOnTheProgramsOutputAndHowItEnded) {
    const auto exited = watch({"20", "sh", "-c", "echo out; echo err >&2; exit 3"});
    EXPECT_TRUE(exited.exitedWith(3)) << exited.transcript();
    EXPECT_EQ(exited.out, "out\n");
    EXPECT_EQ(exited.err, "err\n");

    const auto killed = watch({"20", "sh", "-c", "kill -SEGV $$"});
    EXPECT_FALSE(killed.exited) << killed.transcript();
    EXPECT_EQ(killed.signal, SIGSEGV);
}

TEST(testWatchdog, AProgramThatHangsIsStoppedWithItsStacks) {
    const auto r = watch({"1", "sleep", "60"});
    EXPECT_TRUE(r.exitedWith(124)) << r.transcript();
    EXPECT_NE(r.err.find("sleep did not end within 1 s; the stacks of its threads:"), std::string::npos)
        << r.transcript();
    if (std::system("command -v gdb >/dev/null 2>&1") == 0) {
        EXPECT_NE(r.err.find("#0 "), std::string::npos) << r.transcript();
    }
}

TEST(testWatchdog, RefusesAMissingLimitOrProgram) {
    for (const auto& arguments : std::vector<std::vector<std::string>>{{}, {"10"}, {"x", "true"}, {"0", "true"}}) {
        const auto r = watch(arguments);
        EXPECT_TRUE(r.exitedWith(2)) << r.transcript();
        EXPECT_NE(r.err.find("usage: testWatchdog SECONDS PROGRAM"), std::string::npos) << r.transcript();
    }
    const auto missing = watch({"10", "/nonexistent/program"});
    EXPECT_TRUE(missing.exitedWith(127)) << missing.transcript();
    EXPECT_NE(missing.err.find("cannot run /nonexistent/program"), std::string::npos) << missing.transcript();
}

} // namespace
