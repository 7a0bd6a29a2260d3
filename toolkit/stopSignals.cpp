#include "toolkit/stopSignals.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// What the handler may touch: lock-free atomics and the pipe's write end.
std::atomic<int> lastSignal{0};
std::atomic<int> writeEnd{-1};
std::atomic<bool> watcherActive{false};
std::atomic<bool> repeatEndsProcess{false};
// When each signal number first arrived (monotonic nanoseconds), 0 before.
constexpr int signalSlots = 65;
std::atomic<long long> firstArrival[signalSlots];
static_assert(std::atomic<int>::is_always_lock_free, "written from a signal handler");
static_assert(std::atomic<long long>::is_always_lock_free, "written from a signal handler");

long long monotonicNanoseconds() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now); // async-signal-safe
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

extern "C" void onStopSignal(int number) {
    const int saved = errno;
    if (repeatEndsProcess.load() && number > 0 && number < signalSlots) {
        const long long now = monotonicNanoseconds();
        long long first = 0;
        if (!firstArrival[number].compare_exchange_strong(first, now)) {
            // A repeat within the window is the same request delivered twice
            // (timeout(1) signals the program and then its whole group);
            // a later one ends a process that is stuck, at once.
            if (now - first >= stopSignals::repeatWindowNanoseconds) {
                struct sigaction byDefault {};
                byDefault.sa_handler = SIG_DFL;
                sigemptyset(&byDefault.sa_mask);
                ::sigaction(number, &byDefault, nullptr);
                ::raise(number);
            }
            errno = saved;
            return;
        }
    }
    lastSignal.store(number);
    const unsigned char byte = static_cast<unsigned char>(number);
    (void)!::write(writeEnd.load(), &byte, 1); // a full pipe already wakes the reader
    errno = saved;
}

} // namespace

stopSignals::stopSignals(std::initializer_list<int> numbers, secondSignal second) {
    if (watcherActive.exchange(true))
        return; // another watcher owns the signals; this one stays inert
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
        pipe_[0] = pipe_[1] = -1;
        watcherActive = false;
        return;
    }
    lastSignal = 0;
    writeEnd = pipe_[1];
    for (std::atomic<long long>& arrival : firstArrival)
        arrival = 0;
    repeatEndsProcess = second == secondSignal::defaultAction;
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int number : numbers) {
        previousAction saved{number, {}};
        if (::sigaction(number, &action, &saved.action) == 0)
            previous_.push_back(saved);
    }
    installed_ = true;
}

stopSignals::~stopSignals() {
    if (!installed_)
        return;
    for (const previousAction& saved : previous_)
        ::sigaction(saved.number, &saved.action, nullptr);
    writeEnd = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
    watcherActive = false;
}

bool stopSignals::requested() const {
    return installed_ && lastSignal.load() != 0;
}

int stopSignals::signalNumber() const {
    return installed_ ? lastSignal.load() : 0;
}

int stopSignals::drain() {
    int last = 0;
    unsigned char byte = 0;
    while (pipe_[0] >= 0 && ::read(pipe_[0], &byte, 1) == 1)
        last = byte;
    return last;
}
