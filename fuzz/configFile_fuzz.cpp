// emotion.cfg as anyone could have left it: the load at start and the
// reload command read it from the working directory (scripts/fuzz.sh runs
// this in a scratch folder).
#include <cstddef>
#include <cstdint>
#include <fstream>

#include "settings/configFile.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::ofstream(configFileName, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    loadSettingsFile();
    reloadSettings();
    return 0;
}
