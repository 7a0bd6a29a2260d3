#pragma once
// The application's one document. It holds no file content; it owns the
// capture pump, the display image (the last processed frame) with the lock
// that guards it, and the capture rate. It decides when a frame goes through
// the vision pipeline: always the newest frame, once, and at most once per
// paint of the previous result while the view is painted at all (hidden or
// minimised, every new frame is processed). Everything here runs on the
// user-interface thread except the pump's worker.

#include "capture/rateTimer.h"
#include "capture/rgbaImage.h"
#include "shell/capturePump.h"
#include "shell/frameCountRate.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QSize>
#include <QString>
#include <QTimer>
#include <QWidget>

#include <chrono>
#include <mutex>
#include <string>

class QAction;
class imageSource;

class CVornDoc : public QObject {
    Q_OBJECT
public:
    static constexpr const char* bannerTitle = "Talvenor Vision System VFW V6d";

    // Connects the frame queue to `source` when it is valid; the pump stays paused.
    explicit CVornDoc(imageSource* source, QObject* parent = nullptr);
    ~CVornDoc() override;

    // File New: starts capture when a source is connected; a source that
    // has ended starts again from its beginning, as a new scene.
    bool OnNewDocument();
    // Before the document goes: pauses capture if it runs.
    void OnCloseDocument();

    // One frame-ready event from the view.
    void OnFrameReady();
    // Processes the newest frame if one came since the last run.
    void ProcessLatestFrame();
    // The frame entry: runs the pipeline over its own copy of `image` and
    // makes the result the display image.
    void ProcessFrame(rgbaImage image);

    // The caller holds m_displayLock.
    rgbaImage CopyDisplayImage() const;
    // The display image itself, for painting without a copy; the caller
    // holds m_displayLock while it uses it.
    const rgbaImage& DisplayImage() const { return m_displayImage; }
    // Called by the view at the end of every paint, holding m_displayLock.
    void MarkDrawn();
    bool DrawnSinceProcessing() const { return m_drawnSinceProcessing; }
    void UpdateCaptureRate();
    void InvalidateViews();
    // Whether some view of the document gets paints; while none does (the
    // window is minimised or hidden), frames are processed without waiting
    // for one.
    bool ViewsArePainting() const;

    // The rate panes show nothing while no frames arrive: after a pause, the
    // end of the stream, or a quiet spell of `quietLimit` (longer for slow
    // sources). Run from a timer; public for tests.
    void CheckFramesArriving();
    void ClearRates();
    static constexpr std::chrono::milliseconds quietLimit{1000};
    // The clock of both rates and of the quiet check (replaceable for tests).
    void SetClock(rateTimer::clockFunction now);
    rateTimer::clock::time_point Now() const { return m_now(); }

    // The views that show the video, in the order they were added; the first
    // gets the frames.
    void AddView(QWidget* view);
    void RemoveView(QWidget* view);
    const QList<QPointer<QWidget>>& Views() const { return m_views; }
    // The window the document's dialogs belong to (the application's main window).
    void SetMainFrame(QWidget* frame) { m_mainFrame = frame; }

    // Title and path name (File Open/Save); the frame shows "title - vorn".
    QString GetTitle() const { return m_title; }
    void SetTitle(const QString& title);
    QString GetPathName() const { return m_pathName; }
    void SetPathName(const QString& path); // title becomes the file name
    void ClearPathName();

    // Image menu.
    void OnImageLiveCapture();
    void OnUpdateImageLiveCapture(QAction* action);
    void OnImageSource();
    void OnImageFormat();
    void OnImageCompression();
    void OnImageDisplay();
    void OnUpdateImageSource(QAction* action);
    void OnUpdateImageFormat(QAction* action);
    void OnUpdateImageCompression(QAction* action);
    void OnUpdateImageDisplay(QAction* action);

    // Save and Save As: the document has no content, so the file is empty.
    bool OnSaveDocument(const QString& path);

    // The text the source was opened with; the Source dialog starts from it
    // and falls back to it when a new choice cannot be opened.
    void SetSourceText(const std::string& text) { m_sourceText = text; }
    const std::string& SourceText() const { return m_sourceText; }

    CCapturePump& Pump() { return m_pump; }
    imageSource* Source() const;
    // Frames that went through ProcessFrame since the document was made.
    unsigned long long FramesProcessed() const { return m_framesProcessed; }

    std::mutex m_displayLock; // guards m_displayImage only

signals:
    void titleChanged(const QString& title);
    // The source reached its end or failed; the message says which.
    void streamEnded(const QString& message);
    void frameProcessed();
    // The source was replaced from the Source or Format dialog.
    void sourceChanged();
    // Frames arrive again after the end was reported.
    void streamResumed();
    // A processed frame differs in size from the one before.
    void videoSizeChanged(QSize size);
    // The capture rate after a frame arrived, in frames per second.
    void captureRateChanged(double rate);
    // Frames stopped: the capture and display rates start again from nothing.
    void ratesCleared();

private:
    // The device dialogs: pause, run the dialog, resume, repaint.
    template <typename Dialog>
    void RunDeviceDialog(Dialog dialog);
    // Opens `text` in place of the current source; on failure says why and
    // goes back to the previous source.
    void ChangeSource(const std::string& text);
    void ReconnectSource();
    // A source chosen or restarted is a new scene (see startNewScene()):
    // frames of the old one still waiting in the pump are dropped.
    void StartNewScene();
    void DiscardPendingFrames();
    void ReportStreamEnd();
    void NoteFramesArrived(unsigned long long total);

    rateTimer::clockFunction m_now = &rateTimer::clock::now;
    frameCountRate m_captureRate{10};
    CCapturePump m_pump;
    rgbaImage m_displayImage;
    // The display image a newer frame replaced, user-interface thread only:
    // handed back to the pump at the next take, so frames reuse buffers.
    rgbaImage m_replacedImage;
    bool m_drawnSinceProcessing = false;

    QList<QPointer<QWidget>> m_views;
    QPointer<QWidget> m_mainFrame;
    QString m_title;
    QString m_pathName;
    bool m_endReported = false;
    bool m_endShown = false;       // the status bar shows the end; new frames take it back
    unsigned long long m_framesSeen = 0; // the pump's stored frames at the last event
    rateTimer::clock::time_point m_lastArrival{};
    rateTimer::clock::duration m_lastInterval{};
    bool m_ratesShown = false;
    QTimer m_arrivalWatch;
    std::string m_sourceText;
    unsigned long long m_framesProcessed = 0;
};
