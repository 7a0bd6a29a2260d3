#pragma once
// A replayable session: lines "FRAME COMMAND", each command applied just
// before the input frame with that index (counted from 0 as the source
// delivers frames, whether or not the frame is then processed). Blank lines
// and lines starting with '#' are skipped. Frames must not go backwards.
//
//   # calibrate at the start, then boxes off
//   0 calibrate
//   30 next
//   ...
//   200 box off

#include <cstdint>
#include <istream>
#include <string>
#include <vector>

#include "settings/operatorCommands.h"

struct scriptStep {
    std::uint64_t frame = 0;
    std::string command;
    int lineNumber = 0;
};

struct scriptParse {
    std::vector<scriptStep> steps;
    std::string error; // "line N: why" for the first bad line; empty when all are good
};

scriptParse parseOperatorScript(std::istream& in);
// Reads FILE; a file that cannot be read, or a folder, is an error as well.
scriptParse readOperatorScript(const std::string& path);

// Plays a parsed script into a run, one frame at a time.
class scriptPlayer {
public:
    explicit scriptPlayer(std::vector<scriptStep> steps) : steps_(std::move(steps)) {}
    // Runs every step due at or before `frame`; each answer that is an error
    // goes to `refused` with the step's line number.
    void beforeFrame(std::uint64_t frame, const operatorHost& host,
                     const std::function<void(const scriptStep&, const std::string&)>& refused);
    bool finished() const { return next_ == steps_.size(); }
    // The steps not played yet, and the first of them (null when none).
    std::size_t unplayed() const { return steps_.size() - next_; }
    const scriptStep* firstUnplayed() const;

private:
    std::vector<scriptStep> steps_;
    std::size_t next_ = 0;
};
