// vorn-head: receives vorn's gaze messages and shows them as a head in a
// window, and/or passes them on to a VMC avatar program (--vmc); --no-window
// makes it a pure bridge that needs no display.

#include "tools/head/calibrationSettings.h"
#include "tools/head/headOptions.h"
#include "tools/head/headReceiver.h"
#include "tools/head/headSession.h"
#include "tools/head/headWindow.h"
#include "tools/head/vmcSender.h"

#include "messaging/uniqueFd.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QSocketNotifier>

#include <signal.h>
#include <sys/signalfd.h>

#include <iostream>
#include <memory>
#include <stdexcept>

namespace {
// SIGINT, SIGTERM and SIGHUP arrive as readable data, so the event loop ends
// normally and the socket file is removed.
uniqueFd blockEndingSignals() {
    sigset_t ending;
    sigemptyset(&ending);
    sigaddset(&ending, SIGINT);
    sigaddset(&ending, SIGTERM);
    sigaddset(&ending, SIGHUP);
    ::sigprocmask(SIG_BLOCK, &ending, nullptr);
    return uniqueFd(::signalfd(-1, &ending, SFD_CLOEXEC | SFD_NONBLOCK));
}
// Puts the window where --geometry says, measured on the primary screen.
void placeWindow(QWidget& window, const std::string& geometry) {
    windowGeometry g;
    if (!parseGeometry(geometry, g))
        return;
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    const int x = g.fromRight ? screen.right() + 1 - g.width - g.x : screen.left() + g.x;
    const int y = g.fromBottom ? screen.bottom() + 1 - g.height - g.y : screen.top() + g.y;
    window.resize(g.width, g.height);
    window.move(x, y);
}

void printSummary(const headReceiver& receiver, const vmcSender* vmc) {
    const receiveCounts counts = receiver.counts();
    std::cerr << "vorn-head: " << counts.received << " datagrams, " << counts.malformed << " malformed, "
              << counts.missing << " missing in sequence gaps";
    if (vmc)
        std::cerr << ", " << vmc->sent() << " VMC bundles sent, " << vmc->failed() << " failed";
    std::cerr << std::endl;
}
} // namespace

int main(int argc, char** argv) {
    headOptions options;
    if (const auto status = parseHeadOptions(argc, argv, options))
        return *status;
    const uniqueFd signalFd = blockEndingSignals();

    std::unique_ptr<QCoreApplication> app = options.window ? std::make_unique<QApplication>(argc, argv)
                                                           : std::make_unique<QCoreApplication>(argc, argv);
    QSettings settings("vorn", "vorn-head");
    std::unique_ptr<headReceiver> receiver;
    std::unique_ptr<vmcSender> vmc;
    try {
        receiver = std::make_unique<headReceiver>(options.receive);
        if (options.vmc)
            vmc = std::make_unique<vmcSender>(*options.vmc);
    } catch (const std::exception& e) {
        std::cerr << "vorn-head: " << e.what() << std::endl;
        return 1;
    }
    std::cerr << "vorn-head: listening on " << receiver->description() << std::endl;
    if (options.vmc)
        std::cerr << "vorn-head: sending VMC to " << options.vmc->host << ":" << options.vmc->port << std::endl;

    QElapsedTimer clock;
    clock.start();
    auto now = [&clock] { return static_cast<double>(clock.nsecsElapsed()) * 1e-9; };
    headSession session(loadCalibration(settings), options.mirror);
    std::unique_ptr<headWindow> window;
    if (options.window)
        window = std::make_unique<headWindow>(session, now, [&receiver] { return receiver->counts(); });
    session.onCalibrationChanged = [&settings](const headCalibration& c) { saveCalibration(settings, c); };
    bool vmcFailureReported = false;
    session.onPose = [&](const headPose& pose, double time) {
        if (vmc && !vmc->send(pose, time) && !vmcFailureReported) {
            std::cerr << "vorn-head: cannot send VMC bundles (counted; not repeated)" << std::endl;
            vmcFailureReported = true;
        }
        if (window)
            window->showPose(pose);
    };

    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    for (const int fd : receiver->descriptors()) {
        auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [&, fd] {
            receiver->readFrom(
                fd, [&](const gazeMessage& message) { session.message(message, now()); },
                [](const std::string& problem) { std::cerr << "vorn-head: " << problem << std::endl; });
        });
        notifiers.push_back(std::move(notifier));
    }
    QSocketNotifier signalNotifier(signalFd.get(), QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [] { QCoreApplication::quit(); });

    if (window) {
        placeWindow(*window, options.geometry);
        window->show();
    }
    const int status = app->exec();
    window.reset();
    printSummary(*receiver, vmc.get());
    return status;
}
