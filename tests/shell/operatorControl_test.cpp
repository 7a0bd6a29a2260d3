// The operator without the panel: every command sent over a real control
// socket changes the settings exactly as the panel's own function does, the
// open panel follows such a change, and a session driven through the panel
// replays from its record to the same messages.

#include "messaging/messageStream.h"
#include "messaging/recordingTransport.h"
#include "pipeline/backgroundSubtraction.h"
#include "toolkit/messageBox.h"
#include "pipeline/pipeline.h"
#include "runner/operatorSession.h"
#include "settings/calibration.h"
#include "settings/operatorActions.h"
#include "settings/operatorScript.h"
#include "settings/visionSettings.h"
#include "shell/commandIds.h"
#include "shell/controlPanelDlg.h"
#include "shell/releaseSlider.h"
#include "shell/modalMessageBox.h"
#include "shell/operatorControl.h"
#include "shell/vornDoc.h"
#include "tests/support/loadedSettings.h"
#include "tests/support/tempFolder.h"
#include "toolkit/QMXrgbImage.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <cstring>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {


// A snapshot of every setting that the panel or the socket can change. The defaulted == compares
// field by field, including exact comparison of the doubles.
struct settingsView {
    bool visionOn, reinitialise, box, cross, binary, emotions;
    int step;
    double happy, sad, anger, surprise;
    std::uint32_t minSize;
    bool operator==(const settingsView&) const = default;
};

// Copies the current global settings into a snapshot, in the field order of settingsView.
settingsView view() {
    const visionSettingsRecord& s = visionSettings;
    return {s.visionOn, s.reinitialiseRequested, s.drawBox, s.drawCross, s.drawBinary, s.emotionsOn,
            s.calibrationStep, s.happyLevel, s.sadLevel, s.angerLevel, s.surpriseLevel, s.minObjectSize};
}

// gtest finds this through argument-dependent lookup and uses it to print both snapshots when an
// EXPECT_EQ on them fails.
void PrintTo(const settingsView& v, std::ostream* out) {
    *out << "vision " << v.visionOn << " reinit " << v.reinitialise << " box " << v.box << " cross " << v.cross
         << " binary " << v.binary << " emotions " << v.emotions << " step " << v.step << " levels " << v.happy
         << ' ' << v.sad << ' ' << v.anger << ' ' << v.surprise << " size " << v.minSize;
}

// A real control socket served by an operatorSession, and one client: the
// test's own session, or one that a program started on `path`.
class socketClient {
public:
    // The client owns its own session, started on a socket file inside a temporary folder. If the
    // start fails, its error text is reported, and the constructor still tries to connect.
    socketClient() : session_(ownSession_) {
        commandLineOptions options;
        options.controlPath = folder_.file("vorn-control");
        std::ostringstream err;
        EXPECT_TRUE(session_.start(options, err)) << err.str();
        connectTo(options.controlPath);
    }
    // The client borrows a session that is already running (the window's), does not start it, and
    // only connects to its path.
    socketClient(const std::string& path, operatorSession& session) : session_(session) { connectTo(path); }
    ~socketClient() { ::close(fd_); }

    // The server runs on this same thread, so a reply only arrives while session_.service() is
    // called. The loop services the session, reads without blocking, and sleeps 1 ms when nothing
    // came. It stops at the first newline or after 500 tries. MSG_NOSIGNAL keeps a closed peer
    // from raising SIGPIPE.
    std::string ask(const std::string& command) {
        const std::string line = command + "\n";
        EXPECT_EQ(::send(fd_, line.data(), line.size(), MSG_NOSIGNAL), static_cast<ssize_t>(line.size()));
        std::string got;
        for (int i = 0; i < 500 && got.find('\n') == std::string::npos; ++i) {
            session_.service();
            char buffer[4096];
            const ssize_t n = ::recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0)
                got.append(buffer, static_cast<std::size_t>(n));
            else
                ::poll(nullptr, 0, 1);
        }
        // The returned reply is one line without its newline; it is empty if nothing arrived in
        // time.
        if (!got.empty() && got.back() == '\n')
            got.pop_back();
        return got;
    }

