// The text of --source and of the window's source dialog.
#include <cstddef>
#include <cstdint>
#include <string>

#include "capture/sourceRequest.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    parseSourceText(std::string(reinterpret_cast<const char*>(data), size));
    return 0;
}
