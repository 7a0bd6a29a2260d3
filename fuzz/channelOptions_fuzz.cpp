// The channel's options by name and value, as the program options and the
// environment hand them over: the first byte picks the name.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "messaging/channelOptions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    static const char* const names[] = {"socket", "broadcast-address", "broadcast-port", "unknown"};
    const std::string_view value(reinterpret_cast<const char*>(data) + 1, size - 1);
    channelOptions options = defaultChannelOptions();
    std::string error;
    setChannelOption(options, names[data[0] % 4], value, error);
    return 0;
}
