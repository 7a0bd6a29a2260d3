// Runs one test program and, when it has not ended within a time limit,
// prints the stacks of all its threads before ending it. CTest's own time
// limit kills a hung program silently, so a hang inside a test's own
// process (a deadlock between its threads, say) would leave nothing to go
// on; CTest runs every test through this, with a limit a little below its
// own.
//
//   testWatchdog SECONDS PROGRAM [ARGUMENTS...]
//
// Otherwise it is invisible: the program inherits the standard streams, the
// environment and the signal dispositions, and its end is passed on as it
// was, the same exit status or death by the same signal.

#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

volatile sig_atomic_t timeUp = 0;
volatile pid_t program = 0;

void onAlarm(int) { timeUp = 1; }

// A stop asked of the watchdog is meant for the program.
void passOn(int signal) {
    if (program > 0)
        ::kill(program, signal);
}

void install(int signal, void (*handler)(int)) {
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no restart: the alarm has to interrupt waitpid
    ::sigaction(signal, &action, nullptr);
}

void printStacks(pid_t pid) {
    if (std::system("command -v gdb >/dev/null 2>&1") != 0) {
        std::fputs("testWatchdog: gdb is not installed, no stacks\n", stderr);
        return;
    }
    const std::string command = "gdb -batch -nx -p " + std::to_string(pid) +
        " -ex 'thread apply all bt' </dev/null 2>&1 | grep -E '^(Thread|#)' >&2";
    if (std::system(command.c_str()) != 0)
        std::fputs("testWatchdog: gdb gave no stacks\n", stderr);
}

// Ends the watchdog as the program ended.
[[noreturn]] void endAs(int status) {
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        std::signal(signal, SIG_DFL);
        std::fflush(nullptr);
        ::raise(signal);
        std::_Exit(128 + signal); // a signal that does not end a process
    }
    std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

} // namespace

int main(int argc, char** argv) {
    char* end = nullptr;
    const long seconds = argc >= 3 ? std::strtol(argv[1], &end, 10) : 0;
    if (argc < 3 || end == argv[1] || *end != '\0' || seconds <= 0) {
        std::fputs("usage: testWatchdog SECONDS PROGRAM [ARGUMENTS...]\n", stderr);
        return 2;
    }

    const pid_t pid = ::fork();
    if (pid < 0) {
        std::perror("testWatchdog: fork");
        return 2;
    }
    if (pid == 0) {
        ::execvp(argv[2], argv + 2);
        std::fprintf(stderr, "testWatchdog: cannot run %s: %s\n", argv[2], std::strerror(errno));
        std::_Exit(127);
    }
    program = pid;
    install(SIGALRM, onAlarm);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGQUIT})
        install(signal, passOn);
    ::alarm(static_cast<unsigned>(seconds));

    int status = 0;
    for (;;) {
        if (::waitpid(pid, &status, 0) == pid)
            endAs(status);
        if (errno != EINTR) {
            std::perror("testWatchdog: waitpid");
            return 2;
        }
        if (timeUp)
            break;
    }

    std::fprintf(stderr, "\ntestWatchdog: %s did not end within %ld s; the stacks of its threads:\n", argv[2],
                 seconds);
    std::fflush(stderr);
    printStacks(pid);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return 124; // as timeout(1) says a time-out
}
