// Uploads and sends against the backend service on loopback: upload tokens
// per gallery with their cache, an upload stored with its metadata and
// announced, sends with their guest documents and a refused text message.
#include "GalleryLoopbackSupport.h"
#include "Actions/Core/ActionProcessor.h"
#include "Actions/Core/ActionSerializer.h"
#include "services/AppContext.h"
#include "services/Reachability.h"
#include "services/ServiceSeams.h"
#include "backend/APITolvaEvents.h"
#include "backend/AccountSessionManager.h"
#include "backend/APIBrismere.h"
#include "guestsession/ActionDelegate.h"
#include "guestsession/BrismereSendV2.h"
#include "guestsession/BrismereUploadV2.h"
#include "guestsession/UploadTokenStatusChecker.h"
#include "model/Gallery.h"
#include "platform/cloud/Auth.h"
#include "platform/cloud/BackendService.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Database.h"
#include "platform/cloud/QueryData.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"
#include "platform/cloud/TokenSigner.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "support/WLog.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace tolva;
using platform::cloud::Auth;
using Status = UploadTokenStatusChecker::UploadTokenStatus;

namespace {

// Runs real actions through the action processor and then reads the stores and the storage
// metadata directly, so a check rests on what arrived and not only on what an action reports. The
// base class supplies the running service, the gallery app and the processor; SetUp starts them
// and TearDown stops them around each test. Calls answer later on the main loop, so the helpers
// start one and spin until its callback has filled a local value. Token ages follow the shared
// clock, which the token test advances by hand instead of waiting.
class GalleryLoopback : public ::testing::Test, protected gallerytest::GalleryLoopbackSetup {
protected:
    void SetUp() override { startGalleryLoopback(); }
    void TearDown() override { stopGalleryLoopback(); }

    // Reads on the store's own queue and blocks until the result is there. A read that yields no
    // document gives nullopt, whatever the reason, so callers can poll with it until a document
    // appears.
    static std::optional<QVariantMap> doc(const std::shared_ptr<platform::cloud::Store>& store, const QStringList& path) {
        const auto r = store->queue()->syncResult([&] { return store->readDocument(path); });
        if (!r.document) return std::nullopt;
        return r.document->data;
    }

    // Filled by fetchToken's callback through a reference, so it must stay alive until done is
    // true. Status means nothing before that.
    struct TokenAnswer {
        Status status;
        bool fromBackend = false;
        std::optional<API::FetcherError> error;
        bool done = false;
    };
    void fetchToken(const QString& gallery, TokenAnswer& answer) {
        // Only starts the request and returns; the caller spins on answer.done. That lets a test
        // have several requests open at once.
        UploadTokenStatusChecker::shared().fetchUploadToken("t1", gallery, AccountSessionManager::shared().device()->id, false,
                                                            [&answer](const Status& s, bool flag, const auto& error, const auto&) {
                                                                answer = {s, flag, error, true};
                                                            });
    }
    // The gallery an upload token was made for.
    QString galleryOf(const Status& status) const {
        // The token is verified with the gallery project's signer for the purpose "upload", at the
        // shared clock's time. Its email claim carries tenant and gallery as one path, such as
        // "t1/g1". Without valid claims the result is an empty string, so a comparison with a
        // gallery path fails instead of crashing.
        const auto claims = platform::cloud::TokenSigner::forProject(galleryApp->options().projectID)
                                ->verify(status.value.value_or(QString()).toLatin1(), "upload", platform::Clock::shared().currentDate());
        return claims ? claims->email : QString();
    }

    Actions::ActionProcessor::ActionRunResult runToEnd(const Actions::ActionPtr& action) {
        std::optional<Actions::ActionProcessor::ActionRunResult> result;
        processor->run(action, {}, [&](auto r) { result = r; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return result.has_value(); }, 30000));
        // After a timeout there is no result; this value stands in for it, so a test expecting
        // success fails there too.
        return result.value_or(Actions::ActionProcessor::ActionRunResult::didNotExecuteWithFailure);
    }

    std::shared_ptr<BrismereUploadV2> upload(const QString& name) {
        const QString file = dir.filePath(name + ".jpg");
        QFile f(file);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        // The bytes are no real JPEG, as nothing here decodes them; the count of 5000 is what the
        // stored metadata's size is checked against later.
        f.write(QByteArray(5000, 'p'));
        // Closing flushes the buffered bytes, so the action is made from a complete file.
        f.close();
        BrismereUploadV2::Input in = gallerytest::uploadInput(name);
        in.eventId = "e1";
        return BrismereUploadV2::make(in, file, QUuid::createUuid());
    }

