// The zoomable scroll view, a segmented control without selection, the look
// strip's cell kinds and sizes, the audio track row's reuse and the capture
// device names, offscreen.
#include "capture/CaptureDeviceTypeName.h"
#include "operator/CameraSettingsValues.h"
#include "operator/SlowMotionAudioTrackCell.h"
#include "platform/capture/CaptureTypes.h"
#include "platform/ui/Animation.h"
#include "model/DeviceSettingsGlobal.h"
#include "session/Current.h"
#include "session/LocalizedStrings.h"
#include "tests/widgets/UiTestSupport.h"
#include "widgets/ImageCells.h"
#include "widgets/ImageFilterCollectionView.h"
#include "widgets/UIClosureButton.h"
#include "widgets/UIClosureSlider.h"
#include "widgets/ZoomingScrollView.h"

#include <QHBoxLayout>
#include <algorithm>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace tolva;

namespace {

// Records what the scroll view tells its delegate: the scale after each zoom and a count of
// scrolls. With zooms set to false, viewForZooming answers null, which is how a test leaves the
// view with nothing to zoom.
struct ZoomHost : ZoomingScrollViewDelegate {
    bool zooms = true;
    std::vector<double> zoomed;
    int scrolled = 0;
    QWidget* viewForZooming(ZoomingScrollView* v) override { return zooms ? v->contentView() : nullptr; }
    void scrollViewDidScroll(ZoomingScrollView*) override { ++scrolled; }
    void scrollViewDidZoom(ZoomingScrollView* v) override { zoomed.push_back(v->zoomScale()); }
};

// A 200x100 view over 400x300 content with scales from 0.25 to 6. The host is declared before the
// view, so it is destroyed after it and the delegate pointer holds for the view's whole life.
struct Zoomable {
    ZoomHost host;
    ZoomingScrollView view;
    Zoomable() {
        view.resize(200, 100);
        view.delegate = &host;
        view.setContentView(new QWidget, QSizeF(400, 300));
        view.setMinimumZoomScale(0.25);
        view.setMaximumZoomScale(6);
    }
};

using ZoomingScrollViewTest = OffscreenUiTest;

TEST_F(ZoomingScrollViewTest, ZoomStaysWithinItsLimitsAndScalesTheContent) {
    struct Case {
        double asked;
        double shown;
    };
    // One value below the range, one inside it and one above: 0.1 is raised to 0.25, 2.0 is kept
    // and 9.0 is cut to 6.0.
    for (const Case c : {Case{0.1, 0.25}, Case{2.0, 2.0}, Case{9.0, 6.0}}) {
        // A fresh pair for each case keeps the count of zoom reports at one per call.
        Zoomable z;
        z.view.setZoomScale(c.asked);
        EXPECT_DOUBLE_EQ(z.view.zoomScale(), c.shown) << c.asked;
        // The content widget itself is resized from its unscaled size: 100x75 at 0.25, 800x600 at
        // 2 and 2400x1800 at 6.
        EXPECT_EQ(z.view.contentView()->size(), (QSizeF(400, 300) * c.shown).toSize()) << c.asked;
        // A request cut to a limit is still reported, and just once.
        ASSERT_EQ(z.host.zoomed.size(), 1u) << c.asked;
    }
    // Without a view to zoom the scale stays.
    Zoomable z;
    z.host.zooms = false;
    z.view.setZoomScale(3);
    EXPECT_DOUBLE_EQ(z.view.zoomScale(), 1.0);
    EXPECT_TRUE(z.host.zoomed.empty());
}

TEST_F(ZoomingScrollViewTest, OffsetsStayInsideTheScaledContentAndAreReported) {
    Zoomable z;
    // At scale 1 the largest offset is content less view, 400 - 200 by 300 - 100, so 200 on both
    // axes. This offset fits and is kept as given.
    z.view.setContentOffset(QPointF(150, 120));
    EXPECT_EQ(z.view.contentOffset(), QPointF(150, 120));
    // Scrolling moves the content widget the opposite way, so its position is the negated offset.
    EXPECT_EQ(z.view.contentView()->pos(), QPoint(-150, -120));
    // Each axis is limited by itself: 900 is cut to 200 and -5 is raised to 0.
    z.view.setContentOffset(QPointF(900, -5));
    EXPECT_EQ(z.view.contentOffset(), QPointF(200, 0));
    EXPECT_EQ(z.host.scrolled, 2);
    // The same offset again is no scroll.
    z.view.setContentOffset(QPointF(200, 0));
    EXPECT_EQ(z.host.scrolled, 2);
    // Content smaller than the view is centred.
    z.view.setZoomScale(0.25);
    // At 0.25 the content is 100x75 in a 200x100 view. The spare room is halved to 50 across and
    // 12.5 down, and the half pixel is expected to round up to 13.
    EXPECT_EQ(z.view.contentView()->geometry(), QRect(50, 13, 100, 75));
}

TEST_F(ZoomingScrollViewTest, AZoomInsideAnAnimationMovesOnTheClockAfterItsDelay) {
    Zoomable z;
    // The animation lasts 0.5 s after a delay of 0.25 s, so it runs from 0.25 s to 0.75 s on the
    // test clock. The zoom counts as animating from the call on, even while the delay holds the
    // scale at 1.0.
    platform::ui::animate(0.5, 0.25, platform::ui::Curve::linear, [&] { z.view.setZoomScale(2.0, true); });
    EXPECT_DOUBLE_EQ(z.view.zoomScale(), 1.0);
    EXPECT_TRUE(z.view.isZoomAnimating());
    advance(0.25);
    EXPECT_DOUBLE_EQ(z.view.zoomScale(), 1.0);
    // The clock is now at 0.5 s, halfway through the movement. Only a scale strictly between the
    // ends is asked for, not an exact value.
    advance(0.25);
    EXPECT_GT(z.view.zoomScale(), 1.0);
    EXPECT_LT(z.view.zoomScale(), 2.0);
    // This brings the clock to 0.8 s, past the end at 0.75 s, where the scale must land exactly on
    // 2.0.
    advance(0.3);
    EXPECT_DOUBLE_EQ(z.view.zoomScale(), 2.0);
    EXPECT_FALSE(z.view.isZoomAnimating());
    // Every step was told, rising to the end.
    ASSERT_GE(z.host.zoomed.size(), 2u);
    // Equal neighbours pass as sorted, so a repeated scale is allowed but a step back is not.
    EXPECT_TRUE(std::is_sorted(z.host.zoomed.begin(), z.host.zoomed.end()));
    EXPECT_DOUBLE_EQ(z.host.zoomed.back(), 2.0);
}

using SegmentTest = OffscreenUiTest;

TEST_F(SegmentTest, NoSelectionClearsTheSegmentsWithoutAValueChange) {
    UIClosureSegment segment({"1", "2", "3", "Pick photo"}, 3);
    int changes = 0;
    segment.onValueChanged = [&](UIClosureSegment*) { ++changes; };
    // Setting the index from code must not call onValueChanged; the clicks further down must.
    segment.setSelectedSegmentIndex(UIClosureSegment::noSegment);
    EXPECT_EQ(segment.selectedSegmentIndex(), -1);
    for (QPushButton* b : segment.findChildren<QPushButton*>()) EXPECT_FALSE(b->isChecked()) << b->text().toStdString();
    EXPECT_EQ(changes, 0);
    // A tap then selects one again, and only one.
    segment.findChildren<QPushButton*>().at(1)->click();
    EXPECT_EQ(segment.selectedSegmentIndex(), 1);
    EXPECT_EQ(changes, 1);
    segment.findChildren<QPushButton*>().at(2)->click();
    EXPECT_EQ(segment.selectedSegmentIndex(), 2);
    EXPECT_FALSE(segment.findChildren<QPushButton*>().at(1)->isChecked());
}

// A delegate that ignores selections and button presses and reports no current filter, for tests
// that only look at how the strip is built.
struct NoHost : ImageFilterCollectionViewDelegate {
    void filterSelected(std::optional<ImageFilter::FilterType>) override {}
    void filterCellButtonPressed() override {}
    std::optional<ImageFilter::FilterType> currentFilterType() const override { return std::nullopt; }
};

using StripConstructionTest = OffscreenUiTest;

// In the table the strip is 10 taller than its cells, for example 142 gives 152, which matches the
// bottom inset of 10. The side inset follows the idiom, 40 on pad and 20 on phone, while the cell
// kind follows guestCell alone.
TEST_F(StripConstructionTest, CellKindHeightAndInsetFollowTheArguments) {
    struct Case {
        bool guestCell;
        platform::ui::Idiom idiom;
        double side;
        int stripHeight;
        int inset;
        bool withSelection;
    };
    const Case cases[] = {
        {false, platform::ui::Idiom::pad, 220, 230, 40, false},
        {true, platform::ui::Idiom::pad, 142, 152, 40, true},
        {false, platform::ui::Idiom::phone, 120, 130, 20, false},
        {true, platform::ui::Idiom::phone, 142, 152, 20, true},
    };
    QImage image(60, 40, QImage::Format_ARGB32);
    image.fill(Qt::darkCyan);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.guestCell << " " << c.side);
        // The idiom is set before the strip is constructed, so that construction already sees it.
        platform::ui::ScreenMetrics::overrideIdiom(c.idiom);
        auto host = std::make_shared<NoHost>();
        ImageFilterCollectionView strip(image, host, c.guestCell, c.side);
        // Only the width changes; the height the strip gave itself is passed back so it can be
        // checked below.
        strip.resize(1400, strip.QWidget::height());
        strip.show();
        EXPECT_EQ(strip.QWidget::height(), c.stripHeight);
        EXPECT_EQ(strip.collectionView->contentInset(), QMargins(c.inset, 0, c.inset, 10));
        EXPECT_EQ(strip.collectionView->frameForItem(0).topLeft(), QPoint(c.inset, 0));
        // The look cells: with selection beside the guest cell, else with a button.
        QWidget* look = strip.collectionView->cellForItem({0, 1});
        ASSERT_TRUE(look);
        EXPECT_EQ(qobject_cast<ImageCellWithSelection*>(look) != nullptr, c.withSelection);
        EXPECT_EQ(qobject_cast<ImageCellWithButton*>(look) != nullptr, !c.withSelection);
        EXPECT_EQ(look->size(), QSize(int(c.side), int(c.side)));
    }
}

