#include "shell/operatorControl.h"

#include "capture/imageSource.h"
#include "settings/operatorActions.h"
#include "shell/vornDoc.h"

#include <QCoreApplication>

#include <algorithm>

namespace {
// Often enough that an answer feels immediate, rarely enough to cost nothing.
constexpr int serviceIntervalMs = 20;
} // namespace

COperatorControl::COperatorControl(CVornDoc* document, QObject* parent) : QObject(parent), m_document(document) {
    connect(document, &CVornDoc::frameProcessed, this,
            [this] { m_processingFps = std::max(0.0, m_processingRate.RateUpdate()); });
    connect(document, &CVornDoc::captureRateChanged, this, [this](double rate) { m_captureFps = std::max(0.0, rate); });
    // The rates the status bar shows: cleared with its panes when frames stop
    // coming (the end of a stream, capture paused, a stalled source), so
    // that "status" does not report the last rate of a stream that is over.
    connect(document, &CVornDoc::ratesCleared, this, [this] {
        m_captureFps = 0.0;
        m_processingFps = 0.0;
        m_processingRate.reset();
    });
    m_session.setStatus([this] {
        operatorStatus status;
        status.frames = m_document->FramesProcessed();
        status.captureRate = m_captureFps;
        status.processingRate = m_processingFps;
        const imageSource* source = m_document->Source();
        status.source = source ? source->description() : m_document->SourceText();
        return status;
    });
    m_session.setQuit(&COperatorControl::EndProgram);
    // The next processed frame is the one an action takes effect at.
    m_session.setFrameCounter([this] { return m_document->FramesProcessed(); });
    connect(&m_timer, &QTimer::timeout, this, [this] { m_session.service(); });
}

void COperatorControl::EndProgram() {
    setActionRecorder({});
    QCoreApplication::exit(0);
}

bool COperatorControl::Start(const commandLineOptions& options, std::ostream& err) {
    if (!m_session.start(options, err))
        return false;
    m_timer.start(serviceIntervalMs);
    return true;
}
