// The account session against the backend service on loopback: start-up
// with and without a cached account, the fetch's lock and results, uid
// checks, sign-out's wipe and its refusal while actions are stored.
#include "BackendTestSupport.h"
#include "tests/model/ModelStoreSupport.h"

#include "Actions/Core/ActionProcessor.h"
#include "Actions/Core/TestAction.h"
#include "backend/AccountSessionManager.h"
#include "backend/AccountSessionSeams.h"
#include "capture/CaptureDiagnostics.h"
#include "model/DeviceSettings.h"
#include "model/DeviceSettingsOwner.h"
#include "model/Event.h"
#include "platform/cloud/DocumentWrite.h"
#include "platform/cloud/Store.h"
#include "platform/cloud/VendorIdentifier.h"
#include "platform/foundation/Clock.h"
#include "session/Current.h"

#include <QScopeGuard>
#include <map>

using namespace backendtest;
using Result = AccountSessionManager::FetchUserResult;

namespace {

// The keychain items in memory.
struct MemoryKeychain {
    // Open to the tests, which put cached records in before a load and look here for what the
    // manager wrote.
    std::map<QString, QByteArray> items;
    // The functions are given in the order read, write, remove. An item that was not stored reads
    // as nullopt. They hold a pointer to this object, so it has to live longer than the manager
    // that uses them.
    AccountSessionManager::Keychain keychain() {
        return {[this](const QString& k) -> std::optional<QByteArray> {
                    const auto it = items.find(k);
                    return it == items.end() ? std::nullopt : std::optional(it->second);
                },
                [this](const QString& k, const QByteArray& d) { items[k] = d; },
                [this](const QString& k) { items.erase(k); }};
    }
};

// Runs a manager with the real client against the loopback backend, while the keychain is kept in
// memory and the start of the global listeners is only recorded.
class AccountSession : public BackendFixture {
protected:
    void SetUp() override {
        BackendFixture::SetUp();
        auto& seams = AccountSessionSeams::shared();
        // Notes the reseller uid of each start instead of starting listeners, so the tests can
        // check both when it happened and how often.
        seams.addGlobalListeners = [this](const QString& reseller) { listenerStarts.push_back(reseller); };
        manager = std::make_shared<AccountSessionManager>(*client, keychain.keychain());
        // Without a queue the observer runs within the post, so the tests can read the counter
        // right after the call that starts a fetch.
        tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
            AccountSessionManager::fetchUserInProgress, nullptr, nullptr, [this](const auto&) { ++inProgressPosts; }));
    }
    // The observers go first, because their functions write into this fixture or into variables of
    // a test. The manager goes before the shared processor and the backend that it works with.
    void TearDown() override {
        for (const auto& t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
        manager.reset();
        Actions::ActionProcessor::setShared(nullptr);
        BackendFixture::TearDown();
    }

    // An operator whose sign-up is finished, with a reseller.
    Auth::User finishedOperator(const QString& email) {
        // Signing up alone leaves an account whose fetch ends in signupFinishRequired. Overwriting
        // the user's document with signupFinished and a reseller makes the fetch succeed and gives
        // the listeners a reseller uid to start with.
        const auto user = signUp(email);
        auto store = AppContext::current().database()->store();
        platform::cloud::DocumentWrite write;
        write.data = {{"uid", user.uid}, {"email", email}, {"privilegeFlags", QVariantList{}}, {"createdDate", 1}, {"colors", QVariantList{}},
                      {"resellerColors", QVariantList{}}, {"storagePath", "users/" + user.uid}, {"resellerUid", "res-1"}, {"signupFinished", true}};
        // The write runs on the store's own queue and is waited for, so a fetch started afterwards
        // sees the document. An empty result means that there was no error.
        EXPECT_FALSE(store->queue()->syncResult([&] { return store->write({BackendService::usersCollection, user.uid}, write); }));
        return user;
    }

    // A refused fetch calls back with an empty result, so a flag of its own tells that the
    // callback ran. Waiting on the result alone would run into the timeout in that case.
    std::optional<Result> fetch() {
        bool done = false;
        std::optional<Result> result;
        manager->fetchAndSaveToKeychain([&](const std::optional<Result>& r) {
            result = r;
            done = true;
        });
        EXPECT_TRUE(testsupport::spinUntil([&] { return done; }, 15000));
        return result;
    }

    // A processor whose stored action waits for a network it never gets.
    void storeAnAction() {
        // Sign-out looks for stored actions in the shared processor, so the processor has to be
        // set there and not only kept here.
        processor = Actions::ActionProcessor::makeStandard();
        Actions::ActionProcessor::setShared(processor);
        storeWaitingAction(processor);
    }

    // Written with the account's own encoder, so the manager can decode it like a record that it
    // saved itself. Giving another uid than the signed-in one makes the mismatch case.
    QByteArray cachedAccount(const QString& uid, const QString& reseller = "res-1") {
        UserAccount a;
        a.uid = uid;
        a.email = "cached@example.com";
        a.storagePath = "users/" + uid;
        a.resellerUid = reseller;
        return QJsonDocument(a.encode()).toJson();
    }

    // Declared before the manager, so it is destroyed after it and the manager's keychain
    // functions stay usable until the end.
    MemoryKeychain keychain;
    std::shared_ptr<AccountSessionManager> manager;
    std::vector<QString> listenerStarts;
    int inProgressPosts = 0;
    std::vector<platform::NotificationCenter::Token> tokens;
    std::shared_ptr<Actions::ActionProcessor> processor;
};

}  // namespace

