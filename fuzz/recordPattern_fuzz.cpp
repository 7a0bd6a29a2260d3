// The name given to --record: the check that decides whether and how the
// run may write to it.
#include <cstddef>
#include <cstdint>
#include <string>

#include "capture/frameRecorder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string name(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (frameRecorder::checkOutputPath(name, error))
        frameRecorder::formatName(name);
    return 0;
}
