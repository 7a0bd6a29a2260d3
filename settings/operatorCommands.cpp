/*
 * Parses and runs operator commands given as text lines. plan splits a line into words and turns
 * it into a plannedCommand: either an error text, or a closure that performs the operatorActions
 * call and builds the "ok ..." answer. checkOperatorCommand only validates, so a line can be
 * checked without side effects. runOperatorCommand validates and then runs the closure with the
 * host, which supplies status figures and an optional quit. Each answer starts with "ok" or
 * "error:".
 */
#include "settings/operatorCommands.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <optional>
#include <vector>

#include "settings/configFile.h"
#include "settings/operatorActions.h"
#include "settings/visionSettings.h"

namespace {

// Words are split at spaces, tabs and carriage returns, so a line ending in CRLF still parses.
// Runs of separators produce no empty words.
std::vector<std::string_view> wordsOf(std::string_view line) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            words.push_back(line.substr(start, i - start));
    }
    return words;
}

std::optional<bool> onOff(std::string_view word) {
    if (word == "on")
        return true;
    if (word == "off")
        return false;
    return std::nullopt;
}

std::optional<overlayKind> overlayNamed(std::string_view word) {
    for (overlayKind kind : {overlayKind::box, overlayKind::cross, overlayKind::binary})
        if (word == overlayName(kind))
            return kind;
    return std::nullopt;
}

std::optional<emotionKind> emotionNamed(std::string_view word) {
    for (emotionKind kind : {emotionKind::happy, emotionKind::sad, emotionKind::anger, emotionKind::surprise})
        if (word == emotionName(kind))
            return kind;
    return std::nullopt;
}

std::optional<double> levelValue(std::string_view word) {
    double value = 0.0;
    // from_chars must consume the whole word, so "0.5x" fails. Infinities and NaN, which it can
    // read, are refused by the isfinite check.
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

std::optional<std::uint32_t> sizeValue(std::string_view word) {
    std::uint32_t value = 0;
    // A first character that is not a digit is refused up front, so signs and empty words fail. A
    // value beyond 4294967295 makes from_chars report out of range.
    if (word.empty() || word[0] < '0' || word[0] > '9')
        return std::nullopt;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), value);
    if (ec != std::errc() || end != word.data() + word.size())
        return std::nullopt;
    return value;
}

// One parsed command, ready to run: the action and what it answers.
struct plannedCommand {
    std::string error;                        // non-empty: refused
    // Empty when error is set; runOperatorCommand calls it only after checking error.
    std::function<std::string(const operatorHost&)> run;
};

std::string onOffWord(bool on) {
    return on ? "on" : "off";
}

std::string rate(double value) {
    char text[32];
    // Rates are shown with one decimal, so 24.96 becomes "25.0".
    std::snprintf(text, sizeof text, "%.1f", value);
    return text;
}

std::string statusLine(const operatorHost& host) {
    // A host without a status function reports a default-constructed operatorStatus.
    const operatorStatus status = host.status ? host.status() : operatorStatus{};
    const visionSettingsRecord& s = visionSettings;
    // Levels go through exactNumber, so each one reads back as the same double.
    return "ok vision=" + onOffWord(s.visionOn) + " emotions=" + onOffWord(s.emotionsOn) +
           " box=" + onOffWord(s.drawBox) + " cross=" + onOffWord(s.drawCross) +
           " binary=" + onOffWord(s.drawBinary) + " happy=" + exactNumber(s.happyLevel) +
           " sad=" + exactNumber(s.sadLevel) + " anger=" + exactNumber(s.angerLevel) +
           " surprise=" + exactNumber(s.surpriseLevel) + " min-size=" + std::to_string(s.minObjectSize) +
           " frame=" + std::to_string(status.frames) + " capture-fps=" + rate(status.captureRate) +
           " processing-fps=" + rate(status.processingRate) +
           " calibration-step=" + std::to_string(s.calibrationStep) +
           " prompt=" + std::to_string(openCalibrationPromptNumber()) + " source=" + status.source;
}

std::string promptAnswer(const std::string& prompt) {
    // An empty prompt means the closing prompt was answered. Otherwise the prompt's number and its
    // text, with line breaks escaped, go on one line.
    if (prompt.empty())
        return "ok calibration finished";
    return "ok prompt " + std::to_string(openCalibrationPromptNumber()) + ": " + promptOnOneLine(prompt);
}

constexpr const char* commandList =
    "vision, emotions, box, cross, binary, reinitialise, level, min-size, reset, calibrate, next, status, "
    "save, quit";

plannedCommand switchCommand(std::string_view name, const std::vector<std::string_view>& words,
                             std::function<void(bool)> apply) {
    // Exactly one further word, "on" or "off", is accepted. "box on extra" and a bare "box" are
    // both refused.
    if (words.size() != 2 || !onOff(words[1]))
        return {std::string(name) + " needs on or off", {}};
    const bool on = *onOff(words[1]);
    // The name is copied into the closure because the string_view points into the caller's line,
    // which need not outlive the plan.
    return {{}, [apply, name = std::string(name), on](const operatorHost&) {
                apply(on);
                return "ok " + name + " " + onOffWord(on);
            }};
}

plannedCommand noArguments(std::string_view name, const std::vector<std::string_view>& words,
                           std::function<std::string(const operatorHost&)> run) {
    if (words.size() != 1)
        return {std::string(name) + " takes no value", {}};
    return {{}, std::move(run)};
}

