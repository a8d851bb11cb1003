// Loading, migrating, creating and following the two settings documents of
// the account over the embedded store, and publishing them in Current.

#include "tests/model/RecordTestSupport.h"

#include "model/DeviceSettings.h"
#include "model/DeviceSettingsGlobal.h"
#include "model/DeviceSettingsOwner.h"
#include "model/PrivilegeFlags.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/DocumentSnapshot.h"
#include "platform/foundation/Clock.h"
#include "session/Current.h"
#include "support/IsObserverOfMultipleTypes.h"
#include "tests/support/QueueDrain.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <gtest/gtest.h>

using namespace tolva;
using platform::cloud::Database;

namespace {
// These paths repeat the user and device ids that the fixture sets; changing one side alone would
// make the tests look at documents the loaders never touch.
const QString globalPath = "users-v1/u1/devices/global/settings/";
const QString devicePath = "users-v1/u1/devices/d1/settings/";

// Reads one document and waits for the answer. An empty result stands for a missing document as
// well as for a read that failed, so it cannot tell the two apart.
std::optional<QVariantMap> stored(const QString& path) {
    // The outer optional says that the answer has come, the inner one whether the document exists.
    // An empty inner value still ends the wait.
    std::optional<std::optional<QVariantMap>> out;
    Database::database()->document(path).getDocument([&](const auto& snapshot, const auto&) {
        out = snapshot && snapshot->exists() ? std::optional<QVariantMap>(snapshot->data()) : std::nullopt;
    });
    EXPECT_TRUE(testsupport::spinUntil([&] { return out.has_value(); }));
    return out.value_or(std::nullopt);
}

// Waits until the write is confirmed, so a following load finds the data. It uses the default
// database, so the test must set up its cloud app first. A failed assertion here leaves only this
// helper, not the calling test.
void store(const QString& path, const QVariantMap& data) {
    bool done = false;
    Database::database()->document(path).setData(data, [&](const auto& error) {
        EXPECT_FALSE(error);
        done = true;
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
}

// Counts the delayed notices to observers, which are separate from the immediate ones that Current
// sends on each change.
struct Recorder : IsObserverOfMultipleTypes {
    int told = 0;
    QVariantMap lastValues;
    void dataDidUpdate(const QVariantMap& values, std::type_index, const QVariantMap&, const QVariantMap&) override {
        ++told;
        lastValues = values;
    }
};

class SettingsLoad : public ::testing::Test {
protected:
    // The owner ids have to be in place before a load, because a load without a device id only
    // waits.
    void SetUp() override {
        DeviceSettingsOwner::setUserId("u1");
        DeviceSettingsOwner::setDeviceId("d1");
        Current::setUserAccount(QVariantMap{{"uid", "u1"}});
        mark = recordtest::startLogCapture();
    }
    void TearDown() override {
        // Listeners stop first, so no snapshot can publish during the cleanup. The clock then
        // passes the retry delay, making a retry left by this test run here and not in the next
        // one.
        DeviceSettings::stopListener();
        DeviceSettingsGlobal::stopListener();
        platform::Clock::shared().advance(platform::seconds(DeviceSettings::retryDelay + 1));
        EXPECT_TRUE(testdrain::drainMain());  // the retries that came due
    }
    testsupport::TestEnvironment environment;
    qint64 mark = 0;
};
}  // namespace

TEST_F(SettingsLoad, GlobalCreatesDefaultsOnlyWhenNothingIsStored) {
    recordtest::useDefaultCloudApp("settings-global-create");
    int heard = 0;
    const auto token = Current::observe(Current::deviceSettingsGlobalKey, [&] { ++heard; });
    // Two requests in a row must give one load: one log line and one change heard.
    DeviceSettingsGlobal::loadIfPossible();
    DeviceSettingsGlobal::loadIfPossible();  // ignored while loading
    ASSERT_TRUE(testsupport::spinUntil([] { return Current::deviceSettingsGlobal().has_value(); }));
    EXPECT_EQ(heard, 1);
    // 259200 s is three days (3 * 86400).
    EXPECT_EQ(Current::deviceSettingsGlobal()->rehydrationEventAgeSec, 259200);
    EXPECT_EQ(recordtest::logSince(mark).count("DeviceSettingsGlobal loadIfPossible() - loading"), 1);
    const std::optional<QVariantMap> root = stored(globalPath + "DeviceSettingsGlobalRoot");
    ASSERT_TRUE(root);
    EXPECT_EQ(root->value("cameraIdleTimerSec").toInt(), 240);
    EXPECT_EQ(root->value("createdDate").typeId(), QMetaType::QDateTime);
    // Defaults go to the root document only; the older document is not created alongside.
    EXPECT_FALSE(stored(globalPath + "1"));
}

TEST_F(SettingsLoad, GlobalMigratesTheOlderDocumentAndKeepsIt) {
    recordtest::useDefaultCloudApp("settings-global-migrate");
    store(globalPath + "1", {{"strings", QVariantMap{{"Close", "Shut"}}}, {"exitEventPasscode", "1234"}});
    DeviceSettingsGlobal::loadIfPossible();
    ASSERT_TRUE(testsupport::spinUntil([] { return Current::deviceSettingsGlobal().has_value(); }));
    EXPECT_EQ(Current::deviceSettingsGlobal()->exitEventPasscode, QString("1234"));
    EXPECT_TRUE(recordtest::logSince(mark).contains("DeviceSettingsGlobal: *migration case*"));
    // The settings are published without waiting for the migrated copy to be stored, so that write
    // needs a wait of its own.
    ASSERT_TRUE(testsupport::spinUntil([] { return stored(globalPath + "DeviceSettingsGlobalRoot").has_value(); }));
    const QVariantMap root = *stored(globalPath + "DeviceSettingsGlobalRoot");
    EXPECT_EQ(root.value("strings").toMap().value("Close").toString(), QString("Shut"));
    EXPECT_EQ(root.value("exitEventPasscode").toString(), QString("1234"));
    EXPECT_TRUE(stored(globalPath + "1"));
}

// A read that fails must not replace stored settings with defaults: nothing
// is published or written, and the load tries again.
TEST_F(SettingsLoad, FailedReadPublishesNothingAndTriesAgain) {
    // Lets both loaders go through the same steps; the marker is a field that each settings type
    // reads back from the stored data.
    struct Kind {
        const char* name;
        QString path;
        std::function<void()> load;
        std::function<bool()> published;
        std::function<QString()> storedMarker;
    };
    int completions = 0;
    const std::vector<Kind> kinds{
        {"global", globalPath + "DeviceSettingsGlobalRoot", [] { DeviceSettingsGlobal::loadIfPossible(); },
         [] { return Current::deviceSettingsGlobal().has_value(); },
         [] { return Current::deviceSettingsGlobal()->exitEventPasscode.value_or(""); }},
        {"device", devicePath + "DeviceSettingsRoot", [&] { DeviceSettings::loadIfPossible([&] { ++completions; }); },
         [] { return Current::deviceSettings().has_value(); },
         [] { return Current::deviceSettings()->eventIdLaunched.value_or(""); }},
    };
    int round = 0;
    for (const Kind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        // Each round has its own project names, such as "settings-failed-1-broken" and then
        // "settings-failed-1", so the second round does not meet data from the first.
        const QString project = QString("settings-failed-%1").arg(++round);
        recordtest::useDefaultCloudApp(project + "-broken", true);
        // Remembers the length of the log, so the searches below cover this round only; the first
        // round's retry message would otherwise satisfy the second wait at once.
        const qint64 before = recordtest::logSince(0).size();
        kind.load();
        ASSERT_TRUE(testsupport::spinUntil([&] { return recordtest::logSince(0).size() > before &&
                                                        recordtest::logSince(0).mid(before).contains("read failed, trying again"); }));
        // The failed read's answer ended with the retry handed to the clock;
        // what it queued on the main queue has run too.
        ASSERT_TRUE(testdrain::drainMain());
        EXPECT_FALSE(kind.published());
        // Creating defaults after a failed read would overwrite the operator's settings once the
        // store answered again.
        EXPECT_FALSE(recordtest::logSince(0).mid(before).contains("creating new"));

        // The store answers again, with the operator's settings in it.
        recordtest::useDefaultCloudApp(project);
        // One map serves both kinds: the global settings take their marker from the passcode and
        // the device settings from the launched event.
        store(kind.path, {{"exitEventPasscode", "4321"}, {"eventIdLaunched", "4321"}, {"kioskMode", true}});
        // Nothing calls the loader again; moving the clock is what sets off the retry. Both rounds
        // use the device delay, so the global loader must not wait longer than that.
        platform::Clock::shared().advance(platform::seconds(DeviceSettings::retryDelay));
        ASSERT_TRUE(testsupport::spinUntil(kind.published));
        EXPECT_EQ(kind.storedMarker(), QString("4321"));
        EXPECT_TRUE(stored(kind.path)->value("kioskMode").toBool());
    }
    // The device completion is kept through the failed read and runs once, after the retry
    // succeeds.
    EXPECT_EQ(completions, 1);
}

TEST_F(SettingsLoad, DeviceListenerIgnoresItsFirstSnapshotThenPublishesAndTellsOnce) {
    recordtest::useDefaultCloudApp("settings-device-listen");
    store(devicePath + "DeviceSettingsRoot", {{"printingEnabled", true}, {"kioskMode", true}, {"eventIdLaunched", "E1"}});
    auto recorder = std::make_shared<Recorder>();
    DeviceSettings::observersOfMultipleTypes().addObserver(recorder);
    int heard = 0;
    const auto token = Current::observe(Current::deviceSettingsKey, [&] { ++heard; });

    bool loaded = false;
    DeviceSettings::loadIfPossible([&] { loaded = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return loaded; }));
    EXPECT_TRUE(Current::deviceSettings()->printingEnabled);
    // The listener's first snapshot may come after the load has completed. Storing a change before
    // it has been consumed could get that change ignored as the first one.
    ASSERT_TRUE(testsupport::spinUntil([] { return !DeviceSettings::ignoreFirstListenerSnapshot(); }));
    // One second is well past the notice delay of about 0.3 s, so a notice wrongly started by the
    // load or the first snapshot would show up here.
    platform::Clock::shared().advance(platform::seconds(1));
    ASSERT_TRUE(testdrain::drainMain());  // a notice the clock let go has run
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(recorder->told, 0);

    // The web dashboard changes the document twice in a row.
    store(devicePath + "DeviceSettingsRoot", {{"printingEnabled", false}, {"kioskMode", true}, {"eventIdLaunched", "E1"}});
    store(devicePath + "DeviceSettingsRoot", {{"printingEnabled", false}, {"kioskMode", true}, {"eventIdLaunched", "E1"},
                                              {"maxCopiesPerPrint", 2}});
    ASSERT_TRUE(testsupport::spinUntil([] { return Current::deviceSettings()->maxCopiesPerPrint == 2; }));
    EXPECT_FALSE(Current::deviceSettings()->printingEnabled);
    // One change from the load and one from each of the two writes: observers of Current are told
    // at once, not gathered into one notice.
    EXPECT_EQ(heard, 3);
    // The two steps bracket the delay: nothing at 0.29 s, one notice by 0.31 s. The clock stood
    // still during both writes, so a single notice covers them.
    platform::Clock::shared().advance(platform::seconds(0.29));
    ASSERT_TRUE(testdrain::drainMain());
    EXPECT_EQ(recorder->told, 0);
    platform::Clock::shared().advance(platform::seconds(0.02));
    ASSERT_TRUE(testsupport::spinUntil([&] { return recorder->told == 1; }));
    EXPECT_EQ(recorder->lastValues.size(), 1);

    // In kiosk mode the dashboard owns the launch state: this machine's write
    // keeps the stored event.
    DeviceSettings mine = *Current::deviceSettings();
    // The stored document has kiosk mode on, so of these two edits only the number of copies may
    // reach the store.
    mine.eventIdLaunched = "E2";
    mine.maxCopiesPerPrint = 3;
    persistChanges(mine, true);
    // Waiting for the new number of copies shows that the write has arrived; without it the next
    // check could pass on the old document.
    ASSERT_TRUE(testsupport::spinUntil([] { return stored(devicePath + "DeviceSettingsRoot")->value("maxCopiesPerPrint") == 3; }));
    EXPECT_EQ(stored(devicePath + "DeviceSettingsRoot")->value("eventIdLaunched").toString(), QString("E1"));
    DeviceSettings::observersOfMultipleTypes().removeObserver(recorder.get());
}

// The launch writes the settings and, before that write comes back, the
// operator turns printing on and saves; a page that goes saves the settings
// in force when they next change. The older write's echo neither replaces
// the operator's choice nor gets saved over it.
TEST_F(SettingsLoad, DeviceEchoOfAnOlderWriteNeitherReplacesNorOverwritesANewerChoice) {
    recordtest::useDefaultCloudApp("settings-device-echo");
    bool loaded = false;
    DeviceSettings::loadIfPossible([&] { loaded = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return loaded; }));
    ASSERT_TRUE(testsupport::spinUntil([] { return !DeviceSettings::ignoreFirstListenerSnapshot(); }));
    // Printing has to start out off, so that an "on" later in the test can only come from the
    // operator's choice.
    ASSERT_FALSE(Current::deviceSettings()->printingEnabled);

