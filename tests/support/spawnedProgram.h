#pragma once
// Starts a real program of ours for the end-to-end tests, its standard output
// and error on pipes.
//
// runProgram: runs it to its end (or a time limit) and returns how it ended
// and everything it wrote; a watcher may look at the output as it comes and
// signal the program.
//
//   auto r = testSupport::runProgram(VORN_BINARY, {"--version"}, {});
//
// spawnedProgram: a program that keeps running while the test talks to it,
// e.g. a listener the test sends to.
//
//   testSupport::spawnedProgram listen(VORN_LISTEN_PATH, {"--count", "1"});
//   ASSERT_TRUE(listen.waitForError("listening on"));
//   ... send ...
//   EXPECT_EQ(listen.finish(), 0);

#include "tests/support/childProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace testSupport {

struct programResult : childResult {
    // Everything the program wrote, for failure messages.
    std::string transcript() const { return "--- stdout:\n" + out + "--- stderr:\n" + err; }
    std::vector<std::string> outLines() const {
        std::vector<std::string> lines;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
};

// Where and how the program starts.
struct programSetup {
    std::string workingDirectory;                              // empty: the test's own
    std::vector<std::pair<std::string, std::string>> environment; // set on top of the test's
    std::vector<std::string> unset;                            // removed from the test's
    int fileMask = -1;                                         // the umask, or -1 for the test's
};

// A program, its arguments and its whole environment made ready before the
// fork, so that the child calls only what is safe between fork and exec: a
// thread of the test (a datagram receiver, GStreamer's) may hold the
// allocator's lock at the moment of the fork, and a child that allocates or
// calls setenv then waits for ever.
class preparedExec {
public:
    preparedExec(const std::string& program, const std::vector<std::string>& arguments,
                 const programSetup& setup)
        : program_(program), workingDirectory_(setup.workingDirectory), fileMask_(setup.fileMask) {
        strings_.push_back(program);
        strings_.insert(strings_.end(), arguments.begin(), arguments.end());
        const std::size_t argumentCount = strings_.size();
        auto replaced = [&](const char* entry) {
            const std::string text(entry);
            const std::string name = text.substr(0, text.find('='));
            for (const auto& [key, value] : setup.environment)
                if (key == name)
                    return true;
            for (const std::string& key : setup.unset)
                if (key == name)
                    return true;
            return false;
        };
        for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
            if (!replaced(*entry))
                strings_.emplace_back(*entry);
        for (const auto& [key, value] : setup.environment)
            strings_.push_back(key + "=" + value);
        for (std::size_t i = 0; i < strings_.size(); ++i)
            (i < argumentCount ? argv_ : envp_).push_back(strings_[i].data());
        argv_.push_back(nullptr);
        envp_.push_back(nullptr);
    }
    // argv_ and envp_ point into strings_.
    preparedExec(const preparedExec&) = delete;
    preparedExec& operator=(const preparedExec&) = delete;

