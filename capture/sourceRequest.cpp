/*
 * Turns the user's source text into a sourceRequest by testing it in a fixed order: empty, demo,
 * camera, pipeline, device path, URI, numbered sequence, then local name. The sequence helpers
 * turn a pattern into file names and count the files that exist, with no gap, from index 0 or 1.
 * The camera helpers keep one mode per size that fits, sort the modes by area, and pick one.
 * fitWithin shrinks a size to fit a limit.
 */
#include "capture/sourceRequest.h"

#include "capture/gstHelpers.h"
#include "capture/numberedPattern.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;

namespace {

std::string trimmed(const std::string& text) {
    // Only space, tab, CR and LF are stripped; a text made only of them gives empty.
    const auto begin = text.find_first_not_of(" \t\r\n");
    if (begin == std::string::npos)
        return {};
    const auto end = text.find_last_not_of(" \t\r\n");
    return text.substr(begin, end - begin + 1);
}

bool looksLikeMediaFile(const std::string& text) {
    static const char* const extensions[] = {
        ".mp4", ".m4v", ".mov", ".avi", ".mkv", ".webm", ".ogv", ".ogg", ".mpg", ".mpeg",
        ".ts", ".flv", ".wmv", ".y4m", ".mjpeg", ".mjpg", ".gif", ".png", ".jpg", ".jpeg",
        ".bmp", ".tif", ".tiff", ".webp", ".3gp",
    };
    const std::string lower = lowerCase(text);
    for (const char* extension : extensions) {
        // The name must be longer than the extension, so a bare ".mp4" does not count; matching
        // ignores case, so "CLIP.MOV" counts.
        if (lower.size() > std::strlen(extension) && lower.ends_with(extension))
            return true;
    }
    return false;
}

// file:// URI of an existing local path, made absolute and escaped by GLib.
std::string fileUri(const std::string& path) {
    std::error_code ignored;
    const std::string absolute = fs::absolute(fs::path(path), ignored).lexically_normal().string();
    const gCharPtr uri(gst_filename_to_uri(absolute.c_str(), nullptr));
    return uri != nullptr ? std::string(uri.get()) : "file://" + absolute;
}

bool parseDemoOptions(const std::string& text, demoOptions& options, std::string& error) {
    // "demo", then options separated by ':'.
    std::stringstream rest(text.size() > 4 ? text.substr(5) : std::string());
    std::string option;
    while (std::getline(rest, option, ':')) {
        if (option == "unpaced") {
            options.paced = false;
        } else if (option == "paced") {
            options.paced = true;
        } else if (option.starts_with("frames=")) {
            const std::string number = option.substr(7);
            char* end = nullptr;
            const long long frames = std::strtoll(number.c_str(), &end, 10);
            // Example: "frames=12x" stops at 'x' and is refused, "frames=0" is refused, and
            // "frames=" is refused as empty.
            if (number.empty() || *end != '\0' || frames <= 0) {
                error = "demo: frames must be a positive whole number, got \"" + number + "\"";
                return false;
            }
            options.frameLimit = frames;
        } else {
            error = "demo: unknown option \"" + option + "\" (use unpaced, paced or frames=N)";
            return false;
        }
    }
    return true;
}

// A text that is neither a URI, a pipeline nor a sequence: a local file, a
// folder (refused), a file that is missing, or else a camera's name.
void classifyLocalName(const std::string& text, sourceRequest& request) {
    std::error_code failure;
    // A failing status leaves the path neither a folder nor existing, so such a text falls through
    // to the checks on its name.
    const fs::file_status status = fs::status(fs::path(text), failure);
    if (fs::is_directory(status)) {
        request.error = "a folder, not a video file: " + text;
    } else if (fs::exists(status)) {
        request.kind = sourceKind::file;
        request.path = text;
        request.uri = fileUri(text);
    } else if (text.find('/') != std::string::npos || looksLikeMediaFile(text)) {
        request.error = "file not found: " + text;
    } else {
        // Anything else names a camera ("HD Webcam").
        request.kind = sourceKind::camera;
        request.device = text;
    }
}

} // namespace

