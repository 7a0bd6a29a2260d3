#pragma once
// Receiving vorn's gaze messages, as vorn-listen does: the local socket bound
// by the same path rule (and refused in an untrusted directory), optionally a
// UDP address for the broadcast fallback, every datagram checked; malformed
// datagrams and sequence gaps are counted, never fatal.
// Kept to this one unit so it can give way to a receiving unit shared with
// vorn-listen.

#include "messaging/messageCheck.h"
#include "messaging/uniqueFd.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

struct receiveOptions {
    std::string socketPath;
    bool privateDirectory = false;
    bool local = true;
    bool udp = false;
    std::string udpAddress;
    std::uint16_t udpPort = 0;
};

struct receiveCounts {
    std::uint64_t received = 0;
    std::uint64_t malformed = 0;
    std::uint64_t gaps = 0;    // irregularities in the sequence
    std::uint64_t missing = 0; // messages skipped in gaps
};

class headReceiver {
public:
    // Binds what `options` asks for; throws std::runtime_error with the reason.
    explicit headReceiver(const receiveOptions& options);
    ~headReceiver();
    headReceiver(const headReceiver&) = delete;
    headReceiver& operator=(const headReceiver&) = delete;

    // The descriptors to watch for readability.
    std::vector<int> descriptors() const;
    // Reads the datagrams waiting on `fd` (up to a batch of 256) and calls `onMessage` for each
    // well-formed one; `onProblem` gets a one-line report of each malformed
    // datagram or sequence irregularity.
    void readFrom(int fd, const std::function<void(const gazeMessage&)>& onMessage,
                  const std::function<void(const std::string&)>& onProblem);
    const receiveCounts& counts() const { return counts_; }
    std::string description() const; // what is bound, for the user

private:
    struct localSocket;
    struct source {
        int fd;
        const char* name;
        sequenceTracker sequence;
    };
    std::unique_ptr<localSocket> local_;
    uniqueFd udp_;
    std::vector<source> sources_;
    std::vector<char> buffer_;
    receiveCounts counts_;
    std::string description_;
};

// "ADDR:PORT" with a numeric IPv4 address and a port 1-65535.
bool parseUdpAddress(const std::string& text, std::string& address, std::uint16_t& port);