using AudioTrackCellTest = OffscreenUiTest;

AudioTrack track(const QString& name) {
    AudioTrack t;
    t.name = name;
    t.fileSize = 2048;
    t.creationDate = QDateTime(QDate(2024, 5, 6), QTime(10, 0));
    return t;
}

// findChildren searches the whole tree, so a row layout left over from an earlier configure would
// be counted too.
int rowsOf(const QWidget& cell) { return int(cell.findChildren<QHBoxLayout*>().size()); }

QStringList texts(const QWidget& cell) {
    QStringList out;
    for (const QLabel* l : cell.findChildren<QLabel*>()) out << l->text();
    return out;
}

// The cell is configured twice with no prepareForReuse between, so configure itself has to clear
// the first row.
TEST_F(AudioTrackCellTest, AReconfiguredCellShowsOneRowWithTheSecondTrack) {
    AudioTrackCell cell;
    cell.configure(track("First song"), nullptr);
    cell.configure(track("Second song"), nullptr);
    EXPECT_EQ(rowsOf(cell), 1);
    EXPECT_EQ(cell.findChildren<UIClosureButton*>().size(), 1);
    ASSERT_TRUE(cell.nameLabel);
    EXPECT_EQ(cell.nameLabel->text(), "Second song");
    EXPECT_TRUE(texts(cell).contains("Second song"));
    EXPECT_FALSE(texts(cell).contains("First song"));
}

