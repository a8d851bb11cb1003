// The capture page of the event settings, offscreen over the embedded store:
// what each control writes, when it is saved, the confirmations, the
// advanced section, the slow-motion camera remake and the settings seams.
#include "services/ServiceSeams.h"
#include "capture/CameraSelection.h"
#include "capture/CurrentCamera.h"
#include "widgets/CardContainerViewController.h"
#include "model/DeviceSettingsOwner.h"
#include "model/Event.h"
#include "model/RecordFacts.h"
#include "model/Template.h"
#include "operator/DashboardViewController.h"
#include "operator/EventSettingsActionsViewController.h"
#include "operator/EventSettingsCaptureColumn.h"
#include "operator/EventSettingsCaptureViewController.h"
#include "operator/EventSettingsPages.h"
#include "operator/ToolButton.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/cloud/Database.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Animation.h"
#include "services/Reachability.h"
#include "session/Current.h"
#include "tests/model/RecordTestSupport.h"
#include "tests/widgets/UiTestSupport.h"
#include "tests/support/QueueDrain.h"
#include "testsupport/MainLoop.h"
#include "widgets/ModalAlert.h"
#include "widgets/RoundedButton.h"
#include "widgets/UIClosureButton.h"
#include "widgets/UIClosureSlider.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>

using namespace tolva;
using platform::capture::CaptureDeviceClass;
using platform::capture::CaptureDeviceDiscovery;
using Preset = AppleCameraSettings::CameraPreset;
using CT = EventSettings::CaptureType;

namespace {

// The tests share one pattern: click a real control, check the cached record at once, then check
// what reached the embedded store. The cached event "ev1" and the current device settings are the
// shared state, and SetUp replaces both, so edits by one test do not carry into the next.
class CapturePageTest : public OffscreenUiTest {
protected:
    // The records go in before open() because the page is built from them. A build that does not
    // find its event in the cache closes the card, so an empty cache here would take the page away
    // before a test could use it.
    void SetUp() override {
        OffscreenUiTest::SetUp();
        recordtest::useDefaultCloudApp("capturepage");
        // No camera unless a test installs one.
        CaptureDeviceDiscovery::setVideoProvider([](const QString&, platform::capture::DevicePosition) { return nullptr; });
        // These two ids make up the store path of the device record, and storedDevice() reads back
        // under the same "u1" and "d1". Change them together.
        DeviceSettingsOwner::setUserId(QStringLiteral("u1"));
        DeviceSettingsOwner::setDeviceId(QStringLiteral("d1"));
        // An empty record is not the same as none: with std::nullopt the device rows show defaults
        // and drop their edits, while an empty record accepts them.
        Current::setDeviceSettings(DeviceSettings{});
        Event e;
        e.id = "ev1";
        e.name = "Party";
        e.tenantId = "t1";
        // The event goes into the cache and not into the store, so storedSettings() stays empty
        // until the page itself saves.
        Event::setCache({{"ev1", e}});
        window.resize(1024, 900);
        window.setRootViewController(&root);
        window.show();
        // The hook is replaced by a counter, so tests can tell how often the page asked for a new
        // camera search without running one.
        ServiceSeams::shared().dslrRestartSearching = [this] { ++searchRestarts; };
        open();
    }
    // The card goes first, while the store and the cached records are still in place, because a
    // page released on screen saves its last edits. The video provider and the portrait flag are
    // process-wide and would otherwise leak into later tests.
    void TearDown() override {
        delete container.data();
        CaptureDeviceDiscovery::setVideoProvider({});
        CaptureDeviceClass::shared().setPortraitEffectEnabled(false);
        OffscreenUiTest::TearDown();
    }
    // Deleting through the QPointer is harmless on the first call, when it is still null, and lets
    // a test reopen the page. The half second lets the push animation end, so that clicks meet a
    // page at rest. As SetUp's last step, a failed assertion here also keeps the test body from
    // running.
    void open() {
        delete container.data();
        container = new CardContainerViewController(&root, CardContainerViewController::CardStyle::right(), nullptr, false, true);
        page = new EventSettingsCaptureViewController("ev1", container);
        container->pushCard(page);
        advance(0.5);
        ASSERT_TRUE(page && page->contentView);
    }
    // Looks a control up by object name and type below the content view, and gives null when
    // nothing matches. A rebuild deletes the old rows, so a pointer from before a build must be
    // fetched again. The name need not equal the visible title: "disable stabilization" is titled
    // "Slow-mo & boomerang: disable stabilization".
    template <class T>
    T* control(const QString& name) const {
        return page->contentView->findChild<T*>(name);
    }
    // The title is the label tagged 2 inside the control's parent, so this works for controls that
    // sit directly in their row. A missing label gives an empty string, not a crash.
    QString titleOf(QWidget* control) const {
        auto* label = qobject_cast<QLabel*>(viewWithTag(control->parentWidget(), 2));
        return label ? label->text() : QString();
    }
    // Null when nothing is presented or when the presented controller is not an alert, so tests
    // assert on it before pressing buttons. Button order differs between alerts: for aspect fit
    // index 0 confirms, for the Wi-Fi search index 0 cancels.
    ModalAlert* alert() const { return qobject_cast<ModalAlert*>(page->presentedViewController()); }
    // Presses the segment's own button instead of setting the index, so the change handler runs as
    // it does for a user. The index must exist, and counts from the first button.
    void clickSegment(UIClosureSegment* segment, int index) {
        segment->findChildren<QPushButton*>().at(index)->click();
    }
    // Turns the store's callback read into a plain return value by running the main loop until the
    // answer comes. A document that does not exist gives an empty map, so the result alone cannot
    // tell "never written" from "written empty".
    static QVariantMap stored(const QString& collection, const QString& id) {
        std::optional<QVariantMap> data;
        bool done = false;
        platform::cloud::Database::database()->collection(collection).document(id).getDocument([&](const auto& s, const auto&) {
            if (s && s->exists()) data = s->data();
            done = true;
        });
        // EXPECT is needed here because the ASSERT macros return without a value and so work only
        // in functions that return void.
        EXPECT_TRUE(testsupport::spinUntil([&] { return done; }));
        return data.value_or(QVariantMap{});
    }
    // The event's settings are a nested map under "settings", unlike the device settings, which
    // are a document of their own with the fields at the top level.
    static QVariantMap storedSettings() { return stored("events-v1", "ev1").value("settings").toMap(); }
    static QVariantMap storedDevice() { return stored(DeviceSettings::collectionPath("u1", "d1"), DeviceSettings::documentId); }
    // Lets the save of a burst of edits run and its write land.
    void settleSave() {
        // Takes the page's own delay and goes 0.1 s past it, so the timer has fired even if the
        // constant is changed later.
        advance(EventSettingsCaptureViewController::saveDelay + 0.1);
        // The save runs on the main queue and hands its writes to the store,
        // whose one queue answers later reads after them.
        ASSERT_TRUE(testdrain::drainMain());
    }
    // Looks the event up again on each call, so the lambdas in the tables below see the value as
    // it is after the click and not a copy from before it.
    static const EventSettings& settings() { return Event::cache()["ev1"].settings; }
    // A control's parent is its row, the widget that the layout and the fading act on. The control
    // must exist, as the lookup result is used unchecked.
    QWidget* rowOf(const QString& name) const { return control<QWidget>(name)->parentWidget(); }

