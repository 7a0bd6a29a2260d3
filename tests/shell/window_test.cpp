// The window under real use: the rate panes and the state pane, frames
// processed while the window is minimised, the scrolling view that fits the
// video, a chosen source as a new scene, New after the end of a file, the
// paced playback of sources that are not live, and the start-up answers for
// a bad source or an unreachable display.

#include "desktopFixture.h"

#include "capture/frameQueue.h"
#include "capture/imageSource.h"
#include "messaging/messageCheck.h"
#include "pipeline/pipeline.h"
#include "shell/commandIds.h"
#include "shell/sourceDialog.h"
#include "shell/vornApp.h"
#include "tests/support/spawnedProgram.h"

#include <QAction>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

using shellTest::solidFrame;
using namespace std::chrono_literals;

namespace {

// Runs the event loop until `done` holds, for at most `limit` rounds of 10 ms.
bool waitFor(const std::function<bool()>& done, int limit = 3000) {
    for (int i = 0; i < limit && !done(); ++i)
        QTest::qWait(10);
    return done();
}

// A clock the test moves by hand.
struct manualClock {
    rateTimer::clock::time_point now{std::chrono::seconds(1000)};
    rateTimer::clockFunction function() {
        return [this] { return now; };
    }
};

} // namespace

TEST_F(desktopFixture, RatePanesCountFramesAndNewPicturesAndEmptyWhenFramesStop) {
    manualClock clock;
    doc->SetClock(clock.function());
    // Each step 300 ms: three frames come at once (a slow consumer of a live
    // source), one of them is processed and painted, then painted again.
    auto step = [&](std::uint8_t grey) {
        clock.now += 300ms;
        for (int i = 0; i < 3; ++i) {
            rgbaImage frameCopy = solidFrame(320, 240, grey);
            pump().DeliverFrame(frameCopy);
        }
        shellTest::dispatchFrameEvents(pump());
        paint();
        paint(); // a repaint of the same picture is no new picture
    };
    for (std::uint8_t grey = 10; grey < 60; grey += 10)
        step(grey);
    EXPECT_EQ(frame->PaneText(1), QStringLiteral("10.00 fps")); // 3 frames per 0.3 s
    EXPECT_EQ(frame->PaneText(2), QStringLiteral("3.33 fps"));  // 1 picture per 0.3 s

    // A reminder without a new frame changes nothing.
    clock.now += 100ms;
    QCoreApplication::postEvent(view(), new QEvent(frameReadyEventType));
    shellTest::dispatchFrameEvents(pump());
    EXPECT_EQ(frame->PaneText(1), QStringLiteral("10.00 fps"));

    // No frames for a while: both panes go empty, and the next frames start
    // a fresh rate instead of one spread over the quiet time.
    clock.now += 500ms;
    doc->CheckFramesArriving();
    EXPECT_EQ(frame->PaneText(1), QStringLiteral("10.00 fps")) << "not yet quiet long enough";
    clock.now += 1s;
    doc->CheckFramesArriving();
    EXPECT_TRUE(frame->PaneText(1).isEmpty());
    EXPECT_TRUE(frame->PaneText(2).isEmpty());
    step(70);
    EXPECT_TRUE(frame->PaneText(1).isEmpty()) << "one note is no rate";
    step(80);
    EXPECT_EQ(frame->PaneText(1), QStringLiteral("10.00 fps"));
    EXPECT_EQ(frame->PaneText(2), QStringLiteral("3.33 fps"));

    // Pausing Live Capture empties them at once.
    doc->OnImageLiveCapture();
    EXPECT_FALSE(pump().isRunning());
    EXPECT_TRUE(frame->PaneText(1).isEmpty());
    EXPECT_TRUE(frame->PaneText(2).isEmpty());
}

