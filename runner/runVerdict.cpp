/*
 * Turns the facts observed at a run's end into at most one failure or one warning. The rules are
 * checked in a fixed order, and the first one that matches decides.
 */
#include "runner/runVerdict.h"

#include <algorithm>

runVerdict judgeRunEnd(const runEnd& end) {
    runVerdict verdict;
    // An empty verdict means nothing to report.
    if (end.interrupted || end.reachedLimit || !end.streamEnded)
        return verdict;
    const std::string count = std::to_string(end.processed);
    if (end.state == streamState::failed) {
        verdict.failure = (end.endMessage.empty() ? "the source failed" : end.endMessage) + " (after " +
                          count + " frames)";
        return verdict;
    }
    if (end.kind == sourceKind::imageSequence && end.knownFrames >= 0 &&
        static_cast<long long>(end.processed) < end.knownFrames) {
        // The culprit is the first file not delivered. For example, with first index 1 and 5
        // frames processed, it is the file with index 6.
        const std::string culprit =
            formatSequencePath(end.sourceText, end.firstIndex + static_cast<long long>(end.processed));
        verdict.failure = (end.processed == 0 ? std::string("no frame")
                                              : "only " + count + " of " +
                                                    std::to_string(end.knownFrames) + " frames") +
                          " of " + end.sourceText + " could be read; " + culprit + " is unreadable";
        return verdict;
    }
    if (end.processed == 0) {
        verdict.failure = "no frame could be read from " + end.sourceText;
        return verdict;
    }
    // Pipelines and the demo scene may end on their own; other live sources ending counts as a
    // failure.
    if (end.live && end.kind != sourceKind::pipeline && end.kind != sourceKind::demo) {
        verdict.failure = end.description + " stopped delivering frames after " + count + " frames" +
                          (end.endMessage.empty() ? "" : " (" + end.endMessage + ")");
        return verdict;
    }
    if (end.kind == sourceKind::file && !end.fileDamage.empty()) {
        verdict.warning = end.sourceText + " ended after " + count + " frames, but the file is damaged: " +
                          end.fileDamage + "; the frames after the last whole one are lost";
        return verdict;
    }
    if (end.kind == sourceKind::file && end.knownFrames > 0) {
        // The allowed shortfall is 2% of the announced count, and at least 1. For example, with
        // 1000 announced the slack is 20: 979 processed warns, 980 does not.
        const long long slack = std::max(1LL, end.knownFrames / 50);
        if (static_cast<long long>(end.processed) + slack < end.knownFrames)
            verdict.warning = end.sourceText + " ended after " + count + " of the " +
                              std::to_string(end.knownFrames) +
                              " frames it announces; it may be truncated or damaged";
    }
    return verdict;
}
