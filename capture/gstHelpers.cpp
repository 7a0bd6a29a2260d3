/*
 * Turns GLib errors and bus error messages into text, tidies strings, makes elements and caps, and
 * checks input files before a pipeline is built. errorMessageText parses a bus message into a
 * GError and a debug string, both owned by holders that free them when it returns, and hands only
 * the GError to errorText, so the debug detail never reaches the text. checkReadable runs its
 * tests in a fixed order (exists, regular file, non-empty, one byte readable), so the first test
 * that fails names the reason.
 */
#include "capture/gstHelpers.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

std::string errorText(const GError* error, const std::string& fallback) {
    return error != nullptr && error->message != nullptr ? std::string(error->message) : fallback;
}

std::string errorMessageText(GstMessage* message, const std::string& fallback) {
    GError* raw = nullptr;
    gchar* debug = nullptr;
    gst_message_parse_error(message, &raw, &debug);
    const gErrorPtr error(raw);
    const gCharPtr detail(debug);
    return errorText(error.get(), fallback);
}

std::string oneLine(const std::string& text) {
    std::string line = text;
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\r', ' ');
    // Only trailing spaces go, including those made from line breaks: "done\r\n" becomes "done";
    // leading spaces stay.
    while (!line.empty() && line.back() == ' ')
        line.pop_back();
    return line;
}

std::string lowerCase(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

gstElementPtr makeElement(const char* factory, std::string& error) {
    gstElementPtr element(gst_element_factory_make(factory, nullptr));
    if (element == nullptr)
        error = std::string("the GStreamer element ") + factory + " is not installed";
    else
        gst_object_ref_sink(element.get()); // ours until a bin takes its own reference
    return element;
}

gstCapsPtr capsFrom(const std::string& text) {
    return gstCapsPtr(gst_caps_from_string(text.c_str()));
}

bool madeBy(GstElement* element, const char* factory) {
    GstElementFactory* made = gst_element_get_factory(element);
    // Compares the factory's object name, so the result is false for elements with no factory.
    return made != nullptr && std::strcmp(GST_OBJECT_NAME(made), factory) == 0;
}

bool checkReadable(const std::string& path, std::string& error) {
    std::error_code failure;
    if (!fs::exists(fs::path(path), failure)) {
        error = "file not found: " + path;
        return false;
    }
    if (!fs::is_regular_file(fs::path(path), failure)) {
        error = "not a regular file: " + path;
        return false;
    }
    // On an error file_size returns the largest uintmax_t rather than 0, so such a file goes on to
    // the read probe.
    if (fs::file_size(fs::path(path), failure) == 0) {
        error = "empty file: " + path;
        return false;
    }
    std::ifstream probe(path, std::ios::binary);
    char byte = 0;
    if (!probe || !probe.read(&byte, 1)) {
        error = "cannot read file: " + path;
        return false;
    }
    return true;
}