    // Window and root controller live as long as the fixture, and TearDown deletes the card before
    // they are destroyed.
    platform::ui::Window window;
    platform::ui::ViewController root;
    // Guarded pointers, because the code under test may delete these objects itself. They turn
    // null then, and tests rely on that to see that a page is gone.
    QPointer<CardContainerViewController> container;
    QPointer<EventSettingsCaptureViewController> page;
    int searchRestarts = 0;
};

}  // namespace

TEST_F(CapturePageTest, EventControlsWriteTheirFieldsAndEachBurstIsSaved) {
    // Each field is read through a function, since the types differ. Optional flags are read with
    // value_or(false), as an absent flag shows as a switch that is off.
    const struct {
        QString name;
        std::function<bool()> field;
    } switches[] = {
        {"App sounds", [] { return settings().soundEnabled; }},
        {"Take more button", [] { return settings().takeMoreEnabled; }},
        {"Disable template preview", [] { return settings().templatePreviewDisabled.value_or(false); }},
        {"Make a MP4/GIF from photos", [] { return settings().autoGifFromPhotos; }},
        {"Show child appearance buttons", [] { return settings().aiPhotoChildlike.value_or(false); }},
        {"GIF: apply boomerang effect", [] { return settings().gifBoomerang; }},
        {"Slow-mo: apply boomerang effect", [] { return settings().slowmoBoomerang; }},
        {"Slow-mo & Boomerang: play tone while recording", [] { return settings().soundDuringBoomerangRecord; }},
    };
    // Three comparisons per switch: the first shows that the page was built from the setting, the
    // next two that a click moves switch and field together in both directions. After two clicks
    // the effective value is back where it began, so the rows do not affect each other.
    for (const auto& s : switches) {
        SCOPED_TRACE(s.name.toStdString());
        auto* sw = control<UIClosureSwitch>(s.name);
        ASSERT_TRUE(sw);
        EXPECT_EQ(sw->isOn(), s.field());
        sw->click();
        EXPECT_EQ(sw->isOn(), s.field());
        sw->click();
        EXPECT_EQ(sw->isOn(), s.field());
    }
    // Switched on and off again, an absent flag is stored as false.
    EXPECT_EQ(settings().templatePreviewDisabled, std::optional<bool>(false));

    // The positions are chosen to pin rounding to the nearest whole number: 7.4 gives 7 and 0.2
    // gives 0, while 9.6 gives 10 and 119.5 gives 120, where cutting off the fraction would give 9
    // and 119. The countdown is moved twice, so its last value, 0, is the one expected in the
    // saved record below.
    const struct {
        QString name;
        float min, max, value;
        qint64 stored;
        std::function<qint64()> field;
    } sliders[] = {
        {"Countdown timer", 0, 9, 7.4f, 7, [] { return settings().countdownTimer; }},
        {"Countdown timer", 0, 9, 0.2f, 0, [] { return settings().countdownTimer; }},
        {"GIF: number of photos", 2, 10, 9.6f, 10, [] { return settings().gifNumberOfFrames; }},
        {"Slow-mo: record time", 2, 9, 2.0f, 2, [] { return settings().slowmoDuration; }},
        {"Video: max recording time", 6, 120, 119.5f, 120, [] { return settings().videoMaxDuration; }},
    };
    for (const auto& s : sliders) {
        SCOPED_TRACE(s.name.toStdString());
        auto* slider = control<UIClosureSlider>(s.name);
        ASSERT_TRUE(slider);
        EXPECT_EQ(slider->min(), s.min);
        EXPECT_EQ(slider->max(), s.max);
        slider->setSliderPosition(s.value);
        EXPECT_EQ(s.field(), s.stored);
    }

    auto* speed = control<UIClosureSegment>("gifSpeedSegment");
    ASSERT_TRUE(speed);
    EXPECT_EQ(speed->selectedSegmentIndex(), 1);  // medium
    EXPECT_EQ((QStringList{speed->titleForSegment(0), speed->titleForSegment(1), speed->titleForSegment(2)}),
              (QStringList{"Slow", "Medium", "Fast"}));
    clickSegment(speed, 2);
    EXPECT_EQ(settings().gifPlaybackSpeed, EventSettings::GifPlaybackSpeed::fast);

    // Photo is among a new event's capture types, so one click takes it out of the set.
    auto* photos = control<UIClosureSwitch>("Photos");
    photos->click();
    EXPECT_FALSE(settings()._captureTypes.count(CT::photo));

    // Nothing is written while the edits come; the burst is saved once quiet.
    EXPECT_TRUE(storedSettings().isEmpty());
    // The event had no stored document before this point, so every value read below comes from
    // this one save.
    settleSave();
    const QVariantMap saved = storedSettings();
    EXPECT_EQ(saved.value("countdownTimer").toLongLong(), 0);
    EXPECT_EQ(saved.value("gifNumberOfFrames").toLongLong(), 10);
    EXPECT_EQ(saved.value("videoMaxDuration").toLongLong(), 120);
    // The speed is stored as the word "fast" and the capture types as a list of words, not as enum
    // numbers, so renaming an enumerator must not change what is written.
    EXPECT_EQ(saved.value("gifPlaybackSpeed").toString(), "fast");
    EXPECT_FALSE(saved.value("captureTypes").toStringList().contains("photo"));
}

