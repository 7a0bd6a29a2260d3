/*
 * Opens a headless run's source, words its failure, picks a recording rate, and tells whether a
 * recording would write over a source file. For that check fileSetOf turns each path into a
 * resolved folder plus either a plain name or a numbered pattern. Two plain names are compared as
 * files, a name and a pattern through nameFits, and two patterns by generating the name of each
 * existing sequence file. Only names and existing files are consulted.
 */
#include "runner/sourceOpening.h"

#include <filesystem>
#include <optional>
#include <system_error>

#include "capture/numberedPattern.h"

namespace {

std::string openingError(const openedSource& opened, const std::string& why) {
    const sourceKind kind = opened.request.kind;
    // Camera and none requests get the fixed no-source wording, with any reason appended in
    // parentheses. Other kinds print the reason itself, or "cannot open" and the source text when
    // no reason was given.
    if (kind == sourceKind::camera || kind == sourceKind::none)
        // Nothing there to open reads as the desktop program's refusal.
        return "Error:  No image source found" + (why.empty() ? std::string() : " (" + why + ")");
    return "Error: " + (why.empty() ? "cannot open " + opened.sourceText : why);
}

// A local file or a numbered name, split into its folder (resolved, so that
// two spellings of one folder compare equal) and the name in it.
struct fileSet {
    std::filesystem::path folder;
    std::string name;                       // a single file
    std::optional<numberedPattern> pattern; // or every file of a numbered name
};

std::optional<fileSet> fileSetOf(const std::string& path, bool numbered) {
    fileSet set;
    const std::filesystem::path whole(path);
    std::error_code ignored;
    // Resolving the folder makes two spellings such as ./clips and clips compare equal. A bare
    // name resolves against the current folder.
    set.folder = std::filesystem::weakly_canonical(
        whole.has_parent_path() ? whole.parent_path() : std::filesystem::path("."), ignored);
    if (ignored)
        return std::nullopt;
    const patternParse parsed = parseNumberedPattern(whole.filename().string());
    if (numbered) {
        // A number in the folder part is beyond what names can tell.
        if (parsed.shape != patternShape::numbered)
            return std::nullopt;
        set.pattern = parsed.pattern;
    } else {
        set.name = whole.filename().string();
    }
    return set;
}

bool nameFits(const std::string& name, const numberedPattern& pattern) {
    const std::size_t fixed = pattern.before.size() + pattern.after.size();
    if (name.size() <= fixed || !name.starts_with(pattern.before) || !name.ends_with(pattern.after))
        return false;
    const std::string digits = name.substr(pattern.before.size(), name.size() - fixed);
    // At most 18 digits keeps std::stoll in range. The round trip through nameOf then refuses
    // digits the pattern would not write for that number.
    if (digits.size() > 18 || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    return pattern.nameOf(std::stoll(digits)) == name;
}

} // namespace

std::string recordingOverwritesSource(const std::string& sourceOption, const std::string& recordPath) {
    const sourceRequest request = parseSourceText(sourceOption.empty() ? "camera" : sourceOption);
    // Only an image sequence's pattern or a local file path can collide. Any other source gives
    // empty text here.
    const std::string sourcePath =
        request.kind == sourceKind::imageSequence ? request.path : localFileOf(request);
    if (sourcePath.empty())
        return {};
    const bool sequence = request.kind == sourceKind::imageSequence;
    const patternParse recordName = parseNumberedPattern(recordPath);
    if (recordName.shape == patternShape::invalid)
        return {}; // refused on its own
    const bool recordNumbered = recordName.shape == patternShape::numbered;
    const std::optional<fileSet> source = fileSetOf(sourcePath, sequence);
    const std::optional<fileSet> record =
        fileSetOf(recordNumbered ? recordPath : recordName.literalText, recordNumbered);
    if (!source || !record)
        return {};

    if (!sequence && !recordNumbered) {
        std::error_code ignored;
        const std::filesystem::path target = record->folder / record->name;
        // equivalent catches links to an existing file. The canonical comparison also covers a
        // record target that does not exist yet.
        if (std::filesystem::equivalent(sourcePath, target, ignored) ||
            std::filesystem::weakly_canonical(sourcePath, ignored) == target)
            return sourcePath;
        return {};
    }
    if (source->folder != record->folder)
        return {};
    if (!sequence)
        return nameFits(source->name, *record->pattern) ? sourcePath : std::string();
    if (!recordNumbered)
        return nameFits(record->name, *source->pattern) ? recordPath : std::string();
    // Two numbered names: any file of the sequence the recording would also make.
    const long long first = firstSequenceIndex(sourcePath);
    if (first < 0)
        return {};
    const long long count = countSequenceFiles(sourcePath, first);
    for (long long index = first; index < first + count; ++index) {
        const std::string name = source->pattern->nameOf(index);
        if (nameFits(name, *record->pattern))
            return formatSequencePath(sourcePath, index);
    }
    return {};
}

std::string openedSource::reportedText() const {
    return request.kind == sourceKind::imageSequence && !request.path.empty() ? request.path : sourceText;
}

openedSource openHeadlessSource(const std::string& sourceOption, bool realtime) {
    openedSource opened;
    opened.sourceText = sourceOption.empty() ? "camera" : sourceOption;
    opened.request = parseSourceText(opened.sourceText);
    auto source = std::make_unique<imageSource>();
    source->setPaced(realtime);
    // The source's own error text wins. The request's parse error stands in only when the source
    // gave none.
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
        // A camera whose mode gives no positive rate falls through to the demo check and then to
        // 25.
        const double rate = source.cameraMode().framesPerSecond();
        if (rate > 0.0)
            return rate;
    }
    if (source.kind() == sourceKind::demo && request.demo.framesPerSecond > 0)
        return request.demo.framesPerSecond;
    return 25.0;
}
