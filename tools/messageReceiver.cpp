/*
 * Binds the local socket and, optionally, a UDP socket in open, then reads from them in receive or
 * readAvailable. Each datagram is checked, UDP senders are filtered, and each endpoint's sequence
 * is tracked. The counters are shared across sockets, but each endpoint keeps its own
 * sequenceTracker, so gaps are measured per source. bindLocal records the device and inode of the
 * socket file it made, and the destructor removes the file only while that same file is still at
 * the path. A single buffer_ serves every read, so a datagram's bytes are valid only during its
 * callback.
 */
#include "tools/messageReceiver.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>

#include "messaging/channelOptions.h"

namespace {

std::string withReason(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

// INET_ADDRSTRLEN holds the longest dotted IPv4 text with its terminator. Because the buffer
// starts zeroed, a failed inet_ntop yields "".
std::string addressText(const in_addr& address) {
    char text[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &address, text, sizeof text);
    return text;
}

// Binds with umask 077, so the socket file is owner-only from its first
// moment: whoever may write to it may inject messages.
int bindOwnerOnly(int fd, const sockaddr_un& address) {
    // umask is process-wide, so it is restored right after bind. errno is saved around the restore
    // so that the caller reports bind's own failure.
    const mode_t previous = ::umask(077);
    const int result = ::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address);
    const int error = errno;
    ::umask(previous);
    errno = error;
    return result;
}

} // namespace

std::optional<sockaddr_in> parseUdpAddress(std::string_view text) {
    // Unlike parseVmcTarget, a port is required here: text without a colon is refused.
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos)
        return std::nullopt;
    const std::string address(text.substr(0, colon));
    const std::string_view portText = text.substr(colon + 1);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    unsigned port = 0;
    const auto [end, ec] = std::from_chars(portText.data(), portText.data() + portText.size(), port);
    // inet_pton accepts only a numeric IPv4 address, so a host name such as "localhost" is
    // refused. The port checks are the same as parseVmcTarget's.
    if (::inet_pton(AF_INET, address.c_str(), &where.sin_addr) != 1 || ec != std::errc() ||
        end != portText.data() + portText.size() || port < 1 || port > 65535)
        return std::nullopt;
    where.sin_port = htons(static_cast<std::uint16_t>(port));
    return where;
}

std::string udpAddressText(const sockaddr_in& address) {
    return addressText(address.sin_addr) + ":" + std::to_string(ntohs(address.sin_port));
}

std::string takeUdpOption(receiverOptions& options, const std::string& value) {
    // Assigned even on failure, so a bad later --udp clears an earlier good one.
    options.udp = parseUdpAddress(value);
    if (!options.udp)
        return "--udp needs ADDR:PORT with a numeric IPv4 address and a port 1-65535: '" + value + "'";
    return {};
}

std::string takeAllowOption(receiverOptions& options, const std::string& value) {
    in_addr sender{};
    if (::inet_pton(AF_INET, value.c_str(), &sender) != 1)
        return "--allow needs a numeric IPv4 address: '" + value + "'";
    // Duplicates are kept; allowed() simply matches the first.
    options.allowedSenders.push_back(sender);
    return {};
}

std::string receiverOptionsProblem(const receiverOptions& options, bool local) {
    // Without the local socket or UDP, there would be nothing to receive.
    if (!local && !options.udp)
        return "--no-local needs --udp";
    if (!options.allowedSenders.empty() && !options.udp)
        return "--allow needs --udp";
    return {};
}

// ENOENT covers the file vanishing between the lstat and the connect.
bool isStaleSocketError(int connectError) { return connectError == ECONNREFUSED || connectError == ENOENT; }

std::unique_ptr<messageReceiver> messageReceiver::open(const receiverOptions& options, std::string& error) {
    // The private constructor is called through new here because make_unique could not reach it.
    std::unique_ptr<messageReceiver> receiver(new messageReceiver);
    // An empty socketPath skips the local socket. open itself accepts having no endpoint at all;
    // receive then waits only on wakeFd.
    if (!options.socketPath.empty() && !receiver->bindLocal(options, error))
        return nullptr;
    // On a UDP failure the receiver is destroyed, and its destructor unlinks the local socket file
    // it had already bound.
    if (options.udp && !receiver->bindUdp(*options.udp, error))
        return nullptr;
    receiver->allowedSenders_ = options.allowedSenders;
    return receiver;
}