TEST_F(CapturePageTest, DeviceRowsWriteThisDevicesSettingsAndLeavingSavesBothRecords) {
    // Order within the table matters, because the last row of each segment is what the store check
    // at the end reads: "slow" for the camera speed and "usbCameraQuality" for the high-FPS
    // camera. Rotation ends on index 0, which clears the field instead of storing a word for
    // "Off".
    const struct {
        QString segment;
        int index;
        std::function<QString()> field;
        QString expected;
    } segments[] = {
        {"rotationSegment", 1, [] { return Current::deviceSettings()->_tarnwellLiveviewManualRotation.value_or("absent"); }, "left"},
        {"rotationSegment", 3, [] { return Current::deviceSettings()->_tarnwellLiveviewManualRotation.value_or("absent"); }, "right"},
        {"rotationSegment", 2, [] { return Current::deviceSettings()->_tarnwellLiveviewManualRotation.value_or("absent"); }, "down"},
        {"rotationSegment", 0, [] { return Current::deviceSettings()->_tarnwellLiveviewManualRotation.value_or("absent"); }, "absent"},
        {"cameraSpeedSegment", 2, [] { return Current::deviceSettings()->tarnwellDelaysTiming; }, "verySlow"},
        {"cameraSpeedSegment", 1, [] { return Current::deviceSettings()->tarnwellDelaysTiming; }, "slow"},
        {"highFPSCameraSegment", 0, [] { return Current::deviceSettings()->highFPSCameraChoice; }, "device"},
        {"highFPSCameraSegment", 1, [] { return Current::deviceSettings()->highFPSCameraChoice; }, "usbCameraQuality"},
    };
    auto* rotation = control<UIClosureSegment>("rotationSegment");
    ASSERT_TRUE(rotation);
    // Titles and stored words run opposite ways for the sideways turns: segment 1 is titled
    // "Right" and stores "left", segment 3 is titled "Left" and stores "right". Reordering either
    // list alone would turn the liveview the wrong way.
    EXPECT_EQ((QStringList{rotation->titleForSegment(0), rotation->titleForSegment(1), rotation->titleForSegment(2), rotation->titleForSegment(3)}),
              (QStringList{"Off", "Right", "Upside down", "Left"}));
    EXPECT_EQ(control<UIClosureSegment>("highFPSCameraSegment")->selectedSegmentIndex(), 2);  // the record's usbCameraFramerate
    for (const auto& s : segments) {
        SCOPED_TRACE((s.segment + " " + QString::number(s.index)).toStdString());
        clickSegment(control<UIClosureSegment>(s.segment), s.index);
        EXPECT_EQ(s.field(), s.expected);
    }
    const struct {
        QString name;
        std::function<bool()> field;
    } switches[] = {
        {"Ignore USB liveview orientation", [] { return Current::deviceSettings()->tarnwellLiveviewIgnoreOrientation; }},
        {"disable stabilization", [] { return Current::deviceSettings()->stabilizationDisabled; }},
        {"USB camera: do not read storage", [] { return Current::deviceSettings()->tarnwellIgnoreFilesystem; }},
        {"USB camera: screen flashes with shutter", [] { return Current::deviceSettings()->captureScreenFlashWithTarnwell; }},
    };
    // One click each, so these settings stay flipped from their defaults. That is why the store is
    // later expected to hold true for ignoring the file system but false for the screen flash,
    // which starts switched on.
    for (const auto& s : switches) {
        SCOPED_TRACE(s.name.toStdString());
        auto* sw = control<UIClosureSwitch>(s.name);
        ASSERT_TRUE(sw);
        sw->click();
        EXPECT_EQ(sw->isOn(), s.field());
    }
    EXPECT_EQ(titleOf(control<QWidget>("disable stabilization")), "Slow-mo & boomerang: disable stabilization");

    // Leaving the page writes both records at once, without waiting.
    Event::cache()["ev1"].settings.countdownTimer = 8;
    // The countdown was changed straight in the cache, without a control, so no delayed save was
    // started for it. Finding 8 in the store shows that leaving writes the current event record by
    // itself.
    container->dismissNow();
    ASSERT_TRUE(testdrain::drainMain());  // the store answers reads after the writes handed to it
    const QVariantMap device = storedDevice();
    EXPECT_EQ(device.value("tarnwellDelaysTiming").toString(), "slow");
    // The stored key differs from the member: highFPSCameraChoice is written as
    // "liveviewVideoDevice". Existing records depend on that key.
    EXPECT_EQ(device.value("liveviewVideoDevice").toString(), "usbCameraQuality");
    EXPECT_TRUE(device.value("tarnwellIgnoreFilesystem").toBool());
    EXPECT_FALSE(device.value("captureScreenFlashWithTarnwell").toBool());
    EXPECT_EQ(storedSettings().value("countdownTimer").toLongLong(), 8);
}

