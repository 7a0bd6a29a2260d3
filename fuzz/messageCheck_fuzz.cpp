// Any datagram a receiver may be sent: the check, the sequence follower and
// both ways of printing what was read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "messaging/messageCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const datagramCheck check = checkDatagram(bytes);
    static sequenceTracker tracker;
    if (check.sequence)
        tracker.next(*check.sequence);
    printableBytes(bytes);
    if (check.ok) {
        formatMessageLine(check.message);
        formatMessageJson(check.message);
    }
    return 0;
}
