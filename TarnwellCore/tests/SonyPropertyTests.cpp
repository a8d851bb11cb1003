// The Sony HTTP camera's property model against the simulator: setting white
// balance, exposure compensation and drive mode, availability of settable
// values, observers, proxies and the clock.

#include "SonyTestSupport.h"

#include "TarnwellCore/Sony/TWLSonyCameraPropertyProxy.h"
#include "TarnwellCore/Sony/TWLSonyValueInterop.h"

using namespace sonytest;

namespace {

// Wraps the value as a qint64, so that plain literals such as 14 or 100 do not go into the camera
// as int variants.
QVariant number(qint64 v) { return QVariant::fromValue(v); }

}  // namespace

TEST_F(SonyCameraTest, WhiteBalanceIsSentWithItsTemperature) {
    connectOrFail();
    struct Row {
        const char* name;
        qint64 value;
        QJsonArray params;
        int code;
    };
    // No temperature known yet: 5500.
    const Row before[] = {{"kelvin, none known", 14, QJsonArray{"Color Temperature", true, 5500}, 0}};
    // These rows rely on the event pushed further down: the kelvin row expects 3200 where the
    // first pass got 5500. Daylight sends false and -1 in place of a temperature. Value 16 is
    // refused with 1012, so it has no params to compare.
    const Row after[] = {
        {"kelvin, 3200 known", 14, QJsonArray{"Color Temperature", true, 3200}, 0},
        {"daylight", 4, QJsonArray{"Daylight", false, -1}, 0},
        {"without a row", 16, {}, 1012},
    };
    // A failed ASSERT in here leaves the lambda but not the test, so the remaining rows still run.
    const auto check = [this](const Row& row) {
        SCOPED_TRACE(row.name);
        // The simulator's count grows over the whole test, so each row is judged by the
        // difference: no change for a refused value, exactly one more for an accepted one.
        const int sent = simulator->count("setWhiteBalance");
        Outcome outcome;
        camera->setValue(number(row.value), TWLPropertyIdentifier::WhiteBalance, record(outcome));
        ASSERT_TRUE(wait(outcome));
        EXPECT_EQ(codeOf(outcome), row.code);
        if (row.code) {
            EXPECT_EQ(simulator->count("setWhiteBalance"), sent);
            return;
        }
        ASSERT_EQ(simulator->count("setWhiteBalance"), sent + 1);
        EXPECT_EQ(simulator->requestsNamed("setWhiteBalance").back().params, row.params);
    };
    for (const Row& row : before) check(row);
    // The event carries no temperature itself, so the test waits until the camera reads 3200
    // before it runs the second set of rows.
    ASSERT_TRUE(pushAndWait(QJsonObject{{"type", "whiteBalance"}, {"checkAvailability", true}},
                            [&] { return camera->lastKnownWBKelvin().toLongLong() == 3200; }));
    ASSERT_TRUE(testsupport::spinUntil([&] { return camera->valueForProperty(TWLPropertyIdentifier::WhiteBalance).toLongLong() == 14; }));
    for (const Row& row : after) check(row);
}

TEST_F(SonyCameraTest, ExposureCompensationNeedsItsStepFirst) {
    connectOrFail();
    const QVariant plusOne = TWLSonyValueInterop::variant(
        Exvara::TWLExposureCompensationValue::initWithStopsFromZeroEV(Exvara::TWLExposureStops::stopsFromDecimalValue(1)));
    // Without a known step the stops cannot be turned into the camera's index. The set fails with
    // 1008 and no request goes out.
    Outcome early;
    camera->setValue(plusOne, TWLPropertyIdentifier::ExposureCompensation, record(early));
    ASSERT_TRUE(wait(early));
    EXPECT_EQ(codeOf(early), 1008);
    EXPECT_EQ(simulator->count("setExposureCompensation"), 0);
    ASSERT_TRUE(pushAndWait(QJsonObject{{"type", "exposureCompensation"},
                                        {"stepIndexOfExposureCompensation", 1},
                                        {"minExposureCompensation", -9},
                                        {"maxExposureCompensation", 9},
                                        {"currentExposureCompensation", 0}},
                            [&] { return camera->lastKnownEvStep() == 1; }));
    Outcome later;
    camera->setValue(plusOne, TWLPropertyIdentifier::ExposureCompensation, record(later));
    ASSERT_TRUE(wait(later));
    EXPECT_FALSE(later.error);
    // With step index 1 the camera counts in thirds of a stop: +1 EV is sent as 3, and the
    // reported limits of -9 and 9 stand for -3 and +3 EV.
    EXPECT_EQ(simulator->requestsNamed("setExposureCompensation").back().params, QJsonArray{3});
}

