#include "runner/sourceOpening.h"

#include <filesystem>

namespace {

// The sequence is read up to its first missing file; files after a gap
// would be skipped without a word, so a gap is refused.
std::string sequenceGap(const std::string& pattern) {
    const long long first = firstSequenceIndex(pattern);
    if (first < 0)
        return {};
    const long long missing = first + countSequenceFiles(pattern, first);
    constexpr long long lookAhead = 1000;
    for (long long i = missing + 1; i <= missing + lookAhead; ++i) {
        std::error_code ec;
        if (std::filesystem::exists(formatSequencePath(pattern, i), ec))
            return "image sequence " + pattern + " has a gap: " + formatSequencePath(pattern, missing) +
                   " is missing but " + formatSequencePath(pattern, i) + " exists";
    }
    return {};
}

std::string openingError(const openedSource& opened, const std::string& why) {
    const sourceKind kind = opened.request.kind;
    if (kind == sourceKind::camera || kind == sourceKind::none)
        // Nothing there to open reads as the desktop program's refusal.
        return "Error:  No image source found" + (why.empty() ? std::string() : " (" + why + ")");
    return "Error: " + (why.empty() ? "cannot open " + opened.sourceText : why);
}

} // namespace

std::string openedSource::reportedText() const {
    return request.kind == sourceKind::imageSequence && !request.path.empty() ? request.path : sourceText;
}

openedSource openHeadlessSource(const std::string& sourceOption) {
    openedSource opened;
    opened.sourceText = sourceOption.empty() ? "camera" : sourceOption;
    opened.request = parseSourceText(opened.sourceText);
    auto source = std::make_unique<imageSource>();
    if (!source->open(opened.sourceText)) {
        opened.error = openingError(opened, source->errorText().empty() ? opened.request.error
                                                                        : source->errorText());
        return opened;
    }
    if (opened.request.kind == sourceKind::imageSequence) {
        if (const std::string gap = sequenceGap(opened.reportedText()); !gap.empty()) {
            opened.error = "Error: " + gap;
            return opened;
        }
    }
    opened.source = std::move(source);
    return opened;
}

double recordingRate(const imageSource& source, const sourceRequest& request) {
    if (source.kind() == sourceKind::camera) {
        const double rate = source.cameraMode().framesPerSecond();
        if (rate > 0.0)
            return rate;
    }
    if (source.kind() == sourceKind::demo && request.demo.framesPerSecond > 0)
        return request.demo.framesPerSecond;
    return 25.0;
}