// Nothing is painted while the window is minimised; after a restore the
// display rate counts the pictures from then on, not over the quiet time.
TEST_F(desktopFixture, TheDisplayRateStartsAfreshAfterTheWindowIsRestored) {
    manualClock clock;
    doc->SetClock(clock.function());
    std::uint8_t grey = 0;
    auto frameEvery33ms = [&](bool painted) {
        clock.now += 33ms;
        feed(solidFrame(320, 240, ++grey));
        if (painted)
            paint();
    };
    for (int i = 0; i < 12; ++i)
        frameEvery33ms(true);
    EXPECT_EQ(frame->PaneText(2), QStringLiteral("30.30 fps"));
    frame->showMinimized();
    for (int i = 0; i < 150; ++i)
        frameEvery33ms(false);
    frame->showNormal();
    frameEvery33ms(true);
    frameEvery33ms(true);
    EXPECT_EQ(frame->PaneText(2), QStringLiteral("30.30 fps"));
}

// A reason too long for the status bar keeps its end in view (shortened at
// its start), comes back whole when the window is wide enough, and is whole
// in the bar's tooltip at any width.
TEST_F(desktopFixture, ALongStreamEndMessageKeepsItsReasonInView) {
    const QString reason = QStringLiteral(
        "/home/operator/recordings/a/rather/deep/folder/of/sequences/f%03d.png: "
        "/home/operator/recordings/a/rather/deep/folder/of/sequences/f020.png is truncated");
    frame->resize(500, 400);
    frame->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame.get()));
    pump().m_frameQueue.endStream(streamState::failed, reason.toStdString());
    ASSERT_TRUE(waitFor([&] { return frame->statusBar()->toolTip() == reason; }));
    const QString shown = frame->statusBar()->currentMessage();
    EXPECT_LT(shown.size(), reason.size());
    EXPECT_TRUE(shown.endsWith(QStringLiteral("f020.png is truncated"))) << shown.toStdString();
    const QStatusBar* bar = frame->statusBar();
    EXPECT_LE(bar->fontMetrics().horizontalAdvance(shown), frame->findChild<QLabel*>(QStringLiteral("statePane"))->x())
        << "the shortened text fits left of the panes";

    frame->resize(frame->statusBar()->fontMetrics().horizontalAdvance(reason) + 600, 400);
    EXPECT_TRUE(waitFor([&] { return frame->statusBar()->currentMessage() == reason; }))
        << frame->statusBar()->currentMessage().toStdString();
}

TEST_F(desktopFixture, TheEndOfTheStreamGivesWayToReadyWhenFramesComeAgain) {
    feed(solidFrame(320, 240, 90));
    paint();
    feed(solidFrame(320, 240, 91));
    pump().m_frameQueue.endStream(streamState::ended, "end of stream");
    ASSERT_TRUE(waitFor([&] { return frame->statusBar()->currentMessage() == QStringLiteral("end of stream"); }));
    EXPECT_TRUE(frame->PaneText(1).isEmpty());
    EXPECT_TRUE(frame->PaneText(2).isEmpty());
    const auto processed = doc->FramesProcessed();

    // Reminders after the end process nothing again.
    shellTest::dispatchFrameEvents(pump());
    paint();
    QCoreApplication::postEvent(view(), new QEvent(frameReadyEventType));
    shellTest::dispatchFrameEvents(pump());
    EXPECT_EQ(doc->FramesProcessed(), processed);
    EXPECT_EQ(frame->statusBar()->currentMessage(), QStringLiteral("end of stream"));

    // Another stream: its first frame brings "Ready" back.
    pump().m_frameQueue.restart();
    feed(solidFrame(320, 240, 100));
    EXPECT_EQ(frame->statusBar()->currentMessage(), QStringLiteral("Ready"));
    EXPECT_EQ(doc->FramesProcessed(), processed + 1);
}

