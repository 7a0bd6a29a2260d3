/*
 * Picks the maker for a request's kind; the file and sequence makers get the stream events, the
 * others do not, and sourceKind::none yields null.
 */
#include "capture/sourceBackend.h"

std::unique_ptr<sourceBackend> makeSourceBackend(const sourceRequest& request, streamEvents& events) {
    switch (request.kind) {
    case sourceKind::file:
        return makeFileBackend(request, events);
    case sourceKind::imageSequence:
        return makeSequenceBackend(request, events);
    case sourceKind::pipeline:
        return makePipelineBackend(request);
    case sourceKind::demo:
        return makeDemoBackend(request);
    case sourceKind::camera:
        // A null chosen mode leaves the choice to chooseCameraMode().
        return makeCameraBackend(request.device, nullptr);
    case sourceKind::none:
        break;
    }
    return nullptr;
}
