// Event, event settings, device settings and the communication content as
// documents: required keys, fallbacks, and the forms they are written in.

#include "RecordTestSupport.h"

#include "services/AppValues.h"
#include "model/DeviceSettings.h"
#include "model/DeviceSettingsGlobal.h"
#include "model/Event.h"
#include "model/EventSettings.h"
#include "model/PrivilegeFlags.h"
#include "model/Template.h"
#include "session/CommunicationContent.h"
#include "session/Current.h"
#include "support/DeviceIdentifiers.h"

#include <QDateTime>
#include <gtest/gtest.h>
#include <functional>

using namespace tolva;
using CaptureType = EventSettings::CaptureType;

namespace {
// A stored null. It is a valid QVariant, unlike the default-constructed one the tests use for a
// missing key, so with() inserts it instead of removing the key.
const QVariant null = QVariant::fromValue(nullptr);

// A short settings document that decodes. The cases break one key of it at a time, and keys it
// leaves out, such as uploadOriginals, show the fallback values.
QVariantMap settingsDocument() {
    return {{"captureTypes", QVariantList{"photo", "gif"}},
            {"countdownTimer", 5},
            {"soundEnabled", false},
            {"actions", QVariantList{"email", "print"}},
            {"brismereEnabled", false}};
}

// Works on its own copy, so the caller's document stays whole. An invalid value removes the key; a
// valid one, stored null included, replaces what was there.
QVariantMap with(QVariantMap document, const QString& key, const QVariant& value) {
    if (value.isValid()) document.insert(key, value);
    else document.remove(key);
    return document;
}

QVariantMap eventDocument() {
    return {{"name", "Gala"},       {"tenantId", "t1"},   {"galleryId", "g1"},
            {"colors", QVariantList{"#112233"}}, {"owners", QVariantList{"u1"}}, {"settings", settingsDocument()}};
}

// Decodes the shared document first so that the required fields are filled, then overwrites name
// and both dates. Leaving created out gives an event without a creation date, whatever the
// document holds.
Event eventNamed(const QString& name, std::optional<QDateTime> date, std::optional<QDateTime> created = {}) {
    Event e = Event::decode(eventDocument());
    e.name = name;
    e.date = date;
    e.createdDate = created;
    return e;
}
}  // namespace