TEST_F(desktopFixture, MinimisedOrHiddenTheWindowStillProcessesEveryFrame) {
    struct windowCase {
        const char* name;
        std::function<void(QWidget&)> put;
    };
    const windowCase cases[] = {
        {"minimised", [](QWidget& w) { w.showMinimized(); }},
        {"hidden", [](QWidget& w) {
             w.show();
             w.hide();
         }},
    };
    std::uint8_t grey = 10;
    for (const windowCase& c : cases) {
        c.put(*frame);
        EXPECT_FALSE(doc->ViewsArePainting()) << c.name;
        const auto before = doc->FramesProcessed();
        const auto sent = messages.texts().size();
        for (int i = 0; i < 4; ++i)
            feed(solidFrame(320, 240, grey += 10)); // no paint comes
        EXPECT_EQ(doc->FramesProcessed(), before + 4) << c.name;
        EXPECT_EQ(messages.texts().size(), sent + 4) << c.name;
    }
}

TEST_F(desktopFixture, TheViewScrollsInASmallWindowAndTheWindowFitsANewVideoSize) {
    frame->show();
    feed(solidFrame(640, 480, 80));
    frame->layout()->activate();
    EXPECT_EQ(view()->size(), QSize(644, 484));
    EXPECT_EQ(frame->ViewArea()->size(), QSize(644, 484)) << "the window fits the video";

    // Smaller than the video: the view keeps its size and the area scrolls.
    frame->resize(300, 250);
    frame->layout()->activate();
    QScrollArea* area = frame->ViewArea();
    EXPECT_EQ(view()->size(), QSize(644, 484));
    EXPECT_GT(area->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(area->verticalScrollBar()->maximum(), 0);
    // Scrolled to the end, the bottom-right corner (where the bars are) shows.
    area->horizontalScrollBar()->setValue(area->horizontalScrollBar()->maximum());
    area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
    const QPoint corner = view()->mapTo(area->viewport(), QPoint(643, 483));
    EXPECT_TRUE(area->viewport()->rect().contains(corner))
        << corner.x() << "," << corner.y() << " in " << area->viewport()->width() << "x" << area->viewport()->height();

    // A video of another size: the window fits it again.
    paint();
    feed(solidFrame(320, 240, 80));
    frame->layout()->activate();
    EXPECT_EQ(view()->size(), QSize(324, 244));
    EXPECT_EQ(area->height(), 244);
    EXPECT_GE(area->width(), 324) << "wider only to keep the status bar readable";
    EXPECT_LT(area->width(), 644);
    EXPECT_EQ(area->horizontalScrollBar()->maximum(), 0);
    EXPECT_EQ(area->verticalScrollBar()->maximum(), 0);
}

namespace {

// The running program on a source, with its messages recorded.
class runningProgram {
public:
    explicit runningProgram(const std::string& source) {
        visionSettings = visionSettingsRecord{};
        options_.source = source;
        app_ = std::make_unique<CVornApp>(options_);
        started_ = app_->InitInstance();
    }
    ~runningProgram() {
        app_->ExitInstance();
        setMessageBoxHandler({});
    }
    bool started() const { return started_; }
    CVornApp& app() { return *app_; }
    CMainFrame& frame() { return *app_->MainFrame(); }
    CVornDoc& doc() { return *app_->Document(); }
    // Image > Source with a pipeline text, as the operator types it.
    void choosePipeline(const QString& text) {
        QTimer::singleShot(0, &frame(), [text] {
            auto* dialog = qobject_cast<CSourceDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->findChildren<QRadioButton*>()[2]->setChecked(true);
            dialog->findChildren<QLineEdit*>()[1]->setText(text);
            dialog->accept();
        });
        frame().Command(commandId::imageSourceDialog)->trigger();
    }

private:
    commandLineOptions options_;
    std::unique_ptr<CVornApp> app_;
    bool started_ = false;
};

} // namespace

TEST(window, AChosenSourceIsANewSceneWhoseMessagesStayInRange) {
    shellTest::scratchDirectory scratch;
    scopedMessageCapture messages;
    runningProgram program("demo");
    ASSERT_TRUE(program.started());
    CVornDoc& doc = program.doc();
    ASSERT_TRUE(waitFor([&] { return doc.FramesProcessed() >= 5; }));

    // Paused, with a target in the corner of the 640 x 480 picture (outside
    // any 320 x 240 one), as a moving person would leave it.
    program.frame().Command(commandId::imageLiveCapture)->trigger();
    ASSERT_FALSE(doc.Pump().isRunning());
    pipelineStateRecord& state = pipelineState();
    state.objectRecords[0] = {600.0f, 440.0f, 20.0f, 20.0f, 400.0f};
    state.targetIndex = 0;
    state.lastTarget = {600.0f, 440.0f, 20.0f, 20.0f, 400};
    const std::size_t before = messages.texts().size();
    const std::string lastSequence = shellTest::fields(messages.texts().back())[0];

    program.choosePipeline(QStringLiteral("videotestsrc pattern=black ! video/x-raw,width=320,height=240"));
    EXPECT_EQ(doc.SourceText(), "videotestsrc pattern=black ! video/x-raw,width=320,height=240");
    program.frame().Command(commandId::imageLiveCapture)->trigger();
    ASSERT_TRUE(waitFor([&] { return messages.texts().size() >= before + 10; }));

    const std::vector<std::string> texts = messages.texts();
    EXPECT_EQ(shellTest::fields(texts[before])[0], std::to_string(std::stoul(lastSequence) + 1))
        << "the message counter goes on";
    for (std::size_t i = before; i < texts.size(); ++i) {
        const std::vector<std::string> f = shellTest::fields(texts[i]);
        ASSERT_EQ(f.size(), 6u) << texts[i];
        EXPECT_LE(std::fabs(std::stod(f[1])), maxHorizontalAngle + angleTolerance) << texts[i];
        EXPECT_LE(std::fabs(std::stod(f[2])), maxVerticalAngle + angleTolerance) << texts[i];
    }
    // The window fits the smaller video.
    EXPECT_TRUE(waitFor([&] {
        program.frame().layout()->activate();
        return program.frame().ViewArea()->height() == 244 && program.frame().View()->size() == QSize(324, 244);
    }));
}

TEST(window, TheStatePaneAndTheVisionButtonShowWhatIsOn) {
    shellTest::scratchDirectory scratch;
    scopedMessageCapture messages;
    runningProgram program("demo");
    ASSERT_TRUE(program.started());
    CMainFrame* frame = &program.frame();
    QAction* vision = frame->Command(commandId::visionOnOff);
    auto* button = qobject_cast<QToolButton*>(frame->ToolBar()->widgetForAction(vision));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->isCheckable());
    EXPECT_TRUE(button->isChecked());
    EXPECT_EQ(frame->StatePaneText(), QStringLiteral("vision on, emotions on"));

    // The tool-bar button (pressed as a user would) and the state follow each other.
    QTest::mouseClick(button, Qt::LeftButton);
    EXPECT_FALSE(visionSettings.visionOn);
    EXPECT_FALSE(button->isChecked());
    EXPECT_EQ(frame->StatePaneText(), QStringLiteral("vision off, emotions on"));

    // Changes made elsewhere (the control panel, the pipeline) show shortly.
    visionSettings.visionOn = true;
    visionSettings.emotionsOn = false;
    EXPECT_TRUE(waitFor([&] { return frame->StatePaneText() == QStringLiteral("vision on, emotions off"); }))
        << frame->StatePaneText().toStdString();
    EXPECT_TRUE(button->isChecked());

    // Every button has its picture from the program's resources.
    for (QAction* action : frame->ToolBar()->actions())
        if (!action->isSeparator()) {
            EXPECT_FALSE(action->icon().pixmap(QSize(16, 15)).isNull()) << action->text().toStdString();
        }
}

