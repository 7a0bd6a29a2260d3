#include "toolkit/stopSignals.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace {

// What the handler may touch: lock-free atomics and the pipe's write end.
std::atomic<int> lastSignal{0};
std::atomic<int> writeEnd{-1};
std::atomic<bool> watcherActive{false};
static_assert(std::atomic<int>::is_always_lock_free, "written from a signal handler");

extern "C" void onStopSignal(int number) {
    const int saved = errno;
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
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART | (second == secondSignal::defaultAction ? SA_RESETHAND : 0);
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
