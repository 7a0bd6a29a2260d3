/*
 * Builds the modal control panel, keeps five int slider positions mirrored from visionSettings,
 * and sends every button press and slider release to an operatorActions function. Positions flow
 * from settings to members through levelPosition and sizePosition, then to sliders through
 * DoDataExchange(false). They flow back through DoDataExchange(true) before a release turns a
 * position into a setting: position × 0.01 for a level, position squared for the size. Act records
 * the event-loop level of the panel's own action. The settings listener set in the constructor
 * uses it to follow only changes made elsewhere, and the destructor removes that listener.
 */
#include "shell/controlPanelDlg.h"

#include "settings/calibration.h"
#include "settings/configFile.h"
#include "settings/operatorActions.h"
#include "settings/visionSettings.h"
#include "shell/commandIds.h"
#include "shell/releaseSlider.h"

#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

#include <cmath>

namespace {

// Slider position of a level: level x 100 truncated toward zero. The small
// allowance keeps a level that came from a slider (29 x 0.01 is stored as
// 0.28999...) at its own position instead of one below.
int levelPosition(double level) {
    // NaN gives 0. Values beyond ±1e9 after scaling are clamped, so the cast to int stays in
    // range.
    if (std::isnan(level))
        return 0;
    // Example: 0.29 is stored as 0.28999999999999998, and × 100 gives 28.999999999999996. The
    // allowance lifts it to 29.000000001, which truncates to 29 instead of 28. Negative levels get
    // the allowance downward, so -0.29 gives -29.
    const double scaled = level * 100.0 + (level >= 0.0 ? 1e-9 : -1e-9);
    if (scaled > 1e9)
        return 1000000000;
    if (scaled < -1e9)
        return -1000000000;
    return static_cast<int>(scaled);
}

// The square root truncated, the reverse of OnReleasedCaptureMinSize's squaring: 100 gives 10 and
// 99 gives 9.
int sizePosition(std::uint32_t size) {
    return static_cast<int>(std::sqrt(static_cast<double>(size)));
}

// The order matches the indices of m_sliders and the members array in DoDataExchange; Slider looks
// up control numbers in this table.
constexpr int sliderIds[5] = {controlId::happy, controlId::sad, controlId::anger, controlId::surprise,
                              controlId::minSize};

} // namespace

