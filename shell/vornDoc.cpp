#include "shell/vornDoc.h"

#include "capture/aviCompleteness.h"
#include "capture/imageSource.h"
#include "capture/sourceRequest.h"
#include "pipeline/backgroundSubtraction.h"
#include "pipeline/pipeline.h"
#include "shell/frameReadyEvent.h"
#include "shell/formatDialog.h"
#include "shell/sourceDialog.h"
#include "toolkit/QMXrgbImage.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QMessageBox>
#include <QThread>
#include <QWindow>
#include <QWidget>

#include <algorithm>
#include <utility>

CVornDoc::CVornDoc(imageSource* source, QObject* parent) : QObject(parent) {
    m_title = QStringLiteral("Untitled");
    if (source && source->isValid()) {
        m_pump.m_frameQueue.connectToSource(*source); // a failed connection leaves capture off
        chooseBackgroundThreads(source->isLive());
    }
    // The worker must never slow down the thread that paints and processes.
    m_pump.SetThreadPriority(-1);
    m_arrivalWatch.setInterval(250);
    connect(&m_arrivalWatch, &QTimer::timeout, this, &CVornDoc::CheckFramesArriving);
    m_arrivalWatch.start();
}

CVornDoc::~CVornDoc() {
    if (m_pump.isRunning())
        m_pump.Pause(); // switches the source off
    m_pump.SetNotifyTarget(nullptr);
    m_pump.KillThread(); // waits for the worker without a time limit
    std::lock_guard<std::mutex> lock(m_displayLock);
    m_displayImage.deallocate();
}

imageSource* CVornDoc::Source() const {
    // The queue knows its producer only by the contract; here it is always an imageSource.
    return dynamic_cast<imageSource*>(m_pump.m_frameQueue.source());
}

bool CVornDoc::OnNewDocument() {
    ClearPathName();
    if (!m_pump.m_frameQueue.isConnected())
        return true;
    // New restarts capture: a file or sequence that has ended plays again
    // from its first frame (reopening is the one rewind every source has).
    if (m_pump.streamEnded() && !m_sourceText.empty())
        ChangeSource(m_sourceText);
    m_pump.Run();
    return true;
}

void CVornDoc::OnCloseDocument() {
    if (m_pump.isRunning())
        OnImageLiveCapture(); // pauses
}

void CVornDoc::OnFrameReady() {
    if (!m_pump.isRunning())
        return;
    const unsigned long long stored = m_pump.framesStored();
    const bool newFrames = stored != m_framesSeen;
    if (newFrames)
        NoteFramesArrived(stored);
    ReportStreamEnd();
    bool haveDisplay = false;
    {
        std::lock_guard<std::mutex> lock(m_displayLock);
        haveDisplay = !m_displayImage.empty();
    }
    if (!haveDisplay || m_drawnSinceProcessing || !ViewsArePainting())
        ProcessLatestFrame();
    {
        std::lock_guard<std::mutex> lock(m_displayLock);
        haveDisplay = !m_displayImage.empty();
    }
    if (haveDisplay) {
        SetTitle(QString::fromLatin1(bannerTitle));
        if (newFrames)
            UpdateCaptureRate();
        InvalidateViews();
    }
}

void CVornDoc::NoteFramesArrived(unsigned long long total) {
    m_framesSeen = total;
    const rateTimer::clock::time_point now = Now();
    if (m_lastArrival != rateTimer::clock::time_point{})
        m_lastInterval = now - m_lastArrival;
    m_lastArrival = now;
    if (m_endShown) {
        m_endShown = false;
        emit streamResumed();
    }
}

void CVornDoc::ReportStreamEnd() {
    if (!m_pump.streamEnded() || m_endReported)
        return;
    m_endReported = true;
    m_endShown = true;
    ClearRates();
    const std::string message = m_pump.m_frameQueue.endMessage();
    QString text = message.empty() ? QStringLiteral("End of the video") : QString::fromStdString(message);
    // A cut-off video plays to its last whole frame and then ends like a
    // whole one; only the file itself tells.
    const std::string file = localFileOf(parseSourceText(m_sourceText));
    if (m_pump.m_frameQueue.state() == streamState::ended && !file.empty())
        if (const std::string damage = aviDamage(file); !damage.empty())
            text += QStringLiteral(", but the file is damaged: %1; the frames after the last whole one are lost")
                        .arg(QString::fromStdString(damage));
    emit streamEnded(text);
}