bool messageReceiver::bindLocal(const receiverOptions& options, std::string& error) {
    const std::string& path = options.socketPath;
    if (options.privateDirectory) {
        // The folder is everything before the last slash. A path without a slash makes substr keep
        // the whole path, so the check then runs on the path itself.
        const std::string directory = path.substr(0, path.rfind('/'));
        if (const int problem = checkPrivateDirectory(directory, true); problem != 0) {
            error = privateDirectoryRefusal(directory, problem);
            return false;
        }
    }
    sockaddr_un address{};
    // sun_path also needs room for the terminator copied below, so a path of exactly that size is
    // refused.
    if (path.size() >= sizeof address.sun_path) {
        error = "socket path too long: " + path;
        return false;
    }
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    // A socket file nobody is bound to is left over from a receiver that died;
    // a live one belongs to another receiver and must not be taken over.
    struct stat info {};
    // lstat rather than stat, so a symlink at the path counts as "not a socket" and is never
    // followed or removed.
    if (::lstat(path.c_str(), &info) == 0) {
        if (!S_ISSOCK(info.st_mode)) {
            error = path + " exists and is not a socket; not touching it";
            return false;
        }
        uniqueFd probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (!probe) {
            error = withReason("socket", errno);
            return false;
        }
        // A datagram connect succeeds only when some socket is bound at the path.
        if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            error = "another receiver is bound to " + path;
            return false;
        }
        // Only a refusal proves nobody is bound; a socket we may not connect
        // to (another user's) may well be live and is not ours to remove.
        if (const int reason = errno; !isStaleSocketError(reason)) {
            error = withReason("another receiver may be bound to " + path + ", not replacing it", reason);
            return false;
        }
        // ENOENT is accepted because the file may have gone since the probe.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
            error = withReason("cannot remove the stale socket " + path, errno);
            return false;
        }
    }
    uniqueFd fd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        error = withReason("socket", errno);
        return false;
    }
    if (bindOwnerOnly(fd.get(), address) != 0) {
        error = withReason("cannot bind " + path, errno);
        return false;
    }
    // stat right after bind records the new file's identity. If it fails, ownsSocketFile_ stays
    // false and the destructor leaves the path alone.
    if (::stat(path.c_str(), &info) == 0) {
        socketDevice_ = info.st_dev;
        socketInode_ = info.st_ino;
        ownsSocketFile_ = true;
    }
    socketPath_ = path;
    // The sequence starts default-constructed. With udp false, reads on this endpoint ask for no
    // sender address.
    endpoints_.push_back({std::move(fd), "local", false, {}});
    return true;
}

bool messageReceiver::bindUdp(const sockaddr_in& address, std::string& error) {
    uniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    if (!fd) {
        error = withReason("socket", errno);
        return false;
    }
    const int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        error = withReason("cannot bind UDP " + udpAddressText(address), errno);
        return false;
    }
    endpoints_.push_back({std::move(fd), "udp", true, {}});
    return true;
}

messageReceiver::~messageReceiver() {
    struct stat info {};
    // Matching the device and inode keeps a socket that another program bound at the same path
    // afterwards from being removed.
    if (ownsSocketFile_ && ::lstat(socketPath_.c_str(), &info) == 0 && info.st_dev == socketDevice_ &&
        info.st_ino == socketInode_)
        ::unlink(socketPath_.c_str());
}

// The sum of every endpoint's gap count. Because sources are tracked apart, one source's restart
// is not read as another source's gap.
std::uint64_t messageReceiver::missing() const {
    std::uint64_t total = 0;
    for (const endpoint& e : endpoints_)
        total += e.sequence.missing();
    return total;
}

// An empty list accepts every sender and counts none as rejected.
bool messageReceiver::allowed(const sockaddr_in& sender) {
    if (allowedSenders_.empty())
        return true;
    for (const in_addr& address : allowedSenders_)
        if (address.s_addr == sender.sin_addr.s_addr)
            return true;
    ++rejected_;
    // Named once per address; forged addresses cannot grow the set without end.
    constexpr std::size_t mostAddressesNamed = 64;
    // The size test comes first, so once 64 addresses are recorded no more are inserted or
    // reported. insert's second is false for an address already named. Addresses are recorded even
    // when no handler is set.
    if (reportedSenders_.size() < mostAddressesNamed &&
        reportedSenders_.insert(sender.sin_addr.s_addr).second && reportRejected_)
        reportRejected_(addressText(sender.sin_addr));
    return false;
}