namespace {

// Writes `count` 64 x 48 PNG images, image i filled with grey 40 + 20 i.
QString writeSequence(const shellTest::scratchDirectory& scratch, int count) {
    for (int i = 0; i < count; ++i) {
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(qRgb(40 + 20 * i, 40 + 20 * i, 40 + 20 * i));
        EXPECT_TRUE(image.save(scratch.file(QStringLiteral("f%1.png").arg(i, 3, 10, QLatin1Char('0')))));
    }
    return scratch.file(QStringLiteral("f%03d.png"));
}

} // namespace

TEST(window, NewAfterTheEndOfASequencePlaysItAgainFromItsFirstImage) {
    shellTest::scratchDirectory scratch;
    scopedMessageCapture messages;
    const QString pattern = writeSequence(scratch, 4);
    runningProgram program(pattern.toStdString());
    ASSERT_TRUE(program.started());
    visionSettings.visionOn = false; // shown as captured: the grey tells the image
    CVornDoc& doc = program.doc();
    std::vector<int> greys;
    QObject::connect(&doc, &CVornDoc::frameProcessed, [&] {
        std::lock_guard<std::mutex> lock(doc.m_displayLock);
        greys.push_back(doc.CopyDisplayImage().row(10)[4 * 10]);
    });
    QStatusBar* status = program.frame().statusBar();
    ASSERT_TRUE(waitFor([&] { return status->currentMessage().startsWith(QStringLiteral("end of stream")); }))
        << status->currentMessage().toStdString();
    EXPECT_EQ(greys, (std::vector<int>{40, 60, 80, 100}));
    EXPECT_TRUE(program.frame().PaneText(1).isEmpty());
    EXPECT_TRUE(program.frame().PaneText(2).isEmpty());

    program.frame().Command(commandId::fileNew)->trigger();
    ASSERT_TRUE(waitFor([&] { return greys.size() >= 8; }));
    EXPECT_EQ(greys, (std::vector<int>{40, 60, 80, 100, 40, 60, 80, 100}));
    EXPECT_TRUE(waitFor([&] { return status->currentMessage().startsWith(QStringLiteral("end of stream")); }));
}

