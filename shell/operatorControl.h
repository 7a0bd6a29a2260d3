#pragma once
// The window's side of the operator's control socket and session record:
// answers vornctl between frames on the event loop, reports the document's
// frame count and rates for "status", ends the program on "quit" as File >
// Exit does, and numbers the recorded actions (--record-script) by the
// frame they take effect at.

#include "capture/rateTimer.h"
#include "runner/operatorSession.h"

#include <QObject>
#include <QTimer>

#include <iosfwd>

class CVornDoc;

class COperatorControl : public QObject {
    Q_OBJECT
public:
    explicit COperatorControl(CVornDoc* document, QObject* parent = nullptr);
    // False with a line on `err` when an option cannot be honoured.
    bool Start(const commandLineOptions& options, std::ostream& err);
    operatorSession& Session() { return m_session; }
    // Ends the program as File > Exit does (quit, Ctrl-C, SIGTERM). Prompts
    // still open return unanswered as their loops are left; what the
    // calibration does then is not the operator's doing, so the session
    // record stops here.
    static void EndProgram();

private:
    CVornDoc* m_document;
    operatorSession m_session;
    QTimer m_timer;
    rateTimer m_processingRate{30};
    double m_captureFps = 0.0;
    double m_processingFps = 0.0;
};
