// The whole desktop program: start-up with and without an image source, the
// commands of the running window, shutdown with the settings save, and the
// vorn executable's answers when it cannot open a window.

#include "messaging/recordingTransport.h"
#include "settings/visionSettings.h"
#include "shell/commandIds.h"
#include "shell/controlPanelDlg.h"
#include "shell/mainFrame.h"
#include "shell/sourceDialog.h"
#include "shell/stopSignalWatcher.h"
#include "shell/vornApp.h"
#include "shell/vornDoc.h"
#include "shell/vornView.h"
#include "shellTestSupport.h"
#include "tests/support/spawnedProgram.h"
#include "toolkit/messageBox.h"

#include <QAction>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QLayout>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <functional>

namespace {

// A file that cannot be read gives "<missing>" rather than empty bytes, so a missing file never
// compares equal to an expected empty content.
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// Runs the event loop until `done` holds, for at most `limit` rounds of
// 10 ms (a generous bound for a loaded machine; nothing is timed).
bool waitFor(const std::function<bool()>& done, int limit = 3000) {
    for (int i = 0; i < limit && !done(); ++i)
        QTest::qWait(10);
    // Checked once more after the loop, so a condition reached on the last wait still counts.
    return done();
}

} // namespace

// An unopenable source makes start-up fail with one message and no window. The settings keep their
// unloaded values and the config file is neither created nor rewritten, with or without one
// already there.
TEST(application, WithoutAnImageSourceItStopsAndNeitherReadsNorWritesTheSettings) {
    struct startCase {
        const char* name;
        bool fileThere;
    };
    for (const startCase c : {startCase{"with emotion.cfg", true}, startCase{"without emotion.cfg", false}}) {
        shellTest::scratchDirectory scratch;
        const QString config = scratch.file("emotion.cfg");
        if (c.fileThere) {
            QFile file(config);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("0.9 0.8 0.7 0.6 400\n");
        }
        visionSettings = visionSettingsRecord{}; // drawBox false, minObjectSize 0 until a load
        shellTest::messageBoxAnswerer answerer;
        {
            commandLineOptions options;
            options.source = scratch.file("no-such-clip.mp4").toStdString();
            CVornApp app(options);
            EXPECT_FALSE(app.InitInstance()) << c.name;
            EXPECT_EQ(app.MainFrame(), nullptr) << c.name;
        }
        ASSERT_EQ(answerer.texts().size(), 1u) << c.name;
        EXPECT_EQ(answerer.texts()[0], QStringLiteral("Error:  No image source found"));
        EXPECT_EQ(visionSettings.minObjectSize, 0u) << c.name;
        EXPECT_FALSE(visionSettings.drawBox) << c.name;
        EXPECT_DOUBLE_EQ(visionSettings.happyLevel, 0.2) << c.name;
        EXPECT_EQ(QFile::exists(config), c.fileThere) << c.name;
        if (c.fileThere) {
            EXPECT_EQ(readFile(config), QByteArray("0.9 0.8 0.7 0.6 400\n"));
        }
        setMessageBoxHandler({});
    }
}

