// vorn-head's command line: the input's zero bytes separate the arguments.
// What it accepts must hold up: a geometry reads back as written, a UDP
// address and a VMC target are complete.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/head/headOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The program name comes first and an empty second argument takes the input's first bytes, so
    // "a\0b" gives {"vorn-head", "a", "b"}.
    std::vector<std::string> arguments(1, "vorn-head");
    arguments.emplace_back();
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            arguments.emplace_back();
        else
            arguments.back() += static_cast<char>(data[i]);
    }
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    headOptions options;
    // Only a false return goes on to the checks below.
    if (parseHeadOptions(static_cast<int>(arguments.size()), argv.data(), options))
        return 0;
    if (!options.geometry.empty()) {
        windowGeometry g;
        // A geometry the options kept must parse again, with positive sides up to
        // largestWindowSide and offsets not below zero.
        if (!parseGeometry(options.geometry, g) || g.width <= 0 || g.height <= 0 || g.x < 0 || g.y < 0 ||
            g.width > largestWindowSide || g.height > largestWindowSide)
            __builtin_trap();
        // Writes the geometry back as text: width 640, height 480, fromRight with x 10, and y 20
        // from the top give "640x480-10+20".
        const std::string again = std::to_string(g.width) + "x" + std::to_string(g.height) +
                                  (g.fromRight ? "-" : "+") + std::to_string(g.x) + (g.fromBottom ? "-" : "+") +
                                  std::to_string(g.y);
        windowGeometry h;
        // The written text must parse to the same fields, signs included.
        if (!parseGeometry(again, h) || h.width != g.width || h.height != g.height || h.x != g.x || h.y != g.y ||
            h.fromRight != g.fromRight || h.fromBottom != g.fromBottom)
            __builtin_trap();
    }
    if (options.receive.udp && parseUdpAddress(udpAddressText(*options.receive.udp)) == std::nullopt)
        __builtin_trap();
    // A VMC target needs a host and a nonzero port.
    if (options.vmc && (options.vmc->host.empty() || options.vmc->port == 0))
        __builtin_trap();
    return 0;
}
