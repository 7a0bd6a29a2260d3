#pragma once
// What the operator can do to a running system, whoever asks: the control
// panel's buttons and sliders, the tool bar's Vision On\Off, the control
// socket and a replayed script all call these, so they can never disagree.
// Each action changes visionSettings (the pipeline sees it at the next frame)
// and then tells the action recorder, in the command form a script replays.

#include <cstdint>
#include <functional>
#include <string>

enum class overlayKind { box, cross, binary };
enum class emotionKind { happy, sad, anger, surprise };

void toggleVisionOn();
void setVisionOn(bool on);
void toggleEmotionsOn();
void setEmotionsOn(bool on);
void toggleOverlay(overlayKind kind);
void setOverlay(overlayKind kind, bool on);
void requestReinitialise();       // the next processed frame rebuilds the model grid
void setEmotionLevel(emotionKind kind, double level);
void setMinObjectSize(std::uint32_t size);
void resetLevels();               // levels and minimum size back to their defaults

// Calibration as a state that advances one prompt at a time, so it can be
// driven without blocking (socket, script) or through modal boxes (panel).
// startCalibration turns vision off, shows point 1 and returns its prompt.
// answerCalibrationPrompt closes the open prompt as its OK button does and
// returns the next one (after point 3: vision on and the closing prompt),
// or an empty text when the closing prompt was the one answered.
std::string startCalibration();
std::string answerCalibrationPrompt();
bool calibrationPromptOpen();
std::string openCalibrationPrompt(); // empty when none is open
// 0 none; 1..3 the point prompts; 4 the closing prompt.
int openCalibrationPromptNumber();

// Receives every action taken, as the command that repeats it ("box on",
// "level happy 0.29", "calibrate", "next"...). Empty: nothing is told.
using actionRecorder = std::function<void(const std::string& command)>;
void setActionRecorder(actionRecorder recorder);

// Told after every action, so a window can show the new values (the
// panel's sliders follow a change made over the socket).
using settingsListener = std::function<void()>;
void setSettingsListener(settingsListener listener);

// The command words of the kinds, and the shortest text that reads back as
// exactly the same double (so a replayed level is bit for bit the same).
const char* overlayName(overlayKind kind);
const char* emotionName(emotionKind kind);
std::string exactNumber(double value);
