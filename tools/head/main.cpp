// vorn-head: receives vorn's gaze messages and shows them as a head in a
// window, and/or passes them on to a VMC avatar program (--vmc); --no-window
// makes it a pure bridge that needs no display.

#include "tools/head/calibrationSettings.h"
#include "tools/head/headOptions.h"
#include "tools/head/headSession.h"
#include "tools/head/headWindow.h"
#include "tools/head/vmcSender.h"
#include "tools/messageReceiver.h"

#include "toolkit/stopSignals.h"

#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QScreen>
#include <QSettings>
#include <QSocketNotifier>

#include <functional>
#include <iostream>
#include <memory>
#include <stdexcept>

namespace {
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

std::string listeningOn(const receiverOptions& where) {
    std::string text = where.socketPath;
    if (where.udp)
        text += (text.empty() ? "UDP " : " and UDP ") + udpAddressText(*where.udp);
    return text;
}

// Null (having said why) when the socket or the UDP address cannot be bound.
std::unique_ptr<messageReceiver> openReceiver(const receiverOptions& where) {
    std::string error;
    std::unique_ptr<messageReceiver> receiver = messageReceiver::open(where, error);
    if (!receiver) {
        std::cerr << "vorn-head: " << error << std::endl;
        return nullptr;
    }
    receiver->onRejected([](const std::string& address) {
        std::cerr << "vorn-head: rejected a datagram from " << address
                  << " (not allowed; further ones from it are only counted)" << std::endl;
    });
    return receiver;
}

// False (having said why) when --vmc names a target liblo cannot send to.
bool openVmc(const std::optional<vmcTarget>& target, std::unique_ptr<vmcSender>& vmc) {
    try {
        if (target)
            vmc = std::make_unique<vmcSender>(*target);
        return true;
    } catch (const std::exception& e) {
        std::cerr << "vorn-head: " << e.what() << std::endl;
        return false;
    }
}

receiveCounts countsOf(const messageReceiver& receiver) {
    return {receiver.received(), receiver.malformed(), receiver.irregularities(), receiver.missing()};
}

// Hands each well-formed message to the session; malformed datagrams and
// sequence irregularities are reported and counted, never fatal.
bool receiveDatagram(const receivedDatagram& d, headSession& session, double now) {
    if (d.sequenceIrregularity)
        std::cerr << "vorn-head: " << *d.sequenceIrregularity << std::endl;
    if (d.check.ok)
        session.message(d.check.message, now);
    else
        std::cerr << "vorn-head: malformed datagram (" << d.size << " bytes, " << d.sourceName
                  << "): " << d.check.problem << ": \"" << printableBytes(d.bytes) << "\"" << std::endl;
    return true;
}

void printSummary(const messageReceiver& receiver, bool allowList, const vmcSender* vmc) {
    std::cerr << "vorn-head: " << receiver.received() << " datagrams, " << receiver.malformed() << " malformed, "
              << receiver.missing() << " missing in sequence gaps";
    if (allowList)
        std::cerr << ", " << receiver.rejected() << " rejected";
    if (vmc)
        std::cerr << ", " << vmc->sent() << " VMC bundles sent, " << vmc->failed() << " failed";
    std::cerr << std::endl;
}
// One notifier per receiving descriptor: every datagram that is there goes
// to the session when the event loop sees it readable.
// `afterRead` runs after each batch (the window's counts may have changed).
template <class Clock>
std::vector<std::unique_ptr<QSocketNotifier>> watchReceiver(messageReceiver& receiver, headSession& session,
                                                            Clock now, std::function<void()> afterRead) {
    std::vector<std::unique_ptr<QSocketNotifier>> notifiers;
    for (const int fd : receiver.descriptors()) {
        auto notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        QObject::connect(notifier.get(), &QSocketNotifier::activated, [&receiver, &session, now, fd, afterRead] {
            std::string readError;
            const auto onDatagram = [&](const receivedDatagram& d) { return receiveDatagram(d, session, now()); };
            if (!receiver.readAvailable(fd, onDatagram, readError))
                std::cerr << "vorn-head: " << readError << std::endl;
            afterRead();
        });
        notifiers.push_back(std::move(notifier));
    }
    return notifiers;
}
} // namespace

int main(int argc, char** argv) {
    headOptions options;
    if (const auto status = parseHeadOptions(argc, argv, options))
        return *status;
    // SIGINT, SIGTERM and SIGHUP end the event loop normally, so the socket
    // file is removed.
    stopSignals stop({SIGINT, SIGTERM, SIGHUP});

    std::unique_ptr<QCoreApplication> app = options.window ? std::make_unique<QApplication>(argc, argv)
                                                           : std::make_unique<QCoreApplication>(argc, argv);
    QSettings settings("vorn", "vorn-head");
    const std::unique_ptr<messageReceiver> receiver = openReceiver(options.receive);
    std::unique_ptr<vmcSender> vmc;
    if (!receiver || !openVmc(options.vmc, vmc))
        return 1;
    std::cerr << "vorn-head: listening on " << listeningOn(options.receive) << std::endl;
    if (options.vmc)
        std::cerr << "vorn-head: sending VMC to " << options.vmc->host << ":" << options.vmc->port << std::endl;

    QElapsedTimer clock;
    clock.start();
    auto now = [&clock] { return static_cast<double>(clock.nsecsElapsed()) * 1e-9; };
    headSession session(loadCalibration(settings), options.mirror);
    std::unique_ptr<headWindow> window;
    if (options.window)
        window = std::make_unique<headWindow>(session, now, [&receiver] { return countsOf(*receiver); });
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

    const auto notifiers = watchReceiver(*receiver, session, now, [&window] {
        if (window)
            window->wake();
    });
    QSocketNotifier signalNotifier(stop.readFd(), QSocketNotifier::Read);
    QObject::connect(&signalNotifier, &QSocketNotifier::activated, [&stop] {
        stop.drain();
        QCoreApplication::quit();
    });

    if (window) {
        placeWindow(*window, options.geometry);
        window->show();
    }
    const int status = app->exec();
    window.reset();
    printSummary(*receiver, !options.receive.allowedSenders.empty(), vmc.get());
    return status;
}
