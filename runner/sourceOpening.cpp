#include "runner/sourceOpening.h"

namespace {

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

openedSource openHeadlessSource(const std::string& sourceOption, bool realtime) {
    openedSource opened;
    opened.sourceText = sourceOption.empty() ? "camera" : sourceOption;
    opened.request = parseSourceText(opened.sourceText);
    auto source = std::make_unique<imageSource>();
    source->setPaced(realtime);
    if (!source->open(opened.sourceText)) {
        opened.error = openingError(opened, source->errorText().empty() ? opened.request.error
                                                                        : source->errorText());
        return opened;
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