// The commands that set one value; nullopt when `verb` is none of them.
std::optional<plannedCommand> planSetting(std::string_view verb, const std::vector<std::string_view>& words) {
    if (verb == "vision")
        return switchCommand(verb, words, [](bool on) { setVisionOn(on); });
    if (verb == "emotions")
        return switchCommand(verb, words, [](bool on) { setEmotionsOn(on); });
    // Overlay verbs are the overlay names themselves: box, cross and binary.
    if (const auto overlay = overlayNamed(verb))
        return switchCommand(verb, words, [kind = *overlay](bool on) { setOverlay(kind, on); });
    if (verb == "level") {
        if (words.size() != 3 || !emotionNamed(words[1]) || !levelValue(words[2]))
            return plannedCommand{"level needs happy, sad, anger or surprise and a number", {}};
        const emotionKind kind = *emotionNamed(words[1]);
        const double value = *levelValue(words[2]);
        // The bound emotion.cfg reads levels with: a larger one would drive
        // the emotion rules to infinities and could not be read back.
        if (std::fabs(value) > maxLevelMagnitude)
            return plannedCommand{"level must lie from -" + exactNumber(maxLevelMagnitude) + " to " +
                                      exactNumber(maxLevelMagnitude) + ", got " + quotedExcerpt(words[2]),
                                  {}};
        return plannedCommand{{}, [kind, value](const operatorHost&) {
                    setEmotionLevel(kind, value);
                    return std::string("ok level ") + emotionName(kind) + " " + exactNumber(value);
                }};
    }
    if (verb == "min-size") {
        if (words.size() != 2 || !sizeValue(words[1]))
            return plannedCommand{"min-size needs a whole number from 0 to 4294967295", {}};
        const std::uint32_t size = *sizeValue(words[1]);
        return plannedCommand{{}, [size](const operatorHost&) {
                    setMinObjectSize(size);
                    return "ok min-size " + std::to_string(size);
                }};
    }
    return std::nullopt;
}

plannedCommand plan(std::string_view line) {
    const std::vector<std::string_view> words = wordsOf(line);
    if (words.empty())
        return {"empty command", {}};
    const std::string_view verb = words[0];
    // Setting commands are tried first. Everything else matches a fixed verb or falls through to
    // the unknown-command answer.
    if (std::optional<plannedCommand> setting = planSetting(verb, words))
        return std::move(*setting);
    if (verb == "reinitialise")
        return noArguments(verb, words, [](const operatorHost&) {
            requestReinitialise();
            return std::string("ok reinitialise");
        });
    if (verb == "reset")
        return noArguments(verb, words, [](const operatorHost&) {
            resetLevels();
            const visionSettingsRecord& v = visionSettings;
            return "ok reset: levels " + exactNumber(v.happyLevel) + " " + exactNumber(v.sadLevel) + " " +
                   exactNumber(v.angerLevel) + " " + exactNumber(v.surpriseLevel) + ", min-size " +
                   std::to_string(v.minObjectSize);
        });
    if (verb == "calibrate")
        return noArguments(verb, words, [](const operatorHost&) {
            // calibrate refuses while any prompt is open, including one started from the panel, so
            // a running calibration is not restarted.
            if (calibrationPromptOpen())
                return "error: a calibration is running (prompt " +
                       std::to_string(openCalibrationPromptNumber()) + " is open); answer it with next";
            return promptAnswer(startCalibration());
        });
    if (verb == "next")
        return noArguments(verb, words, [](const operatorHost&) {
            if (!calibrationPromptOpen())
                return std::string("error: no calibration prompt is open");
            return promptAnswer(answerCalibrationPrompt());
        });
    if (verb == "status")
        return noArguments(verb, words, statusLine);
    if (verb == "save")
        return noArguments(verb, words, [](const operatorHost&) {
            std::string why;
            // Saving is refused when emotion.cfg could not be read at the last load, and the
            // reason comes back in the answer.
            if (!saveSettingsSafely(why))
                return std::string("error: ") + configFileName + " not saved: " + why;
            return std::string("ok saved ") + configFileName;
        });
    if (verb == "quit")
        return noArguments(verb, words, [](const operatorHost& host) {
            // A host that cannot stop the run leaves quit empty and gets an error instead.
            if (!host.quit)
                return std::string("error: quit is not possible here");
            host.quit();
            return std::string("ok quitting");
        });
    // The verb goes through quotedExcerpt, so a long or control-laden word stays short and
    // printable.
    return {"unknown command '" + quotedExcerpt(verb) + "' (commands: " + commandList + ")", {}};
}

} // namespace

std::string checkOperatorCommand(std::string_view line) {
    // Only parses: no action runs and nothing is recorded.
    return plan(line).error;
}

std::string runOperatorCommand(std::string_view line, const operatorHost& host) {
    plannedCommand command = plan(line);
    if (!command.error.empty())
        return "error: " + command.error;
    // The closure runs the action, which also records it and tells the listener.
    return command.run(host);
}

std::string promptOnOneLine(const std::string& prompt) {
    std::string text;
    for (char c : prompt) {
        // Each newline becomes the two characters backslash and n, so a multi-line prompt fits one
        // reply line.
        if (c == '\n')
            text += "\\n";
        else
            text += c;
    }
    return text;
}

std::string quotedExcerpt(std::string_view text) {
    // Keeps at most 40 characters, and control characters and DEL become "?". Bytes at 0x80 and
    // above pass unchanged.
    std::string quoted(text.substr(0, 40));
    for (char& c : quoted)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            c = '?';
    return quoted;
}
