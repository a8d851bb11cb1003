// The property side of the Fujifilm camera against the simulator: reported
// values, capabilities records, exposure set by nudging and the aperture
// sweep.

#include "FujiCameraTestSupport.h"

#include "Exvara/TWLApertureValue.h"
#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLShutterSpeedValue.h"
#include "TarnwellCore/Fuji/Values/FujiAutoISOValue.h"
#include "TarnwellCore/Fuji/Values/FujiEmulatedISOValue.h"
#include "testsupport/TestEnvironment.h"

using namespace TarnwellCore;
using namespace fujitest;
using ExposureValue = std::shared_ptr<Exvara::TWLUniversalExposurePropertyValue>;

namespace {

// Gives null unless the variant holds exactly an ExposureValue pointer. A variant made from a
// derived pointer has another meta type and would also give null, which is why the tests convert
// to ExposureValue before they wrap a value. Null also serves the waits below as "no value has
// arrived yet".
ExposureValue exposureOf(const QVariant& v) {
    return v.metaType() == QMetaType::fromType<ExposureValue>() ? v.value<ExposureValue>() : nullptr;
}

// Applies a payload and waits until the camera has stored what it gives
// (the valid-values observers of ISO and shutter speed are told last).
void applyCapabilities(const std::shared_ptr<FujiCamera>& camera, const QByteArray& payload, TWLPropertyIdentifier last) {
    // The observer is registered before the payload goes in, so its call cannot be missed. It
    // writes to a local by reference and therefore has to be removed before this function returns.
    bool told = false;
    const QString token = camera->observeValidSettableValuesForProperty(last, [&](auto, const auto&) { told = true; });
    camera->applyCapabilitiesPayload(payload);
    // An EXPECT rather than an ASSERT: after a timeout the function must still go on to remove the
    // observer.
    EXPECT_TRUE(testsupport::spinUntil([&] { return told; }, 10000));
    camera->removeSettableValuesObserverForProperty(last, token);
}

}  // namespace

// Feeds one hand-made batch to a camera that is never connected and reads back the lists. Each
// record shows a different decoding rule: flag bits in ISO, signed numbers and a repeated value in
// exposure compensation, and code tables for white balance and film simulation.
TEST(FujiCameraProperties, CapabilityRecordsGiveValidValues) {
    testsupport::TestEnvironment env;
    CameraRig rig(at(231));
    const auto& cam = rig.camera;
    using Sim = FujiCameraSimulator;
    applyCapabilities(cam,
                      Sim::capabilities({Sim::capabilityRecord(0xD02A, 6, 4, 0, {512, 0x40000000 | 25600, 0x80000000 | 3200}),
                                         Sim::capabilityRecord(0x5010, 3, 2, 0, {uint16_t(-1000), 0, 1000, 0, 2000}),
                                         Sim::capabilityRecord(0x5005, 4, 2, 2, {2, 3, 0x8006, 0x800D, 0x800E}),
                                         Sim::capabilityRecord(0xD001, 4, 2, 1, {1, 11, 17, 18})}),
                      TWLPropertyIdentifier::Aperture);
    // The list keeps the order of the record: 512 is a plain ISO, the value with bit 0x40000000
    // becomes an emulated one, and the value with bit 0x80000000 becomes automatic ISO.
    const auto iso = cam->validSettableValuesForProperty(TWLPropertyIdentifier::ISOSpeed);
    ASSERT_EQ(iso.size(), 3);
    // A plain value must be neither of the two special kinds, so both casts have to fail.
    EXPECT_FALSE(std::dynamic_pointer_cast<FujiEmulatedISOValue>(exposureOf(iso[0])));
    EXPECT_FALSE(std::dynamic_pointer_cast<FujiAutoISOValue>(exposureOf(iso[0])));
    EXPECT_TRUE(std::dynamic_pointer_cast<FujiEmulatedISOValue>(exposureOf(iso[1])));
    const auto automatic = std::dynamic_pointer_cast<FujiAutoISOValue>(exposureOf(iso[2]));
    ASSERT_TRUE(automatic);
    // The cap is what remains once the flag bit is gone: 0x80000000 | 3200 gives 3200.
    EXPECT_EQ(automatic->isoCap(), 3200);
    QStringList ec;
    // The codes are thousandths of a stop in signed 16 bits: uint16_t(-1000) is 64536 on the wire
    // and has to come back as -1. The list ends at the second 0, so the 2000 behind it never shows
    // up as +2.
    for (const auto& v : cam->validSettableValuesForProperty(TWLPropertyIdentifier::ExposureCompensation))
        ec << exposureOf(v)->localizedDisplayValue();
    EXPECT_EQ(ec, (QStringList{"-1", "0", "+1"}));  // the repeated 0 ends the list
    // Unmapped codes (3, 0x800D, 0x800E; films 17 and 18) are left out.
    EXPECT_EQ(cam->validSettableValuesForProperty(TWLPropertyIdentifier::WhiteBalance), (QVariantList{0ull, 5ull}));
    // Wire codes are translated to universal ones: film 1 becomes 0 and film 11 becomes 5, which
    // DisplayTexts below shows as Classic Chrome. In the white balance list above, 2 becomes 0 and
    // 0x8006 becomes 5, shown as Shade.
    EXPECT_EQ(cam->validSettableValuesForProperty(TWLPropertyIdentifier::ColorTone), (QVariantList{0ull, 5ull}));
}

