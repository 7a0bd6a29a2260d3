#pragma once
// SIGINT and SIGTERM (and any other signal asked for) turned into an ordinary
// end of a program. The handler only notes the signal and writes one byte
// into a pipe; the program either polls requested() between steps or waits
// for readFd() to become readable (poll(), a Qt socket notifier) and then
// calls drain(). One watcher at a time per process; the destructor puts the
// previous handlers back.

#include <signal.h>

#include <initializer_list>
#include <vector>

class stopSignals {
public:
    enum class secondSignal {
        handled,  // every signal goes to the watcher
        // A signal that repeats a second or more after its first arrival
        // takes its default action: a second Ctrl-C ends a stuck process.
        // Sooner it is the same request again (timeout(1) sends its signal
        // to the program and then to the program's group) and is dropped.
        defaultAction
    };
    static constexpr long long repeatWindowNanoseconds = 1000000000LL;

    explicit stopSignals(std::initializer_list<int> numbers = {SIGINT, SIGTERM},
                         secondSignal second = secondSignal::handled);
    ~stopSignals();
    stopSignals(const stopSignals&) = delete;
    stopSignals& operator=(const stopSignals&) = delete;

    // False when the pipe could not be made; the signals keep their default effect then.
    bool installed() const { return installed_; }

    // True once a watched signal arrived.
    bool requested() const;
    // The last watched signal that arrived, 0 when none.
    int signalNumber() const;

    // Readable after a signal arrived; -1 when not installed.
    int readFd() const { return pipe_[0]; }
    // Empties the pipe; returns the last signal read from it, 0 when none.
    int drain();

private:
    struct previousAction {
        int number;
        struct sigaction action;
    };
    int pipe_[2] = {-1, -1};
    std::vector<previousAction> previous_;
    bool installed_ = false;
};