    // Counts finished writes, which lets the test wait for the last echo instead of guessing how
    // long it takes.
    int ended = 0;
    const auto count = [&](const auto&) { ++ended; };
    DeviceSettings launched = *Current::deviceSettings();
    launched.eventIdLaunched = "E1";
    Current::setDeviceSettings(launched);
    persistChanges(launched, true, {}, count);
    DeviceSettings chosen = launched;
    chosen.printingEnabled = true;
    // The choice is in force before either write is answered, so the echo of the first write, with
    // printing still off, arrives when it is already out of date.
    Current::setDeviceSettings(chosen);
    persistChanges(chosen, true, {}, count);

    bool reverted = false, pageSaved = false;
    // Registered after both changes above, so it hears only what the echoes cause. The flag stays
    // set even if a later snapshot turns printing on again.
    const auto token = Current::observe(Current::deviceSettingsKey, [&] {
        const std::optional<DeviceSettings> inForce = Current::deviceSettings();
        if (!inForce->printingEnabled) reverted = true;
        // Only the first change saves. The flag is set before the save, so a change raised by that
        // save cannot start another.
        if (std::exchange(pageSaved, true)) return;
        persistChanges(*inForce, true, {}, count);
    });
    // Two writes are certain; the third exists only if a change was heard, so the expected count
    // is 2 or 3.
    ASSERT_TRUE(testsupport::spinUntil([&] { return ended == 2 + int(pageSaved); }));
    ASSERT_TRUE(testdrain::drainMain());
    EXPECT_FALSE(reverted);
    EXPECT_TRUE(Current::deviceSettings()->printingEnabled);
    EXPECT_EQ(Current::deviceSettings()->eventIdLaunched, std::optional<QString>("E1"));
    EXPECT_TRUE(stored(devicePath + "DeviceSettingsRoot")->value("printingEnabled").toBool());
}

