// The EOS camera against the Canon simulator, under the test Clock:
// connection, functionality per model string, command categories with the
// movie switch, clock, storages, properties and their proxies, and the
// handling of event batches.

#include "CanonTestSupport.h"
#include "Exvara/TWLExposureCompensationValue.h"
#include "Exvara/TWLISOValue.h"
#include "TarnwellCore/Canon/Filesystem/RVEOSFileStorage.h"
#include "TarnwellCore/Canon/RVEOSCamera.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "platform/foundation/Clock.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/canon/CanonCameraSimulator.h"
#include "testsupport/ptpip/PTPIPBytes.h"

#include <QTimeZone>
#include <set>
#include <gtest/gtest.h>

using namespace TarnwellCore;
using canontest::SimulatorService;
using canontest::u32;
using Sim = testsupport::CanonCameraSimulator;
using Category = TWLCameraAvailableCommandCategory;

namespace {

using canontest::record;
using canontest::Result;
using CanonCameraTest = canontest::CanonCameraFixture;

TEST_F(CanonCameraTest, ConnectsWithStillsAndFileAccess) {
    start();
    const auto result = connect();
    ASSERT_FALSE(result->error) << result->error->localizedDescription().toStdString();
    EXPECT_TRUE(camera->connected());
    // The value 3 is bits 1 and 2 together. The movie switch test sees 6, bits 2 and 4, so bit 2
    // stays set in both modes while 1 and 4 trade places.
    EXPECT_EQ(camera->currentCommandCategories(), static_cast<Category>(3));
    EXPECT_TRUE(result->warnings.isEmpty());
    EXPECT_EQ(camera->friendlyDisplayName(), QStringLiteral("EOS R6"));
    EXPECT_EQ(camera->friendlyIdentifier(), QStringLiteral("0123456789ab"));
    // value(0) yields an empty request if none was sent, so a missing 0x911A fails the comparison
    // instead of indexing past the end.
    EXPECT_EQ(sim->requestsOf(0x911A).value(0).params, (QList<uint32_t>{17000000, 4096, 1}));
}

// The expected mask is built in two steps: the bits stored for the model, then 0x100 unless it
// needs fallback commands and 0x1000 unless it is a PowerShot. For the 5D Mark III the stored bits
// come to 0xCC6F1 and the result to 0xCD7F1. For the G7 X the mask 0xBFB7F clears 0x40000, 0x400
// and 0x80, leaving 0x8C040, and 0x100 makes it 0x8C140.
TEST_F(CanonCameraTest, FunctionalityPerModelString) {
    struct Case {
        const char* model;
        uint64_t stored;
        bool fallback;
    } cases[] = {
        {"Canon EOS 5D Mark III", 0x484C0 | 0x80000 | 0x231 | 0x4000, false},
        {"Canon EOS 7D Mark II", 0x484C0 | 0x80000 | 0x231 | 0x4000, false},
        {"Canon EOS 2000D", 0x484C0 | 0x80000 | 0x801 | 0x4000, true},
        {"Canon EOS M50", 0x484C0 | 0x80000 | 0x211 | 0x4000, false},
        {"Canon PowerShot G7 X Mark III", (0x484C0 | 0x80000 | 0x4000) & 0xBFB7F, false},
    };
    for (const Case& c : cases) {
        // Every model runs on the 2000D profile with the name replaced and 0x9140 added, so
        // differences in the result come from the model string and not from the operations
        // offered.
        start(Sim::Profile::eos2000D().withModel(QString::fromLatin1(c.model)).adding(0x9140));
        ASSERT_FALSE(connect()->error) << c.model;
        const uint64_t f = rawValue(camera->supportedFunctionality());
        uint64_t expected = c.stored;
        const bool powerShot = QString::fromLatin1(c.model).contains(QLatin1String("PowerShot"));
        if (!c.fallback) expected |= 0x100;  // not only during live view
        if (!powerShot) expected |= 0x1000;
        EXPECT_EQ(f, expected) << c.model << std::hex << " got 0x" << f;
        EXPECT_EQ(camera->remoteControlWithoutLiveViewRequiresFallbackCommands(), c.fallback) << c.model;
        // The session is closed and the camera released before the next start(), which sets up the
        // fixture again for another model.
        run([&](TWLErrorCompletion done) { camera->disconnect(done, platform::DispatchQueue::main()); });
        camera.reset();
    }
}

TEST_F(CanonCameraTest, LegacyIXUSWithoutSessionKeepsOnlyItsOwnBits) {
    start(Sim::Profile::eos2000D().withModel(QStringLiteral("Canon IXUS 285 HS")));
    // Has to be set before updateAvailableFunctionality(), which is called directly here because
    // no connection is made that would work out the bits.
    service->legacyPowerShot = true;
    camera->updateAvailableFunctionality();
    EXPECT_EQ(rawValue(camera->supportedFunctionality()), 0x8800u);
    EXPECT_TRUE(camera->requiresSmartPhoneEVF());
    EXPECT_TRUE(camera->storageDevices().isEmpty());
}

TEST_F(CanonCameraTest, DisconnectingWithoutASessionSkipsAndCompletes) {
    start();
    // Completes without an error although there is nothing to close, and leaves the disconnection
    // unmarked as expected, since no session ended.
    EXPECT_FALSE(run([&](TWLErrorCompletion done) { camera->disconnect(done, platform::DispatchQueue::main()); }));
    EXPECT_EQ(camera->connectionState(), TWLCameraConnectionState::NotConnected);
    EXPECT_FALSE(camera->disconnectionWasExpected());
}

// The maker's name is dropped whatever its case or surrounding spaces, a trailing "m2" becomes
// "Mark II", and a model that is nothing but "Canon" is kept so the name does not end up empty.
TEST_F(CanonCameraTest, FriendlyNames) {
    start();
    struct Case {
        const char* model;
        const char* shown;
    } cases[] = {{"Canon EOS 6D", "EOS 6D"}, {"Canon EOS R5m2", "EOS R5 Mark II"}, {"Canon", "Canon"},
                 {"  canon EOS M50 ", "EOS M50"}};
    for (const Case& c : cases) {
        service->modelValue = QString::fromLatin1(c.model);
        EXPECT_EQ(camera->friendlyDisplayName(), QString::fromLatin1(c.shown)) << c.model;
    }
}

TEST_F(CanonCameraTest, MovieSwitchGivesVideoCategoriesAndSwitchesBack) {
    start();
    // Queued before connecting, so the camera learns that the movie switch is on from its event
    // polling, without a request from the test.
    sim->queueEventRecords(Sim::propertyChangedRecord(0xD1C2, 1));
    ASSERT_FALSE(connect()->error);
    ASSERT_TRUE(testsupport::spinUntil([&] { return camera->cameraIsInMovieMode(); }));
    EXPECT_EQ(camera->currentCommandCategories(), static_cast<Category>(6));
    EXPECT_TRUE(camera->supportsFunctionality(TWLCameraSupportedFunctionality::VideoRecording));

    const auto both = run([&](TWLErrorCompletion done) {
        // 5 is bits 1 and 4, stills and video at once. The combination is refused with 1008.
        camera->setCurrentCommandCategories(static_cast<Category>(5), done);
    });
    ASSERT_TRUE(both);
    EXPECT_EQ(both->code, 1008);

    // Not done through run(), because the test must poll events and move the clock while the
    // change is still pending. The shared result stays valid for the callback however late it
    // arrives.
    auto result = std::make_shared<Result>();
    camera->setCurrentCommandCategories(Category::StillsShooting, [result](const auto& e) {
        result->error = e;
        result->done = true;
    });
    // Leaving movie mode is asked with 0x9134 (no parameters); the switch's report confirms it.
    ASSERT_TRUE(testsupport::spinUntil([&] { return sim->requestCount(0x9134) == 1; }));
    EXPECT_TRUE(sim->requestsOf(0x9134).first().params.isEmpty());
    pollEvents(1);  // the camera reports the switch off
    EXPECT_FALSE(camera->cameraIsInMovieMode());
    EXPECT_FALSE(result->done);
    // The report alone clears movie mode but does not finish the call. Completion follows after
    // half a second without further change, so one poll is not enough for the caller to be told.
    advance(0.5);
    ASSERT_TRUE(testsupport::spinUntil([&] { return result->done; }));
    EXPECT_FALSE(result->error);
    EXPECT_EQ(camera->currentCommandCategories(), static_cast<Category>(3));

    // Asking for the mode already in force must succeed without traffic, so both the property
    // writes and the 0x9134 count are compared with their values from before.
    const int writes = sim->requestCount(0x9110), switches = sim->requestCount(0x9134);
    EXPECT_FALSE(run([&](TWLErrorCompletion done) { camera->setCurrentCommandCategories(Category::StillsShooting, done); }));
    EXPECT_EQ(sim->requestCount(0x9110), writes);
    EXPECT_EQ(sim->requestCount(0x9134), switches);
}

TEST_F(CanonCameraTest, ClockSyncWithoutClockFunctionalityWarns) {
    start(Sim::Profile::eos2000D());
    // The profile lacks clock support while the connection options ask for a sync. That must end
    // in a warning on a working connection, not in a failed one.
    const auto result = connect({{QLatin1String(RVEOSCamera::syncClockFlag), true}});
    ASSERT_FALSE(result->error);
    ASSERT_EQ(result->warnings.size(), 1);
    EXPECT_EQ(result->warnings.first(), TWLCameraConnectionWarning(TWLCameraConnectionWarningCategory::Misc,
                                                                   TWLCameraConnectionWarningType::ClockSyncNotSupported));
    EXPECT_EQ(camera->connectionWarnings(), result->warnings);
}

TEST_F(CanonCameraTest, ClockWritesAndBusyRetries) {
    start();
    ASSERT_FALSE(connect()->error);
    const QDateTime date = QDateTime::fromSecsSinceEpoch(1700000000, Qt::UTC);
    ASSERT_FALSE(run([&](TWLErrorCompletion done) { camera->updateClockTo(date, done); }));
    const auto writes = sim->requestsOf(0x9110);
    ASSERT_EQ(writes.size(), 3);
    // In the data sent, bytes 4 to 7 hold the property code and the value starts at byte 8. The
    // time itself goes last, after 0xD17E and 0xD17D.
    EXPECT_EQ(writes[0].dataOut.mid(4, 4), u32(0xD17E));
    EXPECT_EQ(writes[1].dataOut.mid(4, 4), u32(0xD17D));
    EXPECT_EQ(writes[1].dataOut.mid(8, 4), u32(12));
    EXPECT_EQ(writes[2].dataOut.mid(8), u32(1700000000));

    // Four busy answers use up the first attempt and all three retries, so the last one has to
    // surface as an error.
    sim->setBusy(0x9110, 4);
    // Atomic, so a line logged from another thread is counted without a data race.
    std::atomic<int> retriesLogged{0};
    const int logToken = TWLLog::addObserver([&](TWLLogFlag, const QString& line) {
        if (line.contains(QLatin1String("busy while setting the clock"))) ++retriesLogged;
    });
    auto result = std::make_shared<Result>();
    camera->updateClockAllowingBusyTo(date, 0, [result](const auto& e) {
        result->error = e;
        result->done = true;
    });
    // The camera answers busy four times; the library tries again three
    // times, each scheduled once the busy answer has been logged.
    for (int busyAnswer = 1; busyAnswer <= 3; ++busyAnswer) {
        ASSERT_TRUE(testsupport::spinUntil([&] { return retriesLogged.load() == busyAnswer; }));
        // The 3 stands for the writes of the earlier successful update, which are still in the
        // simulator's record.
        EXPECT_EQ(sim->requestCount(0x9110), 3 + busyAnswer);
        // Moving the clock before the retry has been scheduled would spend the step on nothing,
        // and the loop would then wait for a log line that does not come.
        advance(0.1);
    }
    TWLLog::removeObserver(logToken);
    ASSERT_TRUE(testsupport::spinUntil([&] { return result->done; }));
    ASSERT_TRUE(result->error);
    EXPECT_EQ(result->error->code, 1003);
    // Three earlier writes plus one attempt and three retries make 7. An eighth would mean the
    // retry limit was passed.
    EXPECT_EQ(sim->requestCount(0x9110), 7);
}

// Offsets are minutes from UTC, positive to the east: 345 is +5:45 and gives index 11. An offset
// without an entry, such as -570, gives -1, which the caller must treat as not found.
TEST(CanonClock, TimeZoneIndexTable) {
    struct Case {
        int minutes;
        int index;
    } cases[] = {{345, 11}, {60, 19}, {0, 20}, {-600, 32}, {780, 33}, {765, 1}, {-570, -1}, {-270, 26}};
    for (const Case& c : cases) EXPECT_EQ(RVEOSCamera::canonTimeZoneIndexForOffsetMinutes(c.minutes), c.index) << c.minutes;
}

TEST(CanonClock, WritesForFixedZones) {
    // Goes through quint32 so that negative values such as -1 and -570 keep their two's complement
    // bit pattern in the four bytes.
    auto bytes = [](std::initializer_list<qint32> values) {
        QByteArray b;
        for (qint32 v : values) b += u32(quint32(v));
        return b;
    };
    // A July date, so that Paris is in daylight saving time. The expected value there is flag 1
    // with an offset of 60, which shows the standard offset is written and not the current 120
    // minutes.
    const QDateTime summer = QDateTime(QDate(2024, 7, 1), QTime(12, 0), Qt::UTC);
    struct Case {
        const char* zone;
        QByteArray dst, zoneValue;
        bool warns;
    } cases[] = {{"Asia/Kathmandu", bytes({0}), bytes({12, 11, 345}), false},
                 {"Europe/Paris", bytes({1}), bytes({12, 19, 60}), false},
                 {"Pacific/Marquesas", bytes({0}), bytes({12, -1, -570}), true}};
    for (const Case& c : cases) {
        int warnings = 0;
        const int token = TWLLog::addObserver([&](TWLLogFlag, const QString& line) {
            // Adds 1 for a matching line and 0 for others. An unlisted zone is still written, with
            // index -1, and the log line is the sign that the lookup failed.
            warnings += line.contains(QLatin1String("Couldn't find Canon index"));
        });
        const auto writes = RVEOSCamera::clockWrites(summer, QTimeZone(c.zone));
        TWLLog::removeObserver(token);
        ASSERT_EQ(writes.size(), 3);
        EXPECT_EQ(writes[0], std::make_pair(0xD17Eu, c.dst)) << c.zone;
        EXPECT_EQ(writes[1], std::make_pair(0xD17Du, c.zoneValue)) << c.zone;
        // The seconds are the same for all three zones: the time is written as UTC and not shifted
        // by the offset.
        EXPECT_EQ(writes[2], std::make_pair(0xD17Cu, u32(quint32(summer.toSecsSinceEpoch())))) << c.zone;
        EXPECT_EQ(warnings, c.warns ? 1 : 0) << c.zone;
    }
}

TEST_F(CanonCameraTest, StoragesInSlotsAndEmptySlotsLeaveThem) {
    start();
    // The upper 16 bits of a storage ID number the slot and the lower 16 the store in it, so these
    // are one card in each of two slots.
    sim->setStorageIds({0x00010001, 0x00020001});
    ASSERT_FALSE(connect()->error);
    auto storages = camera->storageDevices();
    ASSERT_EQ(storages.size(), 2);
    QList<TWLStorageSlot> cardSlots;
    for (const auto& s : storages) cardSlots.append(s->slot());
    EXPECT_TRUE(cardSlots.contains(TWLStorageSlot::Slot1) && cardSlots.contains(TWLStorageSlot::Slot2));
    EXPECT_EQ(storages.first()->capacity(), 64ull << 30);

    // The lower half is zero, meaning slot 1 without a store. Such an answer leaves the two known
    // storages in place and counts as success.
    sim->setStorageIds({0x00010000});
    EXPECT_FALSE(run([&](TWLErrorCompletion done) { camera->updateStorages(done); }));
    EXPECT_EQ(camera->storageDevices().size(), 2);

    // A list with a real store does replace the old one, so the card in slot 2 goes.
    sim->setStorageIds({0x00010001});
    EXPECT_FALSE(run([&](TWLErrorCompletion done) { camera->updateStorages(done); }));
    ASSERT_EQ(camera->storageDevices().size(), 1);

    sim->setStorageIds({0x00010001, 0x00020001});
    // The second card is listed but its details are refused. The update reports the error, and the
    // storage already known is kept.
    sim->refuseStorageInfo(0x00020001, 0x2013);
    const auto error = run([&](TWLErrorCompletion done) { camera->updateStorages(done); });
    ASSERT_TRUE(error);
    EXPECT_EQ(camera->storageDevices().size(), 1);
}

TEST_F(CanonCameraTest, KnownIdentifiersGainVideoTwins) {
    // A camera that reports only the records below.
    start(Sim::Profile::eosR6(), QByteArray());
    ASSERT_FALSE(connect()->error);
    sim->queueEventRecords(Sim::propertyChangedRecord(0xD103, 0x48) + Sim::propertyChangedRecord(0xD101, 0x30) +
                           Sim::propertyChangedRecord(0xD112, 2) + Sim::propertyChangedRecord(0xD1C2, 0));
    pollEvents(4);
    const auto known = camera->knownPropertyIdentifiers();
    // The identifiers known ({0, 2, 5}) and the video twins of 0 and 2, nothing
    // else; properties without an identifier are kept under their Canon code.
    std::set<uint64_t> identifiers;
    for (const TWLPropertyIdentifier id : known)
        if (static_cast<uint64_t>(id) < 0xD000) identifiers.insert(static_cast<uint64_t>(id));
    // Compares the whole set, so a twin added without its original being known fails the test just
    // as a missing one does.
    EXPECT_EQ(identifiers, (std::set<uint64_t>{0, 2, 5, 29, 31}));
    EXPECT_FALSE(known.contains(TWLPropertyIdentifier::VideoShutterSpeed));
    EXPECT_EQ(camera->valueForProperty(TWLPropertyIdentifier::PowerSource).toULongLong(), 1u);
}

// An EOS body reports its state with the first GetEvent after SetEventMode:
// the exposure settings are known on connection with their allowed values.
TEST_F(CanonCameraTest, TheStateAfterSetEventModeIsKnownOnConnection) {
    start();
    ASSERT_FALSE(connect()->error);
    roundTrip();
    ASSERT_TRUE(testsupport::spinUntil([&] {
        return camera->knownPropertyIdentifiers().contains(TWLPropertyIdentifier::ShutterSpeed) &&
               camera->knownPropertyIdentifiers().contains(TWLPropertyIdentifier::Aperture);
    }));
    for (const auto& [id, raw, allowed] : {std::tuple{TWLPropertyIdentifier::ISOSpeed, 0x48, 8},
                                           std::tuple{TWLPropertyIdentifier::ShutterSpeed, 0x70, 5},
                                           std::tuple{TWLPropertyIdentifier::Aperture, 0x30, 10}}) {
        SCOPED_TRACE(int(id));
        auto proxy = camera->proxyForProperty(id);
        ASSERT_TRUE(proxy);
        // The third number in each tuple is how many values the camera allows for that setting,
        // all of it learned on connection without a property change from the test.
        EXPECT_EQ(proxy->validSettableValues().size(), allowed);
    }
}

TEST_F(CanonCameraTest, ProxyKeepsPendingValueUntilTheChangeAndClearsItOnRefusal) {
    start();
    ASSERT_FALSE(connect()->error);
    // Sends the current value and the list of allowed ones. Raw 0x48 is ISO 100 and 0x50 is ISO
    // 200, so index 2 of the settable values is the ISO 200 picked below.
    sim->queueEventRecords(Sim::propertyChangedRecord(0xD103, 0x48) + Sim::availableListRecord(0xD103, {0, 0x48, 0x50}));
    pollEvents(2);
    auto proxy = camera->proxyForProperty(TWLPropertyIdentifier::ISOSpeed);
    EXPECT_EQ(proxy->propertyName(), QStringLiteral("ISOSpeed"));
    EXPECT_EQ(proxy->validSettableValues().size(), 3);
    EXPECT_TRUE(proxy->automaticValue().isValid());
    const QVariant iso200 = proxy->validSettableValues()[2];
    EXPECT_FALSE(run([&](TWLErrorCompletion done) { proxy->setValue(iso200, done); }));
    // An accepted write is not yet a changed value. The proxy holds it as pending until the
    // camera's own property report arrives with the next poll.
    EXPECT_TRUE(proxy->pendingValue().isValid());
    pollEvents(1);
    EXPECT_FALSE(proxy->pendingValue().isValid());
    EXPECT_EQ(proxy->localizedDisplayValue(), QStringLiteral("200"));

    sim->setBusy(0x9110, 1);
    const auto refused = run([&](TWLErrorCompletion done) { proxy->setValue(proxy->validSettableValues()[1], done); });
    ASSERT_TRUE(refused);
    // After a refusal no change report will come, so the pending value has to be dropped at once
    // or the proxy would show it for good.
    EXPECT_FALSE(proxy->pendingValue().isValid());
    // Asking again for the same identifier gives the same proxy object, so observers and pending
    // state are shared between its users.
    EXPECT_EQ(camera->proxyForProperty(TWLPropertyIdentifier::ISOSpeed), proxy);

    auto meter = camera->proxyForProperty(TWLPropertyIdentifier::LightMeterStatus);
    EXPECT_EQ(meter->propertyName(), QStringLiteral("Light meter status"));
}

// The camera is started but not connected. The unforced write stops at the category check with
// 1009; force gets the other two past it, and they fail on the value itself.
TEST_F(CanonCameraTest, SettingRefusals) {
    start();
    struct Case {
        const char* name;
        QVariant value;
        TWLPropertyIdentifier identifier;
        bool force;
        int code;
        std::optional<uint> responseCode;  // the camera's response code the error carries
    };
    const QVariant one = QVariant::fromValue<qulonglong>(1);
    const QList<Case> cases{
        {"outside shooting and video", one, TWLPropertyIdentifier::WhiteBalance, false, 1009, std::nullopt},
        {"no raw form of the value", one, TWLPropertyIdentifier::ColorTone, true, 1011, 0x2006},
        {"zoom level of the wrong kind", one, TWLPropertyIdentifier::LiveViewZoomLevel, true, 1012, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused = run([&](TWLErrorCompletion done) {
            camera->setValue(c.value, c.identifier, c.force, done, platform::DispatchQueue::main());
        });
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->code, c.code);
        const QVariant response = refused->userInfo.value(QLatin1String(TWLPTPResponseCodeKey));
        // A missing key comes back as an invalid QVariant and is turned into nullopt, so one
        // comparison covers both the right response code and the absence of one.
        EXPECT_EQ(response.isValid() ? std::optional<uint>(response.toUInt()) : std::nullopt, c.responseCode);
    }
}

TEST_F(CanonCameraTest, BatchesRunInOrderAndShortRecordsStayInside) {
    start();
    feed({Sim::eventRecord(0xC1B6, u32(1)), Sim::eventRecord(0xC182, u32(2)), Sim::eventRecord(0xC186, u32(3)),
          Sim::eventRecord(0xC181, u32(4)), Sim::propertyChangedRecord(0xD109, 1), Sim::eventRecord(0xC1A7, u32(5))});
    // Handling order differs from arrival order: 0xC186, fed third, comes first, then the property
    // change (0xC189), 0xC181 and 0xC1A7. 0xC1B6 and 0xC182 arrived first but are put off to the
    // end, keeping their order between themselves.
    EXPECT_EQ(camera->handledEventLog(),
              (QList<quint32>{0xC186, 0xC189, 0xC181, 0xC1A7, 0xC1B6, 0xC182}));
    // Short property records: nothing stored, nothing read past them.
    feed({Sim::eventRecord(0xC189, QByteArray(1, '\x01')), Sim::eventRecord(0xC189, QByteArray::fromHex("08d1"))});
    // The bytes 08 d1 are the low half of code 0xD108 in little-endian order, cut off before the
    // rest of the code and the value. Storing anything under that code would mean the parser read
    // beyond the record.
    EXPECT_FALSE(camera->valueForProperty(static_cast<TWLPropertyIdentifier>(0xD108)).isValid());
    // A count far beyond the record lists only the values it holds.
    feed({Sim::eventRecord(0xC18A, u32(0xD103) + u32(3) + u32(1000000) + u32(0x48) + u32(0x50))});
    // The record claims 1,000,000 values but holds two words after its 12-byte head, so the list
    // stops at two.
    EXPECT_EQ(camera->validSettableValuesForProperty(TWLPropertyIdentifier::ISOSpeed).size(), 2);
    // Video formats that do not fit are ignored.
    feed({Sim::eventRecord(0xC18A, u32(0xD1CD) + u32(3) + u32(2) + QByteArray(36, '\0'))});
    EXPECT_TRUE(camera->validSettableValuesForProperty(TWLPropertyIdentifier::VideoRecordingFormat).isEmpty());
    // The same 36 bytes that were too few for two formats are enough for one, so the record counts
    // once its count fits its length.
    feed({Sim::eventRecord(0xC18A, u32(0xD1CD) + u32(3) + u32(1) + QByteArray(36, '\0'))});
    EXPECT_EQ(camera->validSettableValuesForProperty(TWLPropertyIdentifier::VideoRecordingFormat).size(), 1);
}

TEST_F(CanonCameraTest, DebouncedWaitCompletesOnceAfterTheLastChange) {
    start();
    int completions = 0;
    std::optional<platform::Error> error;
    // Waits at most 3.0 seconds for a change and completes once 0.5 seconds have passed since the
    // last one. The first change comes at 0.2 and the second at 0.6, so completion is due at 1.1.
    // Without the restart it would already have come at 0.7, and the check at 1.0 would find it.
    camera->waitForChangeToProperty(0xD1C2, 3.0, 0.5, [&](const auto& e) {
        ++completions;
        error = e;
    });
    auto step = [&](double seconds) {
        advance(seconds);
        auto flushed = std::make_shared<bool>(false);
        // Completions triggered by the clock may still be waiting on the main queue. A marker
        // block sent after them shows, once it has run, that they have run too.
        platform::DispatchQueue::main()->async([flushed] { *flushed = true; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return *flushed; }));
    };
    step(0.2);
    feed({Sim::propertyChangedRecord(0xD1C2, 1)});
    step(0.4);
    feed({Sim::propertyChangedRecord(0xD1C2, 0)});
    step(0.4);
    EXPECT_EQ(completions, 0);
    step(0.1);
    EXPECT_EQ(completions, 1);
    EXPECT_FALSE(error);
    // Goes past the original 3 second limit, to show that the timeout does not complete the wait a
    // second time.
    step(3.0);
    EXPECT_EQ(completions, 1);

