// The control panel's effects on the settings, driven through its widgets.

#include "settings/visionSettings.h"
#include "shell/commandIds.h"
#include "shell/controlPanelDlg.h"
#include "shell/releaseSlider.h"
#include "shellTestSupport.h"
#include "tests/support/loadedSettings.h"

#include <QApplication>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionSlider>
#include <QTest>
#include <QWheelEvent>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {


// Asks the slider's own style where the handle is drawn, by filling a QStyleOptionSlider with the
// slider's current range, steps and position. The rectangle follows the live position, so it has
// to be computed after any setValue that should be reflected in the click.
QRect handleRect(QSlider* slider) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.sliderValue = slider->value();
    option.singleStep = slider->singleStep();
    option.pageStep = slider->pageStep();
    option.upsideDown = false;
    option.subControls = QStyle::SC_All;
    return slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, slider);
}

// Presses and lets go of the handle without moving it: the position stays.
void clickHandle(QSlider* slider) {
    // The click ends in a mouse release, which is the event the panel's sliders act on. The tests
    // use it to commit whatever position a slider already holds, whether set by keyboard or by
    // setValue.
    QTest::mouseClick(slider, Qt::LeftButton, Qt::NoModifier, handleRect(slider).center());
}

class controlPanelTest : public ::testing::Test {
protected:
    // Every test starts from the same loaded settings, so the start values the tests rely on hold
    // in each one: happy 0.2, sad 0.5, draw box on, cross and binary off, emotions and vision on.
    void SetUp() override { testSupport::useLoadedSettings(); }

    // A fresh panel, shown (as its modal run would show it).
    std::unique_ptr<CControlPanelDlg> open() {
        // The panel is shown so that focus and keyboard presses can reach its sliders; the panel
        // is owned by the returned pointer and closed when it goes out of scope.
        auto panel = std::make_unique<CControlPanelDlg>();
        panel->show();
        return panel;
    }
};

} // namespace

TEST_F(controlPanelTest, DrawTypeAndSwitchButtonsAreIndependentToggles) {
    // One click: the id of the button pressed, then the five flags expected right after it, in the
    // order box, cross, binary, emotions, vision.
    struct step {
        int button;
        bool box, cross, binary, emotions, vision;
    };
    using namespace controlId;
    // From the start values: boxes on, crosses off, binary off, emotions on, vision on.
    const std::vector<step> steps = {
        {cross, true, true, false, true, true},   {box, false, true, false, true, true},
        {binary, false, true, true, true, true},  {cross, false, false, true, true, true},
        {binary, false, false, false, true, true}, // none drawn at all
        {emotionsOnOff, false, false, false, false, true},
        {startStop, false, false, false, false, false},
        {box, true, false, false, false, false},  {startStop, true, false, false, false, true},
    };
    auto panel = open();
    // Each row starts from the state the previous row left. Row 4 turns binary off while box and
    // cross are already off, so no draw type is forced back on. Rows 6 and 8 show that Start/Stop
    // flips vision both ways and leaves the draw flags alone.
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const step& s = steps[i];
        QTest::mouseClick(panel->Button(s.button), Qt::LeftButton);
        EXPECT_EQ(visionSettings.drawBox, s.box) << "step " << i;
        EXPECT_EQ(visionSettings.drawCross, s.cross) << "step " << i;
        EXPECT_EQ(visionSettings.drawBinary, s.binary) << "step " << i;
        EXPECT_EQ(visionSettings.emotionsOn, s.emotions) << "step " << i;
        EXPECT_EQ(visionSettings.visionOn, s.vision) << "step " << i;
    }
    // No button in the sequence touches a level, so happy keeps its loaded 0.2.
    EXPECT_DOUBLE_EQ(visionSettings.happyLevel, 0.2);
}