TEST_F(SettingsLoad, GlobalListenerIgnoresItsFirstSnapshotThenPublishesAndTellsOnce) {
    recordtest::useDefaultCloudApp("settings-global-listen");
    const QString root = globalPath + "DeviceSettingsGlobalRoot";
    store(root, {{"strings", QVariantMap{{"Close", "Shut"}}}});
    auto recorder = std::make_shared<Recorder>();
    DeviceSettingsGlobal::observersOfMultipleTypes().addObserver(recorder);
    int heard = 0;
    const auto token = Current::observe(Current::deviceSettingsGlobalKey, [&] { ++heard; });

    DeviceSettingsGlobal::loadIfPossible();
    ASSERT_TRUE(testsupport::spinUntil([] { return Current::deviceSettingsGlobal().has_value(); }));
    // As with the device settings, the first snapshot has to be consumed before the next write, or
    // that write could be the one ignored.
    ASSERT_TRUE(testsupport::spinUntil([] { return !DeviceSettingsGlobal::ignoreFirstListenerSnapshot(); }));
    EXPECT_TRUE(DeviceSettingsGlobal::loaded());
    platform::Clock::shared().advance(platform::seconds(1));
    ASSERT_TRUE(testdrain::drainMain());  // a notice the clock let go has run
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(recorder->told, 0);

    store(root, {{"strings", QVariantMap{{"Close", "Done"}}}});
    ASSERT_TRUE(testsupport::spinUntil(
        [] { return Current::deviceSettingsGlobal()->strings.value("Close") == QString("Done"); }));
    // The load counts once and the changed text once; the ignored first snapshot adds nothing.
    EXPECT_EQ(heard, 2);
    // Just past the notice delay, which the device test brackets between 0.29 and 0.31 s.
    platform::Clock::shared().advance(platform::seconds(0.31));
    ASSERT_TRUE(testsupport::spinUntil([&] { return recorder->told == 1; }));
    ASSERT_TRUE(testdrain::drainMain());  // a second notice would have been queued behind the first
    EXPECT_EQ(recorder->told, 1);
    DeviceSettingsGlobal::observersOfMultipleTypes().removeObserver(recorder.get());
}

