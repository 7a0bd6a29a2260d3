#pragma once
// The control socket: a Unix stream socket on which local programs (vornctl)
// send one text line at a time and get one answer line each. It never waits:
// service() does what can be done at once and returns, so the frame loop
// calls it between frames.
//
// Owner-only whatever the umask: the socket is made 0600 inside a fresh
// 0700 folder and only then moved to its path. Defaults: "vorn-control"
// beside the result channel's socket (see defaultControlSocketPath).
//
// A client that ends its side after a last line without a newline still has
// that line run and answered.
//
// Hostile clients are contained: a line longer than the limit is answered
// "error: line too long" and the connection closed; a line with control or
// non-ASCII bytes is answered "error: binary bytes refused"; a client whose
// unread answers pass the output limit is dropped; beyond the client limit a
// new connection is closed at once.

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <poll.h>

#include "messaging/uniqueFd.h"

inline constexpr const char* controlSocketName = "vorn-control";

// $VORN_CONTROL when set; else "vorn-control" in the folder of the result
// channel's socket ($VORN_SOCKET's folder, else $XDG_RUNTIME_DIR, else
// /tmp/vorn-<uid>).
std::string defaultControlSocketPath();

struct controlServerLimits {
    std::size_t longestLine = 4096;     // bytes, line end excluded
    std::size_t outputLimit = 64 * 1024; // unread answer bytes before a client is dropped
    std::size_t maxClients = 64;
    std::size_t linesPerService = 32;    // per client, so one client cannot hold up a frame
};

class controlServer {
public:
    using lineHandler = std::function<std::string(const std::string& line)>;

    explicit controlServer(controlServerLimits limits = {}) : limits_(limits) {}
    ~controlServer() { close(); }
    controlServer(const controlServer&) = delete;
    controlServer& operator=(const controlServer&) = delete;

    // Binds and listens at `path`. A socket file left by a dead program is
    // replaced; a live one is refused. False with a one-line reason.
    bool open(const std::string& path, std::string& why);
    // Closes every connection and removes the socket file (if still ours).
    void close();
    bool isOpen() const { return static_cast<bool>(listener_); }
    const std::string& path() const { return path_; }

    // Accepts, reads, answers each complete line through `handle`, writes
    // what the clients take. Never blocks.
    void service(const lineHandler& handle);
    std::size_t clientCount() const { return clients_.size(); }

private:
    struct client {
        uniqueFd fd;
        std::string input;
        std::string output;
        bool closeWhenFlushed = false;
    };

    void acceptNew();
    // False when the client is to be dropped now.
    bool readFrom(client& c);
    void answerLines(client& c, const lineHandler& handle);
    bool writeTo(client& c);

    controlServerLimits limits_;
    uniqueFd listener_;
    std::string path_;
    unsigned long long inode_ = 0;
    std::vector<std::unique_ptr<client>> clients_;
    std::vector<pollfd> polls_; // service() only; kept for its memory
};