double videoMode::framesPerSecond() const {
    // A rate part that is zero or negative gives 0, which describe() treats as no known rate.
    // Example: 30000/1001 gives about 29.97.
    if (rateNumerator <= 0 || rateDenominator <= 0)
        return 0.0;
    return static_cast<double>(rateNumerator) / static_cast<double>(rateDenominator);
}

std::string videoMode::describe() const {
    std::ostringstream text;
    // Example: 640x480 at 30/1 with no format and media type image/jpeg reads "640x480 at 30 fps
    // (MJPEG)".
    text << width << 'x' << height;
    const double fps = framesPerSecond();
    if (fps > 0.0)
        text << " at " << fps << " fps";
    if (!format.empty())
        text << " (" << format << ')';
    else if (mediaType == "image/jpeg")
        text << " (MJPEG)";
    return text.str();
}

sourceRequest parseSourceText(const std::string& original) {
    sourceRequest request;
    request.text = original;
    // request.text keeps the untrimmed original; every test below uses the trimmed text.
    const std::string text = trimmed(original);
    if (text.empty()) {
        request.error = "no source given";
        return request;
    }
    // "demonstration.mp4" does not match here. A bad option sets the error and leaves kind as it
    // was constructed.
    if (text == "demo" || text.starts_with("demo:")) {
        if (parseDemoOptions(text, request.demo, request.error))
            request.kind = sourceKind::demo;
        return request;
    }
    if (text == "camera") {
        request.kind = sourceKind::camera;
        return request;
    }
    if (text.starts_with("camera:")) {
        request.kind = sourceKind::camera;
        // "camera:" alone gives an empty device.
        request.device = trimmed(text.substr(7));
        return request;
    }
    // The '!' test runs before the device and URI tests, so a pipeline whose text contains "/dev/"
    // or "://" stays a pipeline.
    if (text.find('!') != std::string::npos) {
        request.kind = sourceKind::pipeline;
        request.pipeline = text;
        return request;
    }
    if (text.starts_with("/dev/")) {
        request.kind = sourceKind::camera;
        request.device = text;
        return request;
    }
    if (text.starts_with("file://")) {
        request.kind = sourceKind::file;
        request.uri = text;
        return request;
    }
    // Any other scheme is opened as a file with only its URI, so path stays empty.
    if (text.find("://") != std::string::npos) {
        request.kind = sourceKind::file; // a network stream: the decoder decides
        request.uri = text;
        return request;
    }
    // Sequences are tested before local names, so a pattern is not looked up as a single file.
    if (isSequencePattern(text)) {
        request.kind = sourceKind::imageSequence;
        request.path = text;
        return request;
    }
    classifyLocalName(text, request);
    return request;
}

std::string localFileOf(const sourceRequest& request) {
    if (request.kind != sourceKind::file)
        return {};
    if (!request.path.empty() || !request.uri.starts_with("file://"))
        return request.path;
    const gCharPtr path(g_filename_from_uri(request.uri.c_str(), nullptr, nullptr));
    return path ? std::string(path.get()) : std::string();
}

bool isSequencePattern(const std::string& text) {
    return parseNumberedPattern(text).shape == patternShape::numbered;
}

std::string formatSequencePath(const std::string& pattern, long long index) {
    const patternParse parsed = parseNumberedPattern(pattern);
    // Text that is not a numbered pattern comes back unchanged for every index.
    return parsed.shape == patternShape::numbered ? parsed.pattern.nameOf(index) : pattern;
}

long long firstSequenceIndex(const std::string& pattern) {
    // Index 0 is tried before 1, and only regular files count, so a folder named like the pattern
    // does not start a sequence.
    for (long long index : {0LL, 1LL}) {
        std::error_code ignored;
        if (fs::is_regular_file(fs::path(formatSequencePath(pattern, index)), ignored))
            return index;
    }
    return -1;
}

