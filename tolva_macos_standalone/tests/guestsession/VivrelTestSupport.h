/*
 * Surrounds each test with a running in-process service and gives it handles to drive one portrait
 * job. SetUp builds in order of need: environment, service, addresses, reachability, account,
 * event; TearDown starts from the session and ends with the environment. A test calls makeSession,
 * then startJob and listen, moves the job on with the clock and reads the outcome through jobIds,
 * outbox or document. Client and service share one store, so these reads need no request.
 */
#pragma once
// AI portrait tests: the backend service in this process (its job runner on
// the test clock, object storage with download addresses), an operator
// signed in, the event client pointed at the service, one event in the
// events table and a guest session with a source photo.

#include "tests/model/ModelStoreSupport.h"
#include "backend/APITolvaEvents.h"
#include "backend/VivrelJobDoc.h"
#include "guestsession/GuestSession.h"
#include "guestsession/VivrelProcessor.h"
#include "imaging/VivrelPersonType.h"
#include "services/AppContext.h"
#include "services/Reachability.h"
#include "session/Current.h"
#include "platform/cloud/Auth.h"
#include "platform/cloud/BackendService.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/DocumentWrite.h"
#include "platform/cloud/QueryData.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/imaging/ImageCodec.h"
#include "support/WLog.h"
#include "testsupport/LeftoverWork.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <QImage>
#include <gtest/gtest.h>
#include <mutex>

namespace vivreltest {

using namespace tolva;
using platform::cloud::AiPortraitJobs;
using Failure = AiPortraitJobs::Script::Failure;
using Kind = VivrelProcessor::State::Kind;

// gtest makes a new object for each test, so the fields start fresh, but the event table, the
// logging default and Current are process-wide and have to be put back by TearDown. A failed
// ASSERT in SetUp skips the test body and still runs TearDown, which must cope with a half-built
// fixture.
class VivrelTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.emplace();
        platform::Defaults::standard().setValue(QString::fromLatin1(loggingEnabledKey), true);
        Event e;
        e.id = eventId;
        e.name = "Gala";
        e.tenantId = "tenant";
        e.galleryId = "gallery";
        Event::cache()[eventId] = e;

        const auto app = platform::cloud::CloudApp::instance();
        ASSERT_TRUE(app);
        platform::cloud::BackendService::Options options;
        options.eventProjectID = app->options().projectID;
        options.store = AppContext::current().database()->store();
        storage = platform::cloud::Storage::storage(app);
        options.storages.push_back(storage);
        // Runs when the service asks and returns a copy made under the lock, so setScript may
        // change the script after start. The lambda holds this: TearDown has to reset service
        // itself, because script and scriptMutex are declared after it and would be destroyed
        // first.
        options.aiJobScript = [this](const QJsonObject&) {
            std::lock_guard lock(scriptMutex);
            return script;
        };
        service = std::make_unique<platform::cloud::BackendService>(options);
        ASSERT_TRUE(service->start());
        const QString base = service->baseAddress();
        storage->setDownloadBaseAddress(base);
        // Both environments get the same address, so whichever is selected leads to this service.
        for (const auto env : {GoogleEnvSwitcher::Env::production, GoogleEnvSwitcher::Env::staging})
            APITolvaEvents::shared().setBaseAddresses(env, {base, base});
        Reachability::shared().setOnlineTxtURL(QUrl(base + "/online.txt"));
        Reachability::shared().notifyOfNewStateAndSet(true);
        // The probe of the new address answers before the test moves the
        // clock past its time-out.
        ASSERT_TRUE(testsupport::spinUntil([] { return !Reachability::shared().probing(); }, 15000));

