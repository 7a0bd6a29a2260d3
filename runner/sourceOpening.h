#pragma once
// Opening the image source a headless run reads: the --source text (the first
// camera when none) parsed and opened (the source itself refuses an image sequence with a gap).
// A source that does not open comes back with the one-line error the runner
// prints, in the desktop program's words when there is no camera at all.

#include <memory>
#include <string>

#include "capture/imageSource.h"
#include "capture/sourceRequest.h"

struct openedSource {
    std::unique_ptr<imageSource> source; // null when it did not open
    sourceRequest request;
    std::string sourceText;  // as given, "camera" when none was
    std::string error;       // the whole line to print when `source` is null

    // The text a run's end report names: the sequence's pattern, else the source text.
    std::string reportedText() const;
};

// Realtime, a source that is not live plays at its own frame rate.
openedSource openHeadlessSource(const std::string& sourceOption, bool realtime);

// The frame rate a recording of this source is written at: the camera's
// mode, the demo's rate, else 25.
double recordingRate(const imageSource& source, const sourceRequest& request);

// The first of the source's files that a recording to `recordPath` would
// write over (the same file, also through a file:// URI or a link, or a file
// of an image sequence that the recording's name or numbered name would
// also make); empty when the two touch no common file. Looks only at names
// and the files that exist: nothing is opened.
std::string recordingOverwritesSource(const std::string& sourceOption, const std::string& recordPath);