// Covers the way out that skips dismissal: the card is deleted directly, with the delayed save
// still pending. The page belongs to the card and goes with it, so the save has to happen during
// that release.
TEST_F(CapturePageTest, APageReleasedWhileOnScreenSavesItsLastEdits) {
    control<UIClosureSwitch>("Take more button")->click();
    ASSERT_FALSE(settings().takeMoreEnabled);
    delete container.data();
    EXPECT_FALSE(page);
    ASSERT_TRUE(testdrain::drainMain());
    // The key is checked first because a missing value also converts to false, which would let the
    // next check pass without any save.
    ASSERT_TRUE(storedSettings().contains("takeMoreEnabled"));
    EXPECT_FALSE(storedSettings().value("takeMoreEnabled").toBool());
}

// Here the device record is absent altogether. Rows must still build, and an edit must not bring a
// record into being, which is why the record is checked again after every group of clicks.
TEST_F(CapturePageTest, WithoutDeviceSettingsTheRowsShowDefaultsAndDropChanges) {
    Current::setDeviceSettings(std::nullopt);
    page->build();
    // The screen flash is the one switch checked here that defaults to on; the others fall back to
    // off and the segments to their first choice.
    EXPECT_TRUE(control<UIClosureSwitch>("USB camera: screen flashes with shutter")->isOn());
    for (const char* off : {"Liveview Aspect Fit", "Ignore USB liveview orientation", "disable stabilization", "USB camera: do not read storage",
                            "Connect over wifi to cameras"})
        EXPECT_FALSE(control<UIClosureSwitch>(off)->isOn()) << off;
    for (const char* segment : {"rotationSegment", "cameraSpeedSegment", "highFPSCameraSegment", "videoQualitySegment"})
        EXPECT_EQ(control<UIClosureSegment>(segment)->selectedSegmentIndex(), 0) << segment;
    EXPECT_EQ(page->videoQualityLabel->text(), "");
    clickSegment(control<UIClosureSegment>("cameraSpeedSegment"), 2);
    control<UIClosureSwitch>("USB camera: do not read storage")->click();
    EXPECT_FALSE(Current::deviceSettings());
    // The Wi-Fi search still restarts.
    control<UIClosureSwitch>("Connect over wifi to cameras")->click();
    ASSERT_TRUE(alert());
    alert()->builtButtons()[1]->click();  // OK
    // The restart does not depend on the setting having been stored: the confirmation is enough,
    // even though the choice itself is dropped.
    EXPECT_EQ(searchRestarts, 1);
    EXPECT_FALSE(Current::deviceSettings());
}

