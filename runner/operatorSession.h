#pragma once
// Everything an operator can do to a run without the control panel, in one
// object the frame loop (headless) or the event loop (window) drives:
// the control socket (--control, --no-control), a replayed script (--script)
// and a record of the operator's actions (--record-script).
//
// Between frames, service() answers the control socket; just before input
// frame N is processed, beforeFrame(N) applies the script's steps for N.
// Both act through operatorActions, like the control panel.

#include <cstdint>
#include <fstream>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>

#include "messaging/controlServer.h"
#include "runner/commandLine.h"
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

    // What "status" reports and what "quit" does.
    void setStatus(std::function<operatorStatus()> status) { host_.status = std::move(status); }
    void setQuit(std::function<void()> quit) { host_.quit = std::move(quit); }
    // The frame an action now takes effect at, for the record.
    void setFrameCounter(std::function<std::uint64_t()> counter) { frameCounter_ = std::move(counter); }

    // Answers the control socket; never waits.
    void service();
    // Applies the script's steps due at input frame `frame`.
    void beforeFrame(std::uint64_t frame);

    bool hasScript() const { return static_cast<bool>(script_); }
    bool quitRequested() const { return quitRequested_; }
    const controlServer& control() const { return control_; }

private:
    operatorHost host_;
    controlServer control_;
    std::optional<scriptPlayer> script_;
    std::ofstream record_;
    std::function<std::uint64_t()> frameCounter_;
    std::ostream* err_ = nullptr;
    bool quitRequested_ = false;
};