// A cut-off video ends like a whole one; the status bar says it is damaged.
TEST(window, TheEndOfACutOffVideoSaysTheFileIsDamaged) {
    for (const bool cut : {false, true}) {
        shellTest::scratchDirectory scratch;
        scopedMessageCapture messages;
        const std::string path = scratch.file(QStringLiteral("clip.avi")).toStdString();
        ASSERT_EQ(std::system(("gst-launch-1.0 -q videotestsrc num-buffers=20 ! video/x-raw,width=64,height=48 ! "
                               "jpegenc ! avimux ! filesink location=" + path + " >/dev/null 2>&1").c_str()),
                  0);
        if (cut)
            std::filesystem::resize_file(path, std::filesystem::file_size(path) * 6 / 10);
        runningProgram program(path);
        ASSERT_TRUE(program.started());
        QStatusBar* status = program.frame().statusBar();
        // The whole text is the tooltip, however narrow the window.
        ASSERT_TRUE(waitFor([&] { return !status->toolTip().isEmpty(); })) << cut;
        EXPECT_EQ(status->toolTip().contains(QStringLiteral("but the file is damaged: it is ")), cut)
            << status->toolTip().toStdString();
    }
}

// Paced (as in the window), a source that is not live takes at least its
// own frame time per frame; 30 fps for frames that carry no time. A lower
// bound only: a busy machine can be slower, never faster.
TEST(window, PacedSourcesThatAreNotLiveDeliverAtTheirOwnRate) {
    shellTest::scratchDirectory scratch;
    const QString pattern = writeSequence(scratch, 10);
    struct paceCase {
        std::string source;
        long long frames;
        double framesPerSecond;
    };
    const paceCase cases[] = {
        {"demo:unpaced:frames=10", 10, 30.0},
        {pattern.toStdString(), 10, 30.0},
        {"videotestsrc num-buffers=10 ! video/x-raw,width=64,height=48,framerate=20/1", 10, 20.0},
        // Images read without a rate carry no time at all.
        {"multifilesrc location=" + pattern.toStdString() + " index=0 stop-index=9 ! pngdec", 10, 30.0},
    };
    for (const paceCase& c : cases) {
        imageSource source;
        source.setPaced(true); // chosen when the source opens
        EXPECT_TRUE(source.isPaced());
        ASSERT_TRUE(source.open(c.source)) << c.source << ": " << source.errorText();
        ASSERT_FALSE(source.isLive()) << c.source;
        frameQueue queue;
        ASSERT_TRUE(queue.connectToSource(source));
        const auto start = std::chrono::steady_clock::now();
        source.setOn(true);
        long long frames = 0;
        rgbaImage image;
        while (queue.popFront(image, std::chrono::milliseconds(5000)))
            if (!image.empty())
                ++frames;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        EXPECT_EQ(frames, c.frames) << c.source;
        EXPECT_GE(seconds, (c.frames - 1) / c.framesPerSecond * 0.95) << c.source;
        queue.disconnect();
    }
}

