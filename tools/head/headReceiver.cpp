/*
 * Opens vorn-head's receiving sockets and reads gaze datagrams from them. The constructor binds a
 * local Unix datagram socket, a UDP IPv4 socket or both, as receiveOptions asks, each one
 * nonblocking, and records each as a source. descriptors() hands their numbers to the caller's
 * event loop, which calls readFrom for a ready one. readFrom drains a bounded batch, checks every
 * datagram, follows each source's sequence separately and keeps the counts, passing good messages
 * and problems to the two callbacks. localSocket ties the socket file's lifetime to the receiver.
 */
#include "tools/head/headReceiver.h"

#include "messaging/channelOptions.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace {
[[noreturn]] void fail(const std::string& what, int error) {
    throw std::runtime_error(what + ": " + std::strerror(error));
}
} // namespace

// The bound local socket; removes its file when it goes, unless another
// program has put a new one in its place meanwhile.
struct headReceiver::localSocket {
    std::string path;
    uniqueFd fd;
    // device and inode identify the file this bind created; owned is set only once they are known.
    dev_t device = 0;
    ino_t inode = 0;
    bool owned = false;

    explicit localSocket(const std::string& where) : path(where) {
        sockaddr_un address{};
        // The path and the terminating null copied below must both fit in sun_path, so a path
        // exactly sizeof sun_path characters long is refused.
        if (path.size() >= sizeof address.sun_path)
            throw std::runtime_error("socket path too long: " + path);
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        // Any old file must be gone before bind, which fails on an existing socket file.
        removeStale(address);
        // Nonblocking, so readFrom's loop ends with EAGAIN once the queue is empty.
        fd.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!fd)
            fail("socket", errno);
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
            fail("cannot bind " + path, errno);
        struct stat info {};
        // If this stat fails, owned stays false and the destructor leaves the file alone.
        if (::stat(path.c_str(), &info) == 0) {
            device = info.st_dev;
            inode = info.st_ino;
            owned = true;
        }
    }
    ~localSocket() {
        struct stat info {};
        // The file now at the path is compared with the one recorded at bind, so a socket that
        // another program has since bound there is not unlinked.
        if (owned && ::lstat(path.c_str(), &info) == 0 && info.st_dev == device && info.st_ino == inode)
            ::unlink(path.c_str());
    }

    // A socket file nobody is bound to is left over from a receiver that
    // died; a live one belongs to another receiver and is not taken over.
    void removeStale(const sockaddr_un& address) {
        struct stat info {};
        // Nothing at the path, so there is nothing to clean up.
        if (::lstat(path.c_str(), &info) != 0)
            return;
        // lstat does not follow links, so a symbolic link also counts as not a socket here.
        if (!S_ISSOCK(info.st_mode))
            throw std::runtime_error(path + " exists and is not a socket; not touching it");
        uniqueFd probe(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        // connect succeeds only while some program is bound to the path; a refusal marks the file
        // as stale, and it is removed.
        if (probe && ::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
            throw std::runtime_error("another receiver is bound to " + path);
        ::unlink(path.c_str());
    }
};

bool parseUdpAddress(const std::string& text, std::string& address, std::uint16_t& port) {
    const std::size_t colon = text.rfind(':');
    if (colon == std::string::npos)
        return false;
    const std::string host = text.substr(0, colon);
    const char* first = text.data() + colon + 1;
    const char* last = text.data() + text.size();
    in_addr probe{};
    unsigned value = 0;
    const auto [end, ec] = std::from_chars(first, last, value);
    if (::inet_pton(AF_INET, host.c_str(), &probe) != 1 || ec != std::errc() || end != last || value < 1 ||
        value > 65535)
        return false;
    address = host;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// 65536 bytes is more than any UDP datagram's payload; a longer local datagram is caught through
// MSG_TRUNC in readFrom.
headReceiver::headReceiver(const receiveOptions& options) : buffer_(65536) {
    if (options.local) {
        if (options.privateDirectory) {
            const std::string directory = options.socketPath.substr(0, options.socketPath.rfind('/'));
            if (const int error = checkPrivateDirectory(directory, true); error != 0)
                fail(directory + " is not a private directory of this user", error);
        }
        // If the UDP setup below throws, the already built local_ is destroyed with the partly
        // made receiver, which removes its socket file again.
        local_ = std::make_unique<localSocket>(options.socketPath);
        sources_.push_back({local_->fd.get(), "local", {}});
        description_ = options.socketPath;
    }
    if (options.udp) {
        sockaddr_in where{};
        where.sin_family = AF_INET;
        where.sin_port = htons(options.udpPort);
        ::inet_pton(AF_INET, options.udpAddress.c_str(), &where.sin_addr);
        udp_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        if (!udp_)
            fail("socket", errno);
        const int on = 1;
        ::setsockopt(udp_.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        const std::string name = options.udpAddress + ":" + std::to_string(options.udpPort);
        if (::bind(udp_.get(), reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0)
            fail("cannot bind UDP " + name, errno);
        sources_.push_back({udp_.get(), "udp", {}});
        // Reads "PATH and UDP ADDR:PORT" with both sources, or "UDP ADDR:PORT" with UDP alone.
        description_ += (description_.empty() ? "UDP " : " and UDP ") + name;
    }
    if (sources_.empty())
        throw std::runtime_error("nothing to receive on (--no-local needs --udp)");
}

// Defined here, where localSocket is complete, because destroying local_ needs the full type.
headReceiver::~headReceiver() = default;

// The descriptors come in the order the sources were opened: local first, then UDP.
std::vector<int> headReceiver::descriptors() const {
    std::vector<int> result;
    for (const source& s : sources_)
        result.push_back(s.fd);
    return result;
}

std::string headReceiver::description() const { return description_; }

void headReceiver::readFrom(int fd, const std::function<void(const gazeMessage&)>& onMessage,
                            const std::function<void(const std::string&)>& onProblem) {
    source* from = nullptr;
    for (source& s : sources_)
        if (s.fd == fd)
            from = &s;
    // A descriptor that this receiver did not open is ignored.
    if (!from)
        return;
    // A bounded batch, so a flood cannot starve the window; what is left
    // makes the descriptor readable again.
    for (int batch = 0; batch < 256; ++batch) {
        // MSG_TRUNC gives the real length, so an oversized datagram is seen.
        const ssize_t length = ::recv(fd, buffer_.data(), buffer_.size(), MSG_TRUNC | MSG_DONTWAIT);
        // An empty queue ends the batch quietly. Other errors are reported, and the batch ends
        // either way.
        if (length < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                onProblem(std::string("recv: ") + std::strerror(errno));
            return;
        }
        // Counted before the check, so received includes malformed datagrams.
        ++counts_.received;
        const std::size_t size = static_cast<std::size_t>(length);
        // Only the bytes that fit are checked: a 70000-byte datagram gives size 70000 and a view
        // of 65536 bytes, and is then marked too long.
        const std::string_view bytes(buffer_.data(), size < buffer_.size() ? size : buffer_.size());
        datagramCheck check = checkDatagram(bytes);
        if (size > buffer_.size()) {
            check.ok = false;
            check.problem = "datagram of " + std::to_string(size) + " bytes is too long";
        }
        if (check.sequence) {
            // Each source has its own sequence tracker; missing grows by what this step adds to
            // it.
            const std::uint64_t missingBefore = from->sequence.missing();
            if (const auto irregular = from->sequence.next(*check.sequence)) {
                ++counts_.gaps;
                onProblem(*irregular);
            }
            counts_.missing += from->sequence.missing() - missingBefore;
        }
        if (check.ok) {
            onMessage(check.message);
        } else {
            // The problem text names the source and shows the received bytes in printable form.
            ++counts_.malformed;
            onProblem("malformed datagram (" + std::to_string(size) + " bytes, " + from->name +
                      "): " + check.problem + ": \"" + printableBytes(bytes) + "\"");
        }
    }
}
