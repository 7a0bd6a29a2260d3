// vorn: the desktop program, or with --headless the program without a window.

#include "messaging/messageStream.h"
#include "runner/commandLine.h"
#include "runner/headlessRunner.h"
#include "runner/messageTee.h"
#include "shell/operatorControl.h"
#include "shell/screenshotTaker.h"
#include "shell/stopSignalWatcher.h"
#include "shell/vornApp.h"

#include <QApplication>

#include <cstdlib>
#include <iostream>
#include <optional>
#include <memory>
#include <string>
#include <vector>

namespace {

bool haveDisplay() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value && *value)
            return true;
    }
    return false;
}

void reportNoDisplay(const std::string& why) {
    std::cerr << "vorn: no display to open the window on (" << why
              << "); use 'vorn --headless --source SRC' to run without a window" << std::endl;
}

// Qt ends the process with abort() when its window system cannot start (a
// set but unreachable DISPLAY). While the application object is made, Qt's
// messages are held here: a fatal one becomes our one line and status 1,
// the others are printed once the window system is up.
std::vector<QString> heldStartMessages;

void holdStartMessage(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type == QtFatalMsg) {
        const char* display = std::getenv("DISPLAY");
        reportNoDisplay(display && *display ? std::string("cannot connect to DISPLAY ") + display
                                            : std::string("the window system did not start"));
        std::_Exit(1);
    }
    heldStartMessages.push_back(qFormatLogMessage(type, context, text));
}

} // namespace

int main(int argc, char** argv) {
    const commandLineParse parsed = parseCommandLine(argc, argv);
    if (const std::optional<int> status = answerWithoutRunning(parsed))
        return *status;
    const commandLineOptions& options = parsed.options;
    if (options.headless)
        return runHeadless(options);

    if (options.frameLimit || !options.recordPath.empty() || options.reportLatency) {
        std::cerr << "vorn: --frames, --record and --latency need --headless" << std::endl;
        return 1;
    }
    if (!options.scriptPath.empty()) {
        std::cerr << "vorn: --script needs --headless" << std::endl;
        return 1;
    }
    if (!haveDisplay()) {
        reportNoDisplay("DISPLAY is not set");
        return 1;
    }

    // The window system first, so an unreachable display is answered like a
    // missing one, before anything else is opened. Qt sees only the program
    // name: every argument was ours.
    int qtArgc = 1;
    const QtMessageHandler previousHandler = qInstallMessageHandler(holdStartMessage);
    QApplication application(qtArgc, argv);
    qInstallMessageHandler(previousHandler);
    for (const QString& message : heldStartMessages)
        std::cerr << message.toStdString() << std::endl;

    // The result channel comes next; it ends the process when nothing opens.
    openMessageChannel(messageChannelOptions(options));
    if (options.printMessages) {
        std::shared_ptr<datagramTransport> channel = messageStream.setTransport(nullptr);
        messageStream.setTransport(std::make_shared<messageTee>(channel, &std::cout));
    }
    CVornApp app(options);
    if (!app.InitInstance())
        return 1;
    CScreenshotTaker::FromEnvironment(app);
    // The control socket and --record-script: answered between frames.
    COperatorControl operatorControl(app.Document());
    if (!operatorControl.Start(options, std::cerr))
        return 1;
    // Ctrl-C or a polite kill ends the program like File > Exit, so the
    // settings are saved. Every event loop is left, open dialogs included.
    CStopSignalWatcher stopWatcher([](int) { COperatorControl::EndProgram(); });
    const int status = application.exec();
    app.ExitInstance();
    if (const std::string& failure = operatorControl.Session().recordFailure(); !failure.empty()) {
        std::cerr << "Error: " << failure << std::endl;
        return 1;
    }
    return status;
}
