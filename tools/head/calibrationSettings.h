#pragma once
// Keeps the head's calibration between runs (QSettings, organisation "vorn",
// application "vorn-head", group "calibration").

#include "tools/head/headPose.h"

class QSettings;

headCalibration loadCalibration(QSettings& settings);
void saveCalibration(QSettings& settings, const headCalibration& calibration);