TEST(application, RunsOnTheDemoSceneAndSavesTheSettingsWhenItCloses) {
    shellTest::scratchDirectory scratch;
    scopedMessageCapture messages;
    visionSettings = visionSettingsRecord{};
    commandLineOptions options;
    options.source = "demo";
    CVornApp app(options);
    ASSERT_TRUE(app.InitInstance());
    CMainFrame* frame = app.MainFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->isVisible());
    EXPECT_TRUE(visionSettings.drawBox); // loaded by the window
    // Forces the layout now so the view's geometry is the demo scene's 640 x 480 before it is
    // measured.
    frame->layout()->activate();
    EXPECT_EQ(frame->View()->contentsRect().size(), QSize(640, 480));

    // Frames flow through the pipeline; each processed frame sends a message.
    ASSERT_TRUE(waitFor([&] { return app.Document()->FramesProcessed() >= 5; }));
    EXPECT_GE(messages.texts().size(), 5u);
    EXPECT_EQ(frame->windowTitle(), QStringLiteral("Talvenor Vision System VFW V6d - vorn"));
    ASSERT_TRUE(waitFor([&] { return !frame->PaneText(1).isEmpty() && !frame->PaneText(2).isEmpty(); }));
    EXPECT_TRUE(frame->PaneText(1).endsWith(QStringLiteral(" fps")));

    QAction* live = frame->Command(commandId::imageLiveCapture);
    // Refreshes each action's enabled and checked state before they are read.
    frame->RunUpdateHandlers();
    EXPECT_TRUE(live->isEnabled());
    EXPECT_TRUE(live->isChecked());
    EXPECT_TRUE(frame->Command(commandId::imageSourceDialog)->isEnabled());
    EXPECT_FALSE(frame->Command(commandId::imageFormat)->isEnabled()); // not a camera
    EXPECT_FALSE(frame->Command(commandId::imageCompression)->isEnabled());
    EXPECT_FALSE(frame->Command(commandId::imageDisplay)->isEnabled());

    // Vision On/Off on the tool bar and Start/Stop in the panel share the flag.
    frame->Command(commandId::visionOnOff)->trigger();
    EXPECT_FALSE(visionSettings.visionOn);
    bool panelSeen = false;
    // A zero-delay timer fires inside the panel's modal loop. Clicking Start/Stop turns vision
    // back on and OK closes the panel.
    QTimer::singleShot(0, frame, [&] {
        auto* panel = qobject_cast<CControlPanelDlg*>(QApplication::activeModalWidget());
        panelSeen = panel != nullptr;
        if (!panel)
            return;
        QTest::mouseClick(panel->Button(controlId::startStop), Qt::LeftButton);
        QTest::mouseClick(panel->Button(controlId::ok), Qt::LeftButton);
    });
    frame->Command(commandId::mainControls)->trigger(); // returns when the panel closes
    EXPECT_TRUE(panelSeen);
    EXPECT_TRUE(visionSettings.visionOn);

    // Live Capture pauses and resumes.
    live->trigger();
    EXPECT_FALSE(app.Document()->Pump().isRunning());
    EXPECT_FALSE(live->isChecked());
    live->trigger();
    EXPECT_TRUE(app.Document()->Pump().isRunning());

    // Image > Source: a choice that cannot be opened says why and goes back
    // to the demo; a pipeline that opens takes over.
    auto chooseSource = [&](int radio, const QString& text) {
        QTimer::singleShot(0, frame, [radio, text] {
            auto* dialog = qobject_cast<CSourceDialog*>(QApplication::activeModalWidget());
            ASSERT_NE(dialog, nullptr);
            dialog->findChildren<QRadioButton*>()[radio]->setChecked(true);
            dialog->findChildren<QLineEdit*>()[radio == 1 ? 0 : 1]->setText(text);
            dialog->accept();
        });
        frame->Command(commandId::imageSourceDialog)->trigger();
    };
    {
        shellTest::messageBoxAnswerer answerer;
        // A missing file yields one message naming it; the demo stays the source and keeps
        // producing frames.
        chooseSource(1, scratch.file("missing.mp4"));
        ASSERT_EQ(answerer.texts().size(), 1u);
        EXPECT_TRUE(answerer.texts()[0].contains(QStringLiteral("missing.mp4")));
        EXPECT_EQ(app.Document()->SourceText(), "demo");
        const auto before = app.Document()->FramesProcessed();
        EXPECT_TRUE(waitFor([&] { return app.Document()->FramesProcessed() >= before + 3; }));
    }
    chooseSource(2, QStringLiteral("videotestsrc ! video/x-raw,width=320,height=240 ! videoconvert"));
    // The display lock is held around the copy, and the wait ends once the new pipeline's
    // 320-pixel-wide images arrive.
    EXPECT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(app.Document()->m_displayLock);
        return app.Document()->CopyDisplayImage().width() == 320;
    }));
    EXPECT_TRUE(app.Document()->Pump().isRunning());

    // File Open keeps the last four files, most recent first, under the
    // program's settings key.
    const QStringList names = {"a.vorn", "b.vorn", "c.vorn", "d.vorn", "e.vorn"};
    // Five files are opened, but the list keeps four, newest first. Menu labels number them from
    // &1, and no fifth command exists.
    for (const QString& name : names) {
        QFile file(scratch.file(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.close();
        app.OpenDocumentFile(scratch.file(name));
    }
    EXPECT_EQ(app.Document()->GetPathName(), QFileInfo(scratch.file("e.vorn")).absoluteFilePath());
    QStringList expected;
    for (const char* name : {"e.vorn", "d.vorn", "c.vorn", "b.vorn"})
        expected << QFileInfo(scratch.file(QString::fromLatin1(name))).absoluteFilePath();
    EXPECT_EQ(frame->RecentFiles(), expected);
    EXPECT_EQ(app.LoadRecentFileList(), expected);
    // The organisation name under which QSettings keeps the recent list.
    EXPECT_EQ(QSettings().organizationName(), QStringLiteral("Local AppWizard-Generated Applications"));
    EXPECT_EQ(frame->Command(commandId::fileRecent + 1)->text(), QStringLiteral("&2 d.vorn"));
    EXPECT_EQ(frame->Command(commandId::fileRecent)->text(), QStringLiteral("&1 e.vorn"));
    EXPECT_EQ(frame->Command(commandId::fileRecent + 4), nullptr);

    // Save over a file that has content asks first, No by default: the
    // document keeps none, so saving empties the file.
    {
        // A 28-byte file, so the saves below can be told apart by size.
        QFile video(scratch.file("clip.avi"));
        ASSERT_TRUE(video.open(QIODevice::WriteOnly));
        video.write("RIFF and the rest of a video");
        video.close();
    }
    app.OpenDocumentFile(scratch.file("clip.avi"));
    QString asked;
    // Schedules an answer to the save question and returns its text, or an empty string when no
    // box appeared.
    const auto saveAnswering = [&](QMessageBox::StandardButton answer) {
        asked.clear();
        QTimer::singleShot(0, frame, [&asked, answer] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            asked = box->text();
            EXPECT_EQ(box->defaultButton(), box->button(QMessageBox::No));
            box->button(answer)->click();
        });
        frame->Command(commandId::fileSave)->trigger();
        QCoreApplication::processEvents(); // the answer's timer, when nothing asked
        return asked;
    };
    // No keeps the 28 bytes. Yes writes the document's empty content. A now-empty file is then
    // saved without asking.
    EXPECT_TRUE(saveAnswering(QMessageBox::No).startsWith(QStringLiteral("clip.avi is not empty.")));
    EXPECT_EQ(QFileInfo(scratch.file("clip.avi")).size(), 28);
    EXPECT_FALSE(saveAnswering(QMessageBox::Yes).isEmpty());
    EXPECT_EQ(QFileInfo(scratch.file("clip.avi")).size(), 0);
    EXPECT_TRUE(saveAnswering(QMessageBox::Yes).isEmpty()) << "an empty file is saved without a question";

    // Changed just before exit; the file does not exist yet, so only shutdown can write it, with
    // this surprise level and the loaded values.
    visionSettings.surpriseLevel = 0.75;
    EXPECT_FALSE(QFile::exists(scratch.file("emotion.cfg")));
    frame->Command(commandId::appExit)->trigger();
    app.ExitInstance();
    EXPECT_EQ(readFile(scratch.file("emotion.cfg")), QByteArray("0.2 0.5 0.5 0.75 100\n"));
}

