/*
 * Parses a replay script into frame-ordered steps and plays them back into a run. Parsing stops at
 * the first bad line and reports it as "line N: why". readOperatorScript adds checks on the file
 * itself before parsing. Each command is checked when parsed, through checkOperatorCommand, and
 * carried out later through runOperatorCommand. scriptPlayer keeps the parsed steps and an index
 * of the next unplayed one, which beforeFrame moves forward as frames arrive.
 */
#include "settings/operatorScript.h"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

// A line's length bound keeps a stray binary file from being read as one
// giant line.
constexpr std::size_t longestLine = 4096;

std::string lineError(int number, const std::string& why) {
    return "line " + std::to_string(number) + ": " + why;
}

} // namespace

scriptParse parseOperatorScript(std::istream& in) {
    scriptParse result;
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.size() > longestLine) {
            result.error = lineError(number, "line too long");
            return result;
        }
        // Leading spaces, tabs and carriage returns are skipped, so a blank line from a CRLF file
        // counts as blank. Skipped lines still count in number, so errors name the line as it
        // stands in the file.
        const std::size_t start = line.find_first_not_of(" \t\r");
        if (start == std::string::npos || line[start] == '#')
            continue;
        // The frame text runs from the first non-space to the next space or tab, or to the line's
        // end when there is none: "30 next" gives "30".
        const std::size_t digitsEnd = line.find_first_of(" \t", start);
        const std::string_view frameText(line.data() + start,
                                         (digitsEnd == std::string::npos ? line.size() : digitsEnd) - start);
        std::uint64_t frame = 0;
        const auto [end, ec] = std::from_chars(frameText.data(), frameText.data() + frameText.size(), frame);
        // The frame text must be all digits and fit in 64 bits. With "12x", end stops short of the
        // text, and a value above 2^64-1 gives result_out_of_range.
        if (frameText.empty() || frameText[0] < '0' || frameText[0] > '9' || ec != std::errc() ||
            end != frameText.data() + frameText.size()) {
            result.error = lineError(number, "a frame number must come first, got '" +
                                                 quotedExcerpt(frameText) + "'");
            return result;
        }
        // The command is everything after the first separator, kept as is: "0 calibrate" gives
        // "calibrate". With no separator the command is empty, and checkOperatorCommand judges
        // that.
        const std::string command = digitsEnd == std::string::npos ? std::string() : line.substr(digitsEnd + 1);
        if (const std::string why = checkOperatorCommand(command); !why.empty()) {
            result.error = lineError(number, why);
            return result;
        }
        // Equal frames pass, so several steps can run before the same frame in file order; only a
        // decrease is refused, naming the earlier step's line.
        if (!result.steps.empty() && frame < result.steps.back().frame) {
            result.error = lineError(number, "frame " + std::to_string(frame) + " comes before frame " +
                                                 std::to_string(result.steps.back().frame) + " of line " +
                                                 std::to_string(result.steps.back().lineNumber));
            return result;
        }
        result.steps.push_back({frame, command, number});
    }
    return result;
}

scriptParse readOperatorScript(const std::string& path) {
    scriptParse result;
    // A folder opens, and then reads as an empty script: the run would
    // replay nothing without a word.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored)) {
        result.error = "is a folder, not a script";
        return result;
    }
    // errno is cleared so a value left by an earlier call is not reported; when opening fails
    // without setting errno, the text "open failed" is used.
    errno = 0;
    std::ifstream file(path);
    if (!file.is_open()) {
        result.error = std::string("cannot be read: ") + (errno != 0 ? std::strerror(errno) : "open failed");
        return result;
    }
    result = parseOperatorScript(file);
    // A read failure partway (badbit) is reported only when parsing found no error of its own.
    // Reaching the end of the file sets eof and fail, not bad.
    if (result.error.empty() && file.bad())
        result.error = "cannot be read to its end";
    return result;
}

const scriptStep* scriptPlayer::firstUnplayed() const {
    return next_ < steps_.size() ? &steps_[next_] : nullptr;
}

void scriptPlayer::beforeFrame(std::uint64_t frame, const operatorHost& host,
                               const std::function<void(const scriptStep&, const std::string&)>& refused) {
    // Every step with a frame at or below `frame` runs, so a step whose exact frame never came
    // runs before the next frame that does. next_ moves past each step before its command runs.
    while (next_ < steps_.size() && steps_[next_].frame <= frame) {
        const scriptStep& step = steps_[next_++];
        const std::string answer = runOperatorCommand(step.command, host);
        // An answer counts as refused when it begins with "error"; with no callback, refusals are
        // dropped.
        if (answer.rfind("error", 0) == 0 && refused)
            refused(step, answer);
    }
}