TEST_F(SonyCameraTest, ExposureValuesAreSentAsTheCameraWritesThem) {
    connectOrFail();
    struct Row {
        QVariant value;
        TWLPropertyIdentifier identifier;
        const char* method;
        QJsonArray params;
    };
    // The ISO, shutter and aperture values are built from Sony strings and must come out of the
    // request as the same strings, which checks the conversion in both directions. Focus mode goes
    // in as the number 3 and is sent as "AF-C".
    const Row rows[] = {
        {TWLSonyValueInterop::variant(TWLSonyValueInterop::isoValueWithSonyISOValue("1600")), TWLPropertyIdentifier::ISOSpeed,
         "setIsoSpeedRate", QJsonArray{"1600"}},
        {TWLSonyValueInterop::variant(TWLSonyValueInterop::shutterSpeedValueWithSonyShutterSpeedValue("1/125")),
         TWLPropertyIdentifier::ShutterSpeed, "setShutterSpeed", QJsonArray{"1/125"}},
        {TWLSonyValueInterop::variant(TWLSonyValueInterop::apertureValueWithSonyApertureValue("11")), TWLPropertyIdentifier::Aperture,
         "setFNumber", QJsonArray{"11"}},
        {number(3), TWLPropertyIdentifier::FocusMode, "setFocusMode", QJsonArray{"AF-C"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method);
        Outcome outcome;
        camera->setValue(row.value, row.identifier, record(outcome));
        ASSERT_TRUE(wait(outcome));
        EXPECT_FALSE(outcome.error);
        // The next line calls back(), which needs at least one recorded request, so this check has
        // to end the test first.
        ASSERT_GE(simulator->count(row.method), 1);
        EXPECT_EQ(simulator->requestsNamed(row.method).back().params, row.params);
    }
    // The camera reports the new values as events.
    ASSERT_TRUE(testsupport::spinUntil([&] { return camera->valueForProperty(TWLPropertyIdentifier::FocusMode).toLongLong() == 3; }));
    Outcome mode;
    // Unlike the four properties above, the exposure mode cannot be set here and the call ends in
    // 1008.
    camera->setValue(number(1), TWLPropertyIdentifier::AutoExposureMode, record(mode));
    ASSERT_TRUE(wait(mode));
    EXPECT_EQ(codeOf(mode), 1008);
}

TEST_F(SonyCameraTest, DriveModesAreReachedThroughTheThreeSettings) {
    connectOrFail();
    Outcome same;
    const int before = int(simulator->requests().size());
    camera->setValue(number(0), TWLPropertyIdentifier::DriveMode, record(same));
    ASSERT_TRUE(wait(same));
    EXPECT_FALSE(same.error);
    // The lists are compared element by element, so the order of the four modes matters as well as
    // their presence.
    ASSERT_EQ(camera->validSettableValuesForProperty(TWLPropertyIdentifier::DriveMode),
              (QVariantList{number(0), number(100), number(200), number(201)}));
    int drive = 0;
    // The wait for 100 below watches this local, so it passes when the observer has been called,
    // not merely when the camera's stored value has changed.
    camera->observeChangesToProperty(TWLPropertyIdentifier::DriveMode, [&](auto, const QVariant& v, const auto&) { drive = v.toInt(); });
    Outcome continuous;
    camera->setValue(number(100), TWLPropertyIdentifier::DriveMode, record(continuous));
    ASSERT_TRUE(wait(continuous));
    EXPECT_FALSE(continuous.error);
    // Drive mode 100 becomes the text "Continuous", wrapped in an object under the name of the
    // setting instead of being sent as a bare value.
    EXPECT_EQ(simulator->requestsNamed("setContShootingMode").back().params, (QJsonArray{QJsonObject{{"contShootingMode", "Continuous"}}}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return drive == 100; }));
    // Taken after the change to 100 has been reported, so that the setter calls of that change
    // stay out of the list built below.
    int sentBeforeTimer = int(simulator->requests().size());
    Outcome timer;
    camera->setValue(number(201), TWLPropertyIdentifier::DriveMode, record(timer));
    ASSERT_TRUE(wait(timer));
    EXPECT_FALSE(timer.error);
    // One copy of the log keeps the size and the indices in step even if more requests arrive
    // during the loop.
    const auto all = simulator->requests();
    QStringList sent;
    // Other requests may land in the log over the same span, so the loop keeps just the methods
    // that start with "set".
    for (size_t i = size_t(sentBeforeTimer); i < all.size(); ++i)
        if (all[i].method.startsWith("set")) sent << all[i].method;
    // Going from 100 to 201 takes two calls in this order: the continuous setting is changed
    // first, then the self-timer is set. An extra setter call would fail the comparison too.
    EXPECT_EQ(sent, (QStringList{"setContShootingMode", "setSelfTimer"}));
    EXPECT_GT(int(simulator->requests().size()), before);
}