TEST(FujiCameraProperties, TheCapabilitiesWalkSkipsAndStops) {
    testsupport::TestEnvironment env;
    CameraRig rig(at(232));
    const auto& cam = rig.camera;
    using Sim = FujiCameraSimulator;
    // Shutter speeds from a model X-T4: 1/8000 s to 30 s in thirds.
    applyCapabilities(cam, Sim::capabilities({Sim::capabilityRecord(0xD240, 6, 4, 0, {})}), TWLPropertyIdentifier::Aperture);
    // The shutter record carries no values of its own, yet a full list comes back: its presence is
    // enough, and the speeds follow from the model.
    const auto speeds = cam->validSettableValuesForProperty(TWLPropertyIdentifier::ShutterSpeed);
    ASSERT_FALSE(speeds.isEmpty());
    // 13 stops on one side of a second and 5 on the other make 18; at three steps a stop that is
    // 54 steps, and the extra one counts both ends of the range: 55.
    EXPECT_EQ(speeds.size(), 3 * 18 + 1);  // 1/8000 s is 13 stops below a second, 30 s almost 5 above
    // A record of length 0 does not move the walk on: it ends there, so the
    // shutter record after it is not read and the shutter list goes.
    const QByteArray payload = QByteArray::fromHex("03000000") + Sim::capabilityRecord(0x5005, 4, 2, 2, {4}) +
                               QByteArray::fromHex("00000000") + Sim::capabilityRecord(0xD240, 6, 4, 0, {});
    // The count at the front says 3 and covers the empty record and the shutter record too, so it
    // is the zero length that ends the walk, not the count.
    applyCapabilities(cam, payload, TWLPropertyIdentifier::Aperture);
    // A batch replaces what the one before it gave: the 55 speeds from the first payload do not
    // survive a payload whose shutter record is never reached.
    EXPECT_TRUE(cam->validSettableValuesForProperty(TWLPropertyIdentifier::ShutterSpeed).isEmpty());
    // The record ahead of the stop still counts. Ending the walk early does not throw away what
    // was already read.
    EXPECT_EQ(cam->validSettableValuesForProperty(TWLPropertyIdentifier::WhiteBalance), QVariantList{4ull});
}