TEST_F(AudioTrackCellTest, ReuseEmptiesAConfiguredCellAndLeavesAnEmptyOneAsItWas) {
    AudioTrackCell configured;
    configured.configure(track("Song"), nullptr);
    configured.prepareForReuse();
    // A child merely queued with deleteLater would still be found here, so the children must be
    // gone from the cell once prepareForReuse returns.
    EXPECT_TRUE(configured.findChildren<QWidget*>().isEmpty());
    // QWidget does not accept a new layout while it still has one, so the old one must go before
    // the cell is filled again.
    EXPECT_EQ(configured.layout(), nullptr);
    EXPECT_FALSE(configured.nameLabel);

    AudioTrackCell empty;
    empty.resize(300, 40);
    const QSize before = empty.size();
    // A cell that was never configured has no layout or label, and reuse must cope with that.
    empty.prepareForReuse();
    EXPECT_TRUE(empty.findChildren<QWidget*>().isEmpty());
    EXPECT_EQ(empty.layout(), nullptr);
    EXPECT_EQ(empty.size(), before);
    // It can still be configured afterwards.
    empty.configure(track("Later"), nullptr);
    EXPECT_EQ(rowsOf(empty), 1);
    EXPECT_EQ(empty.nameLabel->text(), "Later");
}

using DeviceNameTest = OffscreenUiTest;