// Nothing is cached, so the reseller uid is known only once the reply is in. The sign-in starts
// the fetch, and the fetch's success starts the listeners.
TEST_F(AccountSession, WithoutACachedAccountListenersWaitForTheFetch) {
    const auto user = finishedOperator("fresh@example.com");
    manager->loadFromKeychain();
    EXPECT_FALSE(manager->account());
    manager->authStateDidChange(user);
    EXPECT_TRUE(listenerStarts.empty()) << "no reseller known yet";
    ASSERT_TRUE(testsupport::spinUntil([&] { return !listenerStarts.empty(); }, 15000));
    EXPECT_EQ(listenerStarts, std::vector<QString>{"res-1"});
    ASSERT_TRUE(manager->account());
    EXPECT_EQ(manager->account()->uid, user.uid);
    // One successful fetch sets all of this: the manager's account and device, the current
    // account, the reply time and both keychain items.
    EXPECT_EQ(Current::userAccount()->value("uid").toString(), user.uid);
    ASSERT_TRUE(manager->device());
    EXPECT_EQ(manager->device()->id, platform::cloud::identifierForVendor());
    EXPECT_TRUE(manager->fetchUserResponseTime());
    EXPECT_TRUE(keychain.items.count(AccountSessionManager::accountItem));
    EXPECT_TRUE(keychain.items.count(AccountSessionManager::deviceItem));
}

TEST_F(AccountSession, ACachedAccountStartsListenersAtOnceAndOnlyOnce) {
    const auto user = finishedOperator("cached@example.com");
    keychain.items[AccountSessionManager::accountItem] = cachedAccount(user.uid);
    manager->loadFromKeychain();
    ASSERT_TRUE(manager->account());
    manager->authStateDidChange(user);
    // Checked without waiting: the reseller comes from the cached record, so the listeners start
    // within the sign-in call and not with the reply.
    EXPECT_EQ(listenerStarts, std::vector<QString>{"res-1"});
    // The fetch's end (and its completion) has run once it is no longer fetching.
    ASSERT_TRUE(testsupport::spinUntil([&] { return manager->fetchUserResponseTime().has_value() && !manager->isFetching(); }, 15000));
    // The fetch brings the same reseller again, and its end must not start the listeners a second
    // time.
    EXPECT_EQ(listenerStarts.size(), 1u);
}