// A batch is taken as the full state for shutter speed and aperture: when it names neither, both
// turn automatic instead of keeping their old values. The camera needs no connection for this, and
// the results can be read as soon as applyPropertyChanges returns.
TEST(FujiCameraProperties, ABatchWithoutShutterOrApertureMakesThemAutomatic) {
    testsupport::TestEnvironment env;
    CameraRig rig(at(233));
    const auto& cam = rig.camera;
    QList<TWLPropertyIdentifier> told;
    const QString t = cam->observeChangesToProperty(TWLPropertyIdentifier::Aperture, [&](auto id, const auto&, const auto&) { told << id; });
    // Aperture is in hundredths, so 560 is f/5.6. In the shutter value the top bit marks a
    // fraction of a second and the rest is the denominator in thousandths: 125000 is 1/125 s.
    cam->applyPropertyChanges({{0x5007, 560}, {0xD240, 0x80000000 | 125000}});
    ASSERT_TRUE(cam->autoexposureResult());
    EXPECT_EQ(exposureOf(cam->valueForProperty(TWLPropertyIdentifier::Aperture))->succinctDescription(),
              Exvara::TWLApertureValue::initWithApproximateDecimalValue(5.6)->succinctDescription());
    cam->applyPropertyChanges({{0x5001, 3}});
    const auto aperture = exposureOf(cam->valueForProperty(TWLPropertyIdentifier::Aperture));
    ASSERT_TRUE(aperture);
    // Automatic is a value of its own, not a missing one: the pointer is there but names no
    // definite aperture.
    EXPECT_FALSE(aperture->isDeterminate());
    // One call for f/5.6 and one for the change to automatic, although the second batch never
    // mentioned the aperture.
    EXPECT_EQ(told.size(), 2);
    EXPECT_FALSE(cam->autoexposureResult());
    // Shutter speed and aperture stay known while automatic, and 0x5001 adds the battery level.
    EXPECT_EQ(cam->knownProperties(),
              (QList<TWLPropertyIdentifier>{TWLPropertyIdentifier::ShutterSpeed, TWLPropertyIdentifier::Aperture,
                                            TWLPropertyIdentifier::BatteryLevel}));
}

TEST(FujiCameraProperties, TheSweepFindsTheLensApertures) {
    testsupport::TestEnvironment env;
    CameraRig rig(at(234));
    ASSERT_TRUE(rig.connect());
    // The sweep runs as part of connecting. 30 nudges each way are more than the 13 between the
    // lens's ends, so both ends are reached from any start. The way back is 3.5, 4, 4.5, 5, 5.6:
    // four nudges.
    EXPECT_EQ(rig.sim.nudges(0x902D), 30 + 30 + 4);  // back from f/3.5 to f/5.6
    EXPECT_EQ(rig.sim.aperture(), 560u);  // back where it started
    const auto apertures = rig.camera->validSettableValuesForProperty(TWLPropertyIdentifier::Aperture);
    QStringList texts;
    for (const auto& v : apertures) texts << exposureOf(v)->succinctDescription();
    // From f/3.5 to f/16 in thirds there are 13 steps and so 14 apertures. The nudges that push
    // against either end must not add repeated entries.
    ASSERT_EQ(texts.size(), 14) << texts.join(' ').toStdString();
    const QString f35 = Exvara::TWLApertureValue::initWithApproximateDecimalValue(3.5)->succinctDescription();
    const QString f16 = Exvara::TWLApertureValue::initWithApproximateDecimalValue(16)->succinctDescription();
    // Either direction of the list is accepted; only the two ends matter here.
    EXPECT_TRUE((texts.first() == f35 && texts.last() == f16) || (texts.first() == f16 && texts.last() == f35)) << texts.join(' ').toStdString();
}

