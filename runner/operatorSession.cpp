/*
 * Sets up and drives one run's operator session. start() reads the script, opens the action record
 * and the control socket, and installs a quit handler unless the host set one. Each step's failure
 * returns false before the later steps run. From then on the frame loop calls service(),
 * beforeFrame() and frameDone(). nextFrame_ is shared by all three: the recorder, the script
 * player and the status report read it, and only frameDone() advances it.
 */
#include "runner/operatorSession.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <ostream>

#include "settings/operatorActions.h"

// The recorder installed by start() captures this, so it is replaced by an empty one before the
// session goes away.
operatorSession::~operatorSession() {
    if (record_.is_open())
        setActionRecorder({});
}

bool operatorSession::start(const commandLineOptions& options, std::ostream& err) {
    err_ = &err;
    if (!options.scriptPath.empty()) {
        scriptParse parsed = readOperatorScript(options.scriptPath);
        if (!parsed.error.empty()) {
            err << "Error: " << options.scriptPath << ": " << parsed.error << std::endl;
            return false;
        }
        script_.emplace(std::move(parsed.steps));
    }
    if (!options.recordScriptPath.empty()) {
        recordPath_ = options.recordScriptPath;
        // Cleared so that reasonNow() reports this open's own error, not a stale one; an open that
        // sets none reads "write failed".
        errno = 0;
        record_.open(recordPath_, std::ios::out | std::ios::trunc);
        if (!record_.is_open()) {
            err << "Error: cannot write the session record " << recordPath_ << ": " << reasonNow() << std::endl;
            return false;
        }
        if (!writeRecord("# vorn session: FRAME COMMAND, replay with vorn --headless --script\n")) {
            err << "Error: " << recordFailure_ << std::endl;
            return false;
        }
        // Each action is recorded as the frame it applies before. For example, after frames 0 to
        // 41 are done, nextFrame_ is 42, so "42 COMMAND" replays at beforeFrame() of frame 42. A
        // host's own counter from setFrameCounter() is used instead when set.
        setActionRecorder([this](const std::string& command) {
            writeRecord(std::to_string(frameCounter_ ? frameCounter_() : nextFrame_) + ' ' + command + '\n');
        });
    }
    if (!options.noControl) {
        // Only a socket path named on the command line makes a failed open fatal; the default path
        // only warns and the run goes on without a socket.
        const bool named = !options.controlPath.empty();
        const std::string path = named ? options.controlPath : defaultControlSocketPath();
        std::string why;
        if (!control_.open(path, why)) {
            if (named) {
                err << "Error: control socket: " << why << std::endl;
                return false;
            }
            err << "vorn: warning: no control socket: " << why << std::endl;
        }
    }
    // A quit set through setQuit() before start() is kept; otherwise quit only raises a flag that
    // the frame loop polls.
    if (!host_.quit)
        host_.quit = [this] { quitRequested_ = true; };
    return true;
}

std::string operatorSession::reasonNow() {
    return errno != 0 ? std::strerror(errno) : "write failed";
}

// Each action is flushed at once, so a failed write (a full disk) shows
// here; the first failure is kept and later actions are not tried.
bool operatorSession::writeRecord(const std::string& text) {
    if (!recordFailure_.empty())
        return false;
    errno = 0;
    record_ << text << std::flush;
    if (record_)
        return true;
    recordFailure_ = "cannot write the session record " + recordPath_ + ": " + reasonNow();
    return false;
}

// Returns 0 and leaves firstLine untouched when there is no script or every step has played.
std::size_t operatorSession::scriptLinesLeft(std::string& firstLine) const {
    if (!script_ || !script_->firstUnplayed())
        return 0;
    const scriptStep& first = *script_->firstUnplayed();
    firstLine = "line " + std::to_string(first.lineNumber) + ", frame " + std::to_string(first.frame);
    return script_->unplayed();
}

void operatorSession::service() {
    control_.service([this](const std::string& line) { return runOperatorCommand(line, host_); });
}

void operatorSession::setSource(std::string description, std::function<std::uint64_t()> framesDelivered) {
    // The capture rate counts from this call. For example, 300 frames delivered 10 s later gives
    // 30 fps; without a delivery counter, the processed count nextFrame_ is used.
    const auto started = std::chrono::steady_clock::now();
    host_.status = [this, description = std::move(description), framesDelivered = std::move(framesDelivered),
                    started] {
        operatorStatus status;
        status.frames = nextFrame_;
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        if (seconds > 0.0)
            status.captureRate = static_cast<double>(framesDelivered ? framesDelivered() : nextFrame_) / seconds;
        status.processingRate = lastProcessingRate_;
        status.source = description;
        return status;
    };
}

void operatorSession::frameDone() {
    ++nextFrame_;
    notifier_.frameProcessed();
    // Negative rates are reported as 0.
    lastProcessingRate_ = std::max(0.0, processingRate_.RateUpdate());
}

void operatorSession::beforeFrame() {
    if (!script_)
        return;
    // Applies the steps scheduled for nextFrame_, which is the frame about to be processed; each
    // step's answer goes to err with its script line, frame and command.
    script_->beforeFrame(nextFrame_, host_, [this](const scriptStep& step, const std::string& answer) {
        if (err_)
            *err_ << "vorn: script line " << step.lineNumber << " (frame " << step.frame << ", "
                  << step.command << "): " << answer << std::endl;
    });
}