private:
    void connectTo(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // address is zero-initialised and at most size − 1 bytes are copied, so sun_path stays
        // terminated; a longer path is cut short.
        std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
        fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::connect(fd_, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    }

    // The members are declared in this order so that the folder and the session exist before the
    // constructor starts the session and connects.
    testSupport::tempFolder folder_{"vorn-operator"};
    operatorSession ownSession_;
    operatorSession& session_;
    int fd_ = -1;
};

// Puts the slider at a position and then calls the panel's release handler directly, which does
// what the release would do without any mouse events.
void release(CControlPanelDlg& panel, int sliderId, int position, void (CControlPanelDlg::*handler)()) {
    panel.Slider(sliderId)->setValue(position);
    (panel.*handler)();
}

// While prompts remain open, each one is answered, with message boxes silenced so that nothing
// waits on them. The handler is then restored. This stops a calibration left by one test from
// leaking into the next.
void closeAnyCalibration() {
    setMessageBoxHandler([](const std::string&) {});
    while (calibrationPromptOpen())
        answerCalibrationPrompt();
    setMessageBoxHandler({});
}

class operatorControlTest : public ::testing::Test {
protected:
    void SetUp() override {
        closeAnyCalibration();
        testSupport::useLoadedSettings();
    }
    void TearDown() override {
        closeAnyCalibration();
        setActionRecorder({});
    }
};

// For each row, the panel's own function runs first from a known state, and the resulting settings
// are recorded. The same state is then rebuilt and the command is sent over the socket. Both
// routes must end in an identical snapshot.
TEST_F(operatorControlTest, EveryCommandOverTheSocketChangesStateAsThePanelsFunctionDoes) {
    struct row {
        std::string command;
        std::function<void()> before; // the state both start from, after the loaded defaults
        std::function<void(CControlPanelDlg&)> panel;
    } table[] = {
        {"vision off", [] {}, [](CControlPanelDlg& p) { p.OnVisionOnOff(); }},
        {"vision on", [] { visionSettings.visionOn = false; }, [](CControlPanelDlg& p) { p.OnVisionOnOff(); }},
        {"emotions off", [] {}, [](CControlPanelDlg& p) { p.OnEmotionsOnOff(); }},
        {"emotions on", [] { visionSettings.emotionsOn = false; }, [](CControlPanelDlg& p) { p.OnEmotionsOnOff(); }},
        {"box off", [] {}, [](CControlPanelDlg& p) { p.OnBox(); }},
        {"cross on", [] {}, [](CControlPanelDlg& p) { p.OnCross(); }},
        {"binary on", [] {}, [](CControlPanelDlg& p) { p.OnBinary(); }},
        {"binary off", [] { visionSettings.drawBinary = true; }, [](CControlPanelDlg& p) { p.OnBinary(); }},
        {"reinitialise", [] {}, [](CControlPanelDlg& p) { p.OnReinitialise(); }},
        // The panel's level is position x 0.01; the command carries that
        // double exactly (as a recorded session does).
        {"level happy " + exactNumber(35 * 0.01), [] {},
         [](CControlPanelDlg& p) { release(p, controlId::happy, 35, &CControlPanelDlg::OnReleasedCaptureHappy); }},
        {"level sad " + exactNumber(5 * 0.01), [] {},
         [](CControlPanelDlg& p) { release(p, controlId::sad, 5, &CControlPanelDlg::OnReleasedCaptureSad); }},
        {"level anger 1", [] {},
         [](CControlPanelDlg& p) { release(p, controlId::anger, 100, &CControlPanelDlg::OnReleasedCaptureAnger); }},
        {"level surprise 0", [] {},
         [](CControlPanelDlg& p) { release(p, controlId::surprise, 0, &CControlPanelDlg::OnReleasedCaptureSurprise); }},
        {"min-size 225", [] {},
         [](CControlPanelDlg& p) { release(p, controlId::minSize, 15, &CControlPanelDlg::OnReleasedCaptureMinSize); }},
        {"reset",
         [] {
             visionSettings.happyLevel = 0.9;
             visionSettings.angerLevel = 0.01;
             visionSettings.minObjectSize = 9;
             visionSettings.drawCross = true;
         },
         [](CControlPanelDlg& p) { p.OnReset(); }},
    };
    socketClient client;
    for (const row& r : table) {
        SCOPED_TRACE(r.command);
        // The settings are reloaded before each route, so both start from the same defaults plus
        // "before".
        testSupport::useLoadedSettings();
        r.before();
        {
            // The panel lives only for the call and is destroyed before the snapshot is taken.
            CControlPanelDlg panel;
            r.panel(panel);
        }
        const settingsView byPanel = view();

        testSupport::useLoadedSettings();
        r.before();
        const std::string answer = client.ask(r.command);
        // rfind with position 0 tests whether the reply starts with "ok ".
        EXPECT_EQ(answer.rfind("ok ", 0), 0u) << answer;
        EXPECT_EQ(view(), byPanel);
    }
}

