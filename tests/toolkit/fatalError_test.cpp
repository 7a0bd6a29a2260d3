/*
 * Tests fatalError and fatalExit by running each in a child process and checking its exit status
 * and both captured streams. fatalError must write "error  :  ", the message and a newline to
 * standard error, exit 1 without returning, and lose nothing written earlier on either stream.
 * fatalExit must put its text on whichever stream it is given, after everything written before it.
 */
#include "toolkit/fatalError.h"

#include <gtest/gtest.h>

#include <iostream>
#include <string>

#include "tests/support/childProcess.h"

namespace {

struct fatalCase {
    const char* message;
    const char* expected;
};

class fatalErrorText : public ::testing::TestWithParam<fatalCase> {};

TEST_P(fatalErrorText, PrefixedLineOnTheErrorStreamThenExitOne) {
    const fatalCase c = GetParam();
    const auto result = testSupport::runInChild([&c] {
        fatalError(c.message);
        // Its absence from the output shows that fatalError does not return.
        std::printf("returned\n");
    });
    EXPECT_TRUE(result.exitedWith(1));
    EXPECT_EQ(result.err, c.expected);
    EXPECT_EQ(result.out, "");
}

// An empty message, and one with a colon and a double space, come out verbatim after the fixed
// prefix.
INSTANTIATE_TEST_SUITE_P(Messages, fatalErrorText,
                         ::testing::Values(fatalCase{"something broke", "error  :  something broke\n"},
                                           fatalCase{"", "error  :  \n"},
                                           fatalCase{"a:b  c", "error  :  a:b  c\n"}));

TEST(fatalError, EarlierBufferedOutputIsNotLost) {
    const auto result = testSupport::runInChild([] {
        std::cout << "partial line";
        // Neither partial line ends in a newline, yet both must reach their streams, the error
        // text following "earlier " directly.
        std::cerr << "earlier ";
        fatalError("late");
    });
    EXPECT_TRUE(result.exitedWith(1));
    EXPECT_EQ(result.out, "partial line");
    EXPECT_EQ(result.err, "earlier error  :  late\n");
}

TEST(fatalExit, TextOnTheGivenStreamAfterEverythingWrittenBefore) {
    // Each choice of stream gets its own run: the chosen stream ends with the text, and the other
    // keeps only its earlier words.
    for (const bool onOutput : {false, true}) {
        const auto result = testSupport::runInChild([onOutput] {
            std::cout << "out ";
            std::cerr << "err ";
            fatalExit(onOutput ? std::cout : std::cerr, "last words");
        });
        EXPECT_TRUE(result.exitedWith(1));
        EXPECT_EQ(result.out, onOutput ? "out last words\n" : "out ");
        EXPECT_EQ(result.err, onOutput ? "err " : "err last words\n");
    }
}

} // namespace
