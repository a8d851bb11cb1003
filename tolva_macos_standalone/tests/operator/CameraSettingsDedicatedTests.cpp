// The camera settings screen in dedicated camera mode, offscreen, against the
// adaptable camera on the loopback simulator and the manual clock: the
// property tiles with what the camera reports, their choosers, the toggles,
// the test photo's timings and results, and the screen closing when the
// camera goes.
#include "tests/dslr/DslrTestSupport.h"
#include "tests/model/RecordTestSupport.h"
#include "tests/widgets/UiTestSupport.h"
#include "capture/CameraSelection.h"
#include "capture/VideoPreviewView.h"
#include "dslr/TarnwellCameraObserver.h"
#include "dslr/TarnwellCameraSettings.h"
#include "dslr/TarnwellManager.h"
#include "model/DeviceSettings.h"
#include "model/DeviceSettingsOwner.h"
#include "operator/CameraSettingsViewController.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/ui/Animation.h"
#include "session/Current.h"
#include "testsupport/MainLoop.h"
#include "testsupport/ptpip/AdaptableFixtureAdapter.h"
#include "widgets/ModalAlert.h"
#include "widgets/PickerScreen.h"
#include "widgets/RoundedButton.h"
#include "widgets/StyleHelpers.h"
#include "widgets/UIClosureSlider.h"

#include "Exvara/TWLISOValue.h"
#include "Exvara/TWLShutterSpeedValue.h"
#include "TarnwellCore/Core/TWLCameraProperty.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QPainter>
#include <QScrollArea>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolva;
using TarnwellCore::TWLPropertyIdentifier;
using Key = TarnwellCameraSettings::CodingKey;
using Mode = Current::TarnwellSoftExposureSimulationMode;
using Sim = testsupport::AdaptableCameraSimulator;