TEST_F(AccountSession, OneFetchAtATimeAnd405AsksToFinishSigningUp) {
    // Signed up but not finished, so the backend answers this user's fetch with 405.
    signUp("unfinished@example.com");
    bool firstDone = false;
    std::optional<Result> first;
    manager->fetchAndSaveToKeychain([&](const std::optional<Result>& r) {
        first = r;
        firstDone = true;
    });
    EXPECT_EQ(inProgressPosts, 1);
    modeltest::LogTail log;
    bool secondCalled = false;
    // The first fetch is still running, because its reply cannot be handled before the main loop
    // spins. The second call gets an empty result before it returns, posts no further notice and
    // leaves the first fetch alone.
    manager->fetchAndSaveToKeychain([&](const std::optional<Result>& r) {
        EXPECT_FALSE(r);
        secondCalled = true;
    });
    EXPECT_TRUE(secondCalled) << "refused at once";
    EXPECT_EQ(inProgressPosts, 1);
    EXPECT_EQ(log.count("AccountSessionManager fetchAndSaveToKeychain already in progress, no-op"), 1);
    ASSERT_TRUE(testsupport::spinUntil([&] { return firstDone; }, 15000));
    ASSERT_TRUE(first);
    // The refusal reaches the caller as a kind of its own and not as an error, and no account is
    // taken over.
    EXPECT_EQ(first->kind, Result::Kind::signupFinishRequired);
    EXPECT_FALSE(manager->account());
}

TEST_F(AccountSession, AReplyForAnotherUidIsNotApplied) {
    const auto user = finishedOperator("mine@example.com");
    // The user is created on the real backend first. Only then is the client pointed at this
    // server, which answers with a well-formed record of someone else.
    RecordingServer other;
    UserAccount stranger;
    stranger.uid = "someone-else";
    stranger.email = "else@example.com";
    stranger.storagePath = "users/else";
    other.answer(200, QJsonDocument(GetUserResponse{stranger, std::nullopt, std::nullopt, std::nullopt}.encode()).toJson().toStdString());
    pointAt(other.base());
    const auto result = fetch();
    ASSERT_TRUE(result);
    // The reply itself was good, so the result is success. The uid is checked before the records
    // are applied, hence no account and an empty keychain.
    EXPECT_EQ(result->kind, Result::Kind::success);
    EXPECT_FALSE(manager->account());
    EXPECT_TRUE(keychain.items.empty());
    (void)user;
}