    int timeouts = 0;
    // With no change fed in, the wait ends with 1014 at its limit. The counter ignores a
    // completion without an error, so a false success would leave it at 0.
    camera->waitForChangeToProperty(0xD1C2, 3.0, 0.5, [&](const auto& e) { timeouts += e && e->code == 1014; });
    step(3.0);
    EXPECT_EQ(timeouts, 1);
}

TEST_F(CanonCameraTest, ExposureResultAndLightMeterKeys) {
    start();
    QList<std::pair<uint64_t, QString>> seen;
    for (auto id : {TWLPropertyIdentifier::LightMeterStatus, TWLPropertyIdentifier::LightMeterReading})
        camera->observeChangesToProperty(id, [&seen](TWLPropertyIdentifier i, const QVariant&, const QString& text) {
            seen.append({rawValue(i), text});
        });
    // The sizes decide the packet form: 6 + 5 + 4 = 15 bytes without the meter part, 23 with it.
    QByteArray shutter(6, '\0'), aperture(5, '\0'), iso(4, '\0'), meter(8, '\0');
    shutter[0] = 1, shutter[1] = 1, shutter[5] = char(0x70);
    aperture[0] = 1, aperture[1] = 1, aperture[4] = char(0x30);
    iso[0] = 1, iso[1] = 1, iso[3] = char(0x48);
    // 0xF8 is -8 as a signed byte, and the reading is shown as "-1".
    meter[1] = 1, meter[2] = char(0xF8);
    QByteArray head(8, '\0');
    head[4] = char(0x0E);
    feed({Sim::eventRecord(0xC1A5, head + shutter + aperture + iso)});  // 15 bytes: legacy
    EXPECT_EQ(camera->aePacketFormat(), 1);
    ASSERT_TRUE(camera->autoexposureResult());
    EXPECT_EQ(camera->autoexposureResult()->ISOValue->numericISOValue(), 100u);
    // From here on the packet includes the meter bytes. The legacy packet before it brought no
    // meter notification, since the list below starts with the first reading.
    head[4] = char(0x4E);
    feed({Sim::eventRecord(0xC1A5, head + shutter + aperture + iso + meter)});
    // The same record again: the reading is unchanged and stays silent, while the status is
    // reported once more. That gives three entries for two records, with the reading ahead of the
    // status in the first.
    feed({Sim::eventRecord(0xC1A5, head + shutter + aperture + iso + meter)});
    // Status on every record, the reading only when it changed.
    EXPECT_EQ(seen, (QList<std::pair<uint64_t, QString>>{{23, QStringLiteral("-1")}, {22, QStringLiteral("Valid reading")},
                                                         {22, QStringLiteral("Valid reading")}}));
}

}  // namespace
