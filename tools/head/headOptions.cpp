#include "tools/head/headOptions.h"

#include "messaging/channelOptions.h"

#include <CLI/CLI.hpp>

#include <arpa/inet.h>

#include <cstdio>
#include <iostream>

bool parseGeometry(const std::string& text, windowGeometry& g) {
    char xSign = 0, ySign = 0, end = 0;
    if (std::sscanf(text.c_str(), "%dx%d%c%d%c%d%c", &g.width, &g.height, &xSign, &g.x, &ySign, &g.y, &end) != 6)
        return false;
    const auto sign = [](char c) { return c == '+' || c == '-'; };
    g.fromRight = xSign == '-';
    g.fromBottom = ySign == '-';
    return sign(xSign) && sign(ySign) && g.width > 0 && g.height > 0 && g.x >= 0 && g.y >= 0;
}

namespace {

// What the command line names as text, checked by checkArguments.
struct headArguments {
    std::string socket, udp, vmc;
    std::vector<std::string> allow;
    bool noLocal = false;
};

std::optional<int> checkArguments(const headArguments& given, headOptions& options);

} // namespace

std::optional<int> parseHeadOptions(int argc, char** argv, headOptions& options) {
    CLI::App app{"vorn-head: a head that shows what vorn's messages say, and a bridge to VMC avatar "
                 "programs. Binds the same local socket vorn looks for; start it before vorn."};
    app.name("vorn-head");
    headArguments given;
    app.add_option("--socket", given.socket,
                   "local socket to bind (default: $VORN_SOCKET, else $XDG_RUNTIME_DIR/kelvat, else "
                   "/tmp/vorn-<uid>/kelvat)");
    app.add_option("--udp", given.udp, "also receive UDP on this IPv4 ADDR:PORT (0.0.0.0:47474 receives vorn's default broadcast)");
    app.add_option("--allow", given.allow, "accept UDP only from this sender address (repeatable); others are counted as rejected")
        ->allow_extra_args(false);
    app.add_flag("--no-local", given.noLocal, "do not bind the local socket (needs --udp)");
    app.add_option("--vmc", given.vmc, "send the head's pose and expression as VMC OSC bundles to HOST[:PORT] (default port 39539)");
    app.add_flag("--no-window", [&](std::int64_t) { options.window = false; },
                 "no window: a pure bridge from vorn's messages to VMC (needs no display)");
    app.add_option("--geometry", options.geometry, "the window's size and place, WxH+X+Y; -X, -Y count from the right and bottom (e.g. 480x640-0+0)");
    app.add_flag("--mirror", options.mirror, "swap left and right (a camera that faces the audience from beside the head)");
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help ends well; every refusal of the command line is status 2,
        // as for the other tools.
        return app.exit(e) == 0 ? 0 : 2;
    }
    return checkArguments(given, options);
}

namespace {

std::optional<int> checkArguments(const headArguments& given, headOptions& options) {
    auto usageError = [&](const std::string& message) {
        std::cerr << "vorn-head: " << message << "\n";
        return std::optional<int>(2);
    };
    channelOptions channel = defaultChannelOptions();
    std::string error;
    if (!applyChannelEnvironment(channel, error))
        return usageError(error);
    if (!given.socket.empty() && !setChannelOption(channel, "socket", given.socket, error))
        return usageError(error);
    if (!given.noLocal) {
        options.receive.socketPath = channel.socketPath;
        options.receive.privateDirectory = channel.privateDirectory;
    }
    if (!given.udp.empty()) {
        options.receive.udp = parseUdpAddress(given.udp);
        if (!options.receive.udp)
            return usageError("--udp needs ADDR:PORT with a numeric IPv4 address and a port 1-65535: '" + given.udp + "'");
    }
    for (const std::string& address : given.allow) {
        in_addr sender{};
        if (::inet_pton(AF_INET, address.c_str(), &sender) != 1)
            return usageError("--allow needs a numeric IPv4 address: '" + address + "'");
        options.receive.allowedSenders.push_back(sender);
    }
    if (given.noLocal && !options.receive.udp)
        return usageError("--no-local needs --udp");
    if (!given.allow.empty() && !options.receive.udp)
        return usageError("--allow needs --udp");
    windowGeometry geometry;
    if (!options.geometry.empty() && !parseGeometry(options.geometry, geometry))
        return usageError("--geometry needs WxH+X+Y (or -X, -Y from the right and bottom): '" +
                          options.geometry + "'");
    if (!given.vmc.empty()) {
        vmcTarget target;
        if (!parseVmcTarget(given.vmc, target))
            return usageError("--vmc needs HOST or HOST:PORT with a port 1-65535: '" + given.vmc + "'");
        options.vmc = target;
    }
    if (!options.window && !options.vmc)
        std::cerr << "vorn-head: --no-window without --vmc only counts the messages\n";
    return std::nullopt;
}

} // namespace