TEST_F(SonyCameraTest, SettableValuesNeedTheirSetter) {
    connectOrFail();
    simulator->pushEvent(QJsonObject{{"type", "isoSpeedRate"}, {"currentIsoSpeedRate", "AUTO"}, {"isoSpeedRateCandidates", QJsonArray{"AUTO", "100", "200"}}});
    ASSERT_TRUE(testsupport::spinUntil([&] { return camera->validSettableValuesForProperty(TWLPropertyIdentifier::ISOSpeed).size() == 3; }));
    // The candidates stay as reported while the setter leaves the API list. That alone must empty
    // the settable values, although the current ISO value remains readable.
    QStringList apis = simulator->availableAPIs();
    apis.removeAll("setIsoSpeedRate");
    simulator->setAvailableAPIs(apis);
    ASSERT_TRUE(testsupport::spinUntil([&] { return camera->validSettableValuesForProperty(TWLPropertyIdentifier::ISOSpeed).isEmpty(); }));
    EXPECT_TRUE(camera->valueForProperty(TWLPropertyIdentifier::ISOSpeed).isValid());
    auto proxy = std::dynamic_pointer_cast<TWLSonyCameraPropertyProxy>(camera->proxyForProperty(TWLPropertyIdentifier::ISOSpeed));
    ASSERT_TRUE(proxy);
    // Asking twice gives the same proxy object, so a caller may hold on to it while the camera's
    // state changes.
    EXPECT_EQ(camera->proxyForProperty(TWLPropertyIdentifier::ISOSpeed), proxy);
    EXPECT_EQ(proxy->propertyName(), "IsoSpeedRate");
    // "AUTO" is still among the reported candidates, but without the setter the proxy offers no
    // automatic value.
    EXPECT_FALSE(proxy->automaticValue().isValid());
    apis.append("setIsoSpeedRate");
    // No new ISO event is pushed here: the three values return from the candidates the camera
    // already holds as soon as the setter is listed again.
    simulator->setAvailableAPIs(apis);
    ASSERT_TRUE(testsupport::spinUntil([&] { return proxy->validSettableValues().size() == 3; }));
    EXPECT_TRUE(proxy->automaticValue().isValid());
}

