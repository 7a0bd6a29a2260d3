#pragma once
// Turns SIGINT and SIGTERM into an ordinary end of the desktop program: the
// event loops are left, and the usual shutdown runs (capture paused, the
// settings saved, the capture thread ended). The signals arrive through the
// toolkit's stop-signal pipe; the rest happens on the user-interface thread.

#include <QObject>

#include <functional>

#include "toolkit/stopSignals.h"

class QSocketNotifier;

class CStopSignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit CStopSignalWatcher(std::function<void(int signalNumber)> onStop, QObject* parent = nullptr);
    ~CStopSignalWatcher() override; // the signals' previous handlers come back
    CStopSignalWatcher(const CStopSignalWatcher&) = delete;
    CStopSignalWatcher& operator=(const CStopSignalWatcher&) = delete;

private:
    void OnReadable();

    std::function<void(int)> m_onStop;
    stopSignals m_signals;
    QSocketNotifier* m_notifier = nullptr;
};