// The calibration is run twice. In the first run the panel shows its prompts, and the message-box
// hook records each prompt with the settings at that moment. In the second run the socket drives
// it: "calibrate" and each "next" answer "ok prompt N: text" until "ok calibration finished". The
// prompt texts, the settings at each prompt, and the final settings must all match.
TEST_F(operatorControlTest, CalibrationOverTheSocketShowsThePanelsPromptsAtThePanelsStates) {
    struct seen {
        std::string prompt;
        settingsView settings;
        bool operator==(const seen&) const = default;
    };
    visionSettings.visionOn = false;
    std::vector<seen> byPanel;
    setMessageBoxHandler([&](const std::string& text) { byPanel.push_back({text, view()}); });
    {
        CControlPanelDlg panel;
        panel.OnCalibrate();
    }
    const settingsView afterPanel = view();
    setMessageBoxHandler({});

    testSupport::useLoadedSettings();
    visionSettings.visionOn = false;
    socketClient client;
    std::vector<seen> bySocket;
    std::string answer = client.ask("calibrate");
    while (answer != "ok calibration finished") {
        ASSERT_EQ(answer.rfind("ok prompt ", 0), 0u) << answer;
        // A cap of five rounds keeps a calibration that never finishes from looping forever.
        ASSERT_LT(bySocket.size(), 5u);
        bySocket.push_back({openCalibrationPrompt(), view()});
        // The reply carries the prompt after its ": ", in the single-line form given by
        // promptOnOneLine.
        EXPECT_EQ(answer.substr(answer.find(": ") + 2), promptOnOneLine(openCalibrationPrompt()));
        answer = client.ask("next");
    }
    // The panel shows four prompts; the loop only compares the pairs that both sides have, and the
    // size check follows.
    ASSERT_EQ(byPanel.size(), 4u);
    for (std::size_t i = 0; i < byPanel.size() && i < bySocket.size(); ++i) {
        EXPECT_EQ(bySocket[i].prompt, byPanel[i].prompt);
        EXPECT_EQ(bySocket[i].settings, byPanel[i].settings) << "prompt " << i + 1;
    }
    EXPECT_EQ(bySocket.size(), byPanel.size());
    EXPECT_EQ(view(), afterPanel);
}

TEST_F(operatorControlTest, TheOpenPanelsSlidersFollowAChangeMadeOverTheSocket) {
    CControlPanelDlg panel;
    panel.show();
    socketClient client;
    // 0.8 moves the open panel's sad slider to 80, and size 400 moves its size slider to √400 =
    // 20, with no event from the panel itself.
    EXPECT_EQ(client.ask("level sad 0.8"), "ok level sad 0.8");
    EXPECT_EQ(client.ask("min-size 400"), "ok min-size 400");
    EXPECT_EQ(panel.Slider(controlId::sad)->value(), 80);
    EXPECT_EQ(panel.Slider(controlId::minSize)->value(), 20);
    EXPECT_EQ(panel.m_sad, 80);
    client.ask("reset");
    // After a reset over the socket, the sliders show 20, 50 and 10.
    EXPECT_EQ(panel.Slider(controlId::happy)->value(), 20);
    EXPECT_EQ(panel.Slider(controlId::sad)->value(), 50);
    EXPECT_EQ(panel.Slider(controlId::minSize)->value(), 10);
    // The panel's own release leaves a slider moved by keyboard alone.
    panel.Slider(controlId::happy)->setValue(70); // not released
    release(panel, controlId::anger, 30, &CControlPanelDlg::OnReleasedCaptureAnger);
    EXPECT_EQ(panel.Slider(controlId::happy)->value(), 70);
    // Releasing anger commits only anger, so happy keeps the reset value of 0.2 while its slider
    // stays at 70.
    EXPECT_EQ(visionSettings.happyLevel, 0.2);
}

