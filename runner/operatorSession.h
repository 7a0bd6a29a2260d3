#pragma once
// Everything an operator can do to a run without the control panel, in one
// object the frame loop (headless) or the event loop (window) drives:
// the control socket (--control, --no-control), a replayed script (--script)
// and a record of the operator's actions (--record-script).
//
// The frame loop calls service() between frames (answers the control socket),
// beforeFrame() just before each input frame is processed (applies the
// script's steps for that frame; frames are counted from 0 as the source
// delivers them) and frameDone() after it (rates, and systemd's readiness and
// watchdog). All of it acts through operatorActions, like the control panel.

#include <cstdint>
#include <fstream>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "messaging/controlServer.h"
#include "capture/rateTimer.h"
#include "runner/commandLine.h"
#include "runner/serviceNotifier.h"
#include "settings/operatorCommands.h"
#include "settings/operatorScript.h"

class operatorSession {
public:
    operatorSession() = default;
    ~operatorSession();
    operatorSession(const operatorSession&) = delete;
    operatorSession& operator=(const operatorSession&) = delete;

    // Reads the script and opens the control socket and the record as the
    // options say. False with a one-line reason (a bad script line with its
    // number, a control socket named with --control that cannot be opened,
    // a record that cannot be written). A default control socket that cannot
    // be opened is only warned about on `err`.
    bool start(const commandLineOptions& options, std::ostream& err);

    // The source for "status": its description and how many frames it has
    // delivered so far (for the capture rate).
    void setSource(std::string description, std::function<std::uint64_t()> framesDelivered);

    // Answers the control socket; never waits.
    void service();
    // Just before the next input frame is processed: the script's steps for it.
    void beforeFrame();
    // After that frame has been processed.
    void frameDone();
    // At a normal end.
    void stopping() { notifier_.stopping(); }

    bool hasScript() const { return static_cast<bool>(script_); }
    // The script's lines that have not run yet (the run ended first), with
    // "line N, frame F" of the first of them; 0 when all ran or no script.
    std::size_t scriptLinesLeft(std::string& firstLine) const;
    // Why the session record could not be written ("cannot write the
    // session record FILE: reason"); empty while every action was written.
    const std::string& recordFailure() const { return recordFailure_; }
    bool quitRequested() const { return quitRequested_; }

    // A program with its own frame loop (the window) replaces what "status"
    // reports, what "quit" does and the frame an action is recorded at.
    void setStatus(std::function<operatorStatus()> status) { host_.status = std::move(status); }
    void setQuit(std::function<void()> quit) { host_.quit = std::move(quit); }
    void setFrameCounter(std::function<std::uint64_t()> counter) { frameCounter_ = std::move(counter); }

private:
    static std::string reasonNow();
    bool writeRecord(const std::string& text);

    operatorHost host_;
    controlServer control_;
    std::optional<scriptPlayer> script_;
    std::ofstream record_;
    std::string recordPath_;
    std::string recordFailure_;
    std::function<std::uint64_t()> frameCounter_;
    std::ostream* err_ = nullptr;
    bool quitRequested_ = false;
    std::uint64_t nextFrame_ = 0; // index of the next input frame
    serviceNotifier notifier_;
    rateTimer processingRate_{30};
    double lastProcessingRate_ = 0.0;
};
