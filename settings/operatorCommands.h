#pragma once
// The operator's commands as text, one per line, for the control socket and
// replayed scripts. Each command acts through the same operatorActions the
// control panel uses and gets one answer line: "ok ..." or "error: why".
//
//   vision on|off            emotions on|off        box|cross|binary on|off
//   reinitialise             level happy|sad|anger|surprise VALUE
//   min-size N               reset                  calibrate     next
//   status                   save                   quit
//
// A calibration prompt comes back in the answer with its line breaks written
// as the two characters \n, so every answer stays one line.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

// What the program running the pipeline tells and offers the commands.
struct operatorStatus {
    std::uint64_t frames = 0;       // frames delivered by the source so far
    double captureRate = 0.0;       // frames per second arriving
    double processingRate = 0.0;    // frames per second through the pipeline
    std::string source;
};

struct operatorHost {
    std::function<operatorStatus()> status; // may be empty: zeros
    std::function<void()> quit;             // may be empty: "quit" is refused
};

// Checks a line without acting on it. Empty when it is a valid command,
// otherwise the reason (as in an "error: ..." answer, without the prefix).
std::string checkOperatorCommand(std::string_view line);

// Checks and carries out one command; returns its answer line (no line end).
std::string runOperatorCommand(std::string_view line, const operatorHost& host);

// The answer text of a prompt: line breaks as \n, so it fits on one line.
std::string promptOnOneLine(const std::string& prompt);

// What an error quotes of the operator's words: the first 40 bytes, control
// bytes shown as '?', so that a stray binary file cannot drive the terminal
// the error goes to.
std::string quotedExcerpt(std::string_view text);