TEST(FujiCameraProperties, AWholeStopIsThreeNudgesAndEndsWithTheNextBatch) {
    testsupport::TestEnvironment env;
    CameraRig rig(at(235));
    ASSERT_TRUE(rig.connect());
    // The first poll brings the camera's values.
    advance(0.25);
    // The number of nudges is worked out from the current value, so the change must not be asked
    // for before a poll has delivered one.
    ASSERT_TRUE(testsupport::spinUntil([&] { return exposureOf(rig.camera->valueForProperty(TWLPropertyIdentifier::ShutterSpeed)) != nullptr; }, 10000));
    // Three nudges lead here from 1/125 s: 1/100, 1/80, 1/60. The proxy test below needs a single
    // nudge to reach 1/100 s.
    const auto target = Exvara::TWLShutterSpeedValue::initWithApproximateDuration(1.0 / 60);
    // The change ends with the batch that brings the new value: the value is
    // in the store when the caller hears.
    int calls = 0;
    std::optional<platform::Error> error;
    bool storedAtEnd = false;
    rig.camera->setValue(QVariant::fromValue(ExposureValue(target)), TWLPropertyIdentifier::ShutterSpeed,
                         [&](const std::optional<platform::Error>& e) {
                             ++calls;
                             error = e;
                             const auto now = exposureOf(rig.camera->valueForProperty(TWLPropertyIdentifier::ShutterSpeed));
                             storedAtEnd = now && now->isEqual(*target);
                         });
    ASSERT_TRUE(testsupport::spinUntil([&] { return rig.sim.nudges(0x902C) == 3; }, 10000));
    for (const auto& r : rig.sim.requests()) {
        if (r.code == 0x902C) {
            // The one parameter is the direction. It is 0 for this longer exposure, while raising
            // the exposure compensation in the next test sends 1.
            EXPECT_EQ(r.params, QList<uint32_t>{0});
        }
    }
    EXPECT_EQ(rig.sim.shutterSpeed(), 0x80000000u | 60000);
    // The simulator already has the new speed, but the caller has heard nothing that proves it.
    // Only the next poll, another 0.25 s on the clock, brings the batch that completes the change.
    rig.sim.settle();
    advance(0.25);
    ASSERT_TRUE(testsupport::spinUntil([&] { return calls == 1; }, 10000));
    EXPECT_FALSE(error);
    EXPECT_TRUE(storedAtEnd);
    EXPECT_TRUE(exposureOf(rig.camera->valueForProperty(TWLPropertyIdentifier::ShutterSpeed))->isEqual(*target));
}

TEST(FujiCameraProperties, ChangesThatCannotRunOrNeverEnd) {
    testsupport::TestEnvironment env;
    auto profile = at(236);
    // The camera accepts nudges without moving, so no batch ever confirms a change and only the
    // time limit can end it.
    profile.nudgesIgnored = true;
    CameraRig rig(profile);
    ASSERT_TRUE(rig.connect());
    advance(0.25);
    ASSERT_TRUE(testsupport::spinUntil([&] { return exposureOf(rig.camera->valueForProperty(TWLPropertyIdentifier::ExposureCompensation)) != nullptr; }, 10000));
    const auto plusOne = Exvara::TWLExposureCompensationValue::initWithStopsFromZeroEV(Exvara::TWLExposureStops(1, 0, false));
    // The second argument counts sixths of a stop: 4 sixths are two thirds, which is two nudges.
    const auto plusTwoThirds = Exvara::TWLExposureCompensationValue::initWithStopsFromZeroEV(Exvara::TWLExposureStops(0, 4, false));
    // The camera takes the nudges but its values never change: 1014 after 5 s,
    // then the queued change runs.
    Answer first, second;
    rig.camera->setValue(QVariant::fromValue(ExposureValue(plusOne)), TWLPropertyIdentifier::ExposureCompensation, first.callback());
    rig.camera->setValue(QVariant::fromValue(ExposureValue(plusTwoThirds)), TWLPropertyIdentifier::ExposureCompensation, second.callback());
    // The change is now listening for its new value. Moving the clock before this point could let
    // the five seconds pass too early.
    ASSERT_TRUE(testsupport::spinUntil([&] { return rig.camera->eventListenerCount() == 1; }, 10000));
    EXPECT_EQ(rig.sim.nudges(0x902E), 3);
    advance(5.0);
    ASSERT_TRUE(first.wait());
    EXPECT_EQ(first.code(), 1014);
    ASSERT_TRUE(testsupport::spinUntil([&] { return rig.camera->eventListenerCount() == 1; }, 10000));
    // Two more nudges, not one back: the second change starts from the value the camera still
    // reports, 0, and not from the +1 that the first one failed to reach. The direction check
    // below confirms it, as every nudge goes up.
    EXPECT_EQ(rig.sim.nudges(0x902E), 5);
    for (const auto& r : rig.sim.requests()) {
        if (r.code == 0x902E) {
            EXPECT_EQ(r.params, QList<uint32_t>{1});
        }
    }
    advance(5.0);
    ASSERT_TRUE(second.wait());
    EXPECT_EQ(second.code(), 1014);
    // Outside live view (file browsing): 1008 with the live-view text.
    Answer toFiles;
    rig.camera->setCurrentCommandCategories(TWLCameraAvailableCommandCategory::FilesystemAccess, toFiles.callback());
    ASSERT_TRUE(toFiles.wait());
    Answer outside;
    rig.camera->setValue(QVariant::fromValue(ExposureValue(plusOne)), TWLPropertyIdentifier::ExposureCompensation, outside.callback());
    ASSERT_TRUE(outside.wait());
    EXPECT_EQ(outside.code(), 1008);
    EXPECT_EQ(outside.error->userInfo.value(QLatin1String(TWLErrorCodeDescriptionKey)).toString(),
              QStringLiteral("Requires live view to be enabled"));
    // A value of the wrong kind: 1008 at once, nothing sent.
    Answer wrong;
    rig.camera->setValue(QVariant::fromValue(ExposureValue(plusOne)), TWLPropertyIdentifier::ShutterSpeed, wrong.callback());
    ASSERT_TRUE(wrong.wait());
    EXPECT_EQ(wrong.code(), 1008);
}

