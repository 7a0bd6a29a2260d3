/*
 * Draws the pipeline's overlay into a frame from the shared pipeline state and the vision
 * settings: model-state pixels, emotion bars with their level ticks, and the crosses, boxes and
 * target mark on the object records. Every floating-point coordinate passes through truncated
 * before it reaches drawLine. drawObjects ends by storing the target in lastTarget, so the next
 * frame compares against this frame's target.
 */
#include "pipeline/overlay.h"

#include <limits>

#include "pipeline/pipeline.h"
#include "settings/visionSettings.h"

namespace {

// Coordinates computed in floating point are truncated toward zero. A level
// read unchecked from emotion.cfg can lie far beyond the int range; such a
// coordinate is pinned to the range's end (off the frame either way) instead
// of being converted, which would be undefined.
int truncated(double value) {
    // 2147483648.0 is 2^31, one past the largest int, so anything from there up is pinned to the
    // maximum.
    if (value >= 2147483648.0)
        return std::numeric_limits<int>::max();
    // Written as a negated comparison so that a NaN, for which every comparison is false, is
    // pinned to the minimum too. Any value above -2^31 - 1 truncates into range, e.g.
    // -2147483648.9 becomes -2147483648.
    if (!(value > -2147483649.0))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

void drawBar(QMXrgbImage& frame, int column, float value) {
    // A value of 0 ends the red part at row 10 and 1 at row 110, so values from 0 to 1 fill the
    // bar's 100 rows from the top. For example, 0.5 gives 60.0, row 60.
    const int fillEnd = truncated(static_cast<double>(value) * 100 + 10);
    frame.drawLine(column, 10, column, fillEnd, 255, 0, 0);
    frame.drawLine(column, fillEnd, column, 110, 0, 0, 255);
}

void drawTick(QMXrgbImage& frame, int column, double level) {
    // Same mapping as the bar, so a level of 0.5 puts a seven-pixel tick across the bar at row 60.
    const int row = truncated(level * 100 + 10);
    frame.drawLine(column - 3, row, column + 3, row, 255, 255, 0);
}

} // namespace

void drawModelState(QMXrgbImage& frame, int i, int j, float score) {
    int level = 255;
    // Exact float comparisons: only scores stored as exactly 1.0f or 0.8f give black or grey.
    if (score == 1.0f)
        level = 0;
    else if (score == 0.8f)
        level = 128;
    // The model state sits to the right of the frame's first gridWidth columns, at column
    // gridWidth + i, row j.
    frame.setPixel(pipelineState().gridWidth + i, j, level, level, level);
}

void drawEmotionBars(QMXrgbImage& frame) {
    const pipelineStateRecord& s = pipelineState();
    const visionSettingsRecord& settings = visionSettings;
    const int w = frame.width;

    // Columns count in from the right edge, 10 apart. Saturation gets a bar but no tick.
    drawBar(frame, w - 10, s.emotionHappy);
    drawTick(frame, w - 10, settings.happyLevel);
    drawBar(frame, w - 20, s.emotionSad);
    drawTick(frame, w - 20, settings.sadLevel);
    drawBar(frame, w - 30, s.emotionAnger);
    drawTick(frame, w - 30, settings.angerLevel);
    drawBar(frame, w - 40, s.emotionSurprise);
    drawTick(frame, w - 40, settings.surpriseLevel);
    drawBar(frame, w - 50, s.emotionSaturation);
}

void drawObjects(QMXrgbImage& frame) {
    pipelineStateRecord& s = pipelineState();
    const visionSettingsRecord& settings = visionSettings;

    for (int k = 0; k < objectRecordCount; ++k) {
        const objectRecord& record = s.objectRecords[k];
        // The float size is truncated to int32 and then read as unsigned, e.g. 120.7 becomes 120.
        // A negative size wraps to a very large count.
        const auto pixels = static_cast<std::uint32_t>(static_cast<std::int32_t>(record.size));
        // Only records strictly larger than minObjectSize are drawn; one of exactly that size is
        // skipped, target mark included.
        if (!(pixels > settings.minObjectSize))
            continue;

        const double x = record.x;
        const double y = record.y;
        if (settings.drawCross) {
            frame.drawLine(truncated(x - 8), truncated(y), truncated(x + 8), truncated(y), 255, 0, 0);
            frame.drawLine(truncated(x), truncated(y - 8), truncated(x), truncated(y + 8), 255, 0, 0);
        }

        const int left = truncated(x - record.halfWidth);
        const int right = truncated(x + record.halfWidth);
        const int top = truncated(y - record.halfHeight);
        const int bottom = truncated(y + record.halfHeight);
        if (settings.drawBox) {
            // The box grey steps down by 50 per record: 255, 205, 155, 105, 55 for k = 0 to 4.
            const int g = 255 - 50 * k;
            frame.drawLine(left, top, right, top, g, g, g);
            frame.drawLine(left, bottom, right, bottom, g, g, g);
            frame.drawLine(left, top, left, bottom, g, g, g);
            frame.drawLine(right, top, right, bottom, g, g, g);
        }
        // The blue X joins the box's corners. It is drawn whether or not drawBox is on, but only
        // for a record that passed the size test.
        if (k == s.targetIndex) {
            frame.drawLine(left, top, right, bottom, 0, 0, 255);
            frame.drawLine(left, bottom, right, top, 0, 0, 255);
        }
    }

    // Runs after the loop whatever was drawn; processVisionFrame calls keepTarget itself when it
    // draws no overlay, so lastTarget follows every frame.
    keepTarget();
}

void keepTarget() {
    pipelineStateRecord& s = pipelineState();
    // targetIndex indexes the five records directly, so it must lie in 0 to 4; startNewScene sets
    // it back to 0.
    const objectRecord& target = s.objectRecords[s.targetIndex];
    // The size is truncated toward zero into int32, e.g. 37.9 becomes 37.
    s.lastTarget = {target.x, target.y, target.halfWidth, target.halfHeight,
                    static_cast<std::int32_t>(target.size)};
}
