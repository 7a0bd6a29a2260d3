// Any datagram a receiver may be sent: the check, the sequence follower fed
// as the receivers feed it (well-formed messages only) and both ways of
// printing what was read.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "messaging/messageCheck.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const datagramCheck check = checkDatagram(bytes);
    static sequenceTracker tracker;
    printableBytes(bytes);
    if (check.ok) {
        // A message the check passes has read its sequence number as such.
        if (!check.sequence || *check.sequence != check.message.sequence)
            __builtin_trap();
        tracker.next(check.message.sequence);
        formatMessageLine(check.message);
        formatMessageJson(check.message);
    }
    return 0;
}