// The panel's Start/Stop button turns vision off (true to false), and the tool bar's toggle then
// turns the same flag back on.
TEST_F(controlPanelTest, StartStopAndVisionOnOffActOnTheSameFlag) {
    auto panel = open();
    QTest::mouseClick(panel->Button(controlId::startStop), Qt::LeftButton);
    EXPECT_FALSE(visionSettings.visionOn);
    toggleVisionOn(); // the tool bar's command
    EXPECT_TRUE(visionSettings.visionOn);
}

TEST_F(controlPanelTest, ReinitialiseRequestsARebuildAndReloadConfigIsDisabled) {
    auto panel = open();
    QTest::mouseClick(panel->Button(controlId::reinitialise), Qt::LeftButton);
    // The click only raises a request flag in the settings; nothing in this test carries out the
    // rebuild.
    EXPECT_TRUE(visionSettings.reinitialiseRequested);
    // Right after Reinitialise, the Reload Config button is disabled.
    EXPECT_FALSE(panel->Button(controlId::reloadConfig)->isEnabled());
}

TEST_F(controlPanelTest, ControlsHaveTheirCaptionsAndTheCloseButtonIsTheDefault) {
    auto panel = open();
    EXPECT_EQ(panel->windowTitle(), QStringLiteral("Talvenor Vision Controls"));
    const std::vector<std::pair<int, const char*>> captions = {
        {controlId::startStop, "Start/Stop"}, {controlId::reinitialise, "Reinitialise"},
        {controlId::box, "Box"},              {controlId::cross, "Cross"},
        {controlId::binary, "binary"},        {controlId::calibrate, "CALIBRATE"},
        {controlId::reset, "RESET"},          {controlId::reloadConfig, "Reload Config"},
        {controlId::emotionsOnOff, "Emotions on/off"}, {controlId::ok, "Close Control Panel"},
    };
    for (const auto& [id, caption] : captions) {
        QPushButton* button = panel->Button(id);
        // ASSERT rather than EXPECT ends the test before a missing button would be dereferenced on
        // the next line.
        ASSERT_NE(button, nullptr) << id;
        // The captions are plain ASCII, so fromLatin1 gives the exact QString, including the
        // lower-case "binary" and the upper-case "CALIBRATE" and "RESET".
        EXPECT_EQ(button->text(), QString::fromLatin1(caption));
    }
    EXPECT_TRUE(panel->Button(controlId::ok)->isDefault());
    // All five sliders, including the size slider, run over 0..100 positions.
    for (int id : {controlId::happy, controlId::sad, controlId::anger, controlId::surprise, controlId::minSize}) {
        ASSERT_NE(panel->Slider(id), nullptr);
        EXPECT_EQ(panel->Slider(id)->minimum(), 0);
        EXPECT_EQ(panel->Slider(id)->maximum(), 100);
    }
}

