// Slider and segment rows, value-to-dictionary encoding and the battery
// readings of UPower.
#include "widgets/StyleHelpers.h"
#include "operator/ColorPickerViewController.h"
#include "widgets/ViewFactory.h"
#include "platform/devices/Battery.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/AsDictionary.h"
#include "support/WLog.h"
#include "tests/model/RecordTestSupport.h"
#include "tests/widgets/UiTestSupport.h"
#include "widgets/UIClosureSlider.h"

#include <QJsonArray>
#include <QColorDialog>
#include <QLabel>
#include <cmath>
#include <limits>

using namespace tolva;

namespace {

// These tests check how operator rows show values, how encodable values become JSON dictionaries,
// how raw battery readings are mapped and announced, and what the colour picker reports. The row
// tests build widgets through the fixture's factory, find labels by tag or font weight, and drive
// the real controls instead of calling handlers. The table-driven tests run each case under a
// SCOPED_TRACE, so a failure names its case. Logging and the scripted battery are process-wide
// state, so the tests that change them reset them as their last step.
class RowsTest : public OffscreenUiTest {
protected:
    // Finds the value label by its DemiBold font, since the tags used here lead only to titles.
    // Returns the first match, or null when no label in the row has that weight.
    QLabel* valueLabel(QWidget* row) {
        for (QLabel* l : row->findChildren<QLabel*>())
            if (l->font().weight() == QFont::DemiBold) return l;
        return nullptr;
    }
    // Both arguments are 20; the segment row test relies on this when it expects a left edge of
    // 40.
    ViewFactory factory{20, 20};
};

// The smallest thing asDictionary accepts here: encode() hands back the table's variant untouched,
// so a case can feed in a shape a real model would not produce.
struct Encoded {
    QVariant value;
    QVariant encode() const { return value; }
};

}  // namespace

TEST_F(RowsTest, SliderValueTextTable) {
    // Two decimals make early rounding visible: 2.5 has to come out as "2.50 raw", where a value
    // rounded first would give "3.00 raw".
    const auto minutes = [](float v) { return QString::number(v, 'f', 2) + " raw"; };
    const struct {
        float value;
        std::optional<QString> unit;
        bool withFormatter;
        bool changed;
        QString text;
    } cases[] = {
        {0, QString("sec"), false, false, "0 sec"},
        {0, QString("sec"), false, true, "None"},
        {2.5f, std::nullopt, false, false, "3 N/A"},
        {-2.5f, QString("x"), false, false, "-3 x"},
        {-0.4f, std::nullopt, false, true, "None"},
        {0.6f, QString("copies"), false, true, "1 copies"},
        {2.5f, std::nullopt, true, true, "2.50 raw"},  // the formatter gets the unrounded value
        {0, std::nullopt, true, true, "0.00 raw"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // The lambda is wrapped in std::function so that both arms of the conditional share a
        // type; nullptr then becomes an empty function, meaning no formatter.
        EXPECT_EQ(ViewFactory::sliderValueText(c.value, c.unit, c.withFormatter ? std::function<QString(float)>(minutes) : nullptr, c.changed),
                  c.text);
    }
}

TEST_F(RowsTest, SliderRowRunsTheCallersClosureFirstAndFollowsTheSlider) {
    QStringList calls;
    // The closure is created before the row, so it reads the label through this pointer, which
    // stays null until the row has been built.
    QPointer<QLabel> label;
    auto* slider = new UIClosureSlider(0, 10, 0, [&](UIClosureSlider* s) {
        calls << QString("caller %1 label %2").arg(s->value()).arg(label ? label->text() : "?");
    });
    std::unique_ptr<QWidget> row(factory.makeSliderRow(std::nullopt, "Countdown", QString("sec"), nullptr, slider));
    label = valueLabel(row.get());
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), "0 sec");
    EXPECT_EQ(qobject_cast<QLabel*>(viewWithTag(row.get(), 1))->text(), "Countdown");
    slider->setSliderPosition(3);
    EXPECT_EQ(label->text(), "3 sec");
    slider->setSliderPosition(0);
    EXPECT_EQ(label->text(), "None");
    // Two moves give exactly two calls, so building the row called nothing. The size is asserted
    // before the list is indexed.
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0], "caller 3 label 0 sec");  // before the label changed
    // A second row around the same slider: both labels follow.
    std::unique_ptr<QWidget> second(factory.makeSliderRow(std::nullopt, "Again", QString("s"), nullptr, slider));
    slider->setSliderPosition(5);
    EXPECT_EQ(label->text(), "5 sec");
    EXPECT_EQ(valueLabel(second.get())->text(), "5 s");
    // One move with two rows attached adds one call, not two: wrapping the slider again must not
    // run the caller's closure twice.
    EXPECT_EQ(calls.size(), 3);
}