TEST(FujiCameraProperties, AFailedNudgeIsReported) {
    testsupport::TestEnvironment env;
    auto profile = at(237);
    profile.nudgeCode = 0x2002;
    CameraRig rig(profile);
    ASSERT_TRUE(rig.connect());  // the sweep fails quietly
    advance(0.25);
    ASSERT_TRUE(testsupport::spinUntil([&] { return exposureOf(rig.camera->valueForProperty(TWLPropertyIdentifier::ExposureCompensation)) != nullptr; }, 10000));
    Answer a;
    const auto plusOne = Exvara::TWLExposureCompensationValue::initWithStopsFromZeroEV(Exvara::TWLExposureStops(1, 0, false));
    rig.camera->setValue(QVariant::fromValue(ExposureValue(plusOne)), TWLPropertyIdentifier::ExposureCompensation, a.callback());
    // The clock is not moved after the request, so the answer comes from the refused nudge itself
    // and not from the five-second limit.
    ASSERT_TRUE(a.wait());
    ASSERT_TRUE(a.error);
    // The camera's own response code travels in the error's userInfo, separate from the error's
    // code.
    EXPECT_EQ(a.error->userInfo.value(QLatin1String(TWLPTPResponseCodeKey)).toUInt(), 0x2002u);
}

TEST(FujiCameraProperties, TheDiagnosticsReport) {
    testsupport::TestEnvironment env;
    // The service is created without a model or serial, which is what puts Unknown into the camera
    // and UID lines.
    const auto camera = FujiCamera::create(FujiService::create(QString(), QStringLiteral("127.0.0.1"), QString(), QStringLiteral("kiosk")));
    camera->applyPropertyChanges({{0x5005, 2}});
    const QStringList lines = QString::fromUtf8(camera->generateDiagnosticsReport()).split(QLatin1Char('\n'));
    // Stops the test before the indexing below could run past the end of a short report.
    ASSERT_GE(lines.size(), 14);
    EXPECT_EQ(lines[0], QStringLiteral("Camera: FUJIFILM Unknown"));
    EXPECT_EQ(lines[1], QStringLiteral("Camera Version: 1.0"));
    EXPECT_EQ(lines[2], QStringLiteral("Camera UID: Unknown"));
    // Only the prefix can be compared, since the rest depends on when the test runs.
    EXPECT_TRUE(lines[6].startsWith(QStringLiteral("Date Generated: ")));
    EXPECT_EQ(lines.mid(7, 3), (QStringList{"", "-- Properties --", ""}));
    // Shutter speed and aperture came in as automatic with the battery-less batch.
    EXPECT_EQ(lines.mid(10), (QStringList{"0x5005: 2", "0x5007: 4294967295", "0xd240: 4294967295", "",
                                          "-- Reported Universal Valid Values --", ""}));
}