namespace {

constexpr uint16_t setPropValue = 0x1016;

// Wraps the numbers as 16-bit unsigned variants. Streaming plain literals into the list would make
// int variants instead, a different type from the one asked for here.
QList<QVariant> u16s(std::initializer_list<quint16> values) {
    QList<QVariant> out;
    for (quint16 v : values) out << QVariant::fromValue<quint16>(v);
    return out;
}

// A photo whose left half is red and right half blue, as the camera's JPEG.
QByteArray halvesJpeg() {
    // Red covers x 0 to 199 and blue x 200 to 399. The mirroring test samples at one eighth and
    // seven eighths of the width, x 50 and 350 at this size, well away from the seam where JPEG
    // blends the two colours.
    QImage image(400, 300, QImage::Format_RGB32);
    QPainter p(&image);
    p.fillRect(0, 0, 200, 300, Qt::red);
    p.fillRect(200, 0, 200, 300, Qt::blue);
    // The painter is ended before encoding, so the drawing is complete and nothing is still
    // painting on the image that gets saved.
    p.end();
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // Quality 95 keeps the flat areas close to pure red and blue. The mirroring test relies on
    // that with its limits of above 200 and below 60 per channel.
    image.save(&buffer, "JPG", 95);
    return bytes;
}

// Fixture that joins a simulated camera, a real connection to it and the screen under test. SetUp
// connects and publishes the camera, and a test then calls open() itself, so it can first change
// stored settings or the simulator. Two kinds of time run side by side: the Clock moves when a
// test steps it, while the camera's answers and the picture pipeline take real time. Waits on the
// camera alone use spinUntil; waits that also depend on delays or animations use stepUntil.
class DedicatedScreenTest : public OffscreenUiTest {
protected:
    // What a test changes in the camera before it connects.
    virtual void arrange() {}
    // The order matters. The simulator gets its properties, then arrange() may override them, and
    // then the connection is made. The connected camera is published through TarnwellManager
    // before a test can open the screen, because the screen decides its mode from that.
    void SetUp() override {
        // Kept so that TearDown can put the variable back for whatever runs later in the same
        // process.
        oldTmp = qgetenv("TMPDIR");
        qputenv("TMPDIR", tmp.path().toUtf8());
        OffscreenUiTest::SetUp();
        recordtest::useDefaultCloudApp("dedicatedscreen");
        DeviceSettingsOwner::setUserId(QStringLiteral("u1"));
        DeviceSettingsOwner::setDeviceId(QStringLiteral("d1"));
        Current::cameraSelection();
        sim.addShutterSpeed();
        // Five values, which the chooser test counts as five rows. The soft exposure test needs
        // two of them: 400 as the stored ISO and 1600 as the one the simulation sets.
        sim.setAllowedValues(Sim::propISO, u16s({200, 400, 800, 1600, 3200}));
        // Runs after the defaults above, so an override replaces them, and before the connection,
        // so the camera is already changed when it is first read.
        arrange();
        adaptable.make(sim, adapter);
        TarnwellCamera wrapper;
        // A fatal failure inside connectCamera leaves just that function. The wrapping macro ends
        // SetUp too, so the lines below don't work with a half-connected camera.
        ASSERT_NO_FATAL_FAILURE(dslrtest::connectCamera(camera, wrapper));
        // Without a connection date a dedicated camera doesn't count as active, and the screen
        // would open in its built-in mode.
        wrapper.facts.connectionDate = QDateTime::currentDateTimeUtc();
        wrapper.facts.friendlyDisplayName = QStringLiteral("Adaptable");
        TarnwellManager::shared().setTarnwellCamera(wrapper);
        // Fresh device settings, so that output mirroring switched on by an earlier test doesn't
        // carry over into this one.
        Current::setDeviceSettings(DeviceSettings());
        observer = std::make_shared<TarnwellCameraObserver>(camera);
        observer->observeConnectionState();
        observer->observeTransfers();
        // Taken after the connection, so log() leaves out what connecting wrote and the log checks
        // see what the test itself caused.
        mark = recordtest::startLogCapture();
        window.resize(1024, 1366);
        window.setRootViewController(&root);
        window.show();
    }
    // Takes things down from the screen inwards: the screen first, then the observer, the
    // published camera and the connection. After that the remaining background work and its
    // main-queue blocks are run out, before the preview view and the base fixture go.
    void TearDown() override {
        // Several tests close the screen themselves. The QPointer covers a screen already deleted,
        // and the second check one that is no longer presented.
        if (screen && root.presentedViewController()) screen->dismiss(false);
        advance(0.5);
        observer->removeObservers();
        TarnwellManager::shared().setTarnwellCamera(std::nullopt);
        adaptable.drop();
        // Polled with a zero wait instead of blocking once, so the main loop keeps turning while
        // background work finishes. Work that needs the main thread can then still end.
        EXPECT_TRUE(testsupport::spinUntil(
            [] { return platform::DispatchQueue::waitForBackgroundWork(std::chrono::milliseconds(0)); }, 120000));
        // Background work may have left blocks for the main thread. They run here, while the
        // fixture's members still exist.
        EXPECT_TRUE(testsupport::drainMainQueue());
        CameraLiveViewHelper::shared().clearVideoPreviewView();
        OffscreenUiTest::TearDown();
        qputenv("TMPDIR", oldTmp);
    }
    // Presents the screen without animation. The last check makes sure it came up in dedicated
    // mode; in the built-in mode the tiles these tests look for would not be the ones shown.
    void open() {
        screen = new CameraSettingsViewController;
        root.present(screen, false);
        advance(0.01);
        ASSERT_TRUE(screen->isViewLoaded());
        ASSERT_TRUE(screen->isTarnwell);
    }
    // Dereferences the optional, so it may be called only while a camera is published. After a
    // disconnection the manager holds none, as the last test checks.
    TarnwellCamera wrapper() const { return *TarnwellManager::shared().tarnwellCamera(); }
    QString model() const { return wrapper().model; }
    // Null when no tile carries the identifier. Callers that dereference the result directly rely
    // on the tile being in the row, which includes hidden tiles.
    CameraSettingButton* tile(TWLPropertyIdentifier id) const {
        for (const auto& t : screen->tarnwellSettingButtons)
            if (t && t->tarnwellPropertyIdentifier == id) return t;
        return nullptr;
    }
    QString shown(TWLPropertyIdentifier id) const {
        CameraSettingButton* t = tile(id);
        return t && t->topRowLabel ? t->topRowLabel->text() : QStringLiteral("<none>");
    }
    // Read from the camera's property rather than from the screen, so comparing it with shown()
    // checks a tile against its source. The property must exist and have a current value.
    QString cameraText(TWLPropertyIdentifier id) const {
        return camera->propertyWithIdentifier(id)->currentValue()->localizedDisplayValue();
    }
    // Null both when nothing is presented and when something else is, such as an alert, so a test
    // can poll it until the chooser is there.
    UIPickerBlockyViewController* picker() const {
        return qobject_cast<UIPickerBlockyViewController*>(screen->presentedViewController());
    }
    // Opens a tile's chooser: it comes once the camera's real values are back.
    UIPickerBlockyViewController* openChooser(TWLPropertyIdentifier id) {
        tile(id)->click();
        // Waits in real time without stepping the Clock. That is enough while soft exposure
        // simulation is off; with it on, restoring the real values needs Clock time, and the test
        // for that clicks the tile itself and uses stepUntil.
        EXPECT_TRUE(testsupport::spinUntil([&] { return picker() != nullptr; }, 20000));
        advance(0.5);
        return picker();
    }
    int setsOf(uint16_t code) const {
        int n = 0;
        for (const auto& r : sim.requests())
            if (r.code == setPropValue && r.params.value(0) == code) ++n;
        return n;
    }
    // Counts over the requests the simulator has recorded, not just recent ones. A request without
    // parameters reads as 0 here, so asking for parameter 0 would count those too.
    int requestsOf(uint16_t code, uint32_t param) const {
        int n = 0;
        for (const auto& r : sim.requests())
            if (r.code == code && r.params.value(0) == param) ++n;
        return n;
    }
    QString log() const { return recordtest::logSince(mark); }
    // Whole milliseconds, so that sums of steps meet the delays exactly.
    void step(double seconds) {
        platform::Clock::shared().advance(std::chrono::milliseconds(std::llround(seconds * 1000)));
        // Blocks that became due with the Clock's step may sit on the main queue. They run before
        // the step returns, so a check right after it sees their effect.
        ASSERT_TRUE(testsupport::drainMainQueue());
        advance(0);
    }
    // Moves the Clock on in tenths (animations included) until the
    // condition holds, giving the camera and the pipeline real time between
    // the steps; false when `realMs` of real time passed first.
    bool stepUntil(const std::function<bool()>& condition, int realMs) {
        // The limit is real time, not Clock time. With up to 20 ms of waiting between steps of 0.1
        // s, a limit of 60000 ms allows at most about 3000 steps, some 300 s on the Clock.
        QElapsedTimer elapsed;
        elapsed.start();
        // The condition is tested before anything moves, so one that already holds costs no Clock
        // time.
        while (!condition() && elapsed.elapsed() < realMs) {
            testsupport::spinUntil(
                [&] {
                    platform::ui::advanceAnimations();
                    return condition();
                },
                20);
            // Tested again after the short wait, so the Clock doesn't move another tenth once the
            // condition has come true.
            if (!condition()) step(0.1);
        }
        return condition();
    }
    // The shot: the Clock moves on until the camera saw the shutter's
    // release; the picture's way to the screen takes no Clock time.
    void waitForTestPhoto() {
        // Looks for the shutter request with parameter 2. The test with timings also looks for the
        // one with parameter 1, which comes earlier in the same shot.
        ASSERT_TRUE(stepUntil([&] { return requestsOf(Sim::opShutter, 2) >= 1; }, 60000));
        // Real time with animations driven by hand. Decoding and processing the picture happens
        // off the Clock, hence the generous two minutes.
        ASSERT_TRUE(testsupport::spinUntil(
            [&] {
                QCoreApplication::processEvents();
                platform::ui::advanceAnimations();
                return screen->shownTestPhoto.has_value();
            },
            120000));
    }
    // Reads, changes and writes back, so fields the callback leaves alone keep their stored
    // values. With nothing stored it starts from defaults, and even an empty callback then leaves
    // the model with stored settings.
    void storeSettings(const std::function<void(TarnwellCameraSettings&)>& change) {
        TarnwellCameraSettings s = TarnwellCameraSettings::forModel(model()).value_or(TarnwellCameraSettings());
        change(s);
        s.storeForModel(model());
    }
    ModalAlert* alert() const { return qobject_cast<ModalAlert*>(screen->presentedViewController()); }
    // Matches the title exactly and fails the test when no button has it. The alert must already
    // be presented.
    void pressAlertButton(const QString& title) {
        ModalAlert* a = alert();
        ASSERT_TRUE(a);
        for (RoundedButton* b : a->builtButtons())
            if (b->text() == title) {
                b->click();
                // Half a second on the Clock lets the alert go away, so the next check of the
                // presented controller doesn't find it still there. The loop then ends at once,
                // because the buttons belong to the alert being dismissed.
                advance(0.5);
                return;
            }
        FAIL() << "no button " << title.toStdString();
    }

