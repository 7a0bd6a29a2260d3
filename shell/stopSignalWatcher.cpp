#include "shell/stopSignalWatcher.h"

#include <QSocketNotifier>

CStopSignalWatcher::CStopSignalWatcher(std::function<void(int)> onStop, QObject* parent)
    : QObject(parent), m_onStop(std::move(onStop)) {
    if (!m_signals.installed())
        return; // without the pipe the signals keep their default effect
    m_notifier = new QSocketNotifier(m_signals.readFd(), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &CStopSignalWatcher::OnReadable);
}

void CStopSignalWatcher::OnReadable() {
    const int last = m_signals.drain();
    if (last != 0 && m_onStop)
        m_onStop(last);
}

CStopSignalWatcher::~CStopSignalWatcher() {
    delete m_notifier; // before the pipe it watches is closed
}
