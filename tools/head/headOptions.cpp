/*
 * Turns vorn-head's arguments into headOptions in two passes. The rows built by optionTable only
 * store each text in headArguments or headOptions, and parseOptions runs them. parseHeadOptions
 * then reports a parse refusal (status 2) or prints help (status 0). Only after that does
 * checkArguments judge the stored texts against the channel environment, the receiver rules, the
 * geometry limits and the VMC target. parseGeometry reads WxH+X+Y through readNumber, which
 * saturates instead of overflowing, so a position that is too large can be told apart from a
 * malformed text.
 */
#include "tools/head/headOptions.h"

#include "messaging/channelOptions.h"

#include "toolkit/optionTable.h"

#include <charconv>
#include <cstring>
#include <limits>
#include <string_view>
#include <string>
#include <iostream>
#include <vector>

namespace {

// One number as sscanf's %d reads it (leading white space, a sign, digits),
// but bounded: past the range of int it saturates and says so, where %d is
// undefined and in practice wraps (4294967297 read as 1).
bool readNumber(std::string_view& rest, int& value, bool& saturated) {
    std::size_t at = 0;
    // std::strchr also matches the terminating null of its set, so without the '\0' test an
    // embedded null would be skipped as white space.
    while (at < rest.size() && std::strchr(" \t\n\v\f\r", rest[at]) != nullptr && rest[at] != '\0')
        ++at;
    // Only '-' makes the value negative; a '+' is skipped on the next line and leaves it positive.
    const bool negative = at < rest.size() && rest[at] == '-';
    if (at < rest.size() && (rest[at] == '+' || rest[at] == '-'))
        ++at;
    // A sign with no digit after it, or no digit at all, is not a number; rest is left untouched.
    if (at == rest.size() || rest[at] < '0' || rest[at] > '9')
        return false;
    std::size_t end = at;
    while (end < rest.size() && rest[end] >= '0' && rest[end] <= '9')
        ++end;
    unsigned long long magnitude = 0;
    // When the digits overflow unsigned long long, from_chars reports result_out_of_range and
    // leaves magnitude unchanged; the saturation below replaces it.
    const auto read = std::from_chars(rest.data() + at, rest.data() + end, magnitude);
    // The negative limit is one larger because, with a 32-bit int, "-2147483648" fits exactly and
    // is not saturated, while "2147483648" saturates and reads as 2147483647.
    const unsigned long long limit = negative ? 0ULL + std::numeric_limits<int>::max() + 1ULL
                                              : 0ULL + std::numeric_limits<int>::max();
    saturated = read.ec == std::errc::result_out_of_range || magnitude > limit;
    if (saturated)
        magnitude = limit;
    value = negative ? static_cast<int>(-static_cast<long long>(magnitude)) : static_cast<int>(magnitude);
    // end counts from the start of rest, so the skipped white space and sign go too.
    rest.remove_prefix(end);
    return true;
}

} // namespace

bool parseGeometry(const std::string& text, windowGeometry& g) {
    // An embedded null ends the text here, so anything after it is ignored.
    std::string_view rest(text.c_str()); // as far as a C string goes, as before
    bool widthBeyond = false, heightBeyond = false, xBeyond = false, yBeyond = false;
    const auto take = [&rest](char c) {
        if (rest.empty() || rest.front() != c)
            return false;
        rest.remove_prefix(1);
        return true;
    };
    const auto sign = [&rest](bool& minus) {
        if (rest.empty() || (rest.front() != '+' && rest.front() != '-'))
            return false;
        minus = rest.front() == '-';
        rest.remove_prefix(1);
        return true;
    };
    // Cleared first so that a text refused by the form check never keeps a true left over from an
    // earlier call.
    g.positionTooLarge = false;
    // Each readNumber skips white space and takes its own sign, so "640x480+-5+0" passes this form
    // check with x = -5 and fails only the range test below. Example: "480x640-0+0" gives width
    // 480, height 640, fromRight true, x 0, fromBottom false and y 0, and returns true.
    if (!readNumber(rest, g.width, widthBeyond) || !take('x') || !readNumber(rest, g.height, heightBeyond) ||
        !sign(g.fromRight) || !readNumber(rest, g.x, xBeyond) || !sign(g.fromBottom) ||
        !readNumber(rest, g.y, yBeyond) || !rest.empty())
        return false;
    // A size past int is past largestWindowSide too: checked there.
    g.positionTooLarge = (xBeyond && g.x > 0) || (yBeyond && g.y > 0);
    // Only a positive saturated position counts as too large; a saturated negative one becomes
    // INT_MIN and fails x >= 0 as a plain form error.
    return !g.positionTooLarge && g.width > 0 && g.height > 0 && g.x >= 0 && g.y >= 0;
}