TEST_F(SettingsLoad, DeviceMigratesAndRunsWaitingCompletionsInOrder) {
    recordtest::useDefaultCloudApp("settings-device-migrate");
    store(devicePath + "1", {{"printingEnabled", true}, {"maxCopiesPerPrint", 1}});
    QList<int> order;
    // Without a device id there is no record to read, so the request is held and its completion
    // must not run yet.
    DeviceSettingsOwner::setDeviceId(std::nullopt);
    DeviceSettings::loadIfPossible([&] { order << 0; });  // no device id yet: waits
    ASSERT_TRUE(testdrain::drainMain());
    EXPECT_TRUE(order.isEmpty());
    DeviceSettingsOwner::setDeviceId("d1");
    DeviceSettings::loadIfPossible([&] { order << 1; });
    DeviceSettings::loadIfPossible([&] { order << 2; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return order.size() == 3; }));
    // The request that starts the load is completed last: 0 was waiting for the id, 2 joined while
    // the load was running, and 1 had started it.
    EXPECT_EQ(order, (QList<int>{0, 2, 1}));
    EXPECT_EQ(Current::deviceSettings()->maxCopiesPerPrint, 1);
    // The copy into the root document may be stored after the completions have run.
    ASSERT_TRUE(testsupport::spinUntil([] { return stored(devicePath + "DeviceSettingsRoot").has_value(); }));
    EXPECT_TRUE(stored(devicePath + "DeviceSettingsRoot")->value("printingEnabled").toBool());
    EXPECT_TRUE(stored(devicePath + "1"));
}