messageReceiver::wakeReason messageReceiver::receive(int wakeFd, const handler& onDatagram,
                                                     std::string& error) {
    std::vector<pollfd> polls;
    // polls[0] is the wake descriptor and polls[i + 1] belongs to endpoints_[i].
    polls.push_back({wakeFd, POLLIN, 0}); // a negative descriptor is ignored by poll
    for (const endpoint& e : endpoints_)
        polls.push_back({e.fd.get(), POLLIN, 0});
    // A timeout of -1 blocks until some descriptor is readable.
    if (::poll(polls.data(), polls.size(), -1) < 0) {
        if (errno == EINTR)
            return wakeReason::datagrams; // nothing read; the caller looks again
        error = withReason("poll", errno);
        return wakeReason::failed;
    }
    // Datagrams already here are handled before a wake-up ends the loop.
    for (std::size_t i = 0; i < endpoints_.size(); ++i) {
        if (!(polls[i + 1].revents & POLLIN))
            continue;
        if (!readAvailable(endpoints_[i].fd.get(), onDatagram, error))
            return error.empty() ? wakeReason::stopped : wakeReason::failed;
    }
    // When the wake descriptor and datagrams are both ready, wakeFd is returned only after those
    // datagrams were read.
    return (polls[0].revents & POLLIN) ? wakeReason::wakeFd : wakeReason::datagrams;
}

std::vector<int> messageReceiver::descriptors() const {
    std::vector<int> result;
    for (const endpoint& e : endpoints_)
        result.push_back(e.fd.get());
    return result;
}

// Finds the endpoint by its descriptor and reads at most 256 datagrams, then returns true even if
// more are waiting.
bool messageReceiver::readAvailable(int fd, const handler& onDatagram, std::string& error) {
    error.clear();
    for (endpoint& e : endpoints_) {
        if (e.fd.get() != fd)
            continue;
        constexpr int batch = 256;
        for (int i = 0; i < batch; ++i) {
            switch (readOne(e, onDatagram, error)) {
            case readResult::handled: break;
            case readResult::drained: return true;
            case readResult::stopped:
            case readResult::failed: return false;
            }
        }
        return true;
    }
    return true; // not one of ours: nothing to read
}

messageReceiver::readResult messageReceiver::readOne(endpoint& from, const handler& onDatagram,
                                                     std::string& error) {
    sockaddr_in sender{};
    socklen_t senderLength = sizeof sender;
    // Only UDP asks for the sender address; senders on the local socket are never filtered.
    const bool udp = from.udp;
    // MSG_TRUNC gives the real length, so an oversized datagram is seen.
    const ssize_t length = ::recvfrom(from.fd.get(), buffer_.data(), buffer_.size(), MSG_TRUNC | MSG_DONTWAIT,
                                      udp ? reinterpret_cast<sockaddr*>(&sender) : nullptr,
                                      udp ? &senderLength : nullptr);
    // With MSG_DONTWAIT, an empty queue gives EAGAIN, which ends the batch. EINTR also ends it and
    // leaves the rest for the next call.
    if (length < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
            return readResult::drained;
        error = withReason("recv", errno);
        return readResult::failed;
    }
    // A rejected datagram is neither counted as received nor passed to the handler, but the batch
    // goes on.
    if (udp && !allowed(sender))
        return readResult::handled;
    ++received_;
    const std::size_t size = static_cast<std::size_t>(length);
    // With MSG_TRUNC the length can exceed the buffer, so the view is capped. For example, a
    // 70000-byte local datagram gives size 70000 with 65536 bytes viewed.
    const std::string_view bytes(buffer_.data(), size < buffer_.size() ? size : buffer_.size());
    datagramCheck check = checkDatagram(bytes);
    // Even if the truncated prefix passes checkDatagram, an oversized datagram is marked
    // malformed, so it cannot move the sequence.
    if (size > buffer_.size()) {
        check.ok = false;
        check.problem = "datagram of " + std::to_string(size) + " bytes is too long";
    }
    if (!check.ok)
        ++malformed_;
    // Only a well-formed message moves the sequence: a stray or damaged
    // datagram's first field (`4000000000 x`) would otherwise report billions
    // of messages missing at the next good one.
    std::optional<std::string> irregular;
    if (check.ok)
        irregular = from.sequence.next(check.message.sequence);
    if (irregular)
        ++irregularities_;
    // check and bytes refer to this frame and to buffer_, so the handler must not keep them after
    // it returns.
    return onDatagram({from.name, size, bytes, check, std::move(irregular)}) ? readResult::handled
                                                                             : readResult::stopped;
}