// Both switches ask before turning on and act at once when turned off. While the question is open
// the switch stays off, so cancelling has nothing to undo.
TEST_F(CapturePageTest, AspectFitAndTheWifiSearchTurnOnOnlyAfterAConfirmation) {
    auto* aspect = control<UIClosureSwitch>("Liveview Aspect Fit");
    aspect->click();
    EXPECT_FALSE(aspect->isOn());
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->titleString, "Are you sure?");
    alert()->builtButtons()[1]->click();  // No, cancel
    advance(0.5);
    EXPECT_FALSE(aspect->isOn());
    EXPECT_FALSE(Current::deviceSettings()->videoPreviewAspectFit);
    aspect->click();
    ASSERT_TRUE(alert());
    alert()->builtButtons()[0]->click();  // Yes, turn it on
    advance(0.5);
    EXPECT_TRUE(aspect->isOn());
    EXPECT_TRUE(Current::deviceSettings()->videoPreviewAspectFit);
    // Turning off takes effect within the click, with no alert to answer.
    aspect->click();
    EXPECT_FALSE(Current::deviceSettings()->videoPreviewAspectFit);

    auto* wifi = control<UIClosureSwitch>("Connect over wifi to cameras");
    wifi->click();
    ASSERT_TRUE(alert());
    alert()->builtButtons()[0]->click();  // Cancel
    advance(0.5);
    EXPECT_FALSE(wifi->isOn());
    // The field is an optional, so this checks that it is still unset. Cancelling must not store
    // an explicit false, which turning the search off does further down.
    EXPECT_FALSE(Current::deviceSettings()->searchWifiForCameras);
    EXPECT_EQ(searchRestarts, 0);
    wifi->click();
    alert()->builtButtons()[1]->click();  // OK
    advance(0.5);
    EXPECT_TRUE(wifi->isOn());
    EXPECT_EQ(Current::deviceSettings()->searchWifiForCameras, std::optional<bool>(true));
    EXPECT_EQ(searchRestarts, 1);
    wifi->click();
    EXPECT_EQ(Current::deviceSettings()->searchWifiForCameras, std::optional<bool>(false));
    // Switching off restarts the search as well, so the count goes from 1 to 2; the cancelled
    // attempt before left it at 0.
    EXPECT_EQ(searchRestarts, 2);
    settleSave();
    EXPECT_FALSE(storedDevice().value("searchWifiForCameras").toBool());
    EXPECT_FALSE(storedDevice().value("videoPreviewAspectFit").toBool());
}

TEST_F(CapturePageTest, TheAdvancedSectionOpensWithItsCaretAndEveryRebuildClosesIt) {
    // The layout object outlives the rebuilds in this test, which replace the rows inside it, so
    // this pointer stays usable through the loop. The rows and the caret do not and are fetched
    // anew.
    auto* column = static_cast<EventSettingsCaptureColumn*>(page->contentView->layout());
    // Despite their names, the two bottomConstraint members point to widgets: the row at which the
    // content ends when the section is closed, and the last row when it is open. The layout's
    // end() switches between them.
    const auto header = page->bottomConstraintAdvancedCollapsed;
    ASSERT_TRUE(header && page->bottomConstraint);
    EXPECT_EQ(page->bottomConstraint.data(), rowOf("Connect over wifi to cameras"));  // no portrait effect here
    page->contentView->resize(800, page->contentView->height());
    advance(0.3);
    EXPECT_TRUE(page->advanceCollapsed);
    EXPECT_EQ(column->end(), header.data());
    // Closed rows stay in the layout and are faded to 0 instead of being removed; the content
    // height leaves them out because it ends at the header.
    EXPECT_EQ(platform::ui::alpha(rowOf("Liveview Aspect Fit")), 0.0);
    EXPECT_EQ(page->viewsInAdvanced.size(), 9u);

    // Rebuilds on each notice; each one ends collapsed.
    const std::function<void()> notices[] = {
        [] { platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(Reachability::wentOfflineToOnline)); },
        [] { platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(Reachability::wentOnlineToOffline)); },
        [] { emit qApp->applicationStateChanged(Qt::ApplicationActive); },
        [] { Event::tellObserversDataDidUpdate({}, Event::cache()); },
    };
    // Each round opens the section first, since a rebuild that starts closed could not show that
    // it closes anything.
    for (size_t i = 0; i < std::size(notices); ++i) {
        SCOPED_TRACE(i);
        auto* caret = control<UIClosureButton>("advancedToggle");
        ASSERT_TRUE(caret);
        caret->click();
        advance(0.3);
        EXPECT_FALSE(page->advanceCollapsed);
        EXPECT_EQ(caret->property("rotation").toDouble(), 90.0);
        EXPECT_EQ(column->end(), page->bottomConstraint.data());
        EXPECT_EQ(platform::ui::alpha(rowOf("Liveview Aspect Fit")), 1.0);
        // The open page must reach well past the header, by more than 100 pixels, so the advanced
        // rows really take up height and are not just made visible.
        EXPECT_GT(column->heightForWidth(800), column->topOf(page->bottomConstraintAdvancedCollapsed) + 100);
        // A guarded pointer to a row of the old build: it turns null when the rebuild deletes the
        // row, which separates a true rebuild from a mere collapse.
        QPointer<QWidget> oldRow = rowOf("Liveview Aspect Fit");
        notices[i]();
        advance(0.3);
        EXPECT_FALSE(oldRow);
        EXPECT_TRUE(page->advanceCollapsed);
        EXPECT_EQ(column->end(), page->bottomConstraintAdvancedCollapsed.data());
        EXPECT_EQ(platform::ui::alpha(rowOf("Liveview Aspect Fit")), 0.0);
        EXPECT_EQ(control<UIClosureButton>("advancedToggle")->property("rotation").toDouble(), 0.0);
    }
    // Rows of earlier builds do not pile up.
    EXPECT_EQ(page->viewsInAdvanced.size(), 9u);
}