TEST_F(SonyCameraTest, ValuesBeforeAnyReportAndObservers) {
    // The camera is created but never connected, so everything read below is its state before any
    // report.
    device = makeDevice();
    camera = std::dynamic_pointer_cast<TWLSonyCamera>(device->createCamera());
    // Two ways of saying "not known": the battery level answers with the notFound number, while
    // the shots available answer with an invalid variant.
    EXPECT_EQ(camera->valueForProperty(TWLPropertyIdentifier::BatteryLevel).toLongLong(), TWLSonyCamera::notFound);
    EXPECT_FALSE(camera->valueForProperty(TWLPropertyIdentifier::ShotsAvailable).isValid());
    // These four are known from the start. ShotsAvailable joins them after its first update, which
    // the end of the test checks.
    EXPECT_EQ(camera->knownProperties(), (QList<TWLPropertyIdentifier>{TWLPropertyIdentifier::DriveMode, TWLPropertyIdentifier::PowerSource,
                                                                      TWLPropertyIdentifier::BatteryLevel, TWLPropertyIdentifier::FocusMode}));
    int kept = 0, removed = 0;
    camera->observeChangesToProperty(TWLPropertyIdentifier::ShotsAvailable, [&](auto, const auto&, const auto&) { ++kept; });
    const QString token = camera->observeChangesToProperty(TWLPropertyIdentifier::ShotsAvailable, [&](auto, const auto&, const auto&) { ++removed; });
    camera->removePropertyObserverForProperty(TWLPropertyIdentifier::ShotsAvailable, token);
    // A token that was never handed out must leave the remaining observer in place.
    camera->removePropertyObserverForProperty(TWLPropertyIdentifier::ShotsAvailable, "unknown");
    camera->updateProperty(TWLPropertyIdentifier::ShotsAvailable, number(5), std::nullopt);
    // Repeating the same value still notifies, so the kept observer counts 2. There is no wait
    // before the counts are read, so observers have to run inside updateProperty.
    camera->updateProperty(TWLPropertyIdentifier::ShotsAvailable, number(5), std::nullopt);
    EXPECT_EQ(kept, 2);
    EXPECT_EQ(removed, 0);
    EXPECT_TRUE(camera->knownProperties().contains(TWLPropertyIdentifier::ShotsAvailable));
    // A drive mode with no name of its own, such as 8, falls back to the unknown label.
    EXPECT_EQ(camera->localizedDisplayValueForValue(number(8), TWLPropertyIdentifier::DriveMode), "TWLDriveModeUnknown");
    EXPECT_TRUE(camera->propertyWithIdentifier(TWLPropertyIdentifier::ShotsAvailable));
}

TEST_F(SonyCameraTest, AProxyForgetsItsPendingValueOnAFailedSet) {
    connectOrFail();
    // Error 3 is answered to the first set and comes back as 1012. The second set of the same
    // value then succeeds.
    simulator->answerWithError("setFocusMode", 3, 1);
    auto proxy = camera->proxyForProperty(TWLPropertyIdentifier::FocusMode);
    Outcome failed;
    proxy->setValue(number(2), record(failed));
    // Read before the wait, so the pending value has to be in place by the time setValue returns.
    EXPECT_EQ(proxy->pendingValue().toLongLong(), 2);
    ASSERT_TRUE(wait(failed));
    EXPECT_EQ(codeOf(failed), 1012);
    EXPECT_FALSE(proxy->pendingValue().isValid());
    Outcome ok;
    proxy->setValue(number(2), record(ok));
    ASSERT_TRUE(wait(ok));
    EXPECT_FALSE(ok.error);
    // Pending until the camera reports the value.
    ASSERT_TRUE(testsupport::spinUntil([&] { return proxy->value().toLongLong() == 2; }));
    EXPECT_FALSE(proxy->pendingValue().isValid());
}

TEST_F(SonyCameraTest, TheClockIsSetInUTCOnTheSystemService) {
    connectOrFail();
    Outcome outcome;
    // The time is given in UTC and must reach the camera unshifted, with the trailing Z that marks
    // it as UTC.
    camera->updateClockTo(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC), record(outcome));
    ASSERT_TRUE(wait(outcome));
    EXPECT_FALSE(outcome.error);
    const auto request = simulator->requestsNamed("setCurrentTime").back();
    EXPECT_EQ(request.service, "system");
    EXPECT_EQ(request.params.at(0).toObject().value("dateTime").toString(), "2026-01-02T03:04:05Z");
    // Camera error 1 surfaces as 1008, whereas error 3 in the focus mode test surfaces as 1012.
    simulator->answerWithError("setCurrentTime", 1, 1);
    Outcome failed;
    camera->updateClockTo(QDateTime::currentDateTimeUtc(), record(failed));
    ASSERT_TRUE(wait(failed));
    EXPECT_EQ(codeOf(failed), 1008);
}