// A calibration run from the panel and shared with the socket, as in the
// window: a prompt answered over the socket closes its box (the next one
// opens), and the panel's sliders follow a change made over the socket while
// a prompt is open.
TEST_F(operatorControlTest, APromptAnsweredOverTheSocketClosesItsBoxAndThePanelFollowsMeanwhile) {
    // The prompts are real modal message boxes here. A 10 ms timer runs inside their modal loops
    // and answers each one, either in the window or over the socket.
    installModalMessageBox();
    socketClient client;
    CControlPanelDlg panel;
    panel.show();
    std::vector<std::string> stale; // boxes still open after their prompt was answered elsewhere
    int sadWhilePromptOpen = -1;
    QElapsedTimer since;
    since.start();
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // An open box whose text is no longer the current prompt was answered elsewhere and failed
        // to close. After two seconds it is recorded as stale and clicked so the test can go on.
        if (box->text().toStdString() != openCalibrationPrompt()) {
            if (since.elapsed() > 2000) { // no more waiting: answer it so the test goes on
                stale.push_back(box->text().toStdString());
                since.restart();
                box->button(QMessageBox::Ok)->click();
            }
            return;
        }
        since.restart();
        // Prompt 1 changes sad over the socket and is then answered over the socket, which must
        // close its box and open prompt 2. Prompt 3 is also answered over the socket. Prompt 2 and
        // the closing prompt are answered in the window.
        switch (openCalibrationPromptNumber()) {
        case 1:
            EXPECT_EQ(client.ask("level sad 0.8"), "ok level sad 0.8");
            sadWhilePromptOpen = panel.Slider(controlId::sad)->value();
            EXPECT_EQ(client.ask("next").rfind("ok prompt 2: ", 0), 0u);
            break;
        case 3:
            EXPECT_EQ(client.ask("next").rfind("ok prompt 4: ", 0), 0u);
            break;
        default: // 2 and the closing prompt: OK in the window
            box->button(QMessageBox::Ok)->click();
            break;
        }
    });
    driver.start(10);
    // The click only returns after the whole calibration, with its nested modal loops, has ended;
    // the driver timer keeps firing inside them.
    QTest::mouseClick(panel.Button(controlId::calibrate), Qt::LeftButton); // returns when calibration ends
    driver.stop();

    EXPECT_TRUE(stale.empty()) << stale.size() << " box(es) stayed open, the first: " << (stale.empty() ? std::string() : stale.front());
    EXPECT_EQ(sadWhilePromptOpen, 80);
    EXPECT_EQ(panel.Slider(controlId::sad)->value(), 80);
    // Prompt number 0 means no calibration prompt is open any more.
    EXPECT_EQ(openCalibrationPromptNumber(), 0);
    EXPECT_TRUE(visionSettings.visionOn);
}