// The install campaign is counted in analytics with every first report; the
// backend hears of it once it accepted one report, and never of the test
// campaign. A refused report is tried again by the next check.
TEST_F(AccountSession, TheCampaignIsCountedAndReportedOnceButTheTestCampaignNever) {
    finishedOperator("campaign@example.com");
    auto& defaults = platform::Defaults::standard();
    // These defaults outlive the fixture's manager, and the guard clears them even when a fatal
    // assertion leaves the test early.
    const auto clear = qScopeGuard([&] {
        defaults.remove(AccountSessionManager::campaignIdKey);
        defaults.remove(AccountSessionManager::campaignReportedKey);
        clearRecentAnalyticsEvents();
    });
    RecordingServer server;
    pointAt(server.base());
    // Other requests may reach the same server, so only the bodies sent to the attribution path
    // are counted.
    const auto reports = [&] {
        std::vector<std::string> bodies;
        for (const Recorded& r : server.recorded())
            if (r.path == "/api-v1/user/report-attribution") bodies.push_back(r.body);
        return bodies;
    };
    struct Case {
        const char* campaignId;
        int status;          // the backend's answer
        bool counted;        // one analytics event
        bool sent;           // one report reaches the backend
        bool reportedAfter;  // the reported mark
    };
    // The cases build on each other and have to stay in this order. The test campaign is counted
    // but not sent. "77" is sent and refused with 500, which leaves the mark unset, so the next
    // check counts and sends it again and then sets the mark. After that "78" is neither counted
    // nor sent.
    for (const Case& c : {Case{"1234567890", 200, true, false, false}, Case{"77", 500, true, true, false},
                          Case{"77", 200, true, true, true}, Case{"78", 200, false, false, true}}) {
        SCOPED_TRACE(std::string(c.campaignId) + " answered " + std::to_string(c.status));
        clearRecentAnalyticsEvents();
        server.answer(c.status, "{}");
        // The server keeps the reports of earlier cases, so each case compares with the number
        // before its own call.
        const size_t before = reports().size();
        manager->reportAttribution(c.campaignId);
        EXPECT_EQ(recentAnalyticsEvents().count(QStringLiteral("appleAttributionReported")), c.counted ? 1 : 0);
        if (c.sent) {
            ASSERT_TRUE(testsupport::spinUntil([&] { return reports().size() == before + 1; }, 15000));
            // The body is compared as text, so the spaces inside the braces and the order of the
            // members count.
            EXPECT_EQ(reports().back(), std::string(R"({ "network": "apple", "campaignId": ")") + c.campaignId + R"(" })");
            if (c.reportedAfter) {
                ASSERT_TRUE(testsupport::spinUntil([&] { return defaults.boolean(AccountSessionManager::campaignReportedKey); }, 15000));
            }
        }
        EXPECT_EQ(reports().size(), before + (c.sent ? 1 : 0));
        EXPECT_EQ(defaults.boolean(AccountSessionManager::campaignReportedKey), c.reportedAfter);
        // Once the mark is set a later campaign does not replace the stored id: the last case
        // passes "78" and still finds "77".
        EXPECT_EQ(defaults.string(AccountSessionManager::campaignIdKey), QString(c.reportedAfter ? "77" : c.campaignId));
    }
}

// A failed fetch logs the error itself, with what it carries.
TEST_F(AccountSession, AFetchThatAnswersAfterTheManagerWentIsDropped) {
    finishedOperator("gone@example.com");
    manager->fetchAndSaveToKeychain();
    // The fetch is under way and has no completion. Dropping the last reference here means that
    // its reply finds no manager.
    manager.reset();
    // The client's own request, asked after, is prepared after the manager's.
    bool later = false;
    client->fetch(APITolvaEvents::Endpoint::plain(APITolvaEvents::EndpointCase::getUser),
                  [&](const APITolvaEvents::Preparation&) { later = true; });
    // Three waits in a row: the later request is prepared, the background work is finished, and
    // the main queue is empty. Only then has a late reply had every chance to write, and the empty
    // keychain means something.
    ASSERT_TRUE(testsupport::spinUntil([&] { return later; }, 15000));
    ASSERT_TRUE(platform::DispatchQueue::waitForBackgroundWork(std::chrono::seconds(10)));
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_TRUE(keychain.items.empty()) << "nothing is kept for a manager that is gone";
}

TEST_F(AccountSession, AFailedFetchLogsTheError) {
    finishedOperator("failing@example.com");
    struct Case {
        int status;
        std::string body;
        const char* line;
    };
    // The first case carries error and reason from the body. With an empty body the error reads
    // "unknown" and the reason nil. The 404 is logged by name alone. Each case has a server of its
    // own, and its line may appear only once.
    for (const Case& c : {Case{503, R"({"error":"busy","reason":"maintenance"})",
                               R"(AccountSessionManager getUser failed: serverExpectedError503(error: "busy", reason: Optional("maintenance")))"},
                          Case{503, "", R"(AccountSessionManager getUser failed: serverExpectedError503(error: "unknown", reason: nil))"},
                          Case{404, "{}", "AccountSessionManager getUser failed: notFoundError404"}}) {
        RecordingServer server;
        server.answer(c.status, c.body);
        pointAt(server.base());
        modeltest::LogTail log;
        const auto result = fetch();
        ASSERT_TRUE(result);
        EXPECT_EQ(result->kind, Result::Kind::error);
        EXPECT_EQ(log.count(c.line), 1) << log.text().toStdString();
    }
}

TEST_F(AccountSession, ACachedRecordOfAnotherUidSignsOutOnlyWithNoStoredActions) {
    const auto user = finishedOperator("mismatch@example.com");
    // The cached record names another uid than the signed-in user, which makes the load itself ask
    // for a sign-out.
    keychain.items[AccountSessionManager::accountItem] = cachedAccount("other-uid");
    storeAnAction();
    manager->loadFromKeychain();
    EXPECT_TRUE(auth->currentUser()) << "refused: uploads and sends are stored";
    // The refused sign-out is remembered as pending, and the record of the other uid is not used
    // in the meantime.
    EXPECT_TRUE(manager->signOutPending());
    EXPECT_FALSE(manager->account());
    EXPECT_GT(processor->processingRemaining(), 0);

    // Without a shared processor there are no stored actions to protect, so the same load now goes
    // through with the sign-out.
    Actions::ActionProcessor::setShared(nullptr);
    manager->loadFromKeychain();
    EXPECT_FALSE(auth->currentUser());
    (void)user;
}

TEST_F(AccountSession, AnUnreadableCacheKeepsTheUserAndTheStoredActions) {
    const auto user = finishedOperator("garbled@example.com");
    // Two ways of being unreadable: the account is not JSON at all, and the device is valid JSON
    // without its required members. Neither proves that another user is meant, so no sign-out is
    // asked for, unlike with a uid that differs.
    keychain.items[AccountSessionManager::accountItem] = "{not json";
    keychain.items[AccountSessionManager::deviceItem] = R"({"id":"D"})";
    storeAnAction();
    // Taken before the load, so that the comparison afterwards shows that no stored action was
    // dropped.
    const int stored = processor->processingRemaining();
    manager->loadFromKeychain();
    EXPECT_TRUE(auth->currentUser());
    EXPECT_FALSE(manager->signOutPending());
    EXPECT_EQ(processor->processingRemaining(), stored);
    (void)user;
}

TEST_F(AccountSession, SignOutWipesDefaultsButKeepsTheEnvironmentAndTheDeviceId) {
    finishedOperator("leaving@example.com");
    auto& defaults = platform::Defaults::standard();
    // Only the environment's key has to survive the wipe. The two keys set after it stand for the
    // ordinary settings that have to go.
    defaults.setValue(GoogleEnvSwitcher::shared().envPath(), "staging");
    defaults.setValue("signup-source", "CODE");
    defaults.setValue(AccountSessionManager::campaignIdKey, "42");
    const QString deviceId = platform::cloud::identifierForVendor();
    storeAnAction();

    // Called without an origin it counts as the program's own sign-out and is refused while an
    // action is stored. The operator's confirmed one goes ahead and gives up the stored actions.
    EXPECT_FALSE(manager->signOut()) << "a program's sign-out waits for stored actions";
    EXPECT_TRUE(auth->currentUser());
    EXPECT_TRUE(manager->signOut(AccountSessionManager::SignOutOrigin::operatorConfirmed));
    EXPECT_FALSE(auth->currentUser());
    EXPECT_EQ(defaults.string(GoogleEnvSwitcher::shared().envPath()), QString("staging"));
    EXPECT_FALSE(defaults.contains("signup-source"));
    EXPECT_FALSE(defaults.contains(AccountSessionManager::campaignIdKey));
    EXPECT_EQ(platform::cloud::identifierForVendor(), deviceId);
    // The stored actions are deleted in the background, so their end is waited for and not
    // expected at once.
    ASSERT_TRUE(testsupport::spinUntil([&] { return processor->processingRemaining() == 0; }));

    // The keychain items and the account are checked after the auth state has reported that nobody
    // is signed in, which the test does here itself.
    manager->authStateDidChange(std::nullopt);
    EXPECT_TRUE(keychain.items.empty());
    EXPECT_FALSE(manager->account());
    // The sign-out keeps this key on purpose, so it has to be removed by hand or later tests would
    // run with "staging".
    defaults.remove(GoogleEnvSwitcher::shared().envPath());
}

TEST_F(AccountSession, TheNetworkReturnRefetchesOnlyADayAfterTheLastReply) {
    finishedOperator("network@example.com");
    ASSERT_EQ(fetch()->kind, Result::Kind::success);
    const int before = inProgressPosts;
    manager->reachabilityWentOfflineToOnline();
    // Goes just past the delay after which a refetch would start. The last reply is far younger
    // than the required age, so none may start.
    modeltest::advance(AccountSessionManager::refetchDelaySeconds + 0.1);
    EXPECT_EQ(inProgressPosts, before) << "10 seconds old: no fetch";

    // Makes the last reply old enough. The return of the network then starts the delay, not the
    // fetch: 0.1 s before its end nothing has happened, and 0.2 s later exactly one more fetch has
    // begun.
    platform::Clock::shared().advance(platform::seconds(AccountSessionManager::refetchAgeSeconds));
    manager->reachabilityWentOfflineToOnline();
    modeltest::advance(AccountSessionManager::refetchDelaySeconds - 0.1);
    EXPECT_EQ(inProgressPosts, before);
    modeltest::advance(0.2);
    EXPECT_EQ(inProgressPosts, before + 1);
    // Lets the fetch finish, so that it is not still running when the fixture is taken down.
    testsupport::spinUntil([&] { return !manager->isFetching(); }, 15000);
}

// The account could not be fetched at sign-in (the service not reached yet):
// the event listeners start with the fetch at the network's return.
TEST_F(AccountSession, ListenersAFailedFetchAtSignInLeftStartWhenTheNetworkReturns) {
    const auto user = finishedOperator("late@example.com");
    // Set before the sign-in is reported, so that the fetch which it starts fails. With no cached
    // account there is then no reseller to start the listeners with.
    online = false;
    manager->authStateDidChange(user);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !manager->isFetching(); }, 15000));
    EXPECT_TRUE(listenerStarts.empty());
    EXPECT_FALSE(manager->account());
    online = true;
    // No reply has ever come in, so the age limit for a refetch does not hold this one back. Only
    // the delay has to pass.
    manager->reachabilityWentOfflineToOnline();
    modeltest::advance(AccountSessionManager::refetchDelaySeconds + 0.1);
    ASSERT_TRUE(testsupport::spinUntil([&] { return !listenerStarts.empty() && !manager->isFetching(); }, 15000));
    EXPECT_EQ(listenerStarts, std::vector<QString>{"res-1"});
    ASSERT_TRUE(manager->account());
    EXPECT_EQ(manager->account()->uid, user.uid);
}