TEST_F(CapturePageTest, AnotherTabSavesBothRecordsAndTheNoticesWaitUntilThePageIsBack) {
    // As the tab bar does: the page's view is hidden, then shown again.
    control<UIClosureSwitch>("App sounds")->click();
    clickSegment(control<UIClosureSegment>("cameraSpeedSegment"), 1);
    page->view()->hide();
    // The clock is not advanced here, so the writes found below come from hiding the view and not
    // from the delayed save.
    ASSERT_TRUE(testdrain::drainMain());
    EXPECT_FALSE(storedSettings().value("soundEnabled").toBool());
    EXPECT_EQ(storedDevice().value("tarnwellDelaysTiming").toString(), "slow");
    // While the page is hidden the notices must leave this row alive; once the page is shown again
    // the row must be gone, replaced by one built from the cache.
    QPointer<QWidget> row = rowOf("App sounds");
    platform::NotificationCenter::defaultCenter().post(QString::fromLatin1(Reachability::wentOfflineToOnline));
    Event::tellObserversDataDidUpdate({}, Event::cache());
    advance(0.3);
    EXPECT_TRUE(row);
    page->view()->show();
    advance(0.3);
    EXPECT_FALSE(row);  // rebuilt on appearing
    EXPECT_FALSE(control<UIClosureSwitch>("App sounds")->isOn());

    // An edit after the event left the cache is dropped, and a build closes the card.
    auto* sounds = control<UIClosureSwitch>("App sounds");
    // The switch is fetched before the event is taken away, so the click comes from a control
    // whose event no longer exists. The handler must not put an event back into the cache, as a
    // careless lookup by key could.
    Event::setCache({});
    sounds->click();
    EXPECT_TRUE(Event::cache().isEmpty());
    page->build();
    advance(0.5);
    EXPECT_FALSE(container->currentCard);
}