TEST_F(RowsTest, SegmentRowStylesTheControlAndPlacesIt) {
    auto* control = new UIClosureSegment({"Slow", "Medium", "Fast"}, 1);
    std::unique_ptr<QWidget> row(factory.makeSegmentRow(QImage(), std::nullopt, false, control));
    EXPECT_EQ(control->backgroundColor(), QColor(0xF2, 0xF2, 0xF2));
    // With no colour passed, the indicator is the brand colour at half strength over white, and
    // the radius is 12. The second row below overrides both.
    EXPECT_EQ(control->indicatorColor(), tintOverWhite(accountBrandColor3(), 0.5));
    EXPECT_EQ(control->cornerRadius(), 12);
    // The control has its final geometry only after the row is sized, shown and its layout events
    // processed.
    row->resize(400, row->sizeHint().height());
    row->show();
    QCoreApplication::processEvents();
    EXPECT_EQ(control->geometry().left(), 40);  // twice the margin without icon
    EXPECT_EQ(control->geometry().top(), 0);

    auto* withTitle = new UIClosureSegment({"Off", "Left", "Right"}, 0);
    std::unique_ptr<QWidget> titled(factory.makeSegmentRow(std::nullopt, QString("QR code"), false, withTitle, QColor(Qt::red), 8));
    EXPECT_EQ(withTitle->indicatorColor(), QColor(Qt::red));
    EXPECT_EQ(withTitle->cornerRadius(), 8);
    // A segment row's title carries tag 2, whereas the slider row's title is found under tag 1.
    auto* title = qobject_cast<QLabel*>(viewWithTag(titled.get(), 2));
    ASSERT_TRUE(title);
    EXPECT_EQ(title->text(), "QR code");
}