        const auto auth = platform::cloud::Auth::auth();
        bool done = false;
        std::optional<platform::cloud::Auth::User> user;
        // done says that an answer came; a user still empty then means the sign-up failed.
        auth->createUser("guest-op@example.com", "pw-123456", [&](auto u, auto) { user = u, done = true; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
        ASSERT_TRUE(user);
        uid = user->uid;
        // The signed-in account's live query of events refills the events
        // table at a time of its own: the event is in the store as well.
        Event stored = Event::cache().value(eventId);
        // The uid exists only after sign-up, so the event cached at the top has no owner. The
        // owned copy goes into the store and then replaces the cached one, which keeps the two
        // alike.
        stored.owners = QStringList{uid};
        platform::cloud::DocumentWrite w;
        w.data = stored.encode();
        const auto store = AppContext::current().database()->store();
        ASSERT_FALSE(store->queue()->syncResult([&] { return store->write({"events-v1", eventId}, w); }));
        Event::cache()[eventId] = stored;
    }
    void TearDown() override {
        // session is null when the test made none or SetUp stopped early.
        if (session) session->vivrelProcessor.reset();
        session.reset();
        Current::setGuestSession(nullptr);
        // Settled once while the service can still answer and again after it has gone, before the
        // event table and the environment are taken away.
        testsupport::settleSentWork();
        service.reset();
        testsupport::settleSentWork();
        Event::cache().clear();
        platform::Defaults::standard().setValue(QString::fromLatin1(loggingEnabledKey), false);
        env.reset();
    }

    void setScript(AiPortraitJobs::Script s) {
        std::lock_guard lock(scriptMutex);
        script = s;
    }

    static Template portraitTemplate() {
        Template t;
        t.id = "template-1";
        t.sizePixels = QSizeF(1800, 1200);
        return t;
    }

    // Call it before startJob, which passes on whatever session holds. The state is set directly,
    // skipping the steps that lead up to it. EXPECT stands here because gtest's ASSERT macros
    // return no value and do not compile in a function that must return one.
    std::shared_ptr<GuestSession> makeSession() {
        session = GuestSession::make(std::nullopt, std::nullopt, "tenant", "gallery", eventId,
                                     EventSettings::CaptureType::photo, portraitTemplate(), false, std::nullopt);
        EXPECT_TRUE(session);
        if (session) session->state = GuestSession::State::readyForMedia;
        Current::setGuestSession(session);
        return session;
    }

    // Dark above, light below: at 300 x 200 rows 0 to 99 get 20 and rows 100 to 199 keep 200. An
    // odd height gives the middle row to the light half.
    static QImage photo(QSize size = QSize(300, 200)) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(200, 200, 200));
        for (int y = 0; y < size.height() / 2; ++y)
            for (int x = 0; x < size.width(); ++x) image.setPixel(x, y, qRgb(20, 20, 20));
        return image;
    }

    // Starts the session's processor on its queue; waits for the answer.
    std::optional<bool> startJob(const std::shared_ptr<VivrelProcessor>& p, const QString& filter = "oil") {
        // Stays -1 until the callback answers, which separates nullopt (no answer within the
        // limit) from false. Atomic, as the callback may run on another thread than the one
        // waiting here.
        std::atomic<int> answer{-1};
        const auto s = session;
        p->queue->async([p, s, filter, &answer] {
            p->start(photo(), portraitTemplate(), s, "tenant", "gallery", "event-1", filter, VivrelPersonType::woman, "abc_1",
                     "2026-12-15T09:00:00Z", [&answer](bool ok) { answer = ok ? 1 : 0; });
        });
        if (!testsupport::spinUntil([&] { return answer >= 0; }, 15000)) return std::nullopt;
        return answer == 1;
    }

    // Listening with its status changes and final answer.
    struct Listening {
        // Guards changes; result is atomic and is read without it.
        std::mutex mutex;
        std::vector<std::pair<VivrelWait, VivrelJobStatus>> changes;
        std::atomic<int> result{-1};
        size_t changeCount() {
            std::lock_guard lock(mutex);
            return changes.size();
        }
    };
    std::shared_ptr<Listening> listen(const std::shared_ptr<VivrelProcessor>& p) {
        // Both callbacks share ownership of the record, so a late call can still write after the
        // test has let go of it.
        auto l = std::make_shared<Listening>();
        p->listenToDocId(
            [l](VivrelWait w, VivrelJobStatus s) {
                std::lock_guard lock(l->mutex);
                l->changes.emplace_back(w, s);
            },
            [l](bool ok) { l->result = ok ? 1 : 0; });
        return l;
    }

    // The first snapshot (queued) reached the processor.
    bool awaitListening(const std::shared_ptr<VivrelProcessor>& p) {
        return testsupport::spinUntil([&] {
            // One copy of the state is checked, so kind and document belong to the same moment.
            const auto st = p->currentState();
            return st.kind == Kind::listening && st.document.has_value();
        }, 15000);
    }

    // Moves the clock on once an online probe in flight has answered: its
    // time-out is on the clock, and the client refuses requests offline.
    static void advanceClock(double seconds) {
        // A failed ASSERT leaves only this function: the clock stays where it was and the calling
        // test runs on, marked as failed.
        ASSERT_TRUE(testsupport::spinUntil([] { return !Reachability::shared().probing(); }, 15000));
        platform::Clock::shared().advance(platform::seconds(seconds));
    }
    // Moves the job runner to its end.
    void runJobToEnd() { advanceClock(10); }

    // Ids of the job documents in the store.
    QStringList jobIds() {
        const auto store = AppContext::current().database()->store();
        platform::cloud::QueryData query;
        query.collection = QStringList{"vivrel"};
        const auto result = store->queue()->syncResult([&] { return store->runQuery(query, platform::cloud::Store::QueryPath::scan); });
        QStringList ids;
        for (const auto& doc : result.documents) ids << doc.id;
        return ids;
    }
    std::optional<QVariantMap> outbox(const QString& docId) { return document({"vivrel-outbox", docId}); }

    std::optional<QVariantMap> document(const QStringList& path) {
        const auto store = AppContext::current().database()->store();
        const auto result = store->queue()->syncResult([&] { return store->readDocument(path); });
        // A missing document gives nullopt, one without fields an empty map.
        if (!result.document) return std::nullopt;
        return result.document->data;
    }

    const QString eventId = "event-1";
    std::optional<testsupport::TestEnvironment> env;
    std::unique_ptr<platform::cloud::BackendService> service;
    std::shared_ptr<platform::cloud::Storage> storage;
    std::mutex scriptMutex;
    AiPortraitJobs::Script script;
    QString uid;
    std::shared_ptr<GuestSession> session;
};

}  // namespace vivreltest