    testsupport::TestEnvironment env;
    QTemporaryDir dir;
};

TEST_F(GalleryLoopback, TokensComePerGalleryAndAreKeptForTwoMinutes) {
    TokenAnswer a1, a2, b;
    fetchToken("g1", a1);
    fetchToken("g1", a2);  // waits for the first
    fetchToken("g2", b);   // its own request
    ASSERT_TRUE(testsupport::spinUntil([&] { return a1.done && a2.done && b.done; }, 20000));
    EXPECT_EQ(a1.status.kind, Status::Case::good);
    // Equal to the first answer, token included: the second call shared the first request's
    // result.
    EXPECT_EQ(a2.status, a1.status);
    EXPECT_EQ(galleryOf(a1.status), "t1/g1");
    EXPECT_EQ(galleryOf(b.status), "t1/g2");

    // Within 120 s the cached token answers, not the backend.
    platform::Clock::shared().advance(platform::seconds(119));
    TokenAnswer cached;
    fetchToken("g1", cached);
    ASSERT_TRUE(testsupport::spinUntil([&] { return cached.done; }));
    EXPECT_EQ(cached.status, a1.status);
    EXPECT_FALSE(cached.fromBackend);
    // 119 + 2 = 121 seconds have now passed on the clock, just over the 120 for which a token is
    // kept.
    platform::Clock::shared().advance(platform::seconds(2));
    TokenAnswer fresh;
    fetchToken("g1", fresh);
    ASSERT_TRUE(testsupport::spinUntil([&] { return fresh.done; }, 20000));
    EXPECT_TRUE(fresh.fromBackend);
    EXPECT_NE(fresh.status, a1.status);

    // A failed request is no statement about the gallery.
    service->stop();
    // The fresh token was cached a moment ago; left there, it would answer for g1 and the stopped
    // service would not be asked.
    UploadTokenStatusChecker::shared().clearCachedUploadTokens();
    TokenAnswer failed;
    fetchToken("g1", failed);
    ASSERT_TRUE(testsupport::spinUntil([&] { return failed.done; }, 30000));
    // The status is unknown with an error beside it, so a lost connection is not taken for a
    // verdict on the gallery.
    EXPECT_EQ(failed.status, Status::unknown());
    EXPECT_TRUE(failed.error);
    EXPECT_EQ(UploadTokenStatusChecker::shared().uploadTokenStatus(), Status::unknown());
}

TEST_F(GalleryLoopback, AnUploadIsStoredWithItsMetadataAnnouncedAndItsFilesRemoved) {
    auto action = upload("GUEST_1");
    ASSERT_TRUE(action);
    std::optional<BrismereUploadV2::Output> ready;
    action->setSessionUrlReadyBlock([&](const auto& out) { ready = out; });
    // Taken before the run, because success removes the file and the test needs its path to check
    // that.
    const QString dataFile = *Actions::ActionSerializer::shared()->actionDataURL(*action);
    ASSERT_EQ(runToEnd(action), Actions::ActionProcessor::ActionRunResult::executedWithSuccess);
    ASSERT_TRUE(ready);
    EXPECT_EQ(ready->result, Actions::Action::ActionResult::failureNotFinal);  // told before it succeeds
    const auto out = action->output();
    EXPECT_EQ(out.result, Actions::Action::ActionResult::success);
    EXPECT_TRUE(out.sessionId && out.sessionUrl && out.mediaId);
    EXPECT_EQ(out.galleryId, QString("g1"));
    EXPECT_FALSE(QFile::exists(dataFile));

    const auto stored = platform::cloud::Storage::storage(galleryApp)->readMetadata("t1/g1/GUEST_1.jpg");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->contentType, "image/jpeg");
    EXPECT_EQ(stored->size, 5000);
    EXPECT_EQ(stored->customValue("eventName"), QString("Summer_party"));
    EXPECT_EQ(stored->customValue("clientFilename"), QString("GUEST_1.jpg"));
    // The metadata keeps the bare token text; wrapping it in a good status lets galleryOf verify
    // it like a fetched one.
    EXPECT_EQ(galleryOf(Status::good(stored->customValue("uploadToken"))), "t1/g1");
    EXPECT_TRUE(doc(AppContext::current().galleryDatabase()->store(), {"tenants-v1", "t1", "galleries", "g1", "media", *out.mediaId}));
}