TEST_F(controlPanelTest, SlidersOpenAtTheSettingsAndChangeThemOnlyOnMouseRelease) {
    visionSettings.happyLevel = 0.29; // as a slider at 29 leaves it
    visionSettings.sadLevel = 0.5;
    auto panel = open();
    CReleaseSlider* happy = panel->Slider(controlId::happy);
    CReleaseSlider* sad = panel->Slider(controlId::sad);
    // A slider position is the level times 100: 0.29 shows as 29, and 0.5 shows as 50.
    EXPECT_EQ(happy->value(), 29);
    EXPECT_EQ(sad->value(), 50);

    // Keyboard moves change the slider, not the setting.
    happy->setFocus();
    // Six Right-arrow presses take 29 to 35, one position per press, with no release in between.
    for (int i = 0; i < 6; ++i)
        QTest::keyClick(happy, Qt::Key_Right);
    EXPECT_EQ(happy->value(), 35);
    EXPECT_DOUBLE_EQ(visionSettings.happyLevel, 0.29);

    // A release on Sad reads all sliders but converts only its own.
    clickHandle(sad);
    EXPECT_DOUBLE_EQ(visionSettings.sadLevel, 0.5);
    EXPECT_EQ(panel->m_happy, 35);
    EXPECT_DOUBLE_EQ(visionSettings.happyLevel, 0.29);

    // The next release on Happy takes its position.
    clickHandle(happy);
    // Exact equality holds because the level is computed as position × 0.01, the same expression
    // used here, giving 35 * 0.01 and not 0.35 written as a literal.
    EXPECT_EQ(visionSettings.happyLevel, 35 * 0.01);

    // A click on the groove moves the slider; the release sets the level.
    const int before = sad->value();
    // The click lands three pixels from the right end of the groove, away from the handle, so the
    // style pages the slider toward it. The mouse release then commits the new position.
    QTest::mouseClick(sad, Qt::LeftButton, Qt::NoModifier, QPoint(sad->width() - 3, sad->height() / 2));
    EXPECT_GT(sad->value(), before);
    EXPECT_EQ(visionSettings.sadLevel, sad->value() * 0.01);

    // A turn of the wheel over a slider moves it and sets the level at once.
    const int beforeWheel = happy->value();
    const QPointF centre = QRectF(happy->rect()).center();
    // This is one wheel notch (angleDelta −120), sent straight to the slider. There is no press or
    // release, yet the level still follows, so wheel moves commit immediately.
    QWheelEvent turn(centre, happy->mapToGlobal(centre), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier,
                     Qt::NoScrollPhase, false);
    QApplication::sendEvent(happy, &turn);
    EXPECT_NE(happy->value(), beforeWheel);
    EXPECT_EQ(visionSettings.happyLevel, happy->value() * 0.01);
}

