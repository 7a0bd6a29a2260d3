#pragma once
// vorn-head's command line.

#include "tools/head/headReceiver.h"
#include "tools/head/vmcSender.h"

#include <optional>
#include <string>

struct headOptions {
    receiveOptions receive;
    std::optional<vmcTarget> vmc;
    bool window = true;
    bool mirror = false;
};

// Parses the command line (after the environment's VORN_SOCKET). Returns an
// exit status when the program should end at once (--help: 0, an error: 2),
// having printed what to print.
std::optional<int> parseHeadOptions(int argc, char** argv, headOptions& options);