long long countSequenceFiles(const std::string& pattern, long long firstIndex) {
    if (firstIndex < 0)
        return 0;
    long long count = 0;
    std::error_code ignored;
    // Counting stops at the first missing index, so files 0, 1, 2 and 4 count 3.
    while (fs::is_regular_file(fs::path(formatSequencePath(pattern, firstIndex + count)), ignored))
        ++count;
    return count;
}

std::vector<videoMode> usableModes(const std::vector<videoMode>& offered, int maxWidth, int maxHeight) {
    std::map<std::pair<int, int>, videoMode> best;
    for (const videoMode& mode : offered) {
        // Sizes that are not positive or are larger than the limit are dropped before the
        // duplicate check.
        if (mode.width <= 0 || mode.height <= 0 || mode.width > maxWidth || mode.height > maxHeight)
            continue;
        const auto key = std::make_pair(mode.width, mode.height);
        auto found = best.find(key);
        if (found == best.end()) {
            best.emplace(key, mode);
            continue;
        }
        const videoMode& kept = found->second;
        const double rate = mode.framesPerSecond();
        const double keptRate = kept.framesPerSecond();
        const bool raw = mode.mediaType == "video/x-raw";
        const bool keptRaw = kept.mediaType == "video/x-raw";
        // For the same size, the higher rate wins; at an equal rate a video/x-raw mode replaces a
        // non-raw one, and otherwise the first one seen stays.
        if (rate > keptRate || (rate == keptRate && raw && !keptRaw))
            found->second = mode;
    }
    std::vector<videoMode> modes;
    for (const auto& entry : best)
        modes.push_back(entry.second);
    // Largest area first, ties wider first: 1280x720 and 960x960 are both 921600 pixels, so
    // 1280x720 comes first.
    std::sort(modes.begin(), modes.end(), [](const videoMode& a, const videoMode& b) {
        const long long areaA = static_cast<long long>(a.width) * a.height;
        const long long areaB = static_cast<long long>(b.width) * b.height;
        if (areaA != areaB)
            return areaA > areaB;
        return a.width > b.width;
    });
    return modes;
}

videoMode chooseCameraMode(const std::vector<videoMode>& offered, bool& found, int maxWidth, int maxHeight) {
    // found tells only whether anything was offered, not whether it fits.
    found = !offered.empty();
    if (!found)
        return {};
    const std::vector<videoMode> usable = usableModes(offered, maxWidth, maxHeight);
    for (const videoMode& mode : usable) {
        // 640x480 is taken whenever it fits, even when larger sizes fit too.
        if (mode.width == 640 && mode.height == 480)
            return mode;
    }
    if (!usable.empty())
        return usable.front();
    // Nothing fits: the smallest size, at its best rate; the pipeline scales it.
    const std::vector<videoMode> all = usableModes(offered, 1 << 30, 1 << 30);
    return all.back();
}

void fitWithin(int width, int height, int maxWidth, int maxHeight, int& fittedWidth, int& fittedHeight) {
    fittedWidth = width;
    fittedHeight = height;
    if (width <= 0 || height <= 0)
        return;
    // The 1.0 in the minimum means sizes are never scaled up.
    const double scale = std::min({1.0, static_cast<double>(maxWidth) / width,
                                   static_cast<double>(maxHeight) / height});
    if (scale >= 1.0)
        return;
    // Each side is floored, made even and kept at least 2. Example: 1280x720 within 640x480 gives
    // a scale of 0.5 and 640x360; a side that floors to 361 becomes 360.
    fittedWidth = std::max(2, static_cast<int>(std::floor(width * scale)) & ~1);
    fittedHeight = std::max(2, static_cast<int>(std::floor(height * scale)) & ~1);
}
