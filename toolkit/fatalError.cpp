/*
 * Reports a fatal condition on a chosen stream and ends the process at once with status 1.
 */
#include "toolkit/fatalError.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

void fatalExit(std::ostream& stream, std::string_view text, const std::function<void()>& lastAct) {
    std::cout.flush();
    std::cerr.flush();
    stream << text << '\n';
    stream.flush();
    if (lastAct)
        lastAct();
    std::cout.flush();
    std::cerr.flush();
    // Also flushes C stdio output streams, which _Exit will not.
    std::fflush(nullptr);
    std::_Exit(1);
}

void fatalError(std::string_view message) {
    fatalExit(std::cerr, "error  :  " + std::string(message));
}
