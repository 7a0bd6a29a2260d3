#pragma once
// Sends the head's pose and expression to a VMC-protocol avatar program: one
// OSC bundle over UDP per message (liblo), in this order:
//   /VMC/Ext/OK 1
//   /VMC/Ext/T <seconds since start>
//   /VMC/Ext/Root/Pos "root" 0 0 0  0 0 0 1
//   /VMC/Ext/Bone/Pos "Head" 0 0 0  qx qy qz qw
//   /VMC/Ext/Blend/Val <name> <weight>   for Joy, Angry, Sorrow, Surprised, Neutral
//   /VMC/Ext/Blend/Apply
// UDP is unauthenticated: point it at a program on this machine or a trusted
// network only.

#include "tools/head/headPose.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

inline constexpr std::uint16_t defaultVmcPort = 39539;

struct vmcTarget {
    std::string host;
    std::uint16_t port = defaultVmcPort;
};

// "HOST:PORT" or "HOST" (default port); false for an empty host or a bad port.
bool parseVmcTarget(std::string_view text, vmcTarget& target);

// The blend shape names in expressionChannel order.
const char* vmcBlendName(expressionChannel channel);

class vmcSender {
public:
    explicit vmcSender(const vmcTarget& target); // throws std::runtime_error when liblo refuses the address
    ~vmcSender();
    vmcSender(const vmcSender&) = delete;
    vmcSender& operator=(const vmcSender&) = delete;

    // Sends one bundle; false when the send failed (counted, never fatal).
    bool send(const headPose& pose, double secondsSinceStart);
    std::uint64_t sent() const { return sent_; }
    std::uint64_t failed() const { return failed_; }

private:
    struct address;
    std::unique_ptr<address> address_;
    std::uint64_t sent_ = 0;
    std::uint64_t failed_ = 0;
};