    // In the forked child: outFd and errFd (unless -1) as standard output and
    // error, the working folder, the umask, a clean signal state, then the
    // program. Never returns; status 127 when the program cannot start.
    [[noreturn]] void run(int outFd, int errFd) const {
        if (outFd >= 0)
            ::dup2(outFd, STDOUT_FILENO);
        if (errFd >= 0)
            ::dup2(errFd, STDERR_FILENO);
        if (!workingDirectory_.empty() && ::chdir(workingDirectory_.c_str()) != 0)
            ::_exit(127);
        if (fileMask_ >= 0)
            ::umask(static_cast<mode_t>(fileMask_));
        // Signals the test process ignores or blocks must not be passed on.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::signal(SIGINT, SIG_DFL);
        ::signal(SIGTERM, SIG_DFL);
        ::execve(program_.c_str(), argv_.data(), envp_.data());
        ::_exit(127);
    }

private:
    std::string program_;
    std::string workingDirectory_;
    int fileMask_;
    std::vector<std::string> strings_;
    std::vector<char*> argv_;
    std::vector<char*> envp_;
};

// Called while the program runs (after every chunk of output and every
// 20 ms) with its pid and the output so far; may send it a signal.
using programWatcher = std::function<void(pid_t, const programResult&)>;

inline programResult runProgram(const std::string& program, std::vector<std::string> arguments,
                                const programSetup& setup, programWatcher watch = {},
                                std::chrono::milliseconds limit = std::chrono::seconds(90)) {
    programResult result;
    int outPipe[2];
    int errPipe[2];
    const preparedExec exec(program, arguments, setup);
    if (!openOutputPipes(outPipe, errPipe, O_CLOEXEC))
        return result;
    const pid_t pid = ::fork();
    if (pid < 0) {
        closeOutputPipes(outPipe, errPipe);
        return result;
    }
    if (pid == 0)
        exec.run(outPipe[1], errPipe[1]);
    result.started = true;
    collectChild(pid, outPipe, errPipe, result, limit, std::chrono::milliseconds(20), [&] {
        if (watch)
            watch(pid, result);
    });
    return result;
}

class spawnedProgram {
public:
    spawnedProgram(const std::string& program, std::vector<std::string> arguments,
                   const programSetup& setup = {}) {
        const preparedExec exec(program, arguments, setup);
        int outPipe[2];
        int errPipe[2];
        if (!openOutputPipes(outPipe, errPipe, O_CLOEXEC))
            throw std::runtime_error("pipe failed");
        pid_ = ::fork();
        if (pid_ < 0) {
            closeOutputPipes(outPipe, errPipe);
            throw std::runtime_error("fork failed");
        }
        if (pid_ == 0)
            exec.run(outPipe[1], errPipe[1]);
        ::close(outPipe[1]);
        ::close(errPipe[1]);
        out_ = outPipe[0];
        err_ = errPipe[0];
        ::fcntl(out_, F_SETFL, O_NONBLOCK);
        ::fcntl(err_, F_SETFL, O_NONBLOCK);
    }
    ~spawnedProgram() {
        if (!finished_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }
    spawnedProgram(const spawnedProgram&) = delete;
    spawnedProgram& operator=(const spawnedProgram&) = delete;

    // Waits (up to a generous limit, for a loaded machine) until stderr or
    // stdout holds `text`, e.g. the line that says the sockets are bound.
    bool waitForError(const std::string& text) { return waitFor(err, text); }
    bool waitForOutput(const std::string& text) { return waitFor(out, text); }

    // Waits for the program to end and collects all its output; -1 when it
    // did not end within the limit (it is killed then) or died of a signal.
    int finish() {
        using namespace std::chrono_literals;
        const auto deadline = std::chrono::steady_clock::now() + 20s;
        int status = 0;
        while (::waitpid(pid_, &status, WNOHANG) == 0) {
            collect();
            if (std::chrono::steady_clock::now() > deadline) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
                finished_ = true;
                return -1;
            }
            std::this_thread::sleep_for(10ms);
        }
        collect();
        finished_ = true;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    void signal(int number) { ::kill(pid_, number); }
    pid_t pid() const { return pid_; }

    std::string out, err;

private:
    bool waitFor(const std::string& collected, const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (collected.find(text) == std::string::npos) {
            if (std::chrono::steady_clock::now() > deadline)
                return false;
            pollfd p[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
            ::poll(p, 2, 50);
            collect();
        }
        return true;
    }

    void collect() {
        char buffer[65536];
        for (ssize_t n; (n = ::read(out_, buffer, sizeof buffer)) > 0;)
            out.append(buffer, static_cast<std::size_t>(n));
        for (ssize_t n; (n = ::read(err_, buffer, sizeof buffer)) > 0;)
            err.append(buffer, static_cast<std::size_t>(n));
    }

    pid_t pid_ = -1;
    bool finished_ = false;
    int out_ = -1, err_ = -1;
};

} // namespace testSupport