// Long on purpose: it lays out the panel's controls in the order they stand
// on screen, so the panel can be read from top to bottom in one place.
CControlPanelDlg::CControlPanelDlg(QWidget* parent) : QDialog(parent) {
    setWindowTitle(QStringLiteral("Talvenor Vision Controls"));
    setObjectName(QStringLiteral("100"));
    setModal(true);

    // The members are filled before any slider exists and are pushed into the sliders by
    // DoDataExchange(false) at the end of the constructor.
    m_happy = levelPosition(visionSettings.happyLevel);
    m_sad = levelPosition(visionSettings.sadLevel);
    m_anger = levelPosition(visionSettings.angerLevel);
    m_surprise = levelPosition(visionSettings.surpriseLevel);
    m_minSize = sizePosition(visionSettings.minObjectSize);

    // Widgets are made in the panel's tab order.
    auto* segmentation = new QGroupBox(QStringLiteral("Segmentation"), this);
    QPushButton* startStop = MakeButton(controlId::startStop, QStringLiteral("Start/Stop"));
    QPushButton* reinitialise = MakeButton(controlId::reinitialise, QStringLiteral("Reinitialise"));
    auto* drawType = new QGroupBox(QStringLiteral("Draw Type"), this);
    QPushButton* box = MakeButton(controlId::box, QStringLiteral("Box"));
    QPushButton* cross = MakeButton(controlId::cross, QStringLiteral("Cross"));
    QPushButton* binary = MakeButton(controlId::binary, QStringLiteral("binary"));
    QPushButton* calibrate = MakeButton(controlId::calibrate, QStringLiteral("CALIBRATE"));
    QPushButton* reset = MakeButton(controlId::reset, QStringLiteral("RESET"));
    auto* emotions = new QGroupBox(QStringLiteral("Emotions"), this);
    QPushButton* reload = MakeButton(controlId::reloadConfig, QStringLiteral("Reload Config"));
    reload->setEnabled(false); // reads a layout the program does not write
    QPushButton* emotionsOnOff = MakeButton(controlId::emotionsOnOff, QStringLiteral("Emotions on/off"));
    auto* low = new QLabel(QStringLiteral("Low"), this);
    auto* high = new QLabel(QStringLiteral("High"), this);
    const char* levelNames[4] = {"Happy", "Sad", "Anger", "Surprise"};
    QLabel* levelLabels[4];
    // Label i, slider i and sliderIds[i] share an index, so the sliders end up in the order happy,
    // sad, anger, surprise.
    for (int i = 0; i < 4; ++i) {
        levelLabels[i] = new QLabel(QString::fromLatin1(levelNames[i]), this);
        m_sliders[i] = MakeSlider(sliderIds[i]);
    }
    auto* sizeGroup = new QGroupBox(QStringLiteral("Minimum Object Size"), this);
    m_sliders[4] = MakeSlider(controlId::minSize);
    QPushButton* close = MakeButton(controlId::ok, QStringLiteral("Close Control Panel"));
    // Close is the one default button. MakeButton turns autoDefault off on every other button, so
    // Enter reaches accept.
    close->setDefault(true);
    close->setAutoDefault(true);

    // Left column.
    auto* segmentationLayout = new QVBoxLayout(segmentation);
    segmentationLayout->addWidget(startStop);
    segmentationLayout->addWidget(reinitialise);
    auto* drawTypeLayout = new QVBoxLayout(drawType);
    drawTypeLayout->addWidget(box);
    drawTypeLayout->addWidget(cross);
    drawTypeLayout->addWidget(binary);
    auto* left = new QVBoxLayout;
    left->addWidget(segmentation);
    left->addWidget(drawType);
    left->addWidget(calibrate);
    left->addWidget(reset);
    left->addStretch(1);

    // Right column.
    auto* emotionsLayout = new QGridLayout(emotions);
    auto* emotionButtons = new QVBoxLayout;
    emotionButtons->addWidget(reload);
    emotionButtons->addWidget(emotionsOnOff);
    auto* centred = new QHBoxLayout;
    centred->addStretch(1);
    centred->addLayout(emotionButtons);
    centred->addStretch(1);
    // Row 0 spans both columns. Row 1 puts the Low/High scale over the slider column only, and the
    // level rows follow from row 2.
    emotionsLayout->addLayout(centred, 0, 0, 1, 2);
    auto* scale = new QHBoxLayout;
    scale->addWidget(low);
    scale->addStretch(1);
    scale->addWidget(high);
    emotionsLayout->addLayout(scale, 1, 1);
    for (int i = 0; i < 4; ++i) {
        emotionsLayout->addWidget(levelLabels[i], i + 2, 0);
        emotionsLayout->addWidget(m_sliders[i], i + 2, 1);
    }
    auto* sizeLayout = new QVBoxLayout(sizeGroup);
    sizeLayout->addWidget(m_sliders[4]);
    auto* right = new QVBoxLayout;
    right->addWidget(emotions);
    right->addWidget(sizeGroup);
    right->addStretch(1);

    auto* columns = new QHBoxLayout;
    columns->addLayout(left);
    columns->addLayout(right, 1);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch(1);
    bottom->addWidget(close);
    auto* whole = new QVBoxLayout(this);
    whole->addLayout(columns);
    whole->addLayout(bottom);
    // The minimum widths are set before setFixedSize, so the size hint that fixes the window
    // already includes them.
    for (int i = 0; i < 5; ++i)
        m_sliders[i]->setMinimumWidth(i < 4 ? 130 : 170);
    setFixedSize(sizeHint());

    connect(box, &QPushButton::clicked, this, &CControlPanelDlg::OnBox);
    connect(cross, &QPushButton::clicked, this, &CControlPanelDlg::OnCross);
    connect(binary, &QPushButton::clicked, this, &CControlPanelDlg::OnBinary);
    connect(reload, &QPushButton::clicked, this, &CControlPanelDlg::OnReloadConfig);
    connect(emotionsOnOff, &QPushButton::clicked, this, &CControlPanelDlg::OnEmotionsOnOff);
    connect(reinitialise, &QPushButton::clicked, this, &CControlPanelDlg::OnReinitialise);
    connect(startStop, &QPushButton::clicked, this, &CControlPanelDlg::OnVisionOnOff);
    connect(calibrate, &QPushButton::clicked, this, &CControlPanelDlg::OnCalibrate);
    connect(reset, &QPushButton::clicked, this, &CControlPanelDlg::OnReset);
    connect(close, &QPushButton::clicked, this, &CControlPanelDlg::accept);
    connect(m_sliders[0], &CReleaseSlider::releasedCapture, this, &CControlPanelDlg::OnReleasedCaptureHappy);
    connect(m_sliders[1], &CReleaseSlider::releasedCapture, this, &CControlPanelDlg::OnReleasedCaptureSad);
    connect(m_sliders[2], &CReleaseSlider::releasedCapture, this, &CControlPanelDlg::OnReleasedCaptureAnger);
    connect(m_sliders[3], &CReleaseSlider::releasedCapture, this, &CControlPanelDlg::OnReleasedCaptureSurprise);
    connect(m_sliders[4], &CReleaseSlider::releasedCapture, this, &CControlPanelDlg::OnReleasedCaptureMinSize);

    DoDataExchange(false);

    // A change made elsewhere (the control socket) moves the sliders; the
    // panel's own actions leave them where the operator put them. While an
    // action of the panel waits in a nested loop (a calibration prompt), a
    // change made in that loop comes from elsewhere.
    setSettingsListener([this] {
        // With no action running (-1), every change is followed. If Act runs at loop level 0 and
        // runCalibration opens a nested loop at level 1, a socket command handled in that loop
        // runs above level 0 and moves the sliders. The panel's own change, made at level 0, does
        // not.
        if (m_actingLoopLevel < 0 || QThread::currentThread()->loopLevel() > m_actingLoopLevel)
            FollowSettings();
    });
}