    QTemporaryDir tmp;
    QByteArray oldTmp;
    // Declared before the connection objects below, so it outlives them: members are destroyed in
    // reverse order.
    Sim sim;
    std::shared_ptr<fixtureadapter::Adapter> adapter = std::make_shared<fixtureadapter::Adapter>();
    dslrtest::AdaptableCamera adaptable;
    // A reference to the field inside `adaptable`, so it shows what make() puts there later
    // without being set again. It has to be declared after `adaptable`.
    std::shared_ptr<TarnwellCore::AdaptablePTPCamera>& camera = adaptable.camera;
    std::shared_ptr<TarnwellCameraObserver> observer;
    qint64 mark = 0;
    platform::ui::Window window;
    platform::ui::ViewController root;
    // Turns null when the screen is deleted, which TearDown uses to tell whether there is anything
    // left to dismiss.
    QPointer<CameraSettingsViewController> screen;
};

TEST_F(DedicatedScreenTest, TheRowHoldsTheTogglesAndOneTilePerStoredPropertyShowingWhatTheCameraReports) {
    open();
    const QList<QString> captions{"Exposure mode", "ISO", "Shutter Speed", "Aperture",
                                  "Image quality", "Focus", "Autofocus system", "White Balance"};
    // An assertion, not an expectation: the loop below indexes eight entries and would run past
    // the end of a shorter list.
    ASSERT_EQ(screen->tarnwellSettingButtons.size(), 8u);
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(screen->tarnwellSettingButtons[i]->captionLabel->text(), captions[i]);
        EXPECT_EQ(screen->tarnwellSettingButtons[i]->tarnwellPropertyIdentifier,
                  TarnwellCameraSettings::storedPropertyIdentifiers[i]);
    }
    // The row's order: brightening, the eight tiles, slow autofocus, the two mirrorings.
    auto* row = screen->view()->findChild<QScrollArea*>("settingRow")->widget();
    // Layout items without a widget, such as spacing, are skipped, so the indexes below count
    // controls.
    QList<QWidget*> order;
    for (int i = 0; i < row->layout()->count(); ++i)
        if (QWidget* w = row->layout()->itemAt(i)->widget()) order << w;
    // One brightening button, eight tiles, slow autofocus and two mirrorings make 12. The hidden
    // tiles count as well, since they stay in the row's layout.
    ASSERT_EQ(order.size(), 12);
    EXPECT_EQ(order.first(), screen->softExposureSimulationButton.data());
    EXPECT_EQ(order[9], screen->slowAutoFocusButton.data());
    EXPECT_EQ(order[10], screen->liveviewMirroringButton.data());
    EXPECT_EQ(order[11], screen->outputMirroringButton.data());
    EXPECT_EQ(screen->softExposureSimulationButton->captionLabel->text(), "Liveview too dark?");
    // The camera has values for four of them; the others are hidden.
    for (const auto id : {TWLPropertyIdentifier::AutoExposureMode, TWLPropertyIdentifier::ISOSpeed,
                          TWLPropertyIdentifier::ShutterSpeed, TWLPropertyIdentifier::Aperture}) {
        EXPECT_TRUE(tile(id)->isVisibleTo(screen->view())) << int(id);
        EXPECT_EQ(shown(id), cameraText(id)) << int(id);
    }
    // Several values to choose from: no pill.
    for (const auto id : {TWLPropertyIdentifier::ISOSpeed, TWLPropertyIdentifier::ShutterSpeed})
        EXPECT_DOUBLE_EQ(platform::ui::alpha(tile(id)->pill), 0.0) << int(id);
    // isVisibleTo asks whether the tile would show if the view did, so the answer reflects the
    // tile's own hiding and not the state of the window.
    for (const auto id : {TWLPropertyIdentifier::ImageQuality, TWLPropertyIdentifier::FocusMode,
                          TWLPropertyIdentifier::AFSystem, TWLPropertyIdentifier::WhiteBalance})
        EXPECT_FALSE(tile(id)->isVisibleTo(screen->view())) << int(id);
    // The ending names how the value arrived: "read" for the first showing, against "via KVO" for
    // later changes, which the next test looks for.
    EXPECT_TRUE(log().contains("CameraSettingButton: " + cameraText(TWLPropertyIdentifier::ISOSpeed) +
                               " current from camera.property - read"));
    // The camera may brighten its live view: all three values are offered.
    EXPECT_TRUE(screen->softExposureSimulationButton->isEnabled());
}

