#pragma once
// Datagrams by UDP to a configurable IPv4 address and port, broadcast allowed
// (by default the limited broadcast address 255.255.255.255, port 47474).
// The fallback when no receiver listens on this machine.

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <string>

#include "messaging/datagramTransport.h"
#include "messaging/uniqueFd.h"

class udpBroadcastTransport : public datagramTransport {
public:
    // Ready transport, or nullptr with the errno in `errorNumber` (EINVAL for
    // an address that is not numeric IPv4, ENETUNREACH when there is no route).
    static std::unique_ptr<udpBroadcastTransport> open(const std::string& address,
                                                       std::uint16_t port, int& errorNumber);

    // Never blocks. A full send queue (EAGAIN, ENOBUFS), a listener-less
    // target and a passing network fault (network or host unreachable or
    // down, the local address gone) drop the datagram; other errors fail.
    sendResult send(const char* bytes, std::size_t count) override;

    // The system call that sends (tests put one in that fails on demand).
    using sendFunction = ssize_t (*)(int fd, const void* bytes, std::size_t count, int flags,
                                     const sockaddr* target, socklen_t targetLength);
    void setSendFunction(sendFunction function) { sendTo_ = function; }

    // True for the errors after which a later datagram may get through.
    static bool isTransientError(int error);

private:
    udpBroadcastTransport(uniqueFd fd, const sockaddr_in& target);

    uniqueFd fd_;
    sockaddr_in target_;
    sendFunction sendTo_ = &::sendto;
};