TEST(FujiCameraProperties, DisplayTexts) {
    testsupport::TestEnvironment env;
    const auto camera = FujiCamera::create(FujiService::create("X-T4", "127.0.0.1", "SERIAL", "kiosk"));
    struct Case {
        TWLPropertyIdentifier identifier;
        QVariant value;
        QString text;
    };
    // A value without an entry in its table gives an empty text, as film simulation 7 and drive
    // mode 0 do. A count such as the shots available is shown as the number itself.
    const Case cases[] = {{TWLPropertyIdentifier::ShotsAvailable, 12ull, "12"},
                          {TWLPropertyIdentifier::ColorTone, 7ull, ""},
                          {TWLPropertyIdentifier::ColorTone, 5ull, "Classic Chrome"},
                          {TWLPropertyIdentifier::WhiteBalance, 5ull, "Shade"},
                          {TWLPropertyIdentifier::BatteryLevel, 2ull, "Half"},
                          {TWLPropertyIdentifier::AutoExposureMode, 4ull, "Manual"},
                          {TWLPropertyIdentifier::DriveMode, 0ull, ""}};
    for (const Case& c : cases) EXPECT_EQ(camera->localizedDisplayValueForValue(c.value, c.identifier), c.text) << c.text.toStdString();
    EXPECT_EQ(camera->localizedDisplayNameForProperty(TWLPropertyIdentifier::ColorTone), QStringLiteral("Film Simulation"));
    // Only in the universal table.
    EXPECT_EQ(camera->localizedDisplayNameForProperty(TWLPropertyIdentifier::LiveViewZoomLevel), QStringLiteral("Live view zoom"));
}

TEST(FujiCameraProperties, AProxyFollowsTheCameraAndKeepsItsPendingValue) {
    testsupport::TestEnvironment env;
    CameraRig rig(at(238));
    ASSERT_TRUE(rig.connect());
    advance(0.25);
    ASSERT_TRUE(testsupport::spinUntil([&] { return exposureOf(rig.camera->valueForProperty(TWLPropertyIdentifier::ShutterSpeed)) != nullptr; }, 10000));
    const auto proxy = rig.camera->proxyForProperty(TWLPropertyIdentifier::ShutterSpeed);
    ASSERT_TRUE(proxy);
    // Asking again gives the same proxy, so everyone who holds it sees the same pending value.
    EXPECT_EQ(proxy, rig.camera->proxyForProperty(TWLPropertyIdentifier::ShutterSpeed));
    EXPECT_FALSE(proxy->validSettableValues().isEmpty());
    const auto target = QVariant::fromValue(ExposureValue(Exvara::TWLShutterSpeedValue::initWithApproximateDuration(1.0 / 100)));
    int calls = 0;
    // Starts as true so that the check at the end can pass only if the callback really ran and
    // found the pending value cleared.
    bool pendingWhenDone = true;
    proxy->setValue(target, [&](const std::optional<platform::Error>& e) {
        EXPECT_FALSE(e);
        ++calls;
        pendingWhenDone = proxy->pendingValue().isValid();
    });
    // The wanted value is pending as soon as setValue returns, before the camera has confirmed
    // anything, and it is gone by the time the completion is called.
    EXPECT_TRUE(proxy->pendingValue().isValid());
    ASSERT_TRUE(testsupport::spinUntil([&] { return rig.sim.nudges(0x902C) == 1; }, 10000));
    rig.sim.settle();
    advance(0.25);
    ASSERT_TRUE(testsupport::spinUntil([&] { return calls == 1; }, 10000));
    EXPECT_FALSE(pendingWhenDone);
    EXPECT_TRUE(exposureOf(proxy->value())->isEqual(*exposureOf(target)));
    EXPECT_FALSE(proxy->localizedDisplayValue().isEmpty());
    EXPECT_FALSE(proxy->automaticValue().isValid());
}

// The proxy does not keep its camera alive. Once the camera is gone a change fails with 1011, and
// the pending value stays, unlike after the successful change above where it is cleared.
TEST(FujiCameraProperties, AProxyWhoseCameraIsGoneAnswers1011) {
    testsupport::TestEnvironment env;
    std::shared_ptr<TWLPropertyProxy> proxy;
    {
        const auto camera = FujiCamera::create(FujiService::create("X-T4", "127.0.0.1", "SERIAL", "kiosk"));
        proxy = camera->proxyForProperty(TWLPropertyIdentifier::ColorTone);
        EXPECT_EQ(proxy->propertyName(), QStringLiteral("Film Simulation"));
    }
    Answer a;
    proxy->setValue(QVariant(5ull), a.callback());
    ASSERT_TRUE(a.wait());
    EXPECT_EQ(a.code(), 1011);
    EXPECT_EQ(proxy->pendingValue(), QVariant(5ull));
}
