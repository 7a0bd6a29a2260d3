#include "messaging/controlServer.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "messaging/channelOptions.h"

namespace {

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool fillAddress(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Whether the socket file at `path` is left by a program that is gone: 0
// when a connection is refused (nobody is bound), else why it must stay:
// -1 when a program accepts connections there, an errno when the probe
// cannot tell (another kind of socket, such as a message receiver's, gives
// EPROTOTYPE; another user's, EACCES).
int whyNotStale(const std::string& path) {
    sockaddr_un address{};
    if (!fillAddress(path, address))
        return EINVAL;
    uniqueFd probe(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!probe)
        return errno;
    if (::connect(probe.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0)
        return -1;
    return errno == ECONNREFUSED || errno == ENOENT ? 0 : errno;
}

bool isBinary(const std::string& line) {
    for (unsigned char c : line)
        if ((c < 0x20 && c != '\t' && c != '\r') || c >= 0x7f)
            return true;
    return false;
}

std::string errnoText(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

} // namespace

std::string defaultControlSocketPath() {
    const char* given = std::getenv("VORN_CONTROL");
    if (given && *given)
        return given;
    const char* channel = std::getenv("VORN_SOCKET");
    const std::string beside = channel && *channel ? std::string(channel) : defaultSocketPath();
    return folderOf(beside) + "/" + controlSocketName;
}

bool controlServer::open(const std::string& path, std::string& why) {
    close();
    sockaddr_un address{};
    if (!fillAddress(path, address)) {
        why = "control socket path must have 1 to " + std::to_string(sizeof address.sun_path - 1) +
              " characters: '" + path + "'";
        return false;
    }
    const std::string folder = folderOf(path);
    if (folder == privateSocketDirectory()) {
        if (const int error = checkPrivateDirectory(folder, true)) {
            why = errnoText(folder, error);
            return false;
        }
    }
    struct stat existing {};
    if (::lstat(path.c_str(), &existing) == 0) {
        if (!S_ISSOCK(existing.st_mode)) {
            why = path + " exists and is not a socket";
            return false;
        }
        if (const int kept = whyNotStale(path)) {
            if (kept < 0)
                why = "another program is listening on " + path;
            else if (kept == EPROTOTYPE)
                why = path + " is another kind of socket (a message receiver's?), not replacing it";
            else
                why = errnoText("cannot tell whether " + path + " is still in use, not replacing it", kept);
            return false;
        }
        ::unlink(path.c_str()); // left by a program that is gone
    }

    // Bound in a private folder, made owner-only there, then moved into
    // place: nobody else can connect in between, whatever the umask.
    std::string scratch = folder + "/.vorn-control-XXXXXX";
    if (!::mkdtemp(scratch.data())) {
        why = errnoText("cannot make a folder in " + folder, errno);
        return false;
    }
    const std::string staged = scratch + "/s";
    // The staged path is longer than `path` when its name is short, and may
    // not fit in an address that `path` fits in: bound through the folder's
    // descriptor, its name is short whatever the folder's.
    const uniqueFd scratchFolder(::open(scratch.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    const std::string bindName = staged.size() < sizeof address.sun_path || !scratchFolder
                                     ? staged
                                     : "/proc/self/fd/" + std::to_string(scratchFolder.get()) + "/s";
    sockaddr_un stagedAddress{};
    uniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (listener)
        errno = ENAMETOOLONG; // what a staged name that still does not fit reports
    bool ok = listener && fillAddress(bindName, stagedAddress) &&
              ::bind(listener.get(), reinterpret_cast<const sockaddr*>(&stagedAddress), sizeof stagedAddress) == 0 &&
              ::chmod(staged.c_str(), 0600) == 0 && ::listen(listener.get(), 64) == 0 &&
              ::rename(staged.c_str(), path.c_str()) == 0;
    const int error = errno;
    ::unlink(staged.c_str());
    ::rmdir(scratch.c_str());
    if (!ok) {
        why = errnoText("cannot listen on " + path, error);
        return false;
    }
    struct stat bound {};
    inode_ = ::lstat(path.c_str(), &bound) == 0 ? bound.st_ino : 0;
    listener_ = std::move(listener);
    path_ = path;
    return true;
}

void controlServer::close() {
    clients_.clear();
    if (!listener_)
        return;
    listener_.reset();
    // Another program may have taken the path since; leave its socket alone.
    struct stat now {};
    if (::lstat(path_.c_str(), &now) == 0 && now.st_ino == inode_)
        ::unlink(path_.c_str());
    path_.clear();
}

void controlServer::service(const lineHandler& handle) {
    if (!listener_)
        return;
    acceptNew();
    // Called between every two frames: the poll list keeps its memory and
    // dropped clients are closed up in place, so an idle client costs no
    // allocation.
    polls_.clear();
    for (const auto& c : clients_) {
        short events = c->closeWhenFlushed ? 0 : POLLIN;
        if (!c->output.empty())
            events |= POLLOUT;
        polls_.push_back({c->fd.get(), events, 0});
    }
    if (!polls_.empty() && ::poll(polls_.data(), polls_.size(), 0) < 0)
        return;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < clients_.size(); ++i) {
        client& c = *clients_[i];
        bool keep = true;
        if (polls_[i].revents & (POLLIN | POLLHUP | POLLERR))
            keep = readFrom(c);
        if (keep) {
            answerLines(c, handle);
            keep = writeTo(c);
        }
        if (keep)
            std::swap(clients_[kept++], clients_[i]);
    }
    clients_.resize(kept); // the dropped ones, now at the end, close here
}

void controlServer::acceptNew() {
    for (;;) {
        uniqueFd fd(::accept4(listener_.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (!fd)
            return;
        if (clients_.size() >= limits_.maxClients) {
            static const char refusal[] = "error: too many clients\n";
            [[maybe_unused]] const ssize_t ignored = ::send(fd.get(), refusal, sizeof refusal - 1, MSG_NOSIGNAL);
            continue;
        }
        auto c = std::make_unique<client>();
        c->fd = std::move(fd);
        clients_.push_back(std::move(c));
    }
}

bool controlServer::readFrom(client& c) {
    if (c.closeWhenFlushed)
        return true;
    // Read no further than one over-long line: enough to know it is too long.
    char buffer[4096];
    while (c.input.size() <= 2 * limits_.longestLine) {
        const ssize_t n = ::recv(c.fd.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            c.input.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0) {
            // The last line may come without its newline (printf 'status' | socat ...).
            if (!c.input.empty() && c.input.back() != '\n')
                c.input += '\n';
            return !c.input.empty() || !c.output.empty() ? (c.closeWhenFlushed = true) : false;
        }
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
    }
    return true;
}

void controlServer::answerLines(client& c, const lineHandler& handle) {
    std::size_t answered = 0;
    std::size_t start = 0;
    while (answered < limits_.linesPerService) {
        const std::size_t end = c.input.find('\n', start);
        if (end == std::string::npos)
            break;
        std::string line = c.input.substr(start, end - start);
        start = end + 1;
        ++answered;
        if (line.size() > limits_.longestLine) {
            c.output += "error: line too long\n";
            c.closeWhenFlushed = true;
            c.input.clear();
            return;
        }
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        c.output += (isBinary(line) ? std::string("error: binary bytes refused") : handle(line)) + "\n";
    }
    c.input.erase(0, start);
    if (c.input.size() > limits_.longestLine && c.input.find('\n') == std::string::npos) {
        c.output += "error: line too long\n";
        c.closeWhenFlushed = true;
        c.input.clear();
    }
}

bool controlServer::writeTo(client& c) {
    while (!c.output.empty()) {
        const ssize_t n = ::send(c.fd.get(), c.output.data(), c.output.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            c.output.erase(0, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        return false; // gone
    }
    if (c.output.size() > limits_.outputLimit)
        return false; // it does not read its answers
    // A client that hung up after sending still gets every answer.
    const bool unanswered = c.input.find('\n') != std::string::npos;
    return !(c.closeWhenFlushed && c.output.empty() && !unanswered);
}
