// Closure-driven controls: the stepped slider's scale, long presses, switches.
#include "tests/widgets/UiTestSupport.h"
#include "testsupport/MainLoop.h"
#include "widgets/UIClosureButton.h"
#include "widgets/UIClosureSlider.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollArea>
#include <QScrollBar>
#include <QWheelEvent>
#include <gtest/gtest.h>

using namespace tolva;

namespace {

using ManualClock = ManualClockTest;

// Sends one left-button event straight to the widget and returns once its handlers have run, so
// counters can be checked on the next line. A release reports no button as held, as Qt does for a
// real one.
void mouse(QWidget* w, QEvent::Type type, QPoint at = {5, 5}) {
    QMouseEvent e(type, at, w->mapToGlobal(at), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// With a range of 5 to 3600 these steps give single seconds up to position 59 (5 + 59 = 64), then
// whole minutes: from position 60 the value is 60 * (position - 58), so 60 gives 120 and 118 gives
// 3600.
const std::vector<float> attractSteps{1, 60};

}  // namespace

TEST(SteppedScale, AttractDelayPositionsGiveSecondsThenMinutes) {
    EXPECT_EQ(steppedscale::positions(5, 3600, attractSteps), 118);
    const std::vector<std::pair<double, float>> cases{{0, 5}, {59, 64}, {60, 120}, {61, 180}, {118, 3600}};
    for (auto [position, value] : cases)
        EXPECT_FLOAT_EQ(steppedscale::valueAt(position, 5, 3600, attractSteps), value) << "position " << position;
}

TEST(SteppedScale, InitialValuesPlaceTheThumbWithinAHundredth) {
    // The inverse of the mapping above: 30 lies in the seconds part, at 30 - 5 = 25, and 600 in
    // the minutes part, at 600 / 60 + 58 = 68. The result is close, not exact, hence the
    // tolerance.
    EXPECT_NEAR(steppedscale::positionOf(30, 5, 3600, attractSteps), 25, 0.011);
    EXPECT_NEAR(steppedscale::positionOf(600, 5, 3600, attractSteps), 68, 0.011);
    UIClosureSlider slider(5, 3600, 600, {}, attractSteps);
    EXPECT_NEAR(slider.sliderPosition(), 68, 0.011);
    EXPECT_DOUBLE_EQ(slider.sliderMaximum(), 118);
}

TEST(UIClosureSliderTest, ClampsAtCreationAndReportsMoves) {
    // Initial values outside the range are pulled to the nearer end: 1 becomes 5, and 500 becomes
    // 100.
    EXPECT_FLOAT_EQ(UIClosureSlider(5, 3600, 1, {}, attractSteps).value(), 5);
    EXPECT_FLOAT_EQ(UIClosureSlider(-100, 100, 500).value(), 100);
    int calls = 0;
    UIClosureSlider stepped(5, 3600, 30, [&](UIClosureSlider*) { ++calls; }, attractSteps);
    // This takes a place on the scale, not a value: position 61 reads back as 180 seconds. The
    // closure has run by the time the call returns.
    stepped.setSliderPosition(61);
    EXPECT_FLOAT_EQ(stepped.value(), 180);
    EXPECT_EQ(calls, 1);
    // Without steps the inner slider's value is reported unchanged.
    UIClosureSlider plain(2200, 8500, 5000);
    plain.setSliderPosition(6100.5);
    EXPECT_FLOAT_EQ(plain.value(), 6100.5f);
}

// The wheel over a slider on a scrolling page is left to the page (an
// ignored wheel event goes on to the widgets around it); the slider takes the
// wheel only once a press has given it the focus.
TEST(UIClosureSliderTest, TheWheelIsLeftToThePageUnlessTheSliderHasTheFocus) {
    QScrollArea page;
    page.resize(300, 200);
    auto* content = new QWidget;
    content->resize(280, 1000);
    int calls = 0;
    auto* slider = new UIClosureSlider(0, 100, 50, [&](UIClosureSlider*) { ++calls; }, std::nullopt, content);
    slider->setGeometry(10, 50, 200, 30);
    // The scroll area takes ownership of the content, and the slider goes with it as a child, so
    // neither is deleted by hand.
    page.setWidget(content);
    page.show();
    QCoreApplication::processEvents();
    QSlider* inner = slider->slider();
    EXPECT_FALSE(inner->hasFocus()) << "showing the page gives the slider no focus";
    const auto wheel = [&] {
        const QPointF at(inner->width() / 2.0, inner->height() / 2.0);
        // An angle delta of -120 is one notch of an ordinary wheel. The accepted flag read after
        // delivery tells whether the wheel was consumed.
        QWheelEvent e(at, inner->mapToGlobal(at), QPoint(), QPoint(0, -120), Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(inner, &e);
        return e.isAccepted();
    };
    EXPECT_FALSE(wheel()) << "the wheel goes on to the page";
    EXPECT_EQ(calls, 0);
    EXPECT_FLOAT_EQ(slider->value(), 50);
    // A widget has the focus only while its window is active, so the window is activated first.
    // Where the platform grants no focus the rest is skipped, but the checks above have already
    // run.
    page.activateWindow();
    inner->setFocus(Qt::MouseFocusReason);
    if (!inner->hasFocus()) GTEST_SKIP() << "no focus offscreen";
    EXPECT_TRUE(wheel());
    EXPECT_EQ(calls, 1);
    EXPECT_NE(slider->value(), 50);
}

TEST(UIClosureSwitchTest, StartsOnWithoutRunningItsClosure) {
    int calls = 0;
    // The initial state is set silently; only the later click reaches the closure.
    UIClosureSwitch s(true, [&](UIClosureSwitch*) { ++calls; });
    EXPECT_TRUE(s.isOn());
    EXPECT_EQ(calls, 0);
    s.click();
    EXPECT_FALSE(s.isOn());
    EXPECT_EQ(calls, 1);
}

TEST_F(ManualClock, LongTouchSetTwiceFiresOncePerMessageAndClearingRemovesIt) {
    UIClosureButton button;
    button.resize(100, 40);
    int first = 0, second = 0, taps = 0;
    button.onTouchUpInside = [&](UIClosureButton*) { ++taps; };
    button.setOnLongTouch([&](UIClosureButton*) { ++first; });
    // The second closure replaces the first and leaves a single recognizer, so the first must stay
    // at 0 through the whole press.
    button.setOnLongTouch([&](UIClosureButton*) { ++second; });
    EXPECT_EQ(button.findChildren<LongPressRecognizer*>().size(), 1);

    mouse(&button, QEvent::MouseButtonPress);
    // Time moves only through the manual clock: nothing fires at 0.4 s, and the press is
    // recognised by 0.6 s.
    advance(0.4);
    EXPECT_EQ(second, 0);
    advance(0.2);
    EXPECT_EQ(second, 1);  // recognised
    mouse(&button, QEvent::MouseMove, {8, 8});
    mouse(&button, QEvent::MouseMove, {9, 9});
    EXPECT_EQ(second, 3);  // each move while held
    mouse(&button, QEvent::MouseButtonRelease);
    EXPECT_EQ(second, 4);  // ended
    EXPECT_EQ(first, 0);
    // The release that ends a long press does not also count as a tap.
    EXPECT_EQ(taps, 0);

    // An empty closure removes the recognizer at once, with no event loop run in between, and
    // ordinary clicks still reach the tap handler.
    button.setOnLongTouch({});
    EXPECT_EQ(button.longPress(), nullptr);
    EXPECT_TRUE(button.findChildren<LongPressRecognizer*>().isEmpty());
    button.click();
    EXPECT_EQ(taps, 1);
}

TEST(UIClosureSegmentTest, ReportsTheChosenSegment) {
    UIClosureSegment segment({"A", "B", "C"}, 0);
    // Starts at -1, which is no valid index, so a closure that never ran can't pass for a choice.
    int chosen = -1;
    segment.onValueChanged = [&](UIClosureSegment* s) { chosen = s->selectedSegmentIndex(); };
    auto buttons = segment.findChildren<QPushButton*>();
    ASSERT_EQ(buttons.size(), 3);
    buttons[2]->click();
    EXPECT_EQ(chosen, 2);
}