TEST_F(CapturePageTest, PortraitEffectAndAIPortraitRules) {
    CaptureDeviceClass::shared().setPortraitEffectEnabled(true);
    // Slow-mo is chosen in the record while the portrait effect is on, so the switch has to show
    // off and locked without the choice being erased. It comes back by itself once the effect is
    // off.
    Event::cache()["ev1"].settings._captureTypes = {CT::photo, CT::slowmo};
    page->build();
    auto* slowmo = control<UIClosureSwitch>("Slow-mo");
    EXPECT_FALSE(slowmo->isOn());
    EXPECT_FALSE(slowmo->isEnabled());
    EXPECT_EQ(titleOf(slowmo), "Slow-mos are disabled because portrait mode is on. You can disable portrait mode below.");
    EXPECT_TRUE(settings()._captureTypes.count(CT::slowmo));  // building changes nothing
    CaptureDeviceClass::shared().setPortraitEffectEnabled(false);
    // Becoming active makes the page read the effect again. The rebuild replaces the switch, so
    // the old slowmo pointer is not used after this.
    emit qApp->applicationStateChanged(Qt::ApplicationActive);
    EXPECT_EQ(titleOf(control<UIClosureSwitch>("Slow-mo")), "Slow-mo");
    EXPECT_TRUE(control<UIClosureSwitch>("Slow-mo")->isEnabled());

    // AI portraits: no row for a build without them.
    EXPECT_FALSE(control<UIClosureSwitch>("AI Portrait"));
    // The account, the build number and the connection are supplied as functions, and the row for
    // AI portraits appears only once they are in place. The connection function reads a local flag
    // by reference, so each case below can switch it before building.
    RecordFacts::current().userAccount = [] {
        return std::optional<QVariantMap>(
            {{"uid", "u1"}, {"iosConfig", QVariantMap{{"aiPhotoBuildNumber", 1}, {"aiPhotoUidWhitelist", QVariantList{"public"}}}}});
    };
    RecordFacts::current().buildNumber = [] { return std::optional<qint64>(5); };
    bool online = false;
    RecordFacts::current().isOnline = [&] { return online; };
    Template ai;
    ai.id = "T1";
    VivrelFilter filter;
    filter.id = "f";
    ai.aiFilters = std::vector<VivrelFilter>{filter};
    // The cases fix the order in which the requirements are reported. In the first one template,
    // e-mail and connection are all missing, yet only the template is named; each later case meets
    // one more requirement and moves on to the next text, until none is left.
    const struct {
        bool aiTemplate, email, isOnline;
        QString text;
    } cases[] = {
        {false, false, false, "To activate this feature, use the template editor to add AI filters to your template."},
        {true, false, false, "To activate this feature make sure either e-mail or text are enabled."},
        {true, true, false, "To activate this feature make sure you are connected to the internet."},
        {true, true, true, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // The event names template "T1" in every case; leaving the cache empty makes that id lead
        // to nothing, which counts as having no AI filters.
        Template::setCache(c.aiTemplate ? Template::Cache{{"T1", ai}} : Template::Cache{});
        Event::cache()["ev1"].templateIds = {"T1"};
        Event::cache()["ev1"].settings.actions = c.email ? std::set<QString>{"email"} : std::set<QString>{};
        Event::cache()["ev1"].settings._captureTypes = {CT::photo, CT::aiPhoto};
        online = c.isOnline;
        page->build();
        auto* sw = control<UIClosureSwitch>("AI Portrait");
        ASSERT_TRUE(sw);
        // The explanation label may not exist when there is nothing to explain, so a missing label
        // is read as empty text.
        auto* label = control<QLabel>("aiPortraitExplanation");
        EXPECT_EQ(label ? label->text() : QString(), c.text);
        EXPECT_EQ(sw->isEnabled(), c.text.isEmpty());
        EXPECT_EQ(sw->isOn(), c.text.isEmpty());
        // An unmet requirement shows the switch as off and disabled but leaves the stored choice
        // alone, so the feature returns when the requirement is met.
        EXPECT_TRUE(settings()._captureTypes.count(CT::aiPhoto));
    }
}

TEST_F(CapturePageTest, SlowmoQualityShowsThePresetAndRemakesTheCameraBehindASpinner) {
    // Without a camera: 60 FPS, and a change ends at once.
    auto* quality = control<UIClosureSegment>("videoQualitySegment");
    EXPECT_EQ(quality->titleForSegment(0), "Limit to 60 FPS");
    EXPECT_EQ(quality->titleForSegment(1), "Unlimited: 60 FPS");
    // Several presets share two segments. The widest and the quality preset both show as segment
    // 0, with different texts, while "none" and "videoStabilized" fall to segment 1 with no text
    // at all.
    const struct {
        QString preset;
        int index;
        QString text;
    } shown[] = {
        {"none", 1, ""},
        {"highestFrameRateWidest", 0, "Videos and slow-mos use widest angle of selected camera"},
        {"highestFrameRateQuality", 0, "Great for darker environments & old iPhone/iPad."},
        {"highestFrameRateFPS", 1, "The slowest slow-mos. You need lots of light!"},
        {"videoStabilized", 1, ""},
    };
    for (const auto& s : shown) {
        SCOPED_TRACE(s.preset.toStdString());
        // Works on a copy and sets it back, after which the page has to be built again to show the
        // new preset.
        auto d = Current::deviceSettings();
        d->appleCameraPreset = s.preset;
        Current::setDeviceSettings(d);
        page->build();
        EXPECT_EQ(control<UIClosureSegment>("videoQualitySegment")->selectedSegmentIndex(), s.index);
        EXPECT_EQ(page->videoQualityLabel->text(), s.text);
    }
    clickSegment(control<UIClosureSegment>("videoQualitySegment"), 0);
    // Segment 0 writes the quality preset, even though the widest preset is shown there too, so
    // showing and clicking are not exact inverses.
    EXPECT_EQ(Current::deviceSettings()->appleCameraPreset, "highestFrameRateQuality");
    EXPECT_TRUE(control<UIClosureSegment>("videoQualitySegment")->isEnabled());
    EXPECT_FALSE(page->view()->findChild<QWidget*>("videoQualitySpinner"));

    // With the synthetic camera: its top rate, and a remake behind a spinner.
    const auto device = platform::capture::SyntheticCamera::make(3);
    CaptureDeviceDiscovery::setVideoProvider([device](const QString& type, platform::capture::DevicePosition) -> platform::capture::CaptureDevicePtr {
        return type == platform::capture::DeviceType::builtInWideAngleCamera ? device : nullptr;
    });
    // Asking for the camera here makes sure one exists to be remade; without one the change ends
    // at once, as checked above.
    const auto old = Current::camera();
    ASSERT_TRUE(old);
    page->build();
    quality = control<UIClosureSegment>("videoQualitySegment");
    // A rate above 60 shows that the title now comes from the camera and not from the value used
    // when there is none.
    const int top = EventSettingsCaptureViewController::unlimitedFrameRate();
    EXPECT_GT(top, 60);
    EXPECT_EQ(quality->titleForSegment(1), "Unlimited: " + QString::number(top) + " FPS");
    int changes = 0;
    // The observer writes to a local counter, so it has to be removed before the test returns, or
    // a later notice would write to a dead variable.
    const auto token = platform::NotificationCenter::defaultCenter().addObserver(CameraSelection::cameraChangedNotification, nullptr, nullptr,
                                                                                 [&](const auto&) { ++changes; });
    // The preset is stored at once, but the segment stays locked until the new camera is there, so
    // a second change cannot start during the remake.
    clickSegment(quality, 1);
    EXPECT_EQ(Current::deviceSettings()->appleCameraPreset, "highestFrameRateFPS");
    EXPECT_FALSE(quality->isEnabled());
    EXPECT_TRUE(page->view()->findChild<QWidget*>("videoQualitySpinner"));
    // The old camera goes first; the new one comes half a second later.
    ASSERT_TRUE(testsupport::spinUntil([&] { return CurrentCamera::cachedCamera() != old; }, 10000));
    // Between the old camera and the new one nothing is cached, so other code must expect an empty
    // camera during this gap.
    EXPECT_FALSE(CurrentCamera::cachedCamera());
    EXPECT_FALSE(quality->isEnabled());
    advance(EventSettingsCaptureViewController::cameraRemakeDelay);
    // Waits for both conditions, because the delay only starts the second half of the remake; the
    // segment is unlocked when the new camera is ready.
    ASSERT_TRUE(testsupport::spinUntil([&] { return quality->isEnabled() && CurrentCamera::cachedCamera(); }, 10000));
    EXPECT_FALSE(page->view()->findChild<QWidget*>("videoQualitySpinner"));
    EXPECT_EQ(CurrentCamera::cachedCamera()->cameraPreset(), Preset::highestFrameRateFPS);
    // At least one notice is required, not an exact number, as both dropping and making a camera
    // may announce a change.
    EXPECT_GE(changes, 1);
    platform::NotificationCenter::defaultCenter().removeObserver(token);
}

TEST_F(CapturePageTest, TheFiltersToolButtonSummarisesTheEventsLooks) {
    auto* tool = control<ToolButton>("filtersToolButton");
    ASSERT_TRUE(tool);
    EXPECT_EQ(tool->topLabel->text(), "Filters");
    // These are the words for an event with no look or glam settings of its own.
    EXPECT_EQ(tool->bottomLabel->text(), "Guest chooses, Glam filter off");
    // Without a card container there is no tool button.
    EventSettingsCaptureViewController bare("ev1", nullptr);
    // The view is loaded by hand before the build, since no card pushes this page and shows it.
    bare.view();
    bare.build();
    EXPECT_FALSE(bare.contentView->findChild<ToolButton*>());
    EXPECT_TRUE(bare.contentView->findChild<UIClosureSwitch*>("Make a MP4/GIF from photos"));
}

TEST_F(CapturePageTest, TheSettingsSeamsGiveTheThreePagesAndTheDashboardsToolButtons) {
    // Fills the hooks through which the services get the pages and tool buttons, so both calls
    // below depend on it having run.
    installEventSettingsPages();
    const auto pages = ServiceSeams::shared().makeEventSettingsPages("ev1", container);
    ASSERT_EQ(pages.size(), 3);
    QStringList types;
    for (auto* p : pages) types << p->typeName();
    EXPECT_EQ(types, (QStringList{"EventSettingsEventViewController", "EventSettingsCaptureViewController", "EventSettingsActionsViewController"}));
    // The casts rest on the order checked just above. The card container has to be handed on to
    // each page, because without one the capture page leaves out its filters button.
    EXPECT_EQ(static_cast<EventSettingsCaptureViewController*>(pages[1])->cardContainerViewController.data(), container.data());
    EXPECT_EQ(static_cast<EventSettingsActionsViewController*>(pages[2])->cardContainerViewController.data(), container.data());
    // No parent view takes these pages over in the test, so it deletes them itself; the same goes
    // for the buttons below.
    qDeleteAll(pages);

    const auto buttons = ServiceSeams::shared().makeDashboardToolButtons(&root);
    QStringList texts;
    for (QWidget* b : buttons) texts << static_cast<ToolButton*>(b)->bottomLabel->text();
    EXPECT_EQ(texts, (QStringList{"Device Camera", "Audio tracks", "Language", "LED"}));
    for (QWidget* b : buttons) EXPECT_EQ(static_cast<ToolButton*>(b)->contents.style, ToolButton::Style::vertical);
    qDeleteAll(buttons);

    // The dashboard's strip shows them in that order.
    DashboardViewController dashboard(std::nullopt);
    // Loading the view is what creates the strip, so it must come before the strip is looked at.
    dashboard.view();
    ASSERT_TRUE(dashboard.toolStackview);
    QStringList shown;
    for (ToolButton* b : dashboard.toolStackview->findChildren<ToolButton*>()) shown << b->bottomLabel->text();
    EXPECT_EQ(shown, texts);
}

// Needs no page or store, so it runs without the fixture. Matching is exact: "left" is read, while
// "Left", "sideways" and an empty string all count as no manual rotation instead of raising an
// error.
TEST(DeviceSettingsReads, TheStoredRotationAndWifiSearch) {
    const struct {
        std::optional<QString> stored;
        std::optional<TarnwellLiveviewManualRotation> read;
    } cases[] = {
        {std::nullopt, std::nullopt},
        {QString("up"), TarnwellLiveviewManualRotation::up},
        {QString("left"), TarnwellLiveviewManualRotation::left},
        {QString("down"), TarnwellLiveviewManualRotation::down},
        {QString("right"), TarnwellLiveviewManualRotation::right},
        {QString("Left"), std::nullopt},
        {QString("sideways"), std::nullopt},
        {QString(""), std::nullopt},
    };
    for (const auto& c : cases) {
        DeviceSettings d;
        d._tarnwellLiveviewManualRotation = c.stored;
        EXPECT_EQ(d.tarnwellLiveviewManualRotation(), c.read) << c.stored.value_or("unset").toStdString();
    }
    // A missing key stays unset and is not turned into false, so a device where the Wi-Fi search
    // was never chosen can be told from one where it was switched off.
    DeviceSettings unset = DeviceSettings::decode({});
    EXPECT_FALSE(unset.searchWifiForCameras);
    EXPECT_EQ(DeviceSettings::decode({{"searchWifiForCameras", true}}).searchWifiForCameras, std::optional<bool>(true));
}
