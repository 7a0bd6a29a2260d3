#pragma once
// The video view: paints the document's display image (the last processed
// frame with its overlay), measures the display rate, sizes the main window
// to the video (at the initial update and whenever the video changes size),
// and receives the capture pump's frame-ready events, which it hands to the
// document. It sits in the main window's scroll area, at the video's size.

#include "capture/rateTimer.h"

#include <QFrame>
#include <QImage>
#include <QRect>

class CVornDoc;
class QPainter;
class QPrinter;

class CVornView : public QFrame {
    Q_OBJECT
public:
    // The frame around the picture, on each side.
    static constexpr int borderWidth = 2;

    explicit CVornView(CVornDoc* document, QWidget* parent = nullptr);
    ~CVornView() override;

    CVornDoc* GetDocument() const { return m_document; }

    // Paints the display image at `origin` (or scaled into `fitInto` when it
    // is valid, for printing), counts the paint for the display rate and
    // marks the document as drawn.
    void OnDraw(QPainter& painter, const QPoint& origin, const QRect& fitInto = QRect());
    // Sizes the main window to the video and becomes the frame-ready target.
    void OnInitialUpdate();
    void OnFrameReadyMessage();
    // The video now has `size`: the view takes it and the window fits it.
    void FitToVideo(const QSize& size);
    // Frames stopped: the display pane starts again from nothing.
    void ResetDisplayRate();

    // On `printer`, which keeps the operator's page setup.
    void OnFilePrint(QPrinter& printer);
    void OnFilePrintPreview(QPrinter& printer);

    QSize sizeHint() const override;

signals:
    // The display rate after a paint of a new processed frame, in frames per second.
    void displayRateChanged(double rate);
    // The window should give the view `viewSize`.
    void viewSizeWanted(const QSize& viewSize);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    // One page: the display image fitted to the printable area.
    void PrintPage(QPrinter* printer);

    CVornDoc* m_document;
    // Paints of a new processed frame; repaints of the same one do not count.
    rateTimer m_displayRate;
    unsigned long long m_paintedFrame = 0;
    QSize m_videoSize{320, 240};
    QImage m_picture; // the display image made opaque for the screen, reused between paints
};
