#pragma once
// The operator's control panel ("Talvenor Vision Controls"): start and stop
// the processing, choose what the overlay draws, switch emotions on and off,
// re-initialise the background model, set the four emotion levels and the
// minimum object size, reset them and run the calibration. Every control
// acts on visionSettings at once; there is no Apply and no undo.
//
// A slider changes its setting only when the mouse lets go of it; a move
// made with the keyboard waits for the next mouse release on that slider.
// Each control's object name is its control number (see commandIds.h).

#include "settings/operatorActions.h" // toggleVisionOn, shared with the tool bar

#include <QDialog>

#include <functional>

class CReleaseSlider;
class QPushButton;

class CControlPanelDlg : public QDialog {
    Q_OBJECT
public:
    explicit CControlPanelDlg(QWidget* parent = nullptr);
    ~CControlPanelDlg() override;

    // Slider positions, filled from the settings when the panel is built.
    int m_happy = 0;
    int m_sad = 0;
    int m_anger = 0;
    int m_surprise = 0;
    int m_minSize = 0;

    // true: sliders to members; false: members to sliders (which clamp to 0..100).
    void DoDataExchange(bool saveAndValidate);

    CReleaseSlider* Slider(int controlId) const;
    QPushButton* Button(int controlId) const;

    void OnBox();
    void OnCross();
    void OnBinary();
    void OnReloadConfig();
    void OnEmotionsOnOff();
    void OnReinitialise();
    void OnVisionOnOff();
    void OnCalibrate();
    void OnReleasedCaptureHappy();
    void OnReleasedCaptureSad();
    void OnReleasedCaptureAnger();
    void OnReleasedCaptureSurprise();
    void OnReleasedCaptureMinSize();
    void OnReset();

    // Members and sliders from the current settings (after a change made
    // over the control socket while the panel is open).
    void FollowSettings();

    // Close Control Panel (and Enter): the sliders go into the members; no
    // setting changes.
    void accept() override;

private:
    QPushButton* MakeButton(int id, const QString& caption);
    CReleaseSlider* MakeSlider(int id);

    void Act(const std::function<void()>& action);

    CReleaseSlider* m_sliders[5] = {}; // happy, sad, anger, surprise, size
    int m_actingLoopLevel = -1;        // event-loop level the panel's own action runs at; -1: none runs
};