TEST(window, ABadSourceNamesItsReasonOnTheSecondLineOfTheBox) {
    struct badSource {
        const char* source;
        const char* reason;
    };
    const badSource cases[] = {
        {"/no/such/clip.mp4", "file not found"},
        {"videotestsrc ! nosuchelement", "nosuchelement"},
    };
    for (const badSource& c : cases) {
        shellTest::scratchDirectory scratch;
        QString text;
        QString detail;
        shellTest::messageBoxAnswerer answerer([&](QMessageBox& box) {
            text = box.text();
            detail = box.informativeText();
        });
        runningProgram program(c.source);
        EXPECT_FALSE(program.started()) << c.source;
        EXPECT_EQ(text, QStringLiteral("Error:  No image source found")) << c.source;
        EXPECT_TRUE(detail.contains(QString::fromLatin1(c.reason))) << detail.toStdString();
    }
}

#ifdef VORN_BINARY
TEST(vornExecutable, AnUnreachableDisplayGetsTheNoDisplayLineAndStatusOne) {
    testSupport::programSetup setup;
    setup.environment = {{"DISPLAY", ":99999"}, {"VORN_BROADCAST_ADDRESS", "127.0.0.1"}};
    setup.unset = {"WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    const testSupport::programResult r = testSupport::runProgram(VORN_BINARY, {"--source", "demo"}, setup);
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(r.exitedWith(1)) << "signal " << r.signal << ": " << r.err;
    EXPECT_NE(r.err.find("vorn: no display"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(":99999"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--headless"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << "no channel is opened: " << r.out;
}
#endif

#if defined(VORN_BINARY) && defined(VORN_SHELL_TEST_DIR)
// A real window manager minimises the real program: messages go on at the
// demo's pace (about 60 in the two seconds; before, none at all).
TEST(vornExecutable, MinimisedUnderAWindowManagerItGoesOnSendingMessages) {
    shellTest::scratchDirectory scratch;
    const std::string script = std::string(VORN_SHELL_TEST_DIR) + "/minimiseUnderWindowManager.sh";
    const std::string work = scratch.path().toStdString();
    const testSupport::programResult r =
        testSupport::runProgram("/bin/bash", {script, VORN_BINARY, work}, {}, {}, std::chrono::seconds(150));
    ASSERT_TRUE(r.started);
    if (r.exitedWith(77))
        GTEST_SKIP() << r.err;
    ASSERT_TRUE(r.exitedWith(0)) << r.err;
    int normal = -1;
    int minimised = -1;
    char state[32] = {};
    ASSERT_EQ(std::sscanf(r.out.c_str(), "state %31s normal %d minimised %d", state, &normal, &minimised), 3) << r.out;
    EXPECT_STREQ(state, "Iconic") << "the window manager minimised the window";
    EXPECT_GT(normal, 10) << r.out;
    EXPECT_GT(minimised, 10) << r.out;
}
#endif