// The program told to end (quit over the socket, as Ctrl-C and SIGTERM do)
// while a calibration prompt is open: the prompts its end leaves unanswered
// are not recorded as answers the operator gave.
TEST_F(operatorControlTest, EndingTheProgramDuringACalibrationRecordsNoAnswerNotGiven) {
    installModalMessageBox();
    testSupport::tempFolder folder("vorn-window-end");
    CVornDoc document(nullptr);
    COperatorControl control(&document);
    commandLineOptions options;
    options.controlPath = folder.file("vorn-control");
    options.recordScriptPath = folder.file("session.txt");
    std::ostringstream err;
    // The window's control is started with a record file, so every action taken in this run is
    // written to session.txt.
    ASSERT_TRUE(control.Start(options, err)) << err.str();
    socketClient client(options.controlPath, control.Session());
    CControlPanelDlg panel;
    panel.show();
    QTimer driver;
    QObject::connect(&driver, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !box->isVisible())
            return;
        // Prompt 1 is answered in the window. At prompt 2 the driver stops and sends "quit", so
        // prompt 2 and any later prompts are never answered.
        if (openCalibrationPromptNumber() == 1) {
            box->button(QMessageBox::Ok)->click(); // answered in the window
        } else if (openCalibrationPromptNumber() == 2) {
            driver.stop();
            EXPECT_EQ(client.ask("quit"), "ok quitting");
        }
    });
    driver.start(10);
    // The click is queued so that calibration starts inside exec(), where "quit" can end the event
    // loop.
    QTimer::singleShot(0, &panel, [&] { QTest::mouseClick(panel.Button(controlId::calibrate), Qt::LeftButton); });
    QTimer guard; // never hangs: ends the loop with another status
    guard.setSingleShot(true);
    // If "quit" never ends the loop, the guard leaves it after 20 s with status 2, and the EXPECT
    // below fails instead of hanging.
    QObject::connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(2); });
    guard.start(20000);
    EXPECT_EQ(QCoreApplication::exec(), 0); // left when "quit" ends the program
    guard.stop();

    QFile record(QString::fromStdString(options.recordScriptPath));
    ASSERT_TRUE(record.open(QIODevice::ReadOnly));
    std::vector<std::string> commands;
    // Empty lines and lines starting with '#' are skipped. The first field of each line, the frame
    // number, is cut off up to the first space.
    for (const QByteArray& line : record.readAll().split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            commands.push_back(line.mid(line.indexOf(' ') + 1).toStdString());
    // Only the operator's real answers are recorded: the start and the one "next" given in the
    // window for prompt 1.
    EXPECT_EQ(commands, (std::vector<std::string>{"calibrate", "next"}));
    document.OnCloseDocument();
}

// Frames of a small scene: a still background and a block that walks and
// grows, so objects, gaze and emotions all change over the run.
std::vector<std::uint8_t> sceneFrame(int index, int w, int h) {
    // Each pixel is four bytes. The first three get a fixed pattern from x and y, and the fourth
    // is left zero.
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 4];
            p[0] = static_cast<std::uint8_t>(40 + (x * 7 + y * 3) % 50);
            p[1] = static_cast<std::uint8_t>(90 + (x + y) % 30);
            p[2] = static_cast<std::uint8_t>(60 + (x * 3) % 40);
        }
    // From frame 8 on, a square block is drawn whose size, x and y all depend on the frame index.
    // For index 8: size 14 + 8 = 22, x0 = 40 % 138 = 40, y0 = 30 + 1 × 4 = 34. Since x0 < w −
    // size, the block never passes the right edge.
    if (index >= 8) {
        const int size = 14 + (index % 20);
        const int x0 = (index * 5) % (w - size);
        const int y0 = 30 + (index % 7) * 4;
        for (int y = y0; y < y0 + size && y < h; ++y)
            for (int x = x0; x < x0 + size; ++x) {
                std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * w + x) * 4];
                p[0] = 20;
                p[1] = 30;
                p[2] = 230;
            }
    }
    return pixels;
}

// A 160×120 scene over 90 frames; next is both the index of the frame to build and the count
// processed so far.
struct sceneRun {
    static constexpr int width = 160;
    static constexpr int height = 120;
    static constexpr int frameCount = 90;
    int next = 0;

    // The settings, the pipeline state and the model grid are all reset, so the panel run and the
    // script run start identically.
    sceneRun() {
        testSupport::useLoadedSettings();
        resetPipelineState();
        rebuildModelGrid();
    }
    void processNext() {
        std::vector<std::uint8_t> pixels = sceneFrame(next, width, height);
        // The header refers to pixels, which lives until processVisionFrame returns.
        QMXrgbImage header = makeFrameHeader(pixels.data(), width, height);
        processVisionFrame(header);
        ++next;
    }
};