TEST_F(DeviceNameTest, EachBuiltInTypeHasItsNameAndEveryOtherTypeAsksToChange) {
    namespace T = platform::capture::DeviceType;
    const std::pair<QString, QString> cases[] = {
        {T::builtInDualCamera, "Tele with DudidEzorur"},
        {T::builtInTelephotoCamera, "Tele"},
        {T::builtInTrueDepthCamera, "Wide with DudidEzorur"},
        {T::builtInWideAngleCamera, "Wide"},
        {T::builtInTripleCamera, "Triple"},
        {T::builtInDualWideCamera, "Dual Wide with DudidEzorur"},
        {T::builtInUltraWideCamera, "Ultra wide"},
        {T::external, "Change camera"},
        {QStringLiteral("something else"), "Change camera"},
    };
    for (const auto& [type, name] : cases) EXPECT_EQ(captureDeviceTypeDisplayName(type), name) << type.toStdString();
    // The operator's text for "Wide" replaces it.
    DeviceSettingsGlobal global;
    // The override is keyed by the default English text, so only the type whose name is "Wide"
    // changes and "Tele" stays.
    global.strings.insert(QStringLiteral("Wide"), QStringLiteral("Main lens"));
    Current::setDeviceSettingsGlobal(global);
    EXPECT_EQ(captureDeviceTypeDisplayName(T::builtInWideAngleCamera), "Main lens");
    EXPECT_EQ(captureDeviceTypeDisplayName(T::builtInTelephotoCamera), "Tele");
}

}  // namespace