// Cases marked as not decoding must throw DecodingError. The others run their own check and must
// then survive being written and read again.
TEST(EventSettingsDocument, RequiredKeysFailAndOthersFallBack) {
    struct Case {
        const char* name;
        QVariantMap document;
        bool decodes;
        // Left empty in the failing cases, which is allowed only because the loop moves on before
        // calling it; calling an empty std::function throws.
        std::function<void(const EventSettings&)> check;
    };
    // Invalid on purpose, which with() takes as the order to remove the key.
    const QVariant missing;
    const std::vector<Case> cases{
        {"stored values", settingsDocument(), true,
         [](const EventSettings& s) {
             EXPECT_EQ(s._captureTypes, (std::set<CaptureType>{CaptureType::photo, CaptureType::gif}));
             EXPECT_EQ(s.countdownTimer, 5);
             EXPECT_EQ(s.actions, (std::set<QString>{"email", "print"}));
             EXPECT_TRUE(s.uploadOriginals);
             EXPECT_FALSE(s._attractScreenDelay);  // new settings have 120
             EXPECT_EQ(s.gifPlaybackSpeed, EventSettings::GifPlaybackSpeed::medium);
         }},
        {"no captureTypes", with(settingsDocument(), "captureTypes", missing), false, {}},
        {"unknown capture type", with(settingsDocument(), "captureTypes", QVariantList{"photo", "hologram"}), false, {}},
        {"no countdownTimer", with(settingsDocument(), "countdownTimer", missing), false, {}},
        {"countdownTimer as text", with(settingsDocument(), "countdownTimer", "3"), false, {}},
        {"no soundEnabled", with(settingsDocument(), "soundEnabled", missing), false, {}},
        {"no actions", with(settingsDocument(), "actions", missing), false, {}},
        {"unknown action", with(settingsDocument(), "actions", QVariantList{"email", "fax"}), false, {}},
        {"null brismereEnabled", with(settingsDocument(), "brismereEnabled", null), false, {}},
        {"tolerant keys unreadable", [] {
             QVariantMap d = settingsDocument();
             // These optional keys give way to a fallback where a required key would throw: "no"
             // reads as true, "ludicrous" as medium, 1.5 as 30, and "sepia" leaves no filter type.
             d.insert("uploadOriginals", "no");
             d.insert("gifPlaybackSpeed", "ludicrous");
             d.insert("imageFilterType", "sepia");
             d.insert("videoMaxDuration", 1.5);
             // The stored version isn't taken over; 7 reads back as 1.
             d.insert("version", 7);
             // Actions are kept as a set, so the repeat collapses into one entry.
             d.insert("actions", QVariantList{"sms", "sms"});
             return d;
         }(), true,
         [](const EventSettings& s) {
             EXPECT_TRUE(s.uploadOriginals);
             EXPECT_EQ(s.gifPlaybackSpeed, EventSettings::GifPlaybackSpeed::medium);
             EXPECT_FALSE(s.imageFilterType);
             EXPECT_EQ(s.videoMaxDuration, 30);
             EXPECT_EQ(s.version, 1);
             EXPECT_EQ(s.actions, std::set<QString>{"sms"});
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.decodes) {
            EXPECT_THROW(EventSettings::decode(c.document), DecodingError);
            continue;
        }
        const EventSettings s = EventSettings::decode(c.document);
        c.check(s);
        // Fallbacks have to be stable too: a value replaced on the first reading must come back
        // the same from the written document.
        EXPECT_EQ(EventSettings::decode(s.encode()), s);
    }
}

TEST(EventSettingsDocument, WritesNullOrLeavesOutAsStated) {
    const QVariantMap d = EventSettings::decode(with(settingsDocument(), "version", 7)).encode();
    EXPECT_EQ(d.value("version").toInt(), 1);
    // Both halves are needed, since value() on a key that isn't there returns an invalid QVariant,
    // for which isNull() is true as well.
    EXPECT_TRUE(d.contains("glamFilter") && d.value("glamFilter").isNull());
    EXPECT_TRUE(d.contains("imageFilterType") && d.value("imageFilterType").isNull());
    EXPECT_FALSE(d.contains("aiPhotoChildlike"));
    EXPECT_FALSE(d.contains("templatePreviewDisabled"));
    EXPECT_TRUE(d.value("attractScreenDelay").isNull());
    // New settings carry a delay of 120, while settings read from a document without the key have
    // none. The two must not be mixed up when a fallback is changed.
    EXPECT_EQ(EventSettings().encode().value("attractScreenDelay").toDouble(), 120.0);
    EXPECT_EQ(EventSettings().encode().value("captureTypes").toList().size(), 6);
}

// Only the settings are forgiving: when they are missing or unreadable the event still decodes
// with new ones and logs a line that names it. A bad value in the event's other required keys
// throws.
TEST(EventDocument, SettingsFallBackAndRequiredKeysFail) {
    const qint64 mark = recordtest::startLogCapture();
    struct Case {
        const char* name;
        QVariantMap document;
        bool decodes;
        // Null in the failing cases, where the loop continues before it is read.
        const char* logLine;  // expected, with the event's name
    };
    const QVariant missing;
    const std::vector<Case> cases{
        {"no settings", with(eventDocument(), "settings", missing), true,
         "Event decoding WARNING: no EventSettings found for Gala so making new ones"},
        {"settings without countdownTimer", with(eventDocument(), "settings", with(settingsDocument(), "countdownTimer", missing)),
         true, "Event decoding ERROR: could not read settings for Gala, creating new EventSettings. Error: "},
        {"settings not a map", with(eventDocument(), "settings", "on"), true,
         "Event decoding ERROR: could not read settings for Gala"},
        {"no owners", with(eventDocument(), "owners", missing), false, nullptr},
        {"no name", with(eventDocument(), "name", missing), false, nullptr},
        {"galleryId null", with(eventDocument(), "galleryId", null), false, nullptr},
        {"colors not a list", with(eventDocument(), "colors", "#fff"), false, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.decodes) {
            EXPECT_THROW(Event::decode(c.document), DecodingError);
            continue;
        }
        const Event e = Event::decode(c.document);
        // The replacement is complete, not key by key. With just countdownTimer missing, the two
        // stored capture types are given up as well for the six of new settings.
        EXPECT_EQ(e.settings, EventSettings());
        EXPECT_TRUE(recordtest::logSince(mark).contains(QLatin1String(c.logLine)));
    }

    QVariantMap extra = eventDocument();
    // Optional values that can't be used are dropped without failing the event, unlike a bad name
    // or owners.
    extra.insert("hashtag", 5);
    extra.insert("captureBranding", "none");
    const Event e = Event::decode(extra);
    EXPECT_TRUE(e.templateIds.isEmpty());
    EXPECT_FALSE(e.hashtag);
    EXPECT_FALSE(e.captureBranding);
    EXPECT_EQ(e.pathToCollection, QString("events-v1"));
    EXPECT_EQ(e.settings.countdownTimer, 5);

    const QVariantMap written = e.encode();
    // Unset fields are written in two ways: notes and attractScreenId as an explicit null, hashtag
    // and createdDate not at all. As above, contains() is what tells a null from a missing key.
    EXPECT_TRUE(written.contains("notes") && written.value("notes").isNull());
    EXPECT_TRUE(written.contains("attractScreenId") && written.value("attractScreenId").isNull());
    EXPECT_FALSE(written.contains("hashtag"));
    EXPECT_FALSE(written.contains("createdDate"));
    // Compares the documents and not the events, so an event that is read and saved unchanged must
    // write the same keys and values again.
    EXPECT_EQ(Event::decode(written).encode(), written);
}

// The expected order has four groups: events with neither date, then those with only a creation
// date, newest first, then today and later, soonest first, and last the past ones, most recent
// first. An event dated exactly today counts as coming.
TEST(EventList, SortsIntoUndatedCreatedComingAndPast) {
    // A fixed midnight handed to the sort, so the result doesn't depend on when the test runs.
    const QDateTime today(QDate(2024, 5, 10), QTime(0, 0), Qt::UTC);
    const auto day = [&](int offset) { return today.addDays(offset); };
    std::vector<Event> events{
        eventNamed("past-old", day(-10)),  eventNamed("coming-later", day(5)), eventNamed("undated", std::nullopt),
        eventNamed("created-old", std::nullopt, day(-3)), eventNamed("today", today),
        eventNamed("Past-recent-b", day(-1)), eventNamed("past-recent-a", day(-1)),
        eventNamed("created-new", std::nullopt, day(-1)),
    };
    const auto [index, sorted] = Event::sortedByEventDate(events, today);
    QStringList names;
    for (const Event& e : sorted) names << e.name;
    // The two events of the day before tie on the date and are ordered by name regardless of case.
    // A plain comparison would put the capital P first, and so would the order of the input.
    EXPECT_EQ(names, (QStringList{"undated", "created-new", "created-old", "today", "coming-later", "past-recent-a",
                                  "Past-recent-b", "past-old"}));
    // Position 4 holds coming-later, the last event before the past ones start at 5.
    EXPECT_EQ(index, 4);

    // With only past or only coming events there is no such border in the list, so the index is
    // empty.
    EXPECT_EQ(Event::sortedByEventDate({eventNamed("p", day(-1))}, today).first, std::nullopt);
    EXPECT_EQ(Event::sortedByEventDate({eventNamed("c", day(1))}, today).first, std::nullopt);
}

TEST(EventTemplates, FollowTemplateIdsWithRepeatsAndSkipUncached) {
    // Layers and scenes may be empty lists and the template still decodes.
    const auto templateDocument = [](const QString& name) {
        return QVariantMap{{"name", name}, {"sizePixels", QVariantList{1800, 1200}}, {"owners", QVariantList{"u1"}},
                           {"schemaVersion", 1}, {"layers", QVariantList{}}, {"scenes", QVariantList{}}};
    };
    Template::Cache templates;
    try {
        templates.insert("A", Template::decode(templateDocument("A")));
        templates.insert("B", Template::decode(templateDocument("B")));
    } catch (const DecodingError& e) {
        // FAIL also returns from the test, so nothing below runs against a half-filled cache.
        FAIL() << e.what();
    }
    Template::setCache(templates);
    Event e = Event::decode(eventDocument());
    // Covers an id used twice, which must appear twice, and one that isn't cached, which is passed
    // over.
    e.templateIds = {"A", "B", "A", "missing"};
    QStringList names;
    for (const Template& t : e.templates()) names << t.name;
    EXPECT_EQ(names, (QStringList{"A", "B", "A"}));
    // Replaces the whole cache while the event keeps its four ids. Since templates() looks them up
    // on each call, A now drops out and only B is found.
    Template::setCache({{"B", templates.value("B")}});
    names.clear();
    for (const Template& t : e.templates()) names << t.name;
    EXPECT_EQ(names, QStringList{"B"});
    EXPECT_FALSE(e.hasTemplateWithAIFilters());
    // The cache outlives this test's event, so it is emptied for the tests that follow.
    Template::setCache({});
}

TEST(EventSendActions, EmailAlwaysAndTextMessagesWhenAllowed) {
    // The account carries the flag that forbids text messages and, with no content set, has no
    // credentials to outweigh it.
    Current::setUserAccount(QVariantMap{{"uid", "u1"}, {"privilegeFlags", QVariantList{"no-sms"}}});
    CommunicationContent::setAccountContent(std::nullopt);
    Event e = Event::decode(eventDocument());
    e.settings.actions = {"sms"};
    // Text message is the only action and isn't allowed, so the guest has nothing left to send
    // with. Email in the next step is enough by itself.
    EXPECT_FALSE(e.hasGuestSendAction());
    e.settings.actions = {"email", "sms"};
    EXPECT_TRUE(e.hasGuestSendAction());
    e.settings.actions = {"sms"};
    // An empty credentials map will do: it is their presence that outweighs the no-sms flag, not
    // their fields.
    CommunicationContent::setAccountContent(CommunicationContent::decode({{"twilioCredentials", QVariantMap{}}}));
    EXPECT_TRUE(e.hasGuestSendAction());
    e.settings.actions = {};
    EXPECT_FALSE(e.hasGuestSendAction());
    // Account and content are static state, so both are put back to none.
    CommunicationContent::setAccountContent(std::nullopt);
    Current::setUserAccount(std::nullopt);
}

TEST(EventCaptureTypes, AiPortraitsOnlyWhenAvailable) {
    Event e = Event::decode(eventDocument());  // gallery sharing off: no AI portraits
    e.settings._captureTypes = {CaptureType::photo, CaptureType::aiPhoto};
    EXPECT_EQ(e.settings.captureTypes(e), std::set<CaptureType>{CaptureType::photo});
    e.settings._captureTypes = {CaptureType::aiPhoto};
    // Leaving the portraits out would leave no capture type at all, so the stored set is returned
    // as it is. In the step before, photo remained and they could be dropped.
    EXPECT_EQ(e.settings.captureTypes(e), std::set<CaptureType>{CaptureType::aiPhoto});
    // Setting has no such fallback: the unavailable type is filtered out before storing, even if
    // that leaves the set empty.
    e.settings.setCaptureTypes({CaptureType::aiPhoto}, e);
    EXPECT_TRUE(e.settings._captureTypes.empty());
}

TEST(EventCaptureTypes, AiPortraitsForThisBuildByAccountConfiguration) {
    // The cases are built around the running build, one above, equal and one below, so they hold
    // for whatever number the tests are built with. Without a number, value() throws and the test
    // fails.
    const qint64 build = appBuildNumber().value();
    const auto account = [](QVariant aiBuild, QVariant whitelist) {
        QVariantMap config;
        // An invalid argument leaves its key out of the configuration, so "not set" can be tested
        // as such.
        if (aiBuild.isValid()) config.insert("aiPhotoBuildNumber", aiBuild);
        if (whitelist.isValid()) config.insert("aiPhotoUidWhitelist", whitelist);
        return QVariantMap{{"uid", "u1"}, {"iosConfig", config}};
    };
    struct Case {
        const char* name;
        std::optional<QVariantMap> account;
        bool available;
        // True where the answer already falls at the build check, to which a missing account or a
        // missing number also leads. A refusal by the whitelist must not log this line.
        bool logged;
    };
    const std::vector<Case> cases{
        {"no account", std::nullopt, false, true},
        {"no build set", account({}, QVariantList{"public"}), false, true},
        {"newer build wanted", account(build + 1, QVariantList{"public"}), false, true},
        {"no whitelist", account(build, {}), false, false},
        {"public", account(build, QVariantList{"public"}), true, false},
        {"this account listed", account(build - 1, QVariantList{"u0", "u1"}), true, false},
        {"other accounts only", account(build, QVariantList{"u2"}), false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Current::setUserAccount(c.account);
        // A new mark for each case, because the check also expects the line to be absent and would
        // otherwise find one from an earlier case.
        const qint64 mark = recordtest::startLogCapture();
        EXPECT_EQ(Event::aiPhotoCaptureTypeAvailableToThisBuild(), c.available);
        EXPECT_EQ(recordtest::logSince(mark).contains(
                      "Event aiPhotoCaptureTypeAvailableToThisBuild: FALSE because buildNumber < aiPhotoBuildNumber"),
                  c.logged);
    }
    Current::setUserAccount(std::nullopt);
}

TEST(EventCaptureButtons, KeepOnlyKnownButtonTypes) {
    const QMap<QString, QString> paths{{"photo", "a.png"}, {"gif", "b.png"}, {"hologram", "c.png"}};
    EXPECT_EQ(captureButtonImagePathsByType(paths), (QMap<QString, QString>{{"photo", "a.png"}, {"gif", "b.png"}}));
}

TEST(BuildNumber, ParsesWholeDecimalNumbersOnly) {
    const std::vector<std::pair<QString, std::optional<qint64>>> cases{
        {"1234", 1234}, {"+12", 12}, {"-3", -3}, {"1.2", std::nullopt}, {"12a", std::nullopt},
        {"", std::nullopt}, {"+", std::nullopt}, {"99999999999999999999", std::nullopt}, {" 1", std::nullopt}};
    // A sign is accepted but needs digits after it, and blanks, dots and letters refuse the whole
    // text. Twenty nines exceed the largest qint64, about 9.22e18, and give nothing instead of a
    // wrapped number.
    for (const auto& [text, expected] : cases) EXPECT_EQ(parseBuildNumber(text), expected) << text.toStdString();
}

TEST(AppValues, ComeFromTheEmbeddedBundleInformation) {
    EXPECT_EQ(appBuildNumber(), parseBuildNumber(appBuildString()));
    EXPECT_TRUE(appVersionString());
    EXPECT_TRUE(keychainAccessGroup().startsWith("Q4R6T2W9KX."));
    EXPECT_FALSE(partyBackgroundImage().isNull());
    EXPECT_TRUE(appStorePageAddress().endsWith("?mt=8"));
    // The first argument chooses between App Store and Testflight, the last between production and
    // staging.
    EXPECT_EQ(versionDescription(false, QString("2.5"), "812", false), QString("App Store 2.5 (812) - production"));
    // A missing version leaves its place empty, hence the two spaces before the bracket.
    EXPECT_EQ(versionDescription(true, std::nullopt, "812", true), QString("Testflight  (812) - staging"));
    // Compared only up to the dash, so the check holds for either environment.
    EXPECT_TRUE(appVersionDescription().startsWith("App Store " + appVersionString().value_or("") + " (" + appBuildString() + ") - "));
}

TEST(DeviceSettingsDocument, FallBacksAndMachineFields) {
    const qint64 mark = recordtest::startLogCapture();
    // The stored model, build and osName are passed over for those of the running machine, so a
    // document written by another device can't pass its identity on.
    const DeviceSettings empty = DeviceSettings::decode({{"model", "iPad"}, {"build", 1}, {"osName", "iPadOS"}});
    EXPECT_EQ(empty.id, QString("DeviceSettingsRoot"));
    EXPECT_EQ(empty.model, deviceModelIdentifier());
    EXPECT_EQ(empty.build, appBuildNumber());
    EXPECT_NE(empty.osName, QString("iPadOS"));
    EXPECT_EQ(empty.guestTimeoutDelay, 180.0);
    EXPECT_EQ(empty.maxCopiesPerPrint, 4);
    EXPECT_EQ(empty.audioTrackSelectedPathComponents, QStringList{"AUDIOTRACKDEFAULT"});
    EXPECT_TRUE(empty._airPrintPrinters.empty());
    EXPECT_EQ(empty.printQRCodePosition(), QString("off"));
    const QString log = recordtest::logSince(mark);
    // A missing printers key is an error worth one line. The second document stores null there,
    // which must stay quiet.
    EXPECT_EQ(log.count("DeviceSettings: ERROR, could not decode printers - "), 1);
    EXPECT_TRUE(log.contains("DeviceSettings: ERROR decoding AppleCameraSettingsPhoto - "));
    EXPECT_TRUE(log.contains("**** ERROR decoding tarnwellSettings: "));

    // A second mark is needed, as the first decode has already logged the line that must now be
    // absent.
    const qint64 mark2 = recordtest::startLogCapture();
    const DeviceSettings stored = DeviceSettings::decode({{"printers", null},
                                                          {"guestTimeoutDelay", null},
                                                          {"eventInProgressAppRole", "camera"},
                                                          {"printQRCodePosition", "left"},
                                                          {"liveviewVideoDevice", "device"},
                                                          {"tarnwellDelaysTiming", "glacial"},
                                                          {"tarnwellLiveviewManualRotation", "down"}});
    EXPECT_FALSE(recordtest::logSince(mark2).contains("could not decode printers"));
    // A stored null counts like a missing key, and the fallback is then written out as a real
    // value.
    EXPECT_EQ(stored.guestTimeoutDelay, 180.0);
    EXPECT_EQ(stored.encode().value("guestTimeoutDelay").toDouble(), 180.0);
    EXPECT_EQ(stored.eventInProgressAppRole, AppRole::camera);
    EXPECT_EQ(stored.printQRCodePosition(), QString("left"));
    // The document's key and the field have different names: liveviewVideoDevice is read into
    // highFPSCameraChoice.
    EXPECT_EQ(stored.highFPSCameraChoice, QString("device"));
    // An unknown name falls back to regular here, while an unknown app role, checked below, leaves
    // the field empty.
    EXPECT_EQ(stored.tarnwellDelaysTiming, QString("regular"));
    EXPECT_EQ(stored.tarnwellLiveviewManualRotation(), TarnwellLiveviewManualRotation::down);
    EXPECT_FALSE(DeviceSettings::decode({{"eventInProgressAppRole", "projector"}}).eventInProgressAppRole);
}

TEST(DeviceSettingsDocument, KioskModeLeavesLaunchStateToTheDashboard) {
    DeviceSettings s = DeviceSettings::newDefault();
    const QVariantMap written = s.encode();
    EXPECT_FALSE(written.contains("id"));
    EXPECT_TRUE(written.contains("eventIdLaunched") && written.value("eventIdLaunched").isNull());
    EXPECT_FALSE(written.contains("cameraRollDisabled"));
    // Outside kiosk mode there is no list of fields, so a write isn't limited to certain keys.
    EXPECT_FALSE(s.mergeFields());
    s.kioskMode = true;
    const QStringList fields = *s.mergeFields();
    // These four are held back in kiosk mode, so a merge limited to the list leaves their stored
    // values alone.
    for (const char* key : {"eventIdLaunched", "eventInProgressAppRole", "eventInProgressLaunchSec", "kioskMode"})
        EXPECT_FALSE(fields.contains(key)) << key;
    EXPECT_TRUE(fields.contains("printers"));
    // Proves that nothing else is lost: the list is exactly four shorter than the written
    // document.
    EXPECT_EQ(fields.size(), written.size() - 4);
}

TEST(DeviceSettingsDocument, DefaultVideoExposureFollowsTheFrontCamera) {
    // Reads through the nested maps, where a missing map or key would give 0, so a changed shape
    // fails the comparison as well.
    const auto timescale = [](double fps) {
        return DeviceSettings::defaultAppleCameraSettings("highestFrameRateFPS", fps)
            .value("exposureDurationFixed").toMap().value("timescale").toInt();
    };
    EXPECT_EQ(timescale(120), 120);
    EXPECT_EQ(timescale(60), 60);
    EXPECT_EQ(DeviceSettings::defaultAppleCameraSettings("none", 240).value("flashModeRaw").toInt(), 1);
}

TEST(DeviceSettingsGlobalDocument, FallBacksAndWriteForms) {
    // Text where a number belongs, and a map whose value isn't text: both are dropped without an
    // error, leaving no bitrate and no strings.
    const DeviceSettingsGlobal s = DeviceSettingsGlobal::decode({{"videoAverageBitrate", "900"}, {"strings", QVariantMap{{"a", 1}}}});
    EXPECT_EQ(s.id, QString("DeviceSettingsGlobalRoot"));
    EXPECT_EQ(s.cameraIdleTimerSec, 240);
    EXPECT_EQ(s.rehydrationEventAgeSec, 259200);
    EXPECT_DOUBLE_EQ(s.countdownToPhoto2Delay, 0.7);
    EXPECT_DOUBLE_EQ(s.sharpenPrintRadius, 1.5);
    EXPECT_DOUBLE_EQ(s.sharpenScreenAmount, 0.2);
    EXPECT_FALSE(s.videoAverageBitrate);
    EXPECT_TRUE(s.strings.isEmpty());
    const QVariantMap written = s.encode();
    EXPECT_FALSE(written.contains("rehydrationWaitSec"));
    EXPECT_TRUE(written.contains("exitEventPasscode") && written.value("exitEventPasscode").isNull());
    EXPECT_FALSE(written.contains("id"));
}

TEST(CommunicationContentDocument, PresenceDecidesAndTheTokenStaysInMemory) {
    EXPECT_FALSE(CommunicationContent::decode({}).twilioCredentials);
    EXPECT_TRUE(CommunicationContent::decode({}).encode().isEmpty());
    // An empty map still creates credentials, with no fields set, whereas a missing key creates
    // none.
    const CommunicationContent empty = CommunicationContent::decode({{"twilioCredentials", QVariantMap{}}});
    ASSERT_TRUE(empty.twilioCredentials);
    EXPECT_FALSE(empty.twilioCredentials->accountSid);
    // One field of the wrong type fails the whole content, though the same field may be left out.
    EXPECT_THROW(CommunicationContent::decode({{"twilioCredentials", QVariantMap{{"maxSmsPrice", "cheap"}}}}),
                 DecodingError);

    const CommunicationContent full = CommunicationContent::decode(
        {{"twilioCredentials", QVariantMap{{"accountSid", "AC1"}, {"authToken", "s3cret-token"}, {"maxSmsPrice", 0.2}}},
         {"other", 1}});
    EXPECT_EQ(full.twilioCredentials->authToken, QString("s3cret-token"));
    // Writing leaves the token out, so a copy made by encoding and decoding again loses it.
    const QVariantMap written = full.encode();
    const QVariantMap credentials = written.value("twilioCredentials").toMap();
    EXPECT_EQ(credentials.value("accountSid").toString(), QString("AC1"));
    EXPECT_FALSE(credentials.contains("authToken"));
}

TEST(TextMessages, CredentialsAllowWhateverTheFlagsElseTheFlagsDecide) {
    using F = PrivilegeFlags;
    struct Case {
        bool credentials;
        QList<PrivilegeFlags> flags;
        bool allowed;
    };
    // Credentials win even against both forbidding flags. Without them either of the two flags
    // refuses, while no flags, or another one such as reseller, allow.
    const std::vector<Case> cases{
        {true, {F::smsDisabled, F::noSms}, true},
        {false, {F::reseller}, true},
        {false, {}, true},
        {false, {F::noSms}, false},
        {false, {F::smsDisabled}, false},
    };
    for (const Case& c : cases) {
        // The content is set in every case, so the rows without credentials test content that
        // lacks them, not content that is absent.
        CommunicationContent content;
        if (c.credentials) content.twilioCredentials = CommunicationContentTwilioCredentials{};
        CommunicationContent::setAccountContent(content);
        EXPECT_EQ(canSendTextMessages(c.flags), c.allowed) << c.credentials << " " << c.flags.size();
    }
    CommunicationContent::setAccountContent(std::nullopt);
}