TEST_F(operatorControlTest, APanelSessionAndItsRecordReplayedAsAScriptSendTheSameMessages) {
    // The operator at the panel; the record numbers each action by the
    // frame it takes effect at, as --record-script does.
    std::ostringstream record;
    std::vector<std::string> byPanel;
    {
        scopedMessageCapture capture;
        sceneRun run;
        // Each action is recorded with run.next, the frame that is processed right after it, so
        // the action takes effect at that frame.
        setActionRecorder([&](const std::string& command) { record << run.next << ' ' << command << '\n'; });
        // Each prompt stays open for three frames, which the modal loop processes.
        setMessageBoxHandler([&](const std::string&) {
            for (int i = 0; i < 3; ++i)
                run.processNext();
        });
        CControlPanelDlg panel;
        // The actions are fired at fixed frames before that frame is processed. The calibration at
        // frame 30 processes three frames per prompt from inside the handler, and frame 75 fires
        // two actions in a row.
        while (run.next < sceneRun::frameCount) {
            switch (run.next) {
            case 12: panel.OnCross(); break;
            case 20: release(panel, controlId::happy, 7, &CControlPanelDlg::OnReleasedCaptureHappy); break;
            case 30: panel.OnCalibrate(); break;
            case 50: panel.OnEmotionsOnOff(); break;
            case 55: panel.OnVisionOnOff(); break;
            case 60: panel.OnVisionOnOff(); break;
            case 62: panel.OnReinitialise(); break;
            case 70: release(panel, controlId::minSize, 3, &CControlPanelDlg::OnReleasedCaptureMinSize); break;
            case 75: panel.OnEmotionsOnOff(); panel.OnReset(); break;
            }
            run.processNext();
        }
        setActionRecorder({});
        setMessageBoxHandler({});
        byPanel = capture.texts();
    }

    std::istringstream recorded(record.str());
    scriptParse script = parseOperatorScript(recorded);
    // A parse error fails at once and prints the whole record.
    ASSERT_EQ(script.error, "") << record.str();
    ASSERT_GE(script.steps.size(), 14u) << record.str();
    std::vector<std::string> byScript;
    {
        scopedMessageCapture capture;
        sceneRun run;
        scriptPlayer player(script.steps);
        while (run.next < sceneRun::frameCount) {
            // Before each frame the player applies the steps due at that frame; any step it cannot
            // apply fails the test with the step's command and the reason.
            player.beforeFrame(static_cast<std::uint64_t>(run.next), operatorHost{},
                               [](const scriptStep& s, const std::string& a) { ADD_FAILURE() << s.command << ": " << a; });
            run.processNext();
        }
        byScript = capture.texts();
    }
    // Calibration messages (step 1..3) and ordinary ones both took part.
    int calibrationMessages = 0;
    // Each message ends with a step field; those whose step is not zero are counted as calibration
    // messages.
    for (const std::string& m : byPanel) {
        const std::string step = m.substr(m.rfind(' ') + 1);
        calibrationMessages += step != "0" && step != std::string("0", 2);
    }
    EXPECT_EQ(calibrationMessages, 9);
    EXPECT_GT(byPanel.size(), 70u);
    // The script run must produce the exact same message texts, in the same order, as the panel
    // run.
    EXPECT_EQ(byScript, byPanel);
}

// "status" in the window reports the rates its status bar shows, and none
// once they are cleared (the stream ended, capture paused, frames stopped).
TEST_F(operatorControlTest, TheWindowsStatusDropsTheRatesWhenTheStatusBarClearsThem) {
    testSupport::tempFolder folder("vorn-window-control");
    CVornDoc document(nullptr);
    COperatorControl control(&document);
    commandLineOptions options;
    options.controlPath = folder.file("vorn-control");
    std::ostringstream err;
    ASSERT_TRUE(control.Start(options, err)) << err.str();
    socketClient client(options.controlPath, control.Session());
    // The lambda keeps the part of the status from "capture-fps=" up to just before "
    // calibration-step". If there is no capture-fps field, it returns the whole status, so a
    // mismatch shows everything.
    const auto rates = [&] {
        const std::string status = client.ask("status");
        const std::size_t from = status.find(" capture-fps=");
        return from == std::string::npos ? status : status.substr(from + 1, status.find(" calibration-step") - from - 1);
    };

    // A capture rate of 29.5 shows up in the status while processing stays at 0.0; after the rates
    // are cleared, both read 0.0.
    emit document.captureRateChanged(29.5);
    EXPECT_EQ(rates(), "capture-fps=29.5 processing-fps=0.0");
    emit document.ratesCleared();
    EXPECT_EQ(rates(), "capture-fps=0.0 processing-fps=0.0");
    document.OnCloseDocument();
}

} // namespace
