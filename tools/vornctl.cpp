// vornctl: steers a running vorn through its control socket.
//
//   vornctl [--control PATH] COMMAND...
//   vornctl status
//   vornctl level happy 0.3
//   vornctl calibrate        walks the prompts; Enter answers each one
//
// Prints the answer (a calibration prompt with its line breaks). Exit status:
// 0 for "ok", 1 for "error: ...", 2 for bad usage or no vorn that answers
// (none at the socket, or one that stays silent).

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "messaging/channelOptions.h"
#include "messaging/controlServer.h"
#include "messaging/uniqueFd.h"

namespace {

constexpr auto answerTimeout = std::chrono::seconds(5);
// Far more than any answer of vorn's; a peer that sends more is not vorn.
constexpr std::size_t longestAnswer = 1 << 20;

const char* const usage =
    "Usage: vornctl [--control PATH] COMMAND...\n"
    "Sends one command to a running vorn and prints its answer.\n"
    "\n"
    "Commands:\n"
    "  status                         one line: switches, levels, frame, rates, source\n"
    "  vision on|off                  processing on or off (Start/Stop)\n"
    "  emotions on|off                emotion estimation on or off\n"
    "  box|cross|binary on|off        what is drawn into the video\n"
    "  reinitialise                   relearn the background\n"
    "  level happy|sad|anger|surprise VALUE   how easily that emotion rises (0..1)\n"
    "  min-size N                     smallest object, in mask pixels\n"
    "  reset                          levels 0.2 0.5 0.5 0.5, min-size 100\n"
    "  calibrate                      the three-point calibration; Enter answers each prompt\n"
    "  next                           answer the open calibration prompt\n"
    "  save                           write emotion.cfg now\n"
    "  quit                           end vorn normally\n"
    "\n"
    "The socket: --control PATH, else $VORN_CONTROL, else vorn-control beside the\n"
    "receiver's socket ($VORN_SOCKET's folder, $XDG_RUNTIME_DIR or /tmp/vorn-<uid>).\n";

class connection {
public:
    bool open(const std::string& path, std::string& why) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.empty() || path.size() >= sizeof address.sun_path) {
            why = "bad socket path '" + path + "'";
            return false;
        }
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        fd_.reset(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
        if (!fd_ || ::connect(fd_.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            why = "cannot reach vorn at " + path + ": " + std::strerror(errno);
            return false;
        }
        return true;
    }

    // Sends one line and waits for one answer line.
    std::optional<std::string> ask(const std::string& command) {
        const std::string line = command + "\n";
        std::size_t sent = 0;
        while (sent < line.size()) {
            const ssize_t n = ::send(fd_.get(), line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
            if (n <= 0)
                return std::nullopt;
            sent += static_cast<std::size_t>(n);
        }
        // One deadline for the whole answer: a peer that trickles bytes
        // without ever ending the line cannot hold vornctl.
        const auto deadline = std::chrono::steady_clock::now() + answerTimeout;
        for (;;) {
            const auto end = pending_.find('\n');
            if (end != std::string::npos) {
                std::string answer = pending_.substr(0, end);
                pending_.erase(0, end + 1);
                return answer;
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                                    std::chrono::steady_clock::now());
            pollfd p{fd_.get(), POLLIN, 0};
            if (left.count() <= 0 || pending_.size() > longestAnswer ||
                ::poll(&p, 1, static_cast<int>(left.count())) <= 0)
                return std::nullopt;
            char buffer[4096];
            const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
            if (n <= 0)
                return std::nullopt;
            pending_.append(buffer, static_cast<std::size_t>(n));
        }
    }

private:
    uniqueFd fd_;
    std::string pending_;
};

// A prompt's line breaks travel as the two characters \n. Control bytes,
// which vorn never sends, are shown as '?', so whatever answers at the
// socket cannot drive the terminal with escape sequences.
std::string readable(const std::string& answer) {
    std::string text;
    for (std::size_t i = 0; i < answer.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(answer[i]);
        if (c == '\\' && i + 1 < answer.size() && answer[i + 1] == 'n') {
            text += '\n';
            ++i;
        } else {
            text += c < 0x20 || c == 0x7f ? '?' : answer[i];
        }
    }
    return text;
}

std::string folderOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool isOk(const std::string& answer) {
    return answer == "ok" || answer.rfind("ok ", 0) == 0;
}

int calibrate(connection& vorn, const std::string& first) {
    std::string answer = first;
    for (;;) {
        std::cout << readable(answer) << std::endl;
        if (!isOk(answer))
            return 1;
        if (answer == "ok calibration finished")
            return 0;
        std::cout << "[Enter = OK] " << std::flush;
        std::string ignored;
        if (!std::getline(std::cin, ignored)) {
            std::cout << "\nvornctl: input ended; the prompt stays open (answer it with 'vornctl next')"
                      << std::endl;
            return 1;
        }
        const std::optional<std::string> next = vorn.ask("next");
        if (!next) {
            std::cerr << "vornctl: no answer from vorn" << std::endl;
            return 2;
        }
        answer = *next;
    }
}

} // namespace

int main(int argc, char** argv) {
    std::string path;
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "-h" || argument == "--help") {
            std::cout << usage;
            return 0;
        }
        if (words.empty() && argument == "--control") {
            if (i + 1 >= argc) {
                std::cerr << "vornctl: --control needs a path\n" << usage;
                return 2;
            }
            path = argv[++i];
            continue;
        }
        if (words.empty() && argument.rfind("--control=", 0) == 0) {
            path = argument.substr(10);
            continue;
        }
        words.push_back(argument);
    }
    if (words.empty()) {
        std::cerr << usage;
        return 2;
    }
    std::string command;
    for (const std::string& word : words)
        command += (command.empty() ? "" : " ") + word;
    // One command is one line: a line break inside an argument would send a
    // second command unseen (and vorn refuses other control bytes anyway).
    for (const unsigned char c : command)
        if (c < 0x20 || c == 0x7f) {
            std::cerr << "vornctl: a command is one line of printable text; nothing was sent" << std::endl;
            return 2;
        }
    if (path.empty())
        path = defaultControlSocketPath();
    // The folder under /tmp that anyone could have made first: vorn refuses
    // it unless it is the user's own and closed to others, and so does
    // vornctl, lest the commands go to another user's program.
    if (const std::string folder = folderOf(path); folder == privateSocketDirectory()) {
        if (const int error = checkPrivateDirectory(folder, false); error != 0 && error != ENOENT) {
            std::cerr << "vornctl: " << privateDirectoryRefusal(folder, error) << "; nothing was sent" << std::endl;
            return 2;
        }
    }

    connection vorn;
    std::string why;
    if (!vorn.open(path, why)) {
        std::cerr << "vornctl: " << why << std::endl;
        return 2;
    }
    const std::optional<std::string> answer = vorn.ask(command);
    if (!answer) {
        std::cerr << "vornctl: no answer from vorn at " << path << std::endl;
        return 2;
    }
    if (command == "calibrate")
        return calibrate(vorn, *answer);
    std::cout << readable(*answer) << std::endl;
    return isOk(*answer) ? 0 : 1;
}