#ifdef VORN_BINARY
namespace {
// The real program without a display.
testSupport::programResult runVorn(const std::vector<std::string>& arguments) {
    // The broadcast address is set to loopback, and every display variable is removed so no window
    // can open.
    testSupport::programSetup setup;
    setup.environment = {{"VORN_BROADCAST_ADDRESS", "127.0.0.1"}};
    setup.unset = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    return testSupport::runProgram(VORN_BINARY, arguments, setup);
}
} // namespace

// Exit status 1, a single stderr line naming the missing display and suggesting --headless, and
// nothing on stdout.
TEST(vornExecutable, WithoutADisplayItSuggestsHeadlessAndExitsWithOne) {
    const testSupport::programResult r = runVorn({"--source", "demo"});
    ASSERT_TRUE(r.started);
    EXPECT_TRUE(r.exitedWith(1));
    EXPECT_NE(r.err.find("no display"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("--headless"), std::string::npos) << r.err;
    EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << r.err;
    EXPECT_TRUE(r.out.empty()) << "no channel is opened: " << r.out;
}

TEST(vornExecutable, HelpVersionAndBadOptionsNeedNoDisplay) {
    struct optionCase {
        std::vector<std::string> arguments;
        int status;
        const char* outContains;
        const char* errContains;
    };
    // An empty expected string always matches, since find("") returns 0, so "" means that stream
    // is not checked. "--frames" without "--headless" is refused.
    const optionCase cases[] = {
        {{"--help"}, 0, "--headless", ""},
        {{"--version"}, 0, "", ""},
        {{"--no-such-option"}, 1, "", "unknown option"},
        {{"--frames", "10"}, 1, "", "--headless"},
    };
    for (const optionCase& c : cases) {
        const testSupport::programResult r = runVorn(c.arguments);
        EXPECT_TRUE(r.exitedWith(c.status)) << c.arguments[0] << ": " << r.err;
        EXPECT_NE(r.out.find(c.outContains), std::string::npos) << r.out;
        EXPECT_NE(r.err.find(c.errContains), std::string::npos) << r.err;
        if (c.status == 0) {
            EXPECT_FALSE(r.out.empty()) << c.arguments[0];
        }
    }
}
#endif

// The callback never runs inside the signal handler: right after raise nothing is seen, and the
// call arrives only through the event loop. Destroying the watcher restores the previous handlers.
TEST(stopSignalWatcher, TurnsSigtermAndSigintIntoACallOnTheEventLoop) {
    std::vector<int> seen;
    {
        CStopSignalWatcher watcher([&](int signalNumber) { seen.push_back(signalNumber); });
        for (int signalNumber : {SIGTERM, SIGINT}) {
            const std::size_t before = seen.size();
            ASSERT_EQ(::raise(signalNumber), 0);
            EXPECT_TRUE(seen.size() == before) << "nothing runs inside the handler";
            EXPECT_TRUE(waitFor([&] { return seen.size() > before; }));
        }
    }
    EXPECT_EQ(seen, (std::vector<int>{SIGTERM, SIGINT}));
    // The previous handlers are back: a child that raises SIGTERM now dies of it.
    const testSupport::childResult r = testSupport::runInChild([] { ::raise(SIGTERM); });
    EXPECT_EQ(r.signal, SIGTERM);
}
