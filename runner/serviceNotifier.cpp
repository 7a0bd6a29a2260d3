/*
 * Reports a run's state to systemd. The constructor takes half the watchdog timeout, the first
 * frameProcessed sends READY=1, later calls send WATCHDOG=1 once that interval has passed, and
 * stopping sends STOPPING=1.
 */
#include "runner/serviceNotifier.h"

#ifdef VORN_HAVE_SYSTEMD
#include <systemd/sd-daemon.h>
#endif

#include <cstdint>

namespace {
void notify([[maybe_unused]] const char* state) {
#ifdef VORN_HAVE_SYSTEMD
    sd_notify(0, state);
#endif
}
} // namespace

serviceNotifier::serviceNotifier() {
#ifdef VORN_HAVE_SYSTEMD
    std::uint64_t usec = 0;
    // A WatchdogSec of 10 s gives 5000000 µs here, so pings come every 5 s.
    if (sd_watchdog_enabled(0, &usec) > 0 && usec > 0)
        watchdogInterval_ = std::chrono::microseconds(usec / 2);
#endif
}

void serviceNotifier::frameProcessed() {
    if (!ready_) {
        ready_ = true;
        notify("READY=1");
        lastPing_ = clock::now();
        return;
    }
    // Pings only while frames flow: a source that stalls stops them, and
    // systemd restarts the service.
    if (watchdogInterval_.count() > 0 && clock::now() - lastPing_ >= watchdogInterval_) {
        lastPing_ = clock::now();
        notify("WATCHDOG=1");
    }
}

void serviceNotifier::stopping() {
    notify("STOPPING=1");
}