TEST_F(DedicatedScreenTest, ATileFollowsTheCameraAndShowsAPendingValue) {
    open();
    // A change on the camera reaches the tile; 1/30 s warns, 1/60 s does not.
    struct Case {
        // Exposure time in units of 0.0001 s: 333 is about 1/30 s, 167 about 1/60 s, 10000 one
        // second and 80 is 1/125 s.
        quint32 tenThousandths;
        bool alert;
    };
    // Slow and fast values alternate, so the warning has to appear and also go away again, twice.
    for (const Case& c : {Case{333, true}, Case{167, false}, Case{10000, true}, Case{80, false}}) {
        sim.changeProperty(Sim::propShutterSpeed, QVariant::fromValue<quint32>(c.tenThousandths));
        // Three conditions together. The tile and the camera's text agree before the change has
        // arrived as well, so that comparison alone could pass too early; the warning state shows
        // that the new value has reached the tile.
        ASSERT_TRUE(testsupport::spinUntil([&] {
            return sim.propertyValue(Sim::propShutterSpeed).toUInt() == c.tenThousandths &&
                   shown(TWLPropertyIdentifier::ShutterSpeed) == cameraText(TWLPropertyIdentifier::ShutterSpeed) &&
                   tile(TWLPropertyIdentifier::ShutterSpeed)->hasAlert == c.alert;
        }, 20000)) << c.tenThousandths;
        CameraSettingButton* shutter = tile(TWLPropertyIdentifier::ShutterSpeed);
        EXPECT_EQ(shutter->topRowColor(), c.alert ? QColor(0xDE, 0x19, 0x19) : accountBrandColor1()) << c.tenThousandths;
        EXPECT_DOUBLE_EQ(platform::ui::alpha(shutter->alertIcon), c.alert ? 1.0 : 0.0);
        EXPECT_EQ(screen->shutterSpeedAlert->isVisibleTo(screen->view()), c.alert) << c.tenThousandths;
    }
    EXPECT_TRUE(log().contains("via KVO"));

    // A value picked but not yet confirmed by the camera shows as pending.
    sim.setIgnoresSets(true);
    auto* chooser = openChooser(TWLPropertyIdentifier::ISOSpeed);
    ASSERT_TRUE(chooser);
    // value(0) returns a copy that this reference keeps alive, so the titles can still be compared
    // after a row is picked.
    const auto& rows = chooser->components.value(0);
    ASSERT_EQ(rows.size(), 5);
    EXPECT_EQ(rows[0].title, cameraText(TWLPropertyIdentifier::ISOSpeed));
    EXPECT_TRUE(rows[0].isSelected());
    // Kept from before the pick, to show below that the camera's own value stays the same while
    // the tile already shows the new one.
    const QString before = cameraText(TWLPropertyIdentifier::ISOSpeed);
    // Picks the last row. Since the simulator ignores sets, the value is never confirmed and the
    // pending state lasts long enough to check.
    chooser->didSelectRow(4, 0);
    ASSERT_TRUE(testsupport::spinUntil([&] { return shown(TWLPropertyIdentifier::ISOSpeed) == rows[4].title; }, 20000));
    EXPECT_EQ(cameraText(TWLPropertyIdentifier::ISOSpeed), before);
    EXPECT_TRUE(log().contains("CameraSettingButton: " + rows[4].title + " *pending* from camera.property - via KVO"));
    chooser->donePressed();
    advance(0.5);
}

