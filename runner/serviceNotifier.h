#pragma once
// Tells systemd how a service run is doing (Type=notify units): READY=1
// after the first processed frame, WATCHDOG=1 while frames keep coming (at
// half the unit's WatchdogSec), STOPPING=1 at the end. Outside systemd
// (no NOTIFY_SOCKET) every call does nothing.

#include <chrono>

class serviceNotifier {
public:
    serviceNotifier();
    // After every processed frame.
    void frameProcessed();
    // When the run ends normally.
    void stopping();

private:
    using clock = std::chrono::steady_clock;
    bool ready_ = false;
    std::chrono::microseconds watchdogInterval_{0}; // 0: no watchdog asked for
    clock::time_point lastPing_{};
};
