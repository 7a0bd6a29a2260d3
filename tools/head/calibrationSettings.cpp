/*
 * Reads and writes the four numbers of a headCalibration under the settings group "calibration".
 * Loading starts from a default-built calibration, so any key that is absent, not a number or not
 * finite keeps its default.
 */
#include "tools/head/calibrationSettings.h"

#include <QSettings>

#include <cmath>

namespace {
// A stored value that fails to convert, or converts to infinity or NaN, yields the fallback
// instead.
double readNumber(QSettings& settings, const char* key, double fallback) {
    bool ok = false;
    const double value = settings.value(key, fallback).toDouble(&ok);
    return ok && std::isfinite(value) ? value : fallback;
}
} // namespace

headCalibration loadCalibration(QSettings& settings) {
    headCalibration c;
    settings.beginGroup("calibration");
    c.yawOffset = readNumber(settings, "yawOffset", c.yawOffset);
    c.pitchOffset = readNumber(settings, "pitchOffset", c.pitchOffset);
    c.horizontalGain = readNumber(settings, "horizontalGain", c.horizontalGain);
    c.verticalGain = readNumber(settings, "verticalGain", c.verticalGain);
    settings.endGroup();
    return c;
}

void saveCalibration(QSettings& settings, const headCalibration& c) {
    settings.beginGroup("calibration");
    settings.setValue("yawOffset", c.yawOffset);
    settings.setValue("pitchOffset", c.pitchOffset);
    settings.setValue("horizontalGain", c.horizontalGain);
    settings.setValue("verticalGain", c.verticalGain);
    settings.endGroup();
    // sync() writes the values to storage now, not at some later flush.
    settings.sync();
}