CControlPanelDlg::~CControlPanelDlg() {
    // The listener captures this, so it is cleared before the panel goes.
    setSettingsListener({});
}

// Slider positions not yet released, such as keyboard moves, are overwritten here by the settings'
// values.
void CControlPanelDlg::FollowSettings() {
    m_happy = levelPosition(visionSettings.happyLevel);
    m_sad = levelPosition(visionSettings.sadLevel);
    m_anger = levelPosition(visionSettings.angerLevel);
    m_surprise = levelPosition(visionSettings.surpriseLevel);
    m_minSize = sizePosition(visionSettings.minObjectSize);
    DoDataExchange(false);
}

QPushButton* CControlPanelDlg::MakeButton(int id, const QString& caption) {
    auto* button = new QPushButton(caption, this);
    button->setObjectName(QString::number(id));
    button->setAutoDefault(false); // Enter belongs to Close Control Panel
    return button;
}

CReleaseSlider* CControlPanelDlg::MakeSlider(int id) {
    auto* slider = new CReleaseSlider(this);
    slider->setObjectName(QString::number(id));
    return slider;
}

// Returns null for a number that is not in sliderIds.
CReleaseSlider* CControlPanelDlg::Slider(int id) const {
    for (int i = 0; i < 5; ++i)
        if (sliderIds[i] == id)
            return m_sliders[i];
    return nullptr;
}

// Finds a button by the object name MakeButton gave it; returns null when there is none.
QPushButton* CControlPanelDlg::Button(int id) const {
    return findChild<QPushButton*>(QString::number(id));
}

// Reading copies each slider's value as is; no check beyond the slider's own range is made.
void CControlPanelDlg::DoDataExchange(bool saveAndValidate) {
    int* members[5] = {&m_happy, &m_sad, &m_anger, &m_surprise, &m_minSize};
    for (int i = 0; i < 5; ++i) {
        if (saveAndValidate)
            *members[i] = m_sliders[i]->value();
        else
            m_sliders[i]->setValue(*members[i]);
    }
}

// Every control acts through operatorActions, as the control socket does.
void CControlPanelDlg::OnBox() { Act([] { toggleOverlay(overlayKind::box); }); }
void CControlPanelDlg::OnCross() { Act([] { toggleOverlay(overlayKind::cross); }); }
void CControlPanelDlg::OnBinary() { Act([] { toggleOverlay(overlayKind::binary); }); }
// Not wrapped in Act, so m_actingLoopLevel stays -1 and the listener follows any settings change
// that reloadSettings makes.
void CControlPanelDlg::OnReloadConfig() { reloadSettings(); }
void CControlPanelDlg::OnEmotionsOnOff() { Act([] { toggleEmotionsOn(); }); }
void CControlPanelDlg::OnReinitialise() { Act([] { requestReinitialise(); }); }
void CControlPanelDlg::OnVisionOnOff() { Act([] { toggleVisionOn(); }); }
void CControlPanelDlg::OnCalibrate() { Act([] { runCalibration(); }); }

void CControlPanelDlg::Act(const std::function<void()>& action) {
    // The level is taken when the action starts and set back to -1 once it returns.
    m_actingLoopLevel = QThread::currentThread()->loopLevel();
    action();
    m_actingLoopLevel = -1;
}

void CControlPanelDlg::OnReleasedCaptureHappy() {
    DoDataExchange(true);
    // Position 29 gives 0.29, which levelPosition maps back to 29.
    Act([this] { setEmotionLevel(emotionKind::happy, m_happy * 0.01); });
}

void CControlPanelDlg::OnReleasedCaptureSad() {
    DoDataExchange(true);
    Act([this] { setEmotionLevel(emotionKind::sad, m_sad * 0.01); });
}

void CControlPanelDlg::OnReleasedCaptureAnger() {
    DoDataExchange(true);
    Act([this] { setEmotionLevel(emotionKind::anger, m_anger * 0.01); });
}

void CControlPanelDlg::OnReleasedCaptureSurprise() {
    DoDataExchange(true);
    Act([this] { setEmotionLevel(emotionKind::surprise, m_surprise * 0.01); });
}

void CControlPanelDlg::OnReleasedCaptureMinSize() {
    DoDataExchange(true);
    // The position is squared: 10 gives 100, and the slider's 0..100 range gives 0..10000.
    Act([this] { setMinObjectSize(static_cast<std::uint32_t>(std::pow(static_cast<double>(m_minSize), 2))); });
}

void CControlPanelDlg::OnReset() {
    // The listener skips the change made inside Act, so FollowSettings is called here to show the
    // restored defaults.
    Act([] { resetLevels(); });
    FollowSettings();
}

void CControlPanelDlg::accept() {
    // Positions moved but never released, such as keyboard moves, reach the members but not the
    // settings.
    DoDataExchange(true);
    QDialog::accept();
}