// Narrows the aperture to a single allowed value. This goes through arrange() because the camera
// must already have the short list when it connects.
class LockedApertureTest : public DedicatedScreenTest {
protected:
    void arrange() override { sim.setAllowedValues(Sim::propFNumber, u16s({560})); }
};

TEST_F(LockedApertureTest, APropertyWithOneSettableValueIsLockedAndItsChooserHasOneRow) {
    open();
    CameraSettingButton* aperture = tile(TWLPropertyIdentifier::Aperture);
    EXPECT_EQ(aperture->pillLabel->text(), "LOCKED");
    EXPECT_DOUBLE_EQ(platform::ui::alpha(aperture->pill), 1.0);
    // The contrast: ISO has five values to choose from, so its pill stays hidden on the same
    // screen.
    EXPECT_DOUBLE_EQ(platform::ui::alpha(tile(TWLPropertyIdentifier::ISOSpeed)->pill), 0.0);
    auto* chooser = openChooser(TWLPropertyIdentifier::Aperture);
    ASSERT_TRUE(chooser);
    // A locked property still opens its chooser, with the current value as its one row.
    ASSERT_EQ(chooser->components.value(0).size(), 1);
    EXPECT_EQ(chooser->components[0][0].title, cameraText(TWLPropertyIdentifier::Aperture));
    chooser->donePressed();
    advance(0.5);
}