namespace {

// What the command line names as text, checked by checkArguments.
struct headArguments {
    // Each holds the last value given, since the text() rows overwrite their field.
    std::string socket, udp, vmc;
    // Every --allow appends here, in the order given.
    std::vector<std::string> allow;
    bool noLocal = false;
};

// Declared ahead because parseHeadOptions, outside this namespace, calls it before its definition.
std::optional<int> checkArguments(const headArguments& given, headOptions& options);

// Every row's action returns this empty text, so no row refuses a value itself.
std::string noError() { return {}; }

// Every option, in the order --help lists them. The rows only take the
// texts; checkArguments judges them once all are read.
std::vector<commandOption> optionTable(headArguments& given, headOptions& options, bool& help) {
    // The returned action keeps a reference to field and overwrites it, so a repeated option keeps
    // only its last value.
    const auto text = [](std::string& field) {
        return [&field](const std::string& value) { field = value; return noError(); };
    };
    // The option's value is ignored; the fixed on is stored.
    const auto flag = [](bool& field, bool on) {
        return [&field, on](const std::string&) { field = on; return noError(); };
    };
    // The rows hold references to given, options and help, so the table can be used only while
    // those live.
    return {
        {{"--socket"}, "PATH", socketOptionHelp, text(given.socket), {}},
        {{"--udp"}, "ADDR:PORT",
         "also receive UDP on this IPv4 ADDR:PORT\n"
         "(0.0.0.0:47474 receives vorn's default broadcast)",
         text(given.udp), {}},
        {{"--allow"}, "ADDR",
         "accept UDP only from this sender address (repeatable);\n"
         "others are counted as rejected",
         [&given](const std::string& value) { given.allow.push_back(value); return noError(); }, {}},
        {{"--no-local"}, "", "do not bind the local socket (needs --udp)", flag(given.noLocal, true), {}},
        {{"--vmc"}, "HOST[:PORT]",
         "send the head's pose and expression as VMC OSC bundles\n"
         "to HOST[:PORT] (default port 39539)",
         text(given.vmc), {}},
        {{"--no-window"}, "",
         "no window: a pure bridge from vorn's messages to VMC\n"
         "(needs no display)",
         flag(options.window, false), {}},
        {{"--geometry"}, "WxH+X+Y",
         "the window's size and place; -X, -Y count from the right\n"
         "and bottom (e.g. 480x640-0+0)",
         text(options.geometry), {}},
        {{"--mirror"}, "",
         "swap left and right (a camera that faces the audience\n"
         "from beside the head)",
         flag(options.mirror, true), {}},
        {{"--help", "-h"}, "", "this text", flag(help, true), "-h, --help"},
    };
}

constexpr std::size_t helpColumn = 22;

// The table is built against throwaway targets only to format its help text; none of its actions
// run.
std::string usage() {
    headArguments unusedArguments;
    headOptions unusedOptions;
    bool unusedHelp = false;
    return "Usage: vorn-head [options]\n"
           "vorn-head: a head that shows what vorn's messages say, and a bridge to VMC avatar\n"
           "programs. Binds the same local socket vorn looks for; start it before vorn.\n"
           "\n"
           "Options:\n" +
           formatOptionList(optionTable(unusedArguments, unusedOptions, unusedHelp), helpColumn) +
           "\n"
           "Exit status: 0 after a normal end, 1 when it cannot bind or open its window,\n"
           "2 for bad options.\n";
}

std::string parseErrorText(const optionParseError& problem) {
    using kind = optionParseError::kind;
    switch (problem.what) {
    case kind::unknownOption: return "unknown option '" + problem.name + "' (see --help)";
    case kind::unexpectedArgument: return "unexpected argument '" + problem.name + "' (see --help)";
    case kind::missingValue: return problem.name + " needs a value";
    case kind::valueNotTaken: return problem.name + " takes no value";
    case kind::badValue: break;
    }
    return problem.reason;
}

} // namespace

