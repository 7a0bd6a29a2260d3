#include "shell/vornView.h"

#include "capture/imageSource.h"
#include "shell/frameReadyEvent.h"
#include "shell/vornDoc.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPrintDialog>
#include <QPrintPreviewDialog>
#include <QPrinter>

#include <cstring>
#include <mutex>

namespace {

// The frame's fourth byte is not alpha; the screen copy makes it opaque.
// `out` keeps its memory while the size stays, so a paint does not allocate.
void toQImage(const rgbaImage& image, QImage& out) {
    if (out.width() != image.width() || out.height() != image.height() || out.format() != QImage::Format_RGB32)
        out = QImage(image.width(), image.height(), QImage::Format_RGB32);
    for (int y = 0; y < image.height(); ++y) {
        const std::uint8_t* from = image.row(y);
        auto* to = reinterpret_cast<std::uint32_t*>(out.scanLine(y));
        for (int x = 0; x < image.width(); ++x, from += 4)
            to[x] = 0xff000000u | (std::uint32_t(from[2]) << 16) | (std::uint32_t(from[1]) << 8) | from[0];
    }
}

} // namespace

CVornView::CVornView(CVornDoc* document, QWidget* parent)
    : QFrame(parent), m_document(document),
      m_displayRate(10, [document] { return document ? document->Now() : rateTimer::clock::now(); }) {
    setObjectName(QStringLiteral("videoView"));
    setFrameStyle(QFrame::Panel | QFrame::Sunken);
    setLineWidth(borderWidth);
    // Every paint covers the picture; no background erase in between.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setAutoFillBackground(false);
    resize(sizeHint());
    if (m_document) {
        m_document->AddView(this);
        connect(m_document, &CVornDoc::videoSizeChanged, this, &CVornView::FitToVideo);
        connect(m_document, &CVornDoc::ratesCleared, this, &CVornView::ResetDisplayRate);
    }
}

CVornView::~CVornView() {
    if (m_document) {
        // The capture thread must not post to a view that is gone.
        if (m_document->Pump().NotifyTarget() == this)
            m_document->Pump().SetNotifyTarget(nullptr);
        m_document->RemoveView(this);
    }
}

QSize CVornView::sizeHint() const {
    return m_videoSize + QSize(2 * borderWidth, 2 * borderWidth);
}

bool CVornView::event(QEvent* event) {
    if (event->type() == frameReadyEventType) {
        OnFrameReadyMessage();
        return true;
    }
    return QFrame::event(event);
}

void CVornView::OnFrameReadyMessage() {
    if (m_document)
        m_document->OnFrameReady();
}

void CVornView::paintEvent(QPaintEvent* event) {
    {
        QPainter painter(this);
        painter.fillRect(contentsRect(), palette().color(QPalette::Window));
        OnDraw(painter, contentsRect().topLeft());
    }
    QFrame::paintEvent(event); // the border
    // A frame that came while this paint was due is processed now, not at
    // the pump's next reminder: that keeps a file's pace even.
    if (m_document && m_document->Pump().hasNewFrame())
        QCoreApplication::postEvent(this, new QEvent(frameReadyEventType));
}

void CVornView::OnDraw(QPainter& painter, const QPoint& origin, const QRect& fitInto) {
    if (!m_document)
        return;
    std::lock_guard<std::mutex> lock(m_document->m_displayLock);
    // Converted straight from the display image under the lock: no copy of it.
    const rgbaImage& shown = m_document->DisplayImage();
    if (!shown.empty()) {
        toQImage(shown, m_picture);
        const QImage& picture = m_picture;
        if (fitInto.isValid()) {
            const QSize scaled = picture.size().scaled(fitInto.size(), Qt::KeepAspectRatio);
            painter.drawImage(QRect(fitInto.topLeft(), scaled), picture);
        } else {
            painter.drawImage(origin, picture);
        }
        const unsigned long long shownFrame = m_document->FramesProcessed();
        if (shownFrame != m_paintedFrame) {
            m_paintedFrame = shownFrame;
            const double rate = m_displayRate.RateUpdate();
            emit displayRateChanged(rate);
        }
    }
    m_document->MarkDrawn();
}

void CVornView::OnInitialUpdate() {
    if (!m_document)
        return;
    rgbaImage copy;
    {
        std::lock_guard<std::mutex> lock(m_document->m_displayLock);
        copy = m_document->CopyDisplayImage();
    }
    int width = 320;
    int height = 240;
    if (!copy.empty()) {
        width = copy.width();
        height = copy.height();
    } else if (imageSource* source = m_document->Source(); source && source->isValid()) {
        if (!source->videoSize(width, height))
            width = height = 0; // not known yet: keep the window as it is
    }
    if (width > 0 && height > 0)
        FitToVideo(QSize(width, height));
    m_document->Pump().SetNotifyTarget(this);
}

void CVornView::FitToVideo(const QSize& size) {
    if (size.isEmpty())
        return;
    m_videoSize = size;
    updateGeometry();
    resize(sizeHint());
    emit viewSizeWanted(sizeHint());
}

void CVornView::ResetDisplayRate() {
    m_displayRate.reset();
}

void CVornView::PrintPage(QPrinter* printer) {
    QPainter painter(printer);
    OnDraw(painter, QPoint(), painter.viewport());
}

void CVornView::OnFilePrint(QPrinter& printer) {
    QPrintDialog dialog(&printer, this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    PrintPage(&printer);
}

void CVornView::OnFilePrintPreview(QPrinter& printer) {
    QPrintPreviewDialog preview(&printer, this);
    connect(&preview, &QPrintPreviewDialog::paintRequested, this, &CVornView::PrintPage);
    preview.exec();
}