TEST_F(DedicatedScreenTest, UnderSoftExposureTheExposureTilesShowTheStoredValuesAndTheChooserRestoresTheRealOnes) {
    // These are the photographer's values that the tiles should show while the camera itself runs
    // on the simulation's. Aperture is left out on purpose for the "Unknown" check below.
    storeSettings([](TarnwellCameraSettings& s) {
        s.setExposureSetting(Key::isoSpeed, Exvara::TWLISOValue::initWithNumericISOValue(400), QStringLiteral("400"));
        s.setExposureSetting(Key::shutterSpeed, Exvara::TWLShutterSpeedValue::initWithApproximateDuration(1.0 / 125),
                             QStringLiteral("1/125"));
    });
    bool done = false;
    // Switched on before the screen opens, so the tiles are built with the mode already active.
    // The completion needs Clock time, hence stepUntil.
    TarnwellCameraSettings::forModel(model())->setSoftExposureSimulationMode(wrapper(), Mode::on, [&] { done = true; });
    EXPECT_TRUE(stepUntil([&] { return done; }, 30000));
    ASSERT_TRUE(done);
    // The camera really stands at ISO 1600 while 400 is stored, so a tile showing "400" can't have
    // taken it from the camera.
    ASSERT_EQ(sim.propertyValue(Sim::propISO).toUInt(), 1600u);
    open();
    EXPECT_EQ(shown(TWLPropertyIdentifier::ISOSpeed), "400");
    EXPECT_EQ(shown(TWLPropertyIdentifier::ShutterSpeed), "1/125");
    // No aperture was stored, and under simulation the tile doesn't fall back on what the camera
    // reports.
    EXPECT_EQ(shown(TWLPropertyIdentifier::Aperture), "Unknown");
    // The exposure mode is not replaced by a stored value; this tile goes on showing the camera's.
    EXPECT_EQ(shown(TWLPropertyIdentifier::AutoExposureMode), cameraText(TWLPropertyIdentifier::AutoExposureMode));
    EXPECT_TRUE(log().contains("CameraSettingButton: 400 from *settings due to softExposureSim*"));
    EXPECT_EQ(screen->softExposureSimulationButton->pillLabel->text(), "ON");

    // The chooser comes once the camera holds the real values again; the
    // mode stays on, so the tile keeps the stored value.
    tile(TWLPropertyIdentifier::ISOSpeed)->click();
    // Set by the tap itself, before the camera has answered. While it is set, this tile has the
    // real values to give up again when its chooser closes.
    EXPECT_TRUE(tile(TWLPropertyIdentifier::ISOSpeed)->didDisableSoftExposureSimulation);
    EXPECT_TRUE(stepUntil([&] { return picker() != nullptr; }, 30000));
    ASSERT_TRUE(picker());
    // The real ISO is back on the camera although the mode still reads on: simulation is suspended
    // for the chooser, not switched off.
    EXPECT_EQ(sim.propertyValue(Sim::propISO).toUInt(), 400u);
    EXPECT_EQ(Current::tarnwellSoftExposureSimulationMode(), Mode::on);
    EXPECT_EQ(shown(TWLPropertyIdentifier::ISOSpeed), "400");
    // Closed: the simulation's values again.
    picker()->donePressed();
    EXPECT_TRUE(stepUntil([&] { return sim.propertyValue(Sim::propISO).toUInt() == 1600u; }, 30000));
    EXPECT_EQ(sim.propertyValue(Sim::propISO).toUInt(), 1600u);
    // Cleared once the simulation's values have returned.
    EXPECT_FALSE(tile(TWLPropertyIdentifier::ISOSpeed)->didDisableSoftExposureSimulation);
}

TEST_F(DedicatedScreenTest, TogglesChangeOnlyTheirModelsStoredSettingsAndAskBeforeSwitchingOn) {
    // Without stored settings for the model the taps do nothing.
    open();
    screen->slowAutoFocusButton->click();
    screen->liveviewMirroringButton->click();
    screen->softExposureSimulationButton->click();
    EXPECT_FALSE(screen->presentedViewController());
    // The taps must not create settings as a side effect either.
    EXPECT_FALSE(TarnwellCameraSettings::forModel(model()));

    // A second model with its own settings. It stays mirrored while this model's mirroring is
    // switched off below, which shows that the settings are kept per model.
    TarnwellCameraSettings other;
    other.mirrored = true;
    other.storeForModel(QStringLiteral("Another model"));
    storeSettings([](TarnwellCameraSettings&) {});
    // The settings were stored behind the screen's back, so the controls are rebuilt to pick them
    // up.
    screen->refreshControls(false);
    EXPECT_EQ(screen->slowAutoFocusButton->pillLabel->text(), "OFF");
    // Untouched default settings have the live view mirrored, so the first tap below switches
    // mirroring off.
    EXPECT_EQ(screen->liveviewMirroringButton->pillLabel->text(), "MIRRORED");

    screen->slowAutoFocusButton->click();
    EXPECT_TRUE(TarnwellCameraSettings::forModel(model())->slowAutofocus);
    EXPECT_EQ(screen->slowAutoFocusButton->pillLabel->text(), "ON");
    EXPECT_EQ(screen->slowAutoFocusButton->pillColor(), accountBrandColor1());
    screen->liveviewMirroringButton->click();
    EXPECT_FALSE(TarnwellCameraSettings::forModel(model())->mirrored);
    EXPECT_TRUE(TarnwellCameraSettings::forModel("Another model")->mirrored);
    EXPECT_EQ(screen->liveviewMirroringButton->pillLabel->text(), "NOT MIRRORED");

    // Brightening: asked first; "Cancel" changes nothing.
    screen->softExposureSimulationButton->click();
    ASSERT_TRUE(alert());
    EXPECT_EQ(alert()->titleString, "Using Flash?");
    pressAlertButton("Cancel");
    EXPECT_EQ(Current::tarnwellSoftExposureSimulationMode(), Mode::off);
    EXPECT_EQ(screen->softExposureSimulationButton->pillLabel->text(), "OFF");
    screen->softExposureSimulationButton->click();
    pressAlertButton("Brighten liveview");
    // The pill changes at once; the camera follows later, which is why the ISO and the mode are
    // waited for separately.
    EXPECT_EQ(screen->softExposureSimulationButton->pillLabel->text(), "ON");
    EXPECT_TRUE(stepUntil([&] { return sim.propertyValue(Sim::propISO).toUInt() == 1600u; }, 30000));
    EXPECT_EQ(Current::tarnwellSoftExposureSimulationMode(), Mode::on);
    // Off at once, without asking.
    screen->softExposureSimulationButton->click();
    EXPECT_FALSE(screen->presentedViewController());
    EXPECT_EQ(screen->softExposureSimulationButton->pillLabel->text(), "OFF");
    // The same on the way back: the pill already reads "OFF" while the mode ends once the camera
    // has been given its values.
    EXPECT_TRUE(stepUntil([&] { return Current::tarnwellSoftExposureSimulationMode() == Mode::off; }, 30000));
    EXPECT_EQ(Current::tarnwellSoftExposureSimulationMode(), Mode::off);

    // Photos mirroring: asked before on, off at once.
    screen->outputMirroringButton->click();
    EXPECT_EQ(alert()->titleString, "Text in your photos will appear backwards");
    pressAlertButton("Continue");
    // Photo mirroring lives in the device settings, unlike the live view's mirroring, which is
    // stored with the camera model.
    EXPECT_TRUE(Current::deviceSettings()->mirrorOutput);
    EXPECT_EQ(screen->outputMirroringButton->pillLabel->text(), "MIRRORED");
    screen->outputMirroringButton->click();
    EXPECT_FALSE(screen->presentedViewController());
    EXPECT_FALSE(Current::deviceSettings()->mirrorOutput);
}

