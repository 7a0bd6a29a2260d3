#pragma once
// The receiving end of the result channel, for the tools that watch a running
// vorn: binds the local socket (owner-only, whatever the umask) and, on
// request, a UDP address whose senders can be limited to a list; reads every
// datagram, checks it and follows each source's sequence (of its well-formed
// messages).
//
// UDP is unauthenticated: anyone who can reach the port can send. The allow
// list only filters by source address, which a sender on the same network
// can forge.

#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "messaging/messageCheck.h"
#include "messaging/uniqueFd.h"

struct receiverOptions {
    std::string socketPath;        // empty: no local socket
    bool privateDirectory = false; // the socket's folder must be ours and closed to others (made when missing)
    std::optional<sockaddr_in> udp; // also receive UDP here
    std::vector<in_addr> allowedSenders; // UDP senders accepted; empty: any
};

// --socket's line in the tools' --help: the default path as
// defaultSocketPath chooses it, so that every tool states the same rule.
inline constexpr const char* socketOptionHelp =
    "local socket to bind (default: $VORN_SOCKET, else\n"
    "$XDG_RUNTIME_DIR/kelvat, else /run/user/<uid>/kelvat\n"
    "when that folder is yours and closed to others,\n"
    "else /tmp/vorn-<uid>/kelvat); the socket is made owner-only";

// "ADDR:PORT" with a numeric IPv4 address and a port 1-65535; nothing otherwise.
std::optional<sockaddr_in> parseUdpAddress(std::string_view text);
// The same form back, e.g. "127.0.0.1:47474".
std::string udpAddressText(const sockaddr_in& address);

// The receiving options as the tools' command lines give them, so that every
// tool takes and refuses them alike. Each returns "" when taken, else the
// error text.
std::string takeUdpOption(receiverOptions& options, const std::string& value);   // --udp ADDR:PORT
std::string takeAllowOption(receiverOptions& options, const std::string& value); // --allow ADDR, repeatable
// Once all are read (`local` false for --no-local): "" when they fit together.
std::string receiverOptionsProblem(const receiverOptions& options, bool local);

// Whether a failed connect to an existing socket file (its errno) shows that
// nobody is bound to it, so that the file may be replaced: only a refusal, or
// the file gone meanwhile. Anything else (e.g. another user's socket we may
// not write to) leaves it alone.
bool isStaleSocketError(int connectError);

struct receivedDatagram {
    const char* sourceName;         // "local" or "udp"
    std::size_t size;               // as sent, also when longer than what was read
    std::string_view bytes;         // what was read (valid during the callback)
    const datagramCheck& check;     // check.ok false: malformed, check.problem says why
    std::optional<std::string> sequenceIrregularity; // a gap, repeat or restart, described (well-formed only)
};

class messageReceiver {
public:
    // Called for each datagram accepted; returning false stops receiving.
    using handler = std::function<bool(const receivedDatagram&)>;
    // Called once for the first rejected datagram of each sender address (of
    // the first 64 addresses; later ones are only counted).
    using rejectionHandler = std::function<void(const std::string& address)>;

    // Bound receiver, or nullptr with a one-line reason in `error` (a stale
    // socket file left by a dead receiver is replaced; a live one, one that
    // cannot be probed, or a file that is not a socket, is not touched).
    static std::unique_ptr<messageReceiver> open(const receiverOptions& options, std::string& error);
    ~messageReceiver(); // removes the socket file unless another program replaced it meanwhile
    messageReceiver(const messageReceiver&) = delete;
    messageReceiver& operator=(const messageReceiver&) = delete;

    enum class wakeReason { datagrams, wakeFd, stopped, failed };
    // Waits until datagrams arrive or `wakeFd` (e.g. a stop-signal pipe; -1:
    // none) is readable, and hands the datagrams that are there to `onDatagram`
    // (a batch per socket, as readAvailable reads).
    // `failed` leaves the reason in `error`.
    wakeReason receive(int wakeFd, const handler& onDatagram, std::string& error);

    // For a tool with an event loop of its own: the descriptors to watch for
    // readability, and a read of what is waiting on one of them that never
    // blocks. It reads a bounded batch, so a flood cannot starve the loop (what
    // is left keeps the descriptor readable). False when `onDatagram` asked to
    // stop or a read failed (then `error` says why).
    std::vector<int> descriptors() const;
    bool readAvailable(int fd, const handler& onDatagram, std::string& error);

    void onRejected(rejectionHandler report) { reportRejected_ = std::move(report); }

    std::uint64_t received() const { return received_; }
    std::uint64_t malformed() const { return malformed_; }
    std::uint64_t rejected() const { return rejected_; }
    std::uint64_t missing() const; // datagrams skipped in sequence gaps, all sources
    std::uint64_t irregularities() const { return irregularities_; } // gaps, repeats and restarts

private:
    struct endpoint {
        uniqueFd fd;
        const char* name;
        bool udp;
        sequenceTracker sequence;
    };
    messageReceiver() = default;
    bool bindLocal(const receiverOptions& options, std::string& error);
    bool bindUdp(const sockaddr_in& address, std::string& error);
    bool allowed(const sockaddr_in& sender);
    enum class readResult { handled, drained, stopped, failed };
    readResult readOne(endpoint& from, const handler& onDatagram, std::string& error);

    std::vector<endpoint> endpoints_;
    std::vector<in_addr> allowedSenders_;
    std::set<std::uint32_t> reportedSenders_;
    rejectionHandler reportRejected_;
    std::string socketPath_;
    dev_t socketDevice_ = 0;
    ino_t socketInode_ = 0;
    bool ownsSocketFile_ = false;
    std::vector<char> buffer_ = std::vector<char>(65536); // longer than any datagram accepted
    std::uint64_t received_ = 0, malformed_ = 0, rejected_ = 0, irregularities_ = 0;
};
