// vorn-head's receiving options: --allow (repeatable, only with --udp, numeric
// IPv4 only), --udp's address form, and --no-local leaving out the socket.

#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <optional>
#include <string>
#include <vector>

#include "tools/head/headOptions.h"

namespace {

// The outcome of one parse: status is the exit code parseHeadOptions gives when the command line
// ends the program (2 for refusals, 0 for --help in these tests), and options holds what was read.
struct parsed {
    std::optional<int> status; // nothing: the program would run
    headOptions options;
};

// Builds an argv with the program name put first as argv[0]; the char pointers point into
// arguments, which lives until parse returns, so they stay valid for the whole call.
parsed parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "vorn-head");
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    parsed result;
    result.status = parseHeadOptions(static_cast<int>(argv.size()), argv.data(), result.options);
    return result;
}

// Turns an address back into dotted text for comparison; the buffer starts zeroed, so a failed
// conversion yields an empty string rather than garbage.
std::string text(const in_addr& address) {
    char buffer[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, buffer, sizeof buffer);
    return buffer;
}

TEST(headOptions, allowListsUdpSendersAndNoLocalLeavesOutTheSocket) {
    const parsed p = parse({"--no-window", "--socket", "/tmp/vorn-head-options/kelvat", "--udp",
                            "127.0.0.1:47474", "--allow", "127.0.0.2", "--allow", "127.0.0.3"});
    ASSERT_FALSE(p.status);
    EXPECT_EQ(p.options.receive.socketPath, "/tmp/vorn-head-options/kelvat");
    ASSERT_TRUE(p.options.receive.udp);
    EXPECT_EQ(udpAddressText(*p.options.receive.udp), "127.0.0.1:47474");
    // --allow may repeat, and the addresses are kept in the order given.
    ASSERT_EQ(p.options.receive.allowedSenders.size(), 2u);
    EXPECT_EQ(text(p.options.receive.allowedSenders[0]), "127.0.0.2");
    EXPECT_EQ(text(p.options.receive.allowedSenders[1]), "127.0.0.3");

    // --no-local with only --udp is accepted and leaves the socket path empty, and with no --allow
    // the sender list stays empty.
    const parsed udpOnly = parse({"--no-window", "--no-local", "--udp", "127.0.0.1:47474"});
    ASSERT_FALSE(udpOnly.status);
    EXPECT_EQ(udpOnly.options.receive.socketPath, "");
    EXPECT_TRUE(udpOnly.options.receive.allowedSenders.empty());
}

TEST(headOptions, receivingOptionErrors) {
    const std::vector<std::string> refused[] = {
        {"--allow", "127.0.0.2"},                                     // needs --udp
        {"--udp", "127.0.0.1:5000", "--allow", "localhost"},          // not numeric
        {"--udp", "127.0.0.1:5000", "--allow", "127.0.0.2", "127.0.0.3"}, // one address each
        {"--udp", "localhost:5000"},
        {"--udp", "127.0.0.1:70000"},
        {"--no-local"},
        {"--no-such-option"},
        {"--mirror=1"},                                               // a switch takes no value
        {"--socket"},                                                 // needs a value
        {"stray"},
    };
    for (const std::vector<std::string>& arguments : refused) {
        const parsed p = parse(arguments);
        // The last argument names the failing case in the output.
        ASSERT_TRUE(p.status) << arguments.back();
        EXPECT_EQ(*p.status, 2) << arguments.back(); // every refusal of the command line
    }
}

TEST(headOptions, windowSizeIsBounded) {
    // Both ends of the limit come from largestWindowSide, while the expected message spells out
    // 16384, so the test also pins the constant to the text.
    const std::string side = std::to_string(largestWindowSide), beyond = std::to_string(largestWindowSide + 1);
    const struct {
        std::string geometry;
        bool taken;
    } cases[] = {
        {side + "x" + side + "+0+0", true},
        {"100000x100000+0+0", false},
        {beyond + "x100+0+0", false},
        {"100x" + beyond + "-0-0", false},
    };
    for (const auto& c : cases) {
        // stderr is captured for every case: for an accepted geometry it is shown only on failure,
        // and a refused one must print exactly one line.
        testing::internal::CaptureStderr();
        const parsed p = parse({"--geometry", c.geometry});
        const std::string err = testing::internal::GetCapturedStderr();
        if (c.taken) {
            EXPECT_FALSE(p.status) << c.geometry << ": " << err;
        } else {
            ASSERT_TRUE(p.status) << c.geometry;
            EXPECT_EQ(*p.status, 2) << c.geometry;
            // The refusal quotes the geometry exactly as typed, including the -0-0 corner form.
            EXPECT_EQ(err, "vorn-head: --geometry: the window can be at most 16384x16384: '" + c.geometry + "'\n");
        }
    }
}

// Numbers past int were read by %d, which wraps: 4294967297 became a width
// of 1 and 4294967296 a position of 0, and both were taken.
TEST(headOptions, geometryNumbersPastIntAreRefused) {
    // Each refusal has one of three messages, each ending with the geometry in quotes and a
    // newline: a size too large, a position past 2147483647 (the largest int), or a form that does
    // not match.
    const std::string most = "vorn-head: --geometry: the window can be at most 16384x16384: '";
    const std::string position = "vorn-head: --geometry: X and Y can be at most 2147483647: '";
    const std::string form = "vorn-head: --geometry needs WxH+X+Y (or -X, -Y from the right and bottom): '";
    // A size past the limit, even one too large for any integer, gets the size message rather than
    // the form message; a sign before a size or a position, or trailing text, gets the form
    // message.
    const struct {
        std::string geometry;
        std::string errorStart;
    } cases[] = {
        {"99999999999x100+0+0", most},
        {"4294967297x100+0+0", most},
        {"100x4294967297-0-0", most},
        {"100x100+99999999999+0", position},
        {"100x100+4294967296+0", position},
        {"100x100-0-4294967296", position},
        {"100x100+0+99999999999999999999999999", position},
        {"-5x10+0+0", form},
        {"-4294967291x10+0+0", form},
        {"10x10+-3+4", form},
        {"10x10+3+4junk", form},
    };
    for (const auto& c : cases) {
        testing::internal::CaptureStderr();
        const parsed p = parse({"--geometry", c.geometry});
        const std::string err = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(p.status) << c.geometry;
        EXPECT_EQ(*p.status, 2) << c.geometry;
        EXPECT_EQ(err, c.errorStart + c.geometry + "'\n");
    }
}

TEST(headOptions, helpListsEveryOptionAndEndsWell) {
    testing::internal::CaptureStdout();
    const parsed p = parse({"--help"});
    const std::string help = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(p.status);
    // --help stops the program with status 0 and writes to stdout.
    EXPECT_EQ(*p.status, 0);
    // Each option must start a help line indented by two spaces and be followed by a space, so a
    // mere mention inside another line's text does not count.
    for (const char* option : {"--socket PATH", "--udp ADDR:PORT", "--allow ADDR", "--no-local", "--vmc HOST[:PORT]",
                               "--no-window", "--geometry WxH+X+Y", "--mirror", "-h, --help"})
        EXPECT_NE(help.find(std::string("\n  ") + option + " "), std::string::npos) << option << "\n" << help;
    // The default socket as the code chooses it, as vorn-listen states it.
    for (const char* rule : {"$XDG_RUNTIME_DIR/kelvat, else /run/user/<uid>/kelvat",
                             "when that folder is yours and closed to others,", "else /tmp/vorn-<uid>/kelvat)"})
        EXPECT_NE(help.find(rule), std::string::npos) << rule << "\n" << help;
}

} // namespace