// The test photo's clock: when autofocus engages and the shutter fires,
// counted from the moment the camera was prepared.
struct TimingCase {
    // Becomes the suffix of the test's name, so it has to be unique and made of letters, digits or
    // underscores.
    const char* name;
    bool delay;
    bool slowAutofocus;
    // Clock seconds after the log line "camera prepared", in tenths, the resolution at which the
    // loop below looks.
    double autofocusAt;
    double shutterAt;
};

class TestPhotoTimingTest : public DedicatedScreenTest, public ::testing::WithParamInterface<TimingCase> {};

TEST_P(TestPhotoTimingTest, AutofocusAndShutterComeOnTheClock) {
    const TimingCase& c = GetParam();
    storeSettings([&](TarnwellCameraSettings& s) { s.slowAutofocus = c.slowAutofocus; });
    // What the simulated camera delivers when its shutter fires; the test needs it to see the shot
    // come back.
    sim.setShotObjects({{0, QStringLiteral("IMG_0001.JPG"), 0x3801, halvesJpeg()}});
    open();
    if (c.delay) screen->delaySwitch->findChildren<QPushButton*>().at(1)->click();
    screen->testPhotoButton->click();
    EXPECT_FALSE(screen->testPhotoButton->isEnabled());
    // Waiting here doesn't step the Clock, so the loop's tenth 0 is the moment of preparation.
    ASSERT_TRUE(testsupport::spinUntil([&] { return log().contains("CameraSettingsVC testPhoto: camera prepared"); }, 20000));
    std::optional<double> autofocus;
    std::optional<double> shutter;
    const QString engage = QStringLiteral("TarnwellManager autoFocus(): engage");
    const QString shot = QStringLiteral("CameraSettingsVC testPhoto: taking the photo");
    // Looks once at time 0 before the first step, then after every tenth up to 4.0 s. The latest
    // shutter expected is at 3.0 s, which leaves room for a late one to be measured rather than
    // missed.
    for (int tenth = 0; tenth <= 40 && !shutter; ++tenth) {
        if (tenth > 0) step(0.1);
        // Only the first sighting is kept, since the line stays in the log afterwards. Thirteen
        // steps give 13 / 10.0, which equals the literal 1.3, so the comparisons below are exact.
        if (!autofocus && log().contains(engage)) autofocus = tenth / 10.0;
        if (!shutter && log().contains(shot)) shutter = tenth / 10.0;
    }
    ASSERT_TRUE(autofocus);
    ASSERT_TRUE(shutter);
    EXPECT_DOUBLE_EQ(*autofocus, c.autofocusAt);
    EXPECT_DOUBLE_EQ(*shutter, c.shutterAt);
    // The camera saw both; the shot comes back as the test photo.
    ASSERT_TRUE(testsupport::spinUntil([&] { return requestsOf(Sim::opShutter, 1) == 1; }, 20000));
    EXPECT_EQ(requestsOf(Sim::opAutoFocus, 1), 1);
    ASSERT_NO_FATAL_FAILURE(waitForTestPhoto());
    advance(0.5);
    EXPECT_DOUBLE_EQ(platform::ui::alpha(screen->previewView), 1.0);
    EXPECT_TRUE(screen->testPhotoButton->isEnabled());
}

