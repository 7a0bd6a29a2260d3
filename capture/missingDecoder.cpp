/*
 * These helpers turn GStreamer's report of a missing plug-in into a one-line message naming the
 * decoder and a package. The media type comes from one of two places: the "detail" caps of a
 * missing-plugin bus message, or the "Missing decoder: " lines in an error's details text.
 * neededForVideo filters out audio, text and subpicture types. debianPackageFor looks the type up
 * in a fixed table, and missingDecoderText joins description and package into the sentence.
 */
#include "capture/missingDecoder.h"

#include "capture/gstHelpers.h"

#include <algorithm>
#include <string_view>
#include <utility>

std::string debianPackageFor(const std::string& mediaType) {
    // Where Debian 12 keeps the usual decoders and containers.
    static const std::pair<const char*, const char*> table[] = {
        {"video/x-h264", "gstreamer1.0-libav"},       {"video/x-h265", "gstreamer1.0-libav"},
        {"video/mpeg", "gstreamer1.0-libav"},         {"video/x-divx", "gstreamer1.0-libav"},
        {"video/x-xvid", "gstreamer1.0-libav"},       {"video/x-msmpeg", "gstreamer1.0-libav"},
        {"video/x-wmv", "gstreamer1.0-libav"},        {"video/x-h263", "gstreamer1.0-libav"},
        {"video/x-prores", "gstreamer1.0-libav"},     {"video/x-av1", "gstreamer1.0-plugins-bad"},
        {"video/x-vp8", "gstreamer1.0-plugins-good"}, {"video/x-vp9", "gstreamer1.0-plugins-good"},
        {"image/jpeg", "gstreamer1.0-plugins-good"},  {"image/png", "gstreamer1.0-plugins-good"},
        {"video/x-theora", "gstreamer1.0-plugins-base"},
        {"video/quicktime", "gstreamer1.0-plugins-good"},
        {"video/x-msvideo", "gstreamer1.0-plugins-good"},
        {"video/x-matroska", "gstreamer1.0-plugins-good"},
        {"video/webm", "gstreamer1.0-plugins-good"},  {"application/ogg", "gstreamer1.0-plugins-base"},
        {"video/mpegts", "gstreamer1.0-plugins-bad"}, {"video/x-flv", "gstreamer1.0-plugins-good"},
        {"video/x-ms-asf", "gstreamer1.0-libav"},
    };
    // Exact, case-sensitive match, first hit wins. Any type not in the table gets the fallback
    // below.
    for (const auto& [type, package] : table)
        if (mediaType == type)
            return package;
    return "gstreamer1.0-libav";
}

std::string missingDecoderText(const std::string& description, const std::string& mediaType) {
    return "no " + description + " is installed (the Debian package " + debianPackageFor(mediaType) +
        " provides it)";
}

std::string missingPluginMediaType(GstMessage* message) {
    const GstStructure* structure = gst_message_get_structure(message);
    if (structure == nullptr || !gst_structure_has_field_typed(structure, "detail", GST_TYPE_CAPS))
        return {};
    GstCaps* raw = nullptr;
    // gst_structure_get hands back a caps reference of its own, which is given to gstCapsPtr.
    gst_structure_get(structure, "detail", GST_TYPE_CAPS, &raw, nullptr);
    const gstCapsPtr caps(raw);
    if (caps == nullptr || gst_caps_get_size(caps.get()) == 0)
        return {};
    // Only the name of the first caps structure is used, e.g. "video/x-h264" with its fields left
    // off.
    return gst_structure_get_name(gst_caps_get_structure(caps.get(), 0));
}

// Audio and subtitles do not stop the video; a missing decoder for them is
// not the reason a video cannot play.
bool neededForVideo(std::string_view mediaType) {
    return !mediaType.starts_with("audio/") && !mediaType.starts_with("text/") &&
        !mediaType.starts_with("subpicture/");
}

std::string missingDecoderFromErrorDetails(const std::string& details) {
    constexpr std::string_view marker = "Missing decoder: ";
    // Every marker in the text is tried in turn until one yields a video decoder.
    for (std::size_t at = details.find(marker); at != std::string::npos; at = details.find(marker, at + 1)) {
        const std::size_t start = at + marker.size();
        // The line runs to the next newline or to the end of the text.
        const std::size_t lineEnd = std::min(details.find('\n', start), details.size());
        std::string_view line(details.data() + start, lineEnd - start);
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r'))
            line.remove_suffix(1);
        // "<description> (<caps>)", where the description may hold brackets
        // of its own ("H.264 (High Profile)") and the caps hold "(int)" and
        // the like: the caps are the bracket that closes the line.
        if (!line.ends_with(')'))
            continue;
        std::size_t open = line.size();
        // Walks back from the closing ')' and counts depth, so inner brackets such as "(string)"
        // balance out. Example: in "H.264 (High Profile) (video/x-h264, profile=(string)high)" it
        // stops at the '(' before "video". If no bracket balances, open wraps to npos.
        for (int depth = 0; open-- > 0;) {
            depth += line[open] == ')' ? 1 : line[open] == '(' ? -1 : 0;
            if (depth == 0)
                break;
        }
        // The caps bracket must follow a space and leave at least one character of description.
        if (open == std::string_view::npos || open < 2 || line[open - 1] != ' ')
            continue;
        // The caps text without its outer brackets.
        const std::string_view caps = line.substr(open + 1, line.size() - open - 2);
        // The media type runs up to the first ',' or ')', e.g. "video/x-h264".
        const std::string_view mediaType = caps.substr(0, caps.find_first_of(",)"));
        if (mediaType.empty() || !neededForVideo(mediaType))
            continue;
        // The description is everything before " (", e.g. "H.264 (High Profile)".
        return missingDecoderText(std::string(line.substr(0, open - 1)) + " decoder", std::string(mediaType));
    }
    return {};
}
