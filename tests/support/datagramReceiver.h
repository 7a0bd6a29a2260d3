#pragma once
// The receiving end of the result channel, for tests: a Unix datagram socket
// bound at a path (read on demand, or by a thread of its own) and a UDP
// socket on 127.0.0.1. Nothing here listens beyond this machine.
//
//   testSupport::datagramReceiver receiver(dir.file("kelvat"));
//   ... run the sender ...
//   const std::vector<std::string> datagrams = receiver.drain();

#include "messaging/uniqueFd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace testSupport {

// A Unix datagram socket bound at `path` (an old file there is replaced) that
// reads only when asked, so a test can also play a receiver that stops
// reading. The socket file is removed at the end.
class unixDatagramSocket {
public:
    explicit unixDatagramSocket(const std::string& path) : path_(path) {
        fd_.reset(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (fd_.get() < 0)
            throw std::runtime_error("socket failed");
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        ::unlink(path.c_str());
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("bind failed: " + path);
    }
    ~unixDatagramSocket() {
        fd_.reset();
        ::unlink(path_.c_str());
    }
    unixDatagramSocket(const unixDatagramSocket&) = delete;
    unixDatagramSocket& operator=(const unixDatagramSocket&) = delete;

    int fd() const { return fd_.get(); }

    // Every datagram waiting now, each whole.
    std::vector<std::string> drain() {
        std::vector<std::string> all;
        std::vector<char> buffer(70000);
        for (;;) {
            const ssize_t n = ::recv(fd_.get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n < 0)
                break;
            all.emplace_back(buffer.data(), static_cast<std::size_t>(n));
        }
        return all;
    }

private:
    std::string path_;
    uniqueFd fd_;
};

// The graphics machine's side: a Unix datagram socket read by its own thread,
// so the sender's short queue never fills while the test does other work.
class datagramReceiver {
public:
    explicit datagramReceiver(const std::string& socketPath)
        : socket_(socketPath), reader_([this] { readLoop(); }) {}
    ~datagramReceiver() { stop(); }
    datagramReceiver(const datagramReceiver&) = delete;
    datagramReceiver& operator=(const datagramReceiver&) = delete;

    // Reads what is still queued, then stops reading; returns everything.
    std::vector<std::string> drain() {
        stop();
        return datagrams();
    }
    std::vector<std::string> datagrams() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return datagrams_;
    }
    std::size_t count() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return datagrams_.size();
    }

private:
    void stop() {
        stop_ = true;
        if (reader_.joinable())
            reader_.join();
    }
    void readLoop() {
        std::vector<char> buffer(65536);
        while (true) {
            pollfd p{socket_.fd(), POLLIN, 0};
            const int ready = ::poll(&p, 1, 20);
            if (ready <= 0) {
                // Only stop once the queue is empty, so nothing sent is missed.
                if (stop_)
                    return;
                continue;
            }
            const ssize_t got = ::recv(socket_.fd(), buffer.data(), buffer.size(), 0);
            if (got >= 0) {
                std::lock_guard<std::mutex> lock(mutex_);
                datagrams_.emplace_back(buffer.data(), static_cast<std::size_t>(got));
            }
        }
    }

    unixDatagramSocket socket_;
    std::atomic<bool> stop_{false};
    mutable std::mutex mutex_;
    std::vector<std::string> datagrams_;
    std::thread reader_; // last: starts once everything it reads is ready
};

// A UDP socket on 127.0.0.1 at a port the system picks.
class loopbackUdpReceiver {
public:
    loopbackUdpReceiver() {
        fd_.reset(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
            throw std::runtime_error("bind to 127.0.0.1 failed");
        socklen_t length = sizeof address;
        ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
    }
    std::uint16_t port() const { return port_; }
    // The next datagram, "<nothing>" after 5 s, "<error>" when reading fails.
    std::string receive() {
        pollfd p{fd_.get(), POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1)
            return "<nothing>";
        char buffer[2048];
        const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        return n < 0 ? "<error>" : std::string(buffer, static_cast<std::size_t>(n));
    }

private:
    uniqueFd fd_;
    std::uint16_t port_ = 0;
};

} // namespace testSupport