// A load whose machine changes while it reads is dropped, and the waiting
// request of the new machine gets its own record.
TEST_F(SettingsLoad, DeviceLoadFollowsAChangedOwner) {
    recordtest::useDefaultCloudApp("settings-device-owner");
    // Only d2 has a record, so a value of 2 can come from nowhere else.
    store("users-v1/u1/devices/d2/settings/DeviceSettingsRoot", {{"maxCopiesPerPrint", 2}});
    QList<int> order;
    DeviceSettings::loadIfPossible([&] { order << 1; });
    // Changes the machine before the first read is answered, so that answer belongs to an owner no
    // longer in force.
    DeviceSettingsOwner::setDeviceId("d2");
    DeviceSettings::loadIfPossible([&] { order << 2; });
    // Both completions must run, the one of the dropped load included; their order is left open.
    ASSERT_TRUE(testsupport::spinUntil([&] { return order.size() == 2; }));
    EXPECT_EQ(Current::deviceSettings()->maxCopiesPerPrint, 2);
    // d1 had nothing stored, so carrying its load through would have created defaults there.
    EXPECT_FALSE(stored(devicePath + "DeviceSettingsRoot"));
    EXPECT_FALSE(DeviceSettings::loadInProgress());
}

TEST_F(SettingsLoad, EventsFromTheLiveQueryKeepEventsWithUnreadableSettings) {
    recordtest::useDefaultCloudApp("settings-events");
    const QVariantMap base{{"name", "Gala"}, {"tenantId", "t1"}, {"galleryId", "g1"},
                           {"colors", QVariantList{}}, {"owners", QVariantList{"u1"}}};
    QVariantMap badSettings = base;
    // These settings cannot be read, yet the event is kept with default settings, among them a
    // countdown of 3. Missing owners, in contrast, drop the whole event.
    badSettings.insert("settings", QVariantMap{{"captureTypes", QVariantList{"photo"}}});
    QVariantMap noOwners = base;
    noOwners.remove("owners");
    QVariantMap dated = base;
    dated.insert("name", "Old");
    dated.insert("date", QDateTime(QDate(2001, 1, 1), QTime(0, 0), Qt::UTC));
    store("events-v1/bad-settings", badSettings);
    store("events-v1/no-owners", noOwners);
    store("events-v1/dated", dated);

    auto registration = Database::database()->collection("events-v1").addSnapshotListener(
        [](const auto& snapshot, const auto& error) { Event::snapshotListener(snapshot, error, false); });
    ASSERT_TRUE(testsupport::spinUntil([] { return Event::loaded(); }));
    // Ends the live query before the checks, so the cache does not change under them.
    registration->remove();
    EXPECT_EQ(Event::cache().keys(), (QStringList{"bad-settings", "dated"}));
    EXPECT_EQ(Event::cache().value("bad-settings").settings.countdownTimer, 3);
    EXPECT_EQ(Event::cache().value("bad-settings").id, QString("bad-settings"));
    ASSERT_EQ(Event::sortedEvents().size(), 2u);
    // The event without a date sorts ahead of the one from 2001.
    EXPECT_EQ(Event::sortedEvents().back().name, QString("Old"));
    EXPECT_EQ(Event::sortedEventsIndex(), 0);
    const QString log = recordtest::logSince(mark);
    EXPECT_TRUE(log.contains("Event decoding ERROR: could not read settings for Gala"));
    EXPECT_TRUE(log.contains("docs-count=3 decoded-count=2"));

    // Setting the id is enough: Current finds the event in the cache that the query filled.
    Current::setEventId(QString("dated"));
    EXPECT_EQ(Current::event()->name, QString("Old"));
    Current::setEventId(std::nullopt);
    // The cache is shared by the whole process, so it is emptied for later tests.
    Event::setCache({});
}

