#pragma once
// vorn-head's command line.

#include "tools/head/vmcSender.h"
#include "tools/messageReceiver.h"

#include <optional>
#include <string>

struct headOptions {
    receiverOptions receive; // no socket path with --no-local
    std::optional<vmcTarget> vmc;
    bool window = true;
    bool mirror = false;
    std::string geometry; // "WxH+X+Y" for the window, empty: the window system decides
};

// The window's place as given: X11 style "WxH+X+Y", where "-X" counts from
// the right edge and "-Y" from the bottom.
struct windowGeometry {
    int width = 0, height = 0, x = 0, y = 0;
    bool fromRight = false, fromBottom = false;
    bool positionTooLarge = false; // X or Y past the range of int (parseGeometry is then false)
};
// False when the text is not of that form.
bool parseGeometry(const std::string& text, windowGeometry& geometry);
// The widest and tallest window --geometry accepts: more is no display's
// size, and Qt would still make a window of 32767 x 32767 (gigabytes).
inline constexpr int largestWindowSide = 16384;

// Parses the command line (after the environment's VORN_SOCKET). Returns an
// exit status when the program should end at once (--help: 0, an error: 2),
// having printed what to print.
std::optional<int> parseHeadOptions(int argc, char** argv, headOptions& options);