TEST_F(AccountSession, ARefusedSignOutGoesAheadOnceTheQueueIsEmpty) {
    finishedOperator("pending@example.com");
    storeAnAction();
    int refusals = 0;
    // The notice of a refusal carries the number of stored actions, here the one that was stored
    // above.
    tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        AccountSessionManager::signOutRefused, nullptr, nullptr, [&](const platform::Notification& n) {
            ++refusals;
            EXPECT_EQ(n.userInfo.value("storedActions").toInt(), 1);
        }));
    EXPECT_FALSE(manager->signOut());
    EXPECT_EQ(refusals, 1);
    // A progress notice, heard here after the manager has heard it.
    int notices = 0;
    tokens.push_back(platform::NotificationCenter::defaultCenter().addObserver(
        AccountSessionManager::actionProgressUpdated, nullptr, platform::DispatchQueue::main(), [&](const auto&) { ++notices; }));
    // Makes the processor report its progress. The sign-out is pending by now, and this notice
    // must not carry it out while the action is still stored.
    processor->reachabilityChanged();
    ASSERT_TRUE(testsupport::spinUntil([&] { return notices > 0; }));
    EXPECT_TRUE(auth->currentUser()) << "progress notices while actions are stored change nothing";

    // The operator deletes the stored actions ("Delete data"): the sign-out asked for before happens.
    processor->serializer()->destroyAllActionDataOnDisk([p = processor] { p->reachabilityChanged(); });
    // Nobody calls signOut() again. The deletion's completion makes the processor report once
    // more, and on that notice the manager finds the queue empty and carries out the pending
    // sign-out.
    ASSERT_TRUE(testsupport::spinUntil([&] { return !auth->currentUser(); }));
    EXPECT_FALSE(manager->signOutPending());
}