TEST(CurrentState, ObserversHearEachChangeOnce) {
    int eventIds = 0, events = 0, albums = 0, globals = 0;
    const auto t1 = Current::observe(Current::eventIdKey, [&] { ++eventIds; });
    const auto t2 = Current::observe(Current::eventKey, [&] { ++events; });
    const auto t3 = Current::observe(Current::eventAlbumsKey, [&] { ++albums; });
    const auto t4 = Current::observe(Current::deviceSettingsGlobalKey, [&] { ++globals; });
    Current::setEventId(QString("e1"));
    // Setting the same id again is no change, so the observers of the id and of the event stay at
    // one call.
    Current::setEventId(QString("e1"));
    Current::setEventAlbums(QString("Gala"), QString("Gala - Templates only"));
    Current::setDeviceSettingsGlobal(DeviceSettingsGlobal::newDefault());
    // Settings, unlike the id, are announced each time they are set, even when both values are
    // fresh defaults; hence the count of 2.
    Current::setDeviceSettingsGlobal(DeviceSettingsGlobal::newDefault());
    EXPECT_EQ(eventIds, 1);
    EXPECT_EQ(events, 1);
    EXPECT_EQ(albums, 1);
    EXPECT_EQ(globals, 2);
    EXPECT_EQ(Current::templatesOnlyAlbum(), QString("Gala - Templates only"));
    EXPECT_FALSE(Current::event());  // the id is kept though the event is not cached

    Current::setUserAccount(QVariantMap{{"privilegeFlags", QVariantList{"no-sms", "bogus", "reseller"}},
                                        {"brismereTenants", QVariantList{QVariantMap{{"tenantId", "T9"}}}}});
    // The unknown flag "bogus" is skipped and the known ones keep their order.
    EXPECT_EQ(Current::privilegeFlags(), (QList<PrivilegeFlags>{PrivilegeFlags::noSms, PrivilegeFlags::reseller}));
    EXPECT_EQ(Current::tenantId(), QString("T9"));
    Current::setUserAccount(std::nullopt);
    // Flags and tenant are derived from the account, so clearing it clears them too.
    EXPECT_TRUE(Current::privilegeFlags().isEmpty());
    EXPECT_FALSE(Current::tenantId());
    // Clearing raises the counters again, so it has to come after the checks on them.
    Current::setEventId(std::nullopt);
    Current::setDeviceSettingsGlobal(std::nullopt);
}