// Two kinds of failure are kept apart. An array or a bare string encodes but is no object, so the
// result is empty and nothing is logged; NaN or infinity has no JSON form, even deep in a list, so
// the result is empty and an error is logged.
TEST_F(RowsTest, AsDictionaryGivesObjectsOnlyAndLogsUnwritableValues) {
    platform::Defaults::standard().setValue(loggingEnabledKey, true);
    const struct {
        const char* name;
        QVariant value;
        std::optional<QJsonObject> expected;
        bool logs;
    } cases[] = {
        {"object with nested values",
         QVariantMap{{"a", 1}, {"b", QVariantMap{{"c", "x"}}}, {"d", QVariantList{1, true}}, {"e", QVariant::fromValue(nullptr)}},
         QJsonObject{{"a", 1}, {"b", QJsonObject{{"c", "x"}}}, {"d", QJsonArray{1, true}}, {"e", QJsonValue::Null}}, false},
        {"json object", QVariant::fromValue(QJsonObject{{"k", 2.5}}), QJsonObject{{"k", 2.5}}, false},
        {"array", QVariantList{1, 2}, std::nullopt, false},
        {"bare string", QString("text"), std::nullopt, false},
        {"NaN inside", QVariantMap{{"x", std::nan("")}}, std::nullopt, true},
        {"infinity in a list", QVariantMap{{"x", QVariantList{std::numeric_limits<double>::infinity()}}}, std::nullopt, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The mark is taken anew for each case, so an error logged by an earlier one cannot
        // satisfy this one.
        const qint64 mark = recordtest::startLogCapture();
        EXPECT_EQ(asDictionary(Encoded{c.value}), c.expected);
        EXPECT_EQ(recordtest::logSince(mark).contains("Encodable asDictionary(): ERROR - unable to encode to data - "), c.logs);
    }
    platform::Defaults::standard().setValue(loggingEnabledKey, false);
}

// The level is the percentage divided by 100, so 35 gives 0.35. A percentage out of range, such as
// 250, gives -1 but leaves the state alone; an absent battery gives unknown and -1 whatever the
// other two inputs say.
TEST(BatteryReading, UPowerStatesAndPercentages) {
    using platform::Battery;
    const struct {
        uint state;
        double percentage;
        bool present;
        Battery::Reading reading;
    } cases[] = {
        {2, 35, true, {Battery::State::unplugged, 0.35}},
        {6, 80, true, {Battery::State::unplugged, 0.8}},
        {3, 0, true, {Battery::State::unplugged, 0}},
        {1, 20, true, {Battery::State::charging, 0.2}},
        {4, 100, true, {Battery::State::full, 1}},
        {0, 50, true, {Battery::State::unknown, 0.5}},
        {2, 35, false, {Battery::State::unknown, -1}},  // no battery: plugged in
        {2, 250, true, {Battery::State::unplugged, -1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.state);
        EXPECT_EQ(Battery::fromUPower(c.state, c.percentage, c.present), c.reading);
    }
}

TEST(BatteryReading, AScriptedChangePostsBothNotices) {
    using platform::Battery;
    QStringList posted;
    auto token = platform::NotificationCenter::defaultCenter().addObserver(
        QString(), nullptr, nullptr, [&](const platform::Notification& n) {
            if (n.name.startsWith("UIDeviceBattery")) posted << n.name;
        });
    // Sets a known starting point, so that the next reading differs in both level and state.
    // Whatever this step posts depends on the reading before it and is thrown away.
    Battery::shared().script(Battery::Reading{Battery::State::full, 1});
    posted.clear();
    Battery::shared().script(Battery::Reading{Battery::State::unplugged, 0.5});
    // The list comparison also fixes the order: level first, then state.
    EXPECT_EQ(posted, (QStringList{Battery::levelDidChangeNotification, Battery::stateDidChangeNotification}));
    posted.clear();
    Battery::shared().script(Battery::Reading{Battery::State::unplugged, 0.5});
    EXPECT_TRUE(posted.isEmpty());
    // Ends the scripting, because the shared battery outlives this test.
    Battery::shared().script(std::nullopt);
}

TEST_F(RowsTest, ColorPickerReportsEachMoveAndTheLastColourOnClose) {
    platform::ui::Window window;
    platform::ui::ViewController root;
    window.setRootViewController(&root);
    window.resize(600, 600);
    window.show();
    // Without a starting colour the picker shows white, yet closing it untouched must report
    // nothing, so white is not mistaken for a choice.
    for (std::optional<QColor> start : {std::optional<QColor>(), std::optional<QColor>(QColor(Qt::red))}) {
        SCOPED_TRACE(start.has_value());
        QList<QColor> set, closed;
        auto* screen = new ColorPickerViewController;
        screen->setColor(start);  // no block yet: nothing reported
        screen->onDisappearBlock = [&](const QColor& c) { closed << c; };
        screen->onColorSetBlock = [&](const QColor& c) { set << c; };
        root.present(screen, false);
        advance(0.5);
        ASSERT_TRUE(screen->picker);
        EXPECT_EQ(screen->picker->currentColor(), start.value_or(QColor(Qt::white)));
        if (start) {
            screen->picker->setCurrentColor(QColor(Qt::blue));
            screen->picker->setCurrentColor(QColor(Qt::green));
            EXPECT_EQ(set, (QList<QColor>{QColor(Qt::blue), QColor(Qt::green)}));
        }
        screen->donePressed();
        advance(0.5);
        // Blue and green were both reported as moves, but closing reports only the last one, and
        // once.
        EXPECT_EQ(closed, start ? QList<QColor>{QColor(Qt::green)} : QList<QColor>{});
        if (!start) {
            EXPECT_TRUE(set.isEmpty());
        }
    }
}
