// Any command line: the input's zero bytes separate the arguments.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "runner/commandLine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> arguments(1);
    for (std::size_t i = 0; i < size; ++i) {
        if (data[i] == 0)
            arguments.emplace_back();
        else
            arguments.back() += static_cast<char>(data[i]);
    }
    parseCommandLine(arguments);
    return 0;
}