// With the delay the shutter fires at 3.0 s and autofocus comes 1.0 s before it, or 2.0 s before
// when slow. Without it autofocus starts at 0 and the shutter follows after 1.3 s, or 2.3 s when
// slow.
INSTANTIATE_TEST_SUITE_P(Dedicated, TestPhotoTimingTest,
                         ::testing::Values(TimingCase{"delayWithSlowAutofocus", true, true, 1.0, 3.0},
                                           TimingCase{"delay", true, false, 2.0, 3.0},
                                           TimingCase{"noDelay", false, false, 0.0, 1.3},
                                           TimingCase{"noDelayWithSlowAutofocus", false, true, 0.0, 2.3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(DedicatedScreenTest, ATestPhotoComesMirroredWithOutputMirroringAndCloseReturnsToTheControls) {
    auto settings = Current::deviceSettings();
    settings->mirrorOutput = true;
    Current::setDeviceSettings(settings);
    sim.setShotObjects({{0, QStringLiteral("IMG_0001.JPG"), 0x3801, halvesJpeg()}});
    open();
    screen->testPhotoButton->click();
    ASSERT_TRUE(testsupport::spinUntil([&] { return log().contains("CameraSettingsVC testPhoto: camera prepared"); }, 20000));
    ASSERT_NO_FATAL_FAILURE(waitForTestPhoto());
    const QImage photo = *screen->shownTestPhoto;
    // The source photo is red on the left. Blue at one eighth of the width and red at seven
    // eighths therefore mean that it was flipped.
    const QColor left = photo.pixelColor(photo.width() / 8, photo.height() / 2);
    const QColor right = photo.pixelColor(photo.width() * 7 / 8, photo.height() / 2);
    EXPECT_GT(left.blue(), 200);
    EXPECT_LT(left.red(), 60);
    EXPECT_GT(right.red(), 200);
    advance(0.5);
    // The first close takes away the photo and leaves the screen; the second one closes the
    // screen.
    screen->closeTapped();
    advance(0.5);
    EXPECT_EQ(root.presentedViewController(), screen.data());
    EXPECT_DOUBLE_EQ(platform::ui::alpha(screen->previewView), 0.0);
    screen->closeTapped();
    advance(0.5);
    EXPECT_FALSE(root.presentedViewController());
}

TEST_F(DedicatedScreenTest, AShotTheCameraRefusesDismissesTheScreen) {
    // Makes the simulator answer the next shutter request with an error code. Everything before
    // it, autofocus included, runs normally.
    sim.failNext(Sim::opShutter, 0x2002);
    open();
    screen->testPhotoButton->click();
    ASSERT_TRUE(testsupport::spinUntil([&] { return log().contains("CameraSettingsVC testPhoto: camera prepared"); }, 20000));
    // Clock steps are needed twice over: for the wait before the shutter and for the animated
    // dismissal after the refusal.
    EXPECT_TRUE(stepUntil([&] { return !root.presentedViewController(); }, 60000));
    EXPECT_TRUE(log().contains("CameraSettingsVC handleTarnwellImage(): ERROR, tarnwell call missing return values, failing"));
}

TEST_F(DedicatedScreenTest, AShotFiredOnTheCameraShowsAsTheTestPhoto) {
    open();
    // The photographer presses the camera's own shutter: a new file on the card.
    sim.addObject({0, QStringLiteral("IMG_0002.JPG"), 0x3801, halvesJpeg()});
    // The test button was not tapped, so there is no countdown to step through; the wait is for
    // the transfer and the picture in real time.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            QCoreApplication::processEvents();
            return screen->shownTestPhoto.has_value();
        },
        120000));
    EXPECT_EQ(root.presentedViewController(), screen.data());
}

TEST_F(DedicatedScreenTest, TheCameraDisconnectingClosesTheScreen) {
    open();
    ASSERT_TRUE(camera->connected());
    bool done = false;
    camera->disconnect([&](const auto&) { done = true; }, nullptr);
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }, 20000));
    // The close is animated: the Clock moves on until the screen has gone.
    ASSERT_TRUE(stepUntil([&] { return !root.presentedViewController(); }, 20000));
    // The manager has let go of the camera as well, so wrapper() and model() can't be used from
    // here on.
    EXPECT_FALSE(TarnwellManager::shared().tarnwellCamera());
}

}  // namespace