// 1.7 is beyond the slider's range, so the slider clamps at 100, while m_anger keeps the unclamped
// 170.
TEST_F(controlPanelTest, ALevelAboveOneShowsTheSliderAtTheEndAndChangesOnlyWhenReleased) {
    visionSettings.angerLevel = 1.7;
    auto panel = open();
    CReleaseSlider* anger = panel->Slider(controlId::anger);
    EXPECT_EQ(anger->value(), 100);
    EXPECT_EQ(panel->m_anger, 170);
    // A click on an unrelated button does not write the out-of-range level back, so anger stays at
    // 1.7.
    QTest::mouseClick(panel->Button(controlId::box), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(visionSettings.angerLevel, 1.7);
    // The release commits the clamped position: 100 * 0.01 = 1.0.
    clickHandle(anger);
    EXPECT_DOUBLE_EQ(visionSettings.angerLevel, 1.0);
}

TEST_F(controlPanelTest, TheSizeSliderShowsTheRootAndSetsTheSquare) {
    visionSettings.minObjectSize = 250;
    auto panel = open();
    CReleaseSlider* size = panel->Slider(controlId::minSize);
    // The size slider shows the square root of the size: √250 ≈ 15.8 is shown as 15, so the root
    // is truncated, not rounded.
    EXPECT_EQ(size->value(), 15);
    QTest::keyClick(size, Qt::Key_Left); // keyboard: no change yet
    EXPECT_EQ(visionSettings.minObjectSize, 250u);
    clickHandle(size);
    // Left arrow moves 15 to 14, and the release stores 14 × 14 = 196.
    EXPECT_EQ(visionSettings.minObjectSize, 196u); // 14 squared

    // The two ends of the range: 100 gives 100² = 10000, and 0 gives 0.
    size->setValue(100);
    clickHandle(size);
    EXPECT_EQ(visionSettings.minObjectSize, 10000u);
    size->setValue(0);
    clickHandle(size);
    EXPECT_EQ(visionSettings.minObjectSize, 0u);
}

TEST_F(controlPanelTest, ResetRestoresLevelsAndSizeAndMovesTheSliders) {
    visionSettings.happyLevel = 0.9;
    visionSettings.sadLevel = 1.4;
    visionSettings.angerLevel = 0.0;
    visionSettings.surpriseLevel = 0.33;
    visionSettings.minObjectSize = 4900;
    visionSettings.drawCross = true;
    visionSettings.emotionsOn = false;
    visionSettings.visionOn = false;
    // The levels and size are set away from their defaults, and the switches are set away from
    // their loaded values, before the panel opens.
    auto panel = open();
    QTest::mouseClick(panel->Button(controlId::reset), Qt::LeftButton);
    EXPECT_DOUBLE_EQ(visionSettings.happyLevel, 0.2);
    EXPECT_DOUBLE_EQ(visionSettings.sadLevel, 0.5);
    EXPECT_DOUBLE_EQ(visionSettings.angerLevel, 0.5);
    EXPECT_DOUBLE_EQ(visionSettings.surpriseLevel, 0.5);
    EXPECT_EQ(visionSettings.minObjectSize, 100u);
    // The sliders move to the reset values: level × 100 for the four levels, and √100 = 10 for the
    // size.
    const int expected[5][2] = {{controlId::happy, 20}, {controlId::sad, 50}, {controlId::anger, 50},
                                {controlId::surprise, 50}, {controlId::minSize, 10}};
    for (const auto& e : expected)
        EXPECT_EQ(panel->Slider(e[0])->value(), e[1]) << e[0];
    // The switches are left alone.
    EXPECT_TRUE(visionSettings.drawBox);
    EXPECT_TRUE(visionSettings.drawCross);
    EXPECT_FALSE(visionSettings.emotionsOn);
    EXPECT_FALSE(visionSettings.visionOn);
}

TEST_F(controlPanelTest, ClosingReadsTheSlidersButChangesNoSetting) {
    struct closeCase {
        const char* how;
        int key;
        int result;
    };
    // Enter with the focus on the default Close button accepts the dialog, and Esc rejects it.
    const closeCase cases[] = {{"Enter", Qt::Key_Return, QDialog::Accepted}, {"Esc", Qt::Key_Escape, QDialog::Rejected}};
    for (const closeCase& c : cases) {
        // The settings are reloaded on each pass, so the second case does not start from whatever
        // the first one left.
        testSupport::useLoadedSettings();
        auto panel = open();
        panel->Slider(controlId::surprise)->setValue(80);
        panel->Slider(controlId::minSize)->setValue(30);
        // The window is activated so the key presses are delivered to the dialog and its focused
        // button.
        panel->activateWindow();
        panel->Button(controlId::ok)->setFocus();
        QTest::keyClick(panel.get(), static_cast<Qt::Key>(c.key));
        EXPECT_EQ(panel->result(), c.result) << c.how;
        EXPECT_FALSE(panel->isVisible()) << c.how;
        // Whichever way the panel closes, the moved sliders (surprise 80, size 30) are never
        // released, so the settings keep their loaded 0.5 and 100.
        EXPECT_DOUBLE_EQ(visionSettings.surpriseLevel, 0.5) << c.how;
        EXPECT_EQ(visionSettings.minObjectSize, 100u) << c.how;
        if (c.result == QDialog::Accepted) {
            // Only an accepted close is checked for having read the slider positions into the
            // members.
            EXPECT_EQ(panel->m_surprise, 80);
        }
    }
}

TEST_F(controlPanelTest, EveryOpeningStartsFromTheCurrentSettings) {
    {
        // This first panel commits happy 0.70 through a release and is destroyed at the end of the
        // block.
        auto panel = open();
        panel->Slider(controlId::happy)->setValue(70);
        clickHandle(panel->Slider(controlId::happy));
    }
    visionSettings.sadLevel = 0.07;
    auto panel = open();
    // A new panel reads the current settings: happy 0.70 shows as 70, and sad 0.07, changed
    // directly between the two openings, shows as 7.
    EXPECT_EQ(panel->Slider(controlId::happy)->value(), 70);
    EXPECT_EQ(panel->Slider(controlId::sad)->value(), 7);
}
