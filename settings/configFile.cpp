#include "settings/configFile.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <locale>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "settings/visionSettings.h"
#include "toolkit/messageBox.h"
#include "toolkit/replaceFile.h"

namespace {

// Why emotion.cfg could not be read at the last load; empty when it was
// read or did not exist. A file we could not read is not written over.
std::string unreadableReason;

// Reads at most configReadLimit bytes of the file into `text`. Nothing
// there (a dangling link included) leaves `text` empty and `why` empty;
// something there that cannot be read sets `why`. Only a regular file is
// opened: a pipe or a device could block or read forever.
void readPrefix(const char* name, std::string& text, std::string& why) {
    text.clear();
    why.clear();
    std::error_code error;
    const auto status = std::filesystem::status(name, error);
    if (error || status.type() == std::filesystem::file_type::not_found) {
        if (error && error != std::errc::no_such_file_or_directory)
            why = error.message();
        return;
    }
    if (status.type() == std::filesystem::file_type::directory) {
        why = "it is a folder";
        return;
    }
    if (status.type() != std::filesystem::file_type::regular) {
        why = "it is not a regular file";
        return;
    }
    errno = 0;
    std::ifstream file(name, std::ios::in | std::ios::binary);
    if (!file.is_open()) {
        why = errno != 0 ? std::strerror(errno) : "it cannot be opened";
        return;
    }
    text.resize(configReadLimit);
    file.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<std::size_t>(file.gcount()));
    if (file.bad()) {
        why = errno != 0 ? std::strerror(errno) : "read failed";
        text.clear();
        return;
    }
    // An editor's byte order mark is not part of the first number.
    if (text.starts_with("\xEF\xBB\xBF"))
        text.erase(0, 3);
}

// A C-locale stream over the text, so a program locale with a decimal comma
// cannot change how the numbers are read.
std::istringstream classicStream(const std::string& text) {
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    return in;
}

// Levels may lie outside 0-1, but one beyond +-100 (or not finite) would
// drive the emotion rules to infinities: a bad field like any other.
bool readLevel(std::istream& in, double& field) {
    double value = 0.0;
    if (!(in >> value) || !std::isfinite(value) || std::fabs(value) > maxLevelMagnitude)
        return false;
    field = value;
    return true;
}

// An unsigned 32-bit decimal: leading white space, an optional '+', digits.
// The stream's own unsigned extraction would turn "-5" into 4294967291; a
// negative size is a malformed field here instead.
bool readSize(std::istream& in, std::uint32_t& field) {
    in >> std::ws;
    const int next = in.peek();
    if (next == '-' || next == std::char_traits<char>::eof())
        return false;
    unsigned long long value = 0;
    if (!(in >> value) || value > 0xFFFFFFFFull)
        return false;
    field = static_cast<std::uint32_t>(value);
    return true;
}

// One white-space separated field of the file and the line it is on.
struct fieldText {
    std::string text;
    int line = 0;
};

std::vector<fieldText> firstFields(const std::string& text, std::size_t count) {
    std::vector<fieldText> fields;
    int line = 1;
    std::size_t i = 0;
    while (fields.size() < count && i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c)) {
            line += c == '\n';
            ++i;
            continue;
        }
        const std::size_t start = i;
        while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i])))
            ++i;
        fields.push_back({text.substr(start, i - start), line});
    }
    return fields;
}

// A field as a warning shows it: short, and printable whatever the file holds.
std::string shown(const std::string& text) {
    std::string out;
    for (const char c : text.substr(0, 40))
        out += std::isprint(static_cast<unsigned char>(c)) ? c : '?';
    return text.size() > 40 ? out + "..." : out;
}

std::string classicText(double value) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

void warnBadField(const fieldText& field, const char* name, const char* wanted, const std::string& kept) {
    // One write, so that other threads' output cannot split the line.
    std::cerr << "vorn: warning: " + std::string(configFileName) + " line " + std::to_string(field.line) + ": " +
                     name + " '" + shown(field.text) + "' is not " + wanted + "; it stays " + kept + "\n"
              << std::flush;
}

} // namespace

void loadSettingsFile() {
    visionSettingsRecord& settings = visionSettings;
    setModelParameters(settings, defaultModelParameters);
    settings.minObjectSize = defaultEmotionSettings.minObjectSize;
    settings.drawBox = true;
    settings.drawCross = false;
    settings.drawBinary = false;
    settings.emotionsOn = true;

    std::string text;
    readPrefix(configFileName, text, unreadableReason);
    if (!unreadableReason.empty()) {
        std::cerr << "vorn: warning: " + std::string(configFileName) + " cannot be read: " + unreadableReason +
                         "; the defaults are used and it is not written over\n"
                  << std::flush;
        return;
    }
    // Each field on its own: a bad one keeps its value and the others are
    // still read. Missing fields keep theirs without a word.
    struct level {
        const char* name;
        double* field;
    } levels[] = {{"happyLevel", &settings.happyLevel},
                  {"sadLevel", &settings.sadLevel},
                  {"angerLevel", &settings.angerLevel},
                  {"surpriseLevel", &settings.surpriseLevel}};
    const std::vector<fieldText> fields = firstFields(text, 5);
    for (std::size_t i = 0; i < fields.size() && i < 4; ++i) {
        std::istringstream in = classicStream(fields[i].text);
        if (!readLevel(in, *levels[i].field))
            warnBadField(fields[i], levels[i].name, "a number from -100 to 100", classicText(*levels[i].field));
    }
    if (fields.size() == 5) {
        std::istringstream in = classicStream(fields[4].text);
        if (!readSize(in, settings.minObjectSize))
            warnBadField(fields[4], "minObjectSize", "a whole number from 0 to 4294967295",
                         std::to_string(settings.minObjectSize));
    }
}

namespace {
std::string settingsLine() {
    const visionSettingsRecord& settings = visionSettings;
    std::ostringstream line;
    line.imbue(std::locale::classic());
    line << settings.happyLevel << ' ' << settings.sadLevel << ' ' << settings.angerLevel << ' '
         << settings.surpriseLevel << ' ' << settings.minObjectSize << '\n';
    return line.str();
}
} // namespace

void saveSettings() {
    std::string reason;
    if (!saveSettingsSafely(reason)) {
        // One write, so that other threads' output cannot split the line.
        std::cerr << "vorn: warning: " + std::string(configFileName) + " not saved: " + reason +
                         "; the old file is kept\n"
                  << std::flush;
    }
}

bool saveSettingsSafely(std::string& why) {
    if (!unreadableReason.empty()) {
        why = "it could not be read when vorn started (" + unreadableReason + ")";
        return false;
    }
    return replaceFile(configFileName, settingsLine(), why);
}

void reloadSettings() {
    std::string text;
    std::string why;
    readPrefix(configFileName, text, why);
    if (text.empty() && (!why.empty() || !std::filesystem::exists(configFileName))) {
        showMessageBox("Cant find config file (emotion.cfg)");
        return;
    }
    std::istringstream in = classicStream(text);
    std::string label;
    if (!(in >> label) || label.size() > 99)
        return;
    std::uint32_t size = 0;
    if (readSize(in, size))
        visionSettings.minObjectSize = size;
}