TEST_F(GalleryLoopback, SendsPostOnceMergeGuestDocumentsAndReportRefusedTexts) {
    ASSERT_EQ(runToEnd(upload("GUEST_1")), Actions::ActionProcessor::ActionRunResult::executedWithSuccess);
    BrismereSendV2::Input in;
    in.eventId = "e1";
    in.tenantId = "t1";
    in.galleryId = "g1";
    in.guestSessionUuid = "GUEST";
    // An address that is no single document name is not written.
    in.email = QStringList{"a@example.com", "b@example.com", "x/y@example.com"};
    in.phoneNumber = "+4917612345678";
    auto send = std::make_shared<BrismereSendV2>(in, QUuid::createUuid());
    ASSERT_EQ(runToEnd(send), Actions::ActionProcessor::ActionRunResult::executedWithSuccess);
    const auto events = AppContext::current().database()->store();
    const auto galleries = AppContext::current().galleryDatabase()->store();
    platform::cloud::QueryData sends;
    sends.collection = QStringList{"tenants-v1", "t1", "galleries", "g1", "sends"};
    // Three email addresses and a phone number went in, yet one send document holds the whole
    // post.
    EXPECT_EQ(galleries->queue()->syncResult([&] { return galleries->runQuery(sends, platform::cloud::Store::QueryPath::scan); }).documents.size(), 1);
    for (const QString target : {"+4917612345678", "a@example.com", "b@example.com"}) {
        std::optional<QVariantMap> guest;
        // The guest documents may appear after the action has ended, so each is polled for; the
        // assignment inside the condition keeps the last read for the checks below.
        ASSERT_TRUE(testsupport::spinUntil([&] { return (guest = doc(events, {"events-v1", "e1", "guests", target})).has_value(); }));
        EXPECT_EQ(guest->value("galleryId").toString(), "g1");
        EXPECT_EQ(guest->value("sessionId").toList().size(), 1);
    }
    platform::cloud::QueryData guests;
    guests.collection = QStringList{"events-v1", "e1", "guests"};
    // One phone number and two addresses make three; a fourth would mean the address with the
    // slash had been written after all.
    EXPECT_EQ(events->queue()->syncResult([&] { return events->runQuery(guests, platform::cloud::Store::QueryPath::scan); }).documents.size(), 3);

    in.phoneNumber = "+493012345678";
    auto refused = std::make_shared<BrismereSendV2>(in, QUuid::createUuid());
    int alerts = 0;
    // Set before the run, since the refusal is reported while the action executes.
    refused->setShowAlertBlock([&](SMSFailureReason reason, const QString& phone) {
        ++alerts;
        EXPECT_EQ(reason, SMSFailureReason::notAMobileNumber);
        EXPECT_EQ(phone, "+493012345678");
    });
    // Final, because sending the same text to the same number again would be refused again.
    EXPECT_EQ(runToEnd(refused), Actions::ActionProcessor::ActionRunResult::executedWithFailureIsFinal);
    EXPECT_EQ(alerts, 1);
}

// A gallery request's token comes later on main; a client gone by then ends
// the request there, and nothing of it runs on the client that was.
TEST_F(GalleryLoopback, ARequestWhoseClientIsGoneBeforeItsTokenComesEndsThere) {
    struct Count {
        // Accepts any body, so a reply could not go unnoticed for failing to decode.
        static std::optional<Count> decode(const QJsonDocument&, QString*) { return Count{}; }
        static QString typeName() { return QStringLiteral("Count"); }
    };
    const auto galleryAuth = Auth::auth(galleryApp);
    // The request needs a signed-in gallery user for its token; without this wait it might end for
    // lack of one and prove nothing.
    ASSERT_TRUE(testsupport::spinUntil([&] { return galleryAuth->currentUser().has_value(); }, 20000));
    // A client of the test's own and not the shared one, so that it can be destroyed in the middle
    // of a request.
    auto client = std::make_shared<APIBrismere>([](std::function<void(bool)> answer) { answer(true); });
    client->setBaseAddresses(GoogleEnvSwitcher::shared().env(), {service->baseAddress(), service->baseAddress()});
    bool answered = false;
    client->fetch<Count>(APIBrismere::Endpoint::countMedia("t1", "g1"), [&](const auto&, const auto&) { answered = true; });
    // Dropped before the main loop turns again, hence before the token can be delivered.
    client.reset();
    // Token answers come in the order asked.
    bool later = false;
    // Serves as a marker: once this later request is answered, the token for the fetch above has
    // been delivered too.
    galleryAuth->getIDToken(false, [&](const auto&, const auto&) { later = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return later; }));
    // Gives a request that was sent all the same time to come back, so the check below does not
    // pass merely by being early.
    testsupport::settleSentWork();
    EXPECT_FALSE(answered);
}

}  // namespace