void CVornDoc::ProcessLatestFrame() {
    if (!m_pump.isRunning())
        return;
    // Only a frame not processed yet: a repeated notice, or New after the
    // end, must not run the last frame through the pipeline again.
    rgbaImage latest = std::move(m_replacedImage);
    if (!m_pump.takeLatest(latest) || latest.empty()) {
        m_replacedImage = std::move(latest);
        return;
    }
    ProcessFrame(std::move(latest));
    m_drawnSinceProcessing = false;
}

void CVornDoc::ProcessFrame(rgbaImage image) {
    // `image` is this call's own copy: the capture thread may replace the
    // latest frame at any time, and a nested call (from the size message
    // box's loop) gets a copy of its own.
    if (image.empty())
        return;
    QMXrgbImage header = makeFrameHeader(image.pixels(), image.width(), image.height());
    processVisionFrame(header);
    const QSize size(image.width(), image.height());
    QSize before;
    {
        std::lock_guard<std::mutex> lock(m_displayLock);
        before = QSize(m_displayImage.width(), m_displayImage.height());
        m_displayImage.swap(image);
    }
    // `image` now holds the previous display image: its buffer goes round again.
    m_replacedImage = std::move(image);
    ++m_framesProcessed;
    if (size != before)
        emit videoSizeChanged(size);
    emit frameProcessed();
}

rgbaImage CVornDoc::CopyDisplayImage() const {
    return m_displayImage;
}

void CVornDoc::MarkDrawn() {
    m_drawnSinceProcessing = true;
}

void CVornDoc::UpdateCaptureRate() {
    const double rate = m_captureRate.update(m_framesSeen);
    m_ratesShown = true;
    emit captureRateChanged(rate);
}

void CVornDoc::SetClock(rateTimer::clockFunction now) {
    m_now = now;
    m_captureRate.setClock(std::move(now));
}

void CVornDoc::CheckFramesArriving() {
    if (!m_ratesShown)
        return;
    // A slow source may take longer than the limit between two frames.
    const rateTimer::clock::duration limit = std::max<rateTimer::clock::duration>(quietLimit, 3 * m_lastInterval);
    if (Now() - m_lastArrival > limit)
        ClearRates();
}

void CVornDoc::ClearRates() {
    m_ratesShown = false;
    m_captureRate.reset();
    m_lastInterval = {};
    emit ratesCleared();
}

bool CVornDoc::ViewsArePainting() const {
    for (const QPointer<QWidget>& view : std::as_const(m_views)) {
        if (!view)
            continue;
        const QWidget* window = view->window();
        const QWindow* handle = window->windowHandle();
        // Never shown (a window still being set up, or one a test paints by
        // hand): paints come when they are asked for.
        if (!handle)
            return true;
        if (!window->isMinimized() && handle->isExposed() && view->isVisible())
            return true;
    }
    return false;
}

void CVornDoc::InvalidateViews() {
    for (const QPointer<QWidget>& view : std::as_const(m_views))
        if (view)
            view->update();
}

void CVornDoc::AddView(QWidget* view) {
    if (view && !m_views.contains(view))
        m_views.append(view);
}

void CVornDoc::RemoveView(QWidget* view) {
    m_views.removeAll(view);
}

void CVornDoc::SetTitle(const QString& title) {
    if (title == m_title)
        return;
    m_title = title;
    emit titleChanged(m_title);
}

void CVornDoc::SetPathName(const QString& path) {
    m_pathName = QFileInfo(path).absoluteFilePath();
    SetTitle(QFileInfo(path).fileName());
}

void CVornDoc::ClearPathName() {
    m_pathName.clear();
    SetTitle(QStringLiteral("Untitled"));
}

void CVornDoc::OnImageLiveCapture() {
    if (m_pump.isRunning()) {
        m_pump.Pause();
        ClearRates();
        return;
    }
    for (const QPointer<QWidget>& view : std::as_const(m_views)) {
        if (view) {
            m_pump.SetNotifyTarget(view.data());
            break;
        }
    }
    m_pump.Run();
}