// argv[0], the program's name, is left out of the list parsed.
std::optional<int> parseHeadOptions(int argc, char** argv, headOptions& options) {
    headArguments given;
    bool help = false;
    const std::optional<optionParseError> problem =
        parseOptions(optionTable(given, options, help), std::vector<std::string>(argv + 1, argv + argc));
    // A refusal is checked before help, so "--help --bogus" ends with status 2.
    if (problem) {
        std::cerr << "vorn-head: " << parseErrorText(*problem) << "\n";
        return 2; // every refusal of the command line, as for the other tools
    }
    // Help is answered before checkArguments, so --help with an otherwise bad --udp value still
    // prints usage and ends with 0.
    if (help) {
        std::cout << usage();
        return 0;
    }
    return checkArguments(given, options);
}

namespace {

std::optional<int> checkArguments(const headArguments& given, headOptions& options) {
    auto usageError = [&](const std::string& message) {
        std::cerr << "vorn-head: " << message << "\n";
        return std::optional<int>(2);
    };
    // The environment is applied before --socket, so the command line's socket path wins over the
    // environment's.
    channelOptions channel = defaultChannelOptions();
    std::string error;
    if (!applyChannelEnvironment(channel, error))
        return usageError(error);
    if (!given.socket.empty() && !setChannelOption(channel, "socket", given.socket, error))
        return usageError(error);
    // With --no-local the receive options keep no socket path, and receiverOptionsProblem below is
    // told so.
    if (!given.noLocal) {
        options.receive.socketPath = channel.socketPath;
        options.receive.privateDirectory = channel.privateDirectory;
    }
    if (!given.udp.empty())
        if (std::string why = takeUdpOption(options.receive, given.udp); !why.empty())
            return usageError(why);
    // The first refused address ends the check; later ones are not looked at.
    for (const std::string& address : given.allow)
        if (std::string why = takeAllowOption(options.receive, address); !why.empty())
            return usageError(why);
    if (std::string why = receiverOptionsProblem(options.receive, !given.noLocal); !why.empty())
        return usageError(why);
    // Left at zero size when --geometry is empty, so the size test below passes.
    windowGeometry geometry;
    if (!options.geometry.empty() && !parseGeometry(options.geometry, geometry))
        return usageError(geometry.positionTooLarge
                              ? "--geometry: X and Y can be at most " +
                                    std::to_string(std::numeric_limits<int>::max()) + ": '" + options.geometry + "'"
                              : "--geometry needs WxH+X+Y (or -X, -Y from the right and bottom): '" +
                                    options.geometry + "'");
    // A width or height that saturated in readNumber is INT_MAX here and is refused by this test,
    // e.g. "99999999999x480+0+0".
    if (geometry.width > largestWindowSide || geometry.height > largestWindowSide)
        return usageError("--geometry: the window can be at most " + std::to_string(largestWindowSide) + "x" +
                          std::to_string(largestWindowSide) + ": '" + options.geometry + "'");
    if (!given.vmc.empty()) {
        vmcTarget target;
        if (!parseVmcTarget(given.vmc, target))
            return usageError("--vmc needs HOST or HOST:PORT with a port 1-65535: '" + given.vmc + "'");
        options.vmc = target;
    }
    // Only a warning: the options stay valid and no exit status is returned.
    if (!options.window && !options.vmc)
        std::cerr << "vorn-head: --no-window without --vmc only counts the messages\n";
    return std::nullopt;
}

} // namespace
