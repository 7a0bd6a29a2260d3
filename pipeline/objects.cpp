#include "pipeline/objects.h"

#include <algorithm>

#include "pipeline/pipeline.h"

namespace {
constexpr int maxComponentPoints = 20000;
constexpr int seedStep = 2;

objectRecord describe(pointSet& points, int pixelCount) {
    // Mask coordinates to frame coordinates: centre x2, half extent 6 x spread.
    return {static_cast<float>(2 * points.meanX()), static_cast<float>(2 * points.meanY()),
            static_cast<float>(6 * points.spreadX()), static_cast<float>(6 * points.spreadY()),
            static_cast<float>(pixelCount)};
}
} // namespace

void reserveObjectMemory(int cells) {
    pipelineStateRecord& s = pipelineState();
    s.foregroundMask.reserveFill(maxComponentPoints);
    // A mask full of foreground breaks into components of the most points.
    s.componentList.reserveLargest((std::max(cells, 0) + maxComponentPoints - 1) / maxComponentPoints,
                                   maxComponentPoints);
}

void findObjects() {
    pipelineStateRecord& s = pipelineState();
    List& components = s.componentList;
    s.foregroundMask.findComponents(maxComponentPoints, components, seedStep);

    // The five largest in one walk from the newest component to the oldest:
    // a component goes before those it is strictly larger than, so of equal
    // ones the newest comes first (a frame holds a few hundred, mostly specks
    // of noise).
    struct ranked {
        listNode* node;
        int size;
    };
    ranked largest[objectRecordCount];
    int kept = 0;
    for (listNode* node = components.head->prev; node != components.head; node = node->prev) {
        const int size = node->value.xs.size;
        if (kept == objectRecordCount && !(size > largest[kept - 1].size))
            continue;
        int at = kept < objectRecordCount ? kept++ : kept - 1;
        for (; at > 0 && size > largest[at - 1].size; --at)
            largest[at] = largest[at - 1];
        largest[at] = {node, size};
    }
    for (int k = 0; k < kept; ++k)
        s.objectRecords[k] = describe(largest[k].node->value, largest[k].size);

    while (components.count != 0) {
        components.last();
        components.remove();
    }
}