void CVornDoc::OnUpdateImageLiveCapture(QAction* action) {
    action->setCheckable(true);
    action->setChecked(m_pump.isRunning());
    action->setEnabled(m_pump.m_frameQueue.isConnected());
}

template <typename Dialog>
void CVornDoc::RunDeviceDialog(Dialog dialog) {
    const bool wasRunning = m_pump.isRunning();
    if (wasRunning) {
        m_pump.Pause();
        // Give the device time to settle before its settings are shown.
        QThread::msleep(400);
    }
    dialog();
    if (wasRunning)
        m_pump.Run();
    InvalidateViews();
}

void CVornDoc::ReconnectSource() {
    imageSource* source = Source();
    if (!source)
        return;
    m_pump.m_frameQueue.restart();
    m_pump.m_frameQueue.connectToSource(*source);
    chooseBackgroundThreads(source->isLive());
    m_endReported = false;
    StartNewScene();
}

void CVornDoc::StartNewScene() {
    DiscardPendingFrames();
    startNewScene();
    ClearRates();
}

void CVornDoc::DiscardPendingFrames() {
    rgbaImage dropped;
    if (!m_pump.takeLatest(dropped))
        return;
    // Taking it may let a delivery that waited for it store one more frame
    // of the old source; that one goes too.
    for (int i = 0; i < 20 && !m_pump.hasNewFrame(); ++i)
        QThread::msleep(5);
    m_pump.takeLatest(dropped);
}

void CVornDoc::ChangeSource(const std::string& text) {
    imageSource* source = Source();
    if (!source || text.empty())
        return;
    QWidget* owner = m_mainFrame.data();
    if (!source->open(text)) {
        const QString why = QString::fromStdString(source->errorText());
        QMessageBox::warning(owner, QStringLiteral("vorn"),
                             QStringLiteral("Cannot open the image source \"%1\":\n%2")
                                 .arg(QString::fromStdString(text), why));
        source->open(m_sourceText); // back to what worked before
    } else {
        m_sourceText = text;
    }
    ReconnectSource();
    emit sourceChanged();
}

void CVornDoc::OnImageSource() {
    if (!Source())
        return;
    RunDeviceDialog([this] {
        CSourceDialog dialog(QString::fromStdString(m_sourceText), m_mainFrame.data());
        if (dialog.exec() == QDialog::Accepted)
            ChangeSource(dialog.SourceText().toStdString());
    });
}

void CVornDoc::OnImageFormat() {
    imageSource* source = Source();
    if (!source || source->kind() != sourceKind::camera)
        return;
    RunDeviceDialog([this, source] {
        CFormatDialog dialog(source->cameraModes(), source->cameraMode(), m_mainFrame.data());
        if (dialog.exec() != QDialog::Accepted)
            return;
        const videoMode mode = dialog.SelectedMode();
        if (mode == source->cameraMode())
            return;
        if (!source->openCamera(source->cameraDevice(), mode))
            QMessageBox::warning(m_mainFrame.data(), QStringLiteral("vorn"),
                                 QStringLiteral("The camera refused %1:\n%2")
                                     .arg(QString::fromStdString(mode.describe()),
                                          QString::fromStdString(source->errorText())));
        ReconnectSource();
        emit sourceChanged();
    });
}

// Compression and Display settings belong to a capture driver we do not
// have; their commands stay disabled.
void CVornDoc::OnImageCompression() {}
void CVornDoc::OnImageDisplay() {}

void CVornDoc::OnUpdateImageSource(QAction* action) {
    action->setEnabled(m_pump.m_frameQueue.isConnected());
}

void CVornDoc::OnUpdateImageFormat(QAction* action) {
    imageSource* source = Source();
    action->setEnabled(source && source->kind() == sourceKind::camera && !source->cameraModes().empty());
}

void CVornDoc::OnUpdateImageCompression(QAction* action) {
    action->setEnabled(false);
}

void CVornDoc::OnUpdateImageDisplay(QAction* action) {
    action->setEnabled(false);
}

bool CVornDoc::OnSaveDocument(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    file.close();
    SetPathName(path);
    return true;
}