namespace {

using platform::MediaTime;
namespace cs = tolva::camerasettings;
using CameraSettingsValues = OffscreenUiTest;

// Ordered from the longest duration to the shortest. The last, 1/320 s, is the one shown as "Max".
const std::vector<MediaTime> targets{MediaTime::make(1, 15),  MediaTime::make(1, 20),  MediaTime::make(1, 30),
                                     MediaTime::make(1, 40),  MediaTime::make(1, 60),  MediaTime::make(1, 80),
                                     MediaTime::make(1, 100), MediaTime::make(1, 120), MediaTime::make(1, 240),
                                     MediaTime::make(1, 320)};

TEST_F(CameraSettingsValues, TheNearestTargetShutterDurationTakesTheEarlierOfATie) {
    struct Case {
        MediaTime device;
        QString shown;
    };
    // 1/50 s is 0.0033 s from 1/60 s and 0.005 s from 1/40 s.
    const Case cases[] = {
        {MediaTime::make(1, 2000), "Max"},   {MediaTime::make(1, 50), "1/60"}, {MediaTime::make(1, 60), "1/60"},
        {MediaTime::make(1, 10), "1/15"},    {MediaTime::make(1, 330), "Max"}, {MediaTime::make(1, 110), "1/120"},
        {MediaTime::make(1, 16), "1/15"},
    };
    for (const Case& c : cases) {
        // Distance is measured in seconds, not between denominators. By denominators 50 would lie
        // midway between 40 and 60, yet 1/60 is expected; likewise 1/110 goes to 1/120 and not to
        // 1/100. Durations beyond either end take the end target, as 1/10 takes 1/15.
        const MediaTime nearest = cs::nearestTargetShutterDuration(c.device, targets);
        EXPECT_EQ(cs::durationText(nearest, targets), c.shown) << c.device.value << "/" << c.device.timescale;
    }
    // 1/2 is exactly 1/4 away from both entries, so the first in the list wins.
    const std::vector<MediaTime> tie{MediaTime::make(1, 4), MediaTime::make(3, 4)};
    EXPECT_EQ(cs::nearestTargetShutterDuration(MediaTime::make(1, 2), tie), MediaTime::make(1, 4));
    // With no targets the result is a zero duration, 0/1.
    EXPECT_EQ(cs::nearestTargetShutterDuration(MediaTime::make(1, 60), {}), MediaTime::make(0, 1));
}

TEST_F(CameraSettingsValues, BiasStepsOfAHundredthAndAHalfAndTheirNearest) {
    const auto steps = cs::exposureSteps(-8, 8);
    // A step is 0.05: the range of 16 holds 320 steps, and with both ends counted that makes 321
    // values.
    ASSERT_EQ(steps.size(), 321u);
    EXPECT_EQ(cs::twoDecimals(steps.front()), "-8.00");
    EXPECT_EQ(cs::twoDecimals(steps[1]), "-7.95");
    EXPECT_EQ(cs::twoDecimals(steps.back()), "8.00");
    struct Case {
        float value;
        QString step;
    };
    // 1.03 is 0.02 from 1.05 and 0.03 from 1.00, so it goes up, while 1.02 goes down. -0.01 must
    // read "0.00" without a minus sign, and 9 takes the last step.
    for (const Case& c : {Case{1.03f, "1.05"}, Case{1.02f, "1.00"}, Case{-0.01f, "0.00"}, Case{9.0f, "8.00"},
                         Case{-7.97f, "-7.95"}})
        EXPECT_EQ(cs::twoDecimals(cs::nearestExposureStep(c.value, steps)), c.step) << c.value;
    // Without steps the value comes back unchanged.
    EXPECT_FLOAT_EQ(cs::nearestExposureStep(0.33f, {}), 0.33f);
    // A range that does not end on a step stops below its end.
    EXPECT_EQ(cs::twoDecimals(cs::exposureSteps(-1, 0.12f).back()), "0.10");
}

TEST_F(CameraSettingsValues, ReadoutTexts) {
    EXPECT_EQ(cs::isoText(399.6f), "ISO: 400");
    EXPECT_EQ(cs::isoText(0), "ISO: 0");
    using WB = platform::capture::WhiteBalanceMode;
    using TT = platform::capture::TemperatureAndTint;
    // Both numbers are rounded to whole ones: 5200.2 to 5200 and 11.6 to 12.
    EXPECT_EQ(cs::whiteBalancePillText(WB::locked, TT{5200.2f, 11.6f}), "5200K 12T");
    EXPECT_EQ(cs::whiteBalancePillText(WB::locked, TT{6500, -3.4f}), "6500K -3T");
    // In automatic mode the reading is ignored, even a usable one.
    EXPECT_EQ(cs::whiteBalancePillText(WB::continuousAutoWhiteBalance, TT{5200, 12}), "AUTO");
    EXPECT_EQ(cs::whiteBalancePillText(WB::locked, std::nullopt), "AUTO");
    // Both values round to zero, and the pill then shows "AUTO" although the mode is locked.
    EXPECT_EQ(cs::whiteBalancePillText(WB::locked, TT{0.3f, -0.2f}), "AUTO");
    EXPECT_EQ(cs::photoFormatText(QSize(4032, 3024)), "Photo mode\n4032x3024");
}

}  // namespace