TEST_F(AccountSession, SignOutEndsTheLaunchedEventAndEmptiesTheRecordCaches) {
    const auto user = finishedOperator("caches@example.com");
    const QString path = "users-v1/" + user.uid + "/devices/d1/settings/DeviceSettingsRoot";
    auto database = AppContext::current().database();
    bool written = false;
    database->document(path).setData({{"eventIdLaunched", "E1"}, {"eventInProgressAppRole", "camera"}, {"printingEnabled", true}},
                                     [&](const auto&) { written = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return written; }));
    // User and device id together name the settings document written above, so both have to be set
    // before the load.
    DeviceSettingsOwner::setUserId(user.uid);
    DeviceSettingsOwner::setDeviceId("d1");
    bool loaded = false;
    DeviceSettings::loadIfPossible([&] { loaded = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return loaded && Current::deviceSettings(); }));
    ASSERT_EQ(Current::deviceSettings()->eventIdLaunched, QString("E1"));

    // Puts one record into each of these caches directly, without listeners, so that finding them
    // empty later is the work of the sign-out.
    AttractScreen::setCache({{"a", AttractScreen("A")}});
    FirebaseListener<Event>::setCache({{"e", Event::decode({{"name", "E"}, {"tenantId", "t"}, {"galleryId", "g"}, {"colors", QVariantList{}}, {"owners", QVariantList{user.uid}}})}});
    Template::setCache({{"t", Template::blankOneShot(user.uid, std::nullopt)}});

    // No action is stored in this test, so even the program's own sign-out goes ahead.
    ASSERT_TRUE(manager->signOut());
    EXPECT_TRUE(AttractScreen::cache().isEmpty());
    EXPECT_TRUE(Event::cache().isEmpty());
    EXPECT_TRUE(Template::cache().isEmpty());
    EXPECT_TRUE(Gallery::cache().isEmpty());
    EXPECT_TRUE(StickerSet::cache().isEmpty());

    // The launch state is written as null; the other fields stay.
    const auto stored = [&] {
        // Reads the document anew on each call. A missing snapshot gives an empty map and not an
        // empty optional, so the wait ends in that case too.
        std::optional<QVariantMap> data;
        database->document(path).getDocument([&](const auto& snapshot, const auto&) { data = snapshot ? snapshot->data() : QVariantMap(); });
        EXPECT_TRUE(testsupport::spinUntil([&] { return data.has_value(); }));
        return data.value_or(QVariantMap());
    };
    // The sign-out does not wait for this write, so the document is read again until the launched
    // event is gone. Null reads as an empty string.
    ASSERT_TRUE(testsupport::spinUntil([&] { return stored().value("eventIdLaunched").toString().isEmpty(); }));
    const QVariantMap after = stored();
    EXPECT_TRUE(after.value("eventInProgressAppRole").toString().isEmpty());
    // An absent document would pass the two checks for empty values as well. This field shows that
    // the document is still there and that only the launch state was changed.
    EXPECT_TRUE(after.value("printingEnabled").toBool());
}

TEST_F(AccountSession, AKeychainThatCannotBeWrittenStillLeavesTheFetchedRecordsInUse) {
    const auto user = finishedOperator("nokeychain@example.com");
    keychain.items.clear();
    // Replaces the fixture's manager by one whose keychain finds nothing on reading and throws on
    // each write.
    manager = std::make_shared<AccountSessionManager>(*client, AccountSessionManager::Keychain{
                                                                   [](const QString&) { return std::optional<QByteArray>(); },
                                                                   [](const QString&, const QByteArray&) { throw std::runtime_error("no keychain service"); },
                                                                   [](const QString&) {}});
    // The error thrown by the write is kept inside the fetch, which still reports success.
    ASSERT_EQ(fetch()->kind, Result::Kind::success);
    ASSERT_TRUE(manager->account());
    EXPECT_EQ(manager->account()->uid, user.uid);
    ASSERT_TRUE(manager->device()) << "the device record is held though its cache write failed";
    // The device id is also passed on to the settings owner, so the device settings can be found
    // without the cache.
    EXPECT_EQ(DeviceSettingsOwner::deviceId(), std::optional<QString>(manager->device()->id));
}
