// The backend service on loopback, reached through the program's client:
// the sign-up finish, the user reply, token checks on every endpoint and
// the upload token's tenant check, and the online check it answers.
#include "BackendTestSupport.h"

#include "services/Reachability.h"
#include "backend/EmbeddedBackend.h"
#include "backend/GetUserResponse.h"
#include "model/AttractScreen.h"
#include "model/Event.h"
#include "model/Gallery.h"
#include "model/PhotoLayer.h"
#include "model/Template.h"
#include "platform/cloud/DocumentWrite.h"
#include "platform/cloud/Seed.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"
#include "platform/cloud/TokenSigner.h"
#include "platform/foundation/Clock.h"

#include <QImage>
#include <QTemporaryDir>

using namespace backendtest;
using Case = API::FetcherError::Case;
using EP = APITolvaEvents::EndpointCase;

namespace {

// Reaches the service in two ways: getUser goes through the program's client and gives its errors,
// while statusWith speaks plain HTTP, so it can send tokens the client would not send and read the
// bare status.
class Service : public BackendFixture {
protected:
    Answer<GetUserResponse> getUser(const QString& deviceId = "DEV-1") {
        // The device is described in the query alone. The service gives the id and name back in
        // its reply, so "Kiosk 1" also tests a value with a space.
        const auto input = API::EndpointInput::make(std::nullopt, API::QueryItems{{"deviceId", deviceId}, {"deviceName", "Kiosk 1"}, {"deviceIdiom", "1"}});
        Answer<GetUserResponse> answer;
        client->fetchDecoded<GetUserResponse>(prepare(APITolvaEvents::Endpoint::withInput(EP::getUser, *input)), std::nullopt,
                                              [&](const std::optional<GetUserResponse>& r, const std::optional<API::FetcherError>& e) {
                                                  answer = {true, r, e};
                                              });
        // The callback writes to a local by reference, so the helper has to wait here before it
        // returns.
        EXPECT_TRUE(await(answer));
        return answer;
    }
    // What a request with this Authorization header gets.
    int statusWith(const std::string& method, const std::string& path, const std::string& token) {
        httplib::Client http("127.0.0.1", service->port());
        http.set_read_timeout(10, 0);
        // The token is the whole header value, with nothing added, so a caller can try a scheme
        // word or garbage.
        const httplib::Headers headers{{"Authorization", token}};
        // Whatever is neither GET nor PUT is sent as POST. Both kinds with a body send an empty
        // JSON object.
        httplib::Result r = method == "GET" ? http.Get(path, headers)
                            : method == "PUT" ? http.Put(path, headers, "{}", "application/json")
                                              : http.Post(path, headers, "{}", "application/json");
        // -1 stands for no reply at all. It is no HTTP status, so a dead service fails the
        // comparison instead of an empty result being read.
        return r ? r->status : -1;
    }
    // Writes a document to whichever collection is named; users are only the default. The uid is
    // then simply the document's id.
    void writeUser(const QString& uid, const QVariantMap& fields, const char* collection = BackendService::usersCollection) {
        auto store = AppContext::current().database()->store();
        platform::cloud::DocumentWrite write;
        write.data = fields;
        // A merge keeps the fields the document already has, so a test can add to what the sign-up
        // or the service wrote before.
        write.options = platform::cloud::SetOptions::merge();
        // The store is used on its own queue. syncResult waits for the write, so the document is
        // there when the helper returns, and an empty result means no error.
        EXPECT_FALSE(store->queue()->syncResult([&] { return store->write({collection, uid}, write); }));
    }
};

}  // namespace

TEST_F(Service, NewAccountsGet405UntilTheFinishingPageCompletes) {
    const auto user = signUp("new@example.com");
    auto answer = getUser();
    // 405 is the service's way of saying that the account exists but its sign-up is not finished.
    // The token itself was accepted, as a bad one would give 403.
    EXPECT_EQ(answer.error, API::FetcherError(Case::methodNotAllowed405));

    std::optional<QString> webToken;
    bool done = false;
    // done is kept apart from the token, so a fetch that brings no token ends the wait too and
    // fails at the check below instead of timing out.
    client->fetchWebToken([&](const std::optional<QString>& t) {
        webToken = t;
        done = true;
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
    ASSERT_TRUE(webToken);

    // The page is served for the web token; its finish call needs it too.
    httplib::Client http("127.0.0.1", service->port());
    const auto page = http.Get(("/signup/finish?ios=true&token=" + *webToken).toStdString());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    // The served page has to contain this value, so an error page that came with status 200 would
    // not pass.
    EXPECT_NE(page->body.find(BackendService::signupFinishedValue), std::string::npos);
    // Tried while the sign-up is still open, so the refusal can only be about the kind of token.
    // The next line sends the same call with the web token and succeeds.
    EXPECT_EQ(statusWith("POST", "/api-v1/user/signup-complete", idToken().toStdString()), 403) << "an identity token is no web token";
    EXPECT_EQ(statusWith("POST", "/api-v1/user/signup-complete", webToken->toStdString()), 200);

    // The same request as at the start, now answered: the finish call changed the account on the
    // service, and the client did nothing new.
    answer = getUser();
    // The text after << is evaluated only when the check fails, and then the error is set, so
    // reading it is allowed.
    ASSERT_TRUE(answer.value) << int(answer.error->kind);
    EXPECT_EQ(answer.value->userAccount.uid, user.uid);
    EXPECT_EQ(answer.value->userAccount.email, "new@example.com");
    ASSERT_TRUE(answer.value->device);
    EXPECT_EQ(answer.value->device->id, "DEV-1");
    EXPECT_EQ(answer.value->device->name, QString("Kiosk 1"));
    // The request names no user id in its query, so the service must have taken the owner from the
    // identity token.
    EXPECT_EQ(answer.value->device->uid, user.uid);
    ASSERT_TRUE(answer.value->brismereToken);
    // The signer of the gallery project, not of the event project: the two backends are separate,
    // and a token signed for the wrong one would not verify here.
    const auto gallerySigner = platform::cloud::TokenSigner::forProject(platform::cloud::CloudApp::instance(GoogleEnvSwitcher::galleryAppName)->options().projectID);
    // Checks the signature, the kind and the time against the manual clock, and gives the claims
    // only when the token passes.
    const auto claims = gallerySigner->verify(answer.value->brismereToken->toLatin1(), platform::cloud::TokenSigner::customKind,
                                              platform::Clock::shared().currentDate());
    ASSERT_TRUE(claims) << "a custom token of the gallery backend";
    EXPECT_EQ(claims->uid, user.uid);

    // An unsafe device id is refused.
    EXPECT_EQ(getUser("../x").error, API::FetcherError(Case::badInputError400));
}

TEST_F(Service, EveryEndpointRefusesWhatIsNoValidIdentityToken) {
    signUp("guard@example.com");
    const std::string good = idToken().toStdString();
    std::string web;
    // A failed fetch leaves the string empty, so the wait below runs out and the test stops before
    // an empty text could pass for a web token.
    client->fetchWebToken([&](const std::optional<QString>& t) { web = t.value_or(QString()).toStdString(); });
    ASSERT_TRUE(testsupport::spinUntil([&] { return !web.empty(); }));

    // The queries are complete where an endpoint needs them, as with tenantId and galleryId. A
    // refusal is then about the token and not a 400 for a missing parameter.
    const std::pair<const char*, const char*> endpoints[] = {
        {"GET", "/api-v1/user?deviceId=D1"}, {"PUT", "/api-v1/event"}, {"GET", "/api-v1/user/device/D1/uploadToken?tenantId=t&galleryId=g"},
        {"POST", "/fabric-v1/generateImage"}, {"PUT", "/publicUrl"}, {"POST", "/api-v1/user/report-audio-data"},
        {"POST", "/api-v1/user/report-attribution"}, {"POST", "/api-v1/ai-portrait/image"}, {"POST", "/api-v1/ai-portrait/process"},
        {"POST", "/api-v1/ai-portrait/cancel"}, {"GET", "/api-v1/user/token"}, {"GET", "/ai-portrait-v1?warmup=true"},
        {"POST", "/api-v1/communication/uid"},
    };
    // The last two hold tokens that are well formed. "Bearer " plus a good token shows that the
    // header is taken as a whole, and the web token shows that a token of another kind does not
    // count.
    const std::pair<const char*, std::string> refused[] = {
        {"none", ""}, {"garbage", "abc.def.ghi"}, {"with a scheme word", "Bearer " + good}, {"a web token", web},
    };
    for (const auto& [method, path] : endpoints) {
        SCOPED_TRACE(path);
        // 13 endpoints with 4 bad tokens each: all 52 requests must give 403, whatever else the
        // endpoint would check.
        for (const auto& [name, token] : refused) EXPECT_EQ(statusWith(method, path, token), 403) << name;
    }

    // Expired: refused with 403, which the client does not retry; the next
    // request carries a fresh token from the sign-in.
    platform::Clock::shared().advance(platform::seconds(platform::cloud::TokenSigner::idTokenLifetimeSeconds + 1));
    // One second past the lifetime on the manual clock, which the service goes by too, so no real
    // waiting is needed. The same token is valid until then.
    EXPECT_EQ(statusWith("GET", "/api-v1/user/token", good), 403);
    Answer<QByteArray> expired;
    // fetchData takes the token as given and does not look at its age, so the old one can be sent
    // on purpose.
    client->fetchData(QString::fromStdString(good), service->baseAddress() + "/api-v1/user/token", "GET", std::nullopt, std::nullopt, std::nullopt,
                      [&](const std::optional<QByteArray>& b, const std::optional<API::FetcherError>& e) { expired = {true, b, e}; });
    ASSERT_TRUE(await(expired));
    EXPECT_EQ(expired.error, API::FetcherError(Case::accessDenied403));
    // send prepares the request from the sign-in, which replaces the expired token without the
    // user signing in again.
    const auto fresh = send(APITolvaEvents::Endpoint::plain(EP::getToken));
    EXPECT_FALSE(fresh.error);
}

TEST_F(Service, AnswersOnly200OnSuccessAnd503ForWorkItDoesNotDo) {
    const auto user = signUp("work@example.com");
    // Makes the user a member of tenant t1 alone. The uploadToken rows rest on this: t1 is granted
    // and t2 refused.
    writeUser(user.uid, {{"brismereTenants", QVariantList{QVariantMap{{"tenantId", "t1"}}}}}, "memberships-v1");
    // The template whose preview is asked for below, the user's own.
    writeUser("t1", {{"owners", QVariantList{user.uid}}}, "templates-v1");
    // An empty error means status 200, the only one the client takes as success; a 201 for the
    // created event would fail its row. The uploadToken rows go through the checks one by one:
    // tenant t1 with a gallery passes, tenant t2 gives 403, and a missing galleryId gives 400.
    const struct {
        APITolvaEvents::Endpoint endpoint;
        std::optional<API::FetcherError> error;
    } cases[] = {
        {APITolvaEvents::Endpoint::withInput(EP::uploadToken, *API::EndpointInput::make(QStringList{"DEV1"}, API::QueryItems{{"tenantId", "t1"}, {"galleryId", "g1"}})),
         std::nullopt},
        {APITolvaEvents::Endpoint::withInput(EP::uploadToken, *API::EndpointInput::make(QStringList{"DEV1"}, API::QueryItems{{"tenantId", "t2"}, {"galleryId", "g1"}})),
         Case::accessDenied403},
        {APITolvaEvents::Endpoint::withInput(EP::uploadToken, *API::EndpointInput::make(QStringList{"DEV1"}, API::QueryItems{{"tenantId", "t1"}})),
         Case::badInputError400},
        {APITolvaEvents::Endpoint::withInput(EP::createEvent, *API::EndpointInput::make(std::nullopt, std::nullopt, QVariantMap{{"name", "Party"}})),
         std::nullopt},
        {APITolvaEvents::Endpoint::withInput(EP::reportAttribution, *API::EndpointInput::make(std::nullopt, std::nullopt, QVariantMap{{"network", "apple"}})),
         std::nullopt},
        // A path that names no preview document of the caller's reseller.
        {APITolvaEvents::Endpoint::withInput(EP::publicUrl, *API::EndpointInput::make(std::nullopt, std::nullopt, QVariantMap{{"url", "u"}, {"path", "p"}})),
         Case::accessDenied403},
        {APITolvaEvents::Endpoint::withInput(EP::publicUrl, *API::EndpointInput::make()), Case::badInputError400},
        {APITolvaEvents::Endpoint::plain(EP::getCommunicationContent), std::nullopt},
        {APITolvaEvents::Endpoint::plain(EP::vivrelWarmup), std::nullopt},
        {APITolvaEvents::Endpoint::withRecord(EP::vivrelImage, QJsonObject{{"a", 1}}), Case::badInputError400},
        // This service has no object storage to put pictures in.
        {APITolvaEvents::Endpoint::withInput(EP::fabricGenerateImage,
                                             *API::EndpointInput::make(std::nullopt, std::nullopt,
                                                                       QVariantMap{{"layers", QVariantList{}}, {"size", QVariantList{10, 10}},
                                                                                   {"storagePathPart", "generated/t1.jpg"}, {"mediaFillColor", "#FF9500"}})),
         API::FetcherError::expected503("unavailable", std::nullopt)},
    };
    for (const auto& c : cases) {
        // The trace shows the number of the endpoint's kind. Several rows share one, so a failure
        // in uploadToken or publicUrl has to be told apart by the expected error.
        SCOPED_TRACE(int(c.endpoint.kind));
        const auto answer = send(c.endpoint);
        EXPECT_EQ(answer.error, c.error);
    }
}

TEST_F(Service, TheSeedGivesAnOperatorWhoSignsInAndOwnsTheEvent) {
    const auto app = platform::cloud::CloudApp::instance();
    auto store = AppContext::current().database()->store();
    // Declared before the gallery store, so it is destroyed after it and the database file is not
    // removed while the store is still in use.
    QTemporaryDir galleryFolder;
    ASSERT_TRUE(galleryFolder.isValid());
    const auto galleryStore = platform::cloud::Store::open(galleryFolder.filePath("gallery.sqlite"));
    ASSERT_TRUE(galleryStore);
    // The path is joined from string literals at compile time, so the build must define
    // TOLVA_SOURCE_DIR as a literal. Events go to the program's own store and galleries to the
    // temporary one.
    const auto seed = platform::cloud::loadSeed(QStringLiteral(TOLVA_SOURCE_DIR "/scripts/seed/seed.json"), app->options().projectID, {},
                                                store, galleryStore);
    ASSERT_TRUE(seed.ok) << seed.message.toStdString();
    // The message has to name both the email and the password, since they are what the operator
    // signs in with.
    EXPECT_TRUE(seed.message.contains(seed.email) && seed.message.contains(seed.password));
    // A second load into the same event store must report failure, so a repeated start does not
    // seed again.
    EXPECT_FALSE(platform::cloud::loadSeed(QStringLiteral(TOLVA_SOURCE_DIR "/scripts/seed/seed.json"), app->options().projectID, {}, store).ok)
        << "loaded once only";

    bool done = false;
    // Signs in with what the loader returned and not with fixed text, so the seed's credentials
    // can change without touching this test.
    auth->signIn(seed.email, seed.password, [&](const std::optional<Auth::User>& u, const std::optional<platform::Error>&) {
        EXPECT_TRUE(u);
        done = true;
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
    const auto answer = getUser();
    // No finishing page is visited here. A new account would get 405 at this point, so the seeded
    // one must already count as finished.
    ASSERT_TRUE(answer.value);
    const UserAccount account = answer.value->accountToStore();
    EXPECT_EQ(account.uid, seed.uid);
    EXPECT_TRUE(account.resellerUid);
    ASSERT_TRUE(account.iosConfig);
    // The lowest version the account allows must be 1 or less, or a program at version 1 would not
    // meet it.
    EXPECT_LE(account.iosConfig->minimumVersion, 1);
    ASSERT_TRUE(account.brismereTenants);
    EXPECT_FALSE(account.brismereTenants->isEmpty());

    const auto event = store->queue()->syncResult([&] { return store->readDocument({"events-v1", "seed-event"}); });
    ASSERT_TRUE(event.document);
    // The owners list holds the signed-in user and nobody else, compared as a whole list.
    EXPECT_EQ(event.document->data.value("owners").toStringList(), QStringList{seed.uid});

    // The event's template decodes and its images are in the object storage;
    // its gallery has not expired; it shows the built-in attract screen.
    const Event decodedEvent = Event::decode(event.document->data);
    // With no id of its own the event falls back on the built-in attract screen, so that one has
    // to be valid by itself.
    EXPECT_FALSE(decodedEvent._attractScreenId);
    EXPECT_TRUE(AttractScreen::builtInDefault().isValid());
    ASSERT_EQ(event.document->data.value("templateIds").toStringList(), QStringList{"seed-template"});
    const auto templateDocument = store->queue()->syncResult([&] { return store->readDocument({"templates-v1", "seed-template"}); });
    ASSERT_TRUE(templateDocument.document);
    const Template decoded = Template::decode(templateDocument.document->data);
    EXPECT_EQ(decoded.owners, QStringList{seed.uid});
    // One slot means that the template takes a single picture from a guest.
    EXPECT_EQ(decoded.mediaSlotCount(), 1);
    QStringList images;
    // as gives null for a layer of another kind, so only photo layers that name a stored image are
    // collected.
    for (const LayerContainer& layer : decoded.layers())
        if (const PhotoLayer* photo = layer.as<PhotoLayer>(); photo && photo->storagePath) images << *photo->storagePath;
    ASSERT_TRUE(decoded.imageStoragePath);
    images << *decoded.imageStoragePath;
    // One image from a photo layer plus the template's own. A fixed count also catches a layer
    // whose path was lost in decoding, which the loop above would pass over silently.
    EXPECT_EQ(images.size(), 2);
    const auto storage = platform::cloud::Storage::storage(app);
    ASSERT_TRUE(storage);
    for (const QString& image : images) {
        SCOPED_TRACE(image.toStdString());
        const auto metadata = storage->readMetadata(image);
        ASSERT_TRUE(metadata);
        EXPECT_EQ(metadata->contentType, "image/png");
        // The content type is only a label stored beside the file. Loading the file as an image
        // shows that its bytes are there and can be read.
        EXPECT_FALSE(QImage(storage->dataFile(image)).isNull());
    }

    const auto galleryDocument = galleryStore->queue()->syncResult(
        [&] { return galleryStore->readDocument({"tenants-v1", "seed-tenant", "galleries", decodedEvent.galleryId.value_or("")}); });
    ASSERT_TRUE(galleryDocument.document);
    const Gallery gallery = Gallery::decode(galleryDocument.document->data);
    EXPECT_EQ(gallery.expired, false);
    ASSERT_TRUE(gallery.expiryDate);
    // Compared with the platform clock and not the system's, because that is the clock the tests
    // move.
    EXPECT_GT(*gallery.expiryDate, platform::Clock::shared().currentDate());
}

TEST_F(Service, TheOnlineStateFollowsTheBackendStoppedAndStarted) {
    signUp("online-state@example.com");
    // A request of the program's client to the backend, refused or answered.
    const auto request = [&] {
        // Two steps, as in the program: fetch prepares the request and performFetch sends it. The
        // result is not checked, since both a reply and a failure are wanted here; what counts is
        // what the online check learns from it.
        std::optional<APITolvaEvents::Preparation> prepared;
        client->fetch(APITolvaEvents::Endpoint::plain(EP::getToken), [&](const APITolvaEvents::Preparation& p) { prepared = p; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return prepared.has_value(); }, 15000));
        Answer<QByteArray> answer;
        client->performFetch(*prepared, [&](const std::optional<QByteArray>& body, const std::optional<API::FetcherError>& error) {
            answer = {true, body, error};
        });
        ASSERT_TRUE(await(answer));
    };
    auto& reachability = Reachability::shared();
    bool pending = false;
    // The function reads the local variable at each call, so the steps below can switch waiting
    // work on and off.
    reachability.setPendingWork([&] { return pending; });
    reachability.setOnlineTxtURL(QUrl(service->baseAddress() + "/online.txt"));
    // Wait for a first good check, so the steps begin from a known state: online with the backend
    // running.
    ASSERT_TRUE(testsupport::spinUntil([&] { return reachability.state() == true; }, 15000));
    // The probe the first network path asks for is done before the steps.
    platform::Clock::shared().advance(platform::seconds(Reachability::throttleSeconds));
    ASSERT_TRUE(testsupport::spinUntil([&] { return !reachability.probing() && reachability.state() == true; }, 15000));
    // Kept before the first stop. The client and the online check hold the address with this port,
    // so a restarted service has to come back on the same one.
    const int port = service->port();
    const auto restart = [&] {
        BackendService::Options options;
        // The same project and the same store as before, so the signed-in user and the tokens stay
        // valid across the restart.
        options.eventProjectID = platform::cloud::CloudApp::instance()->options().projectID;
        options.store = AppContext::current().database()->store();
        options.port = port;
        // The old service is already stopped, and the new one binds the port only in start, after
        // the assignment has destroyed the old one.
        service = std::make_unique<BackendService>(options);
        ASSERT_TRUE(service->start()) << "port " << port << " could not be bound again";
    };
    const auto advance = [](double seconds) { platform::Clock::shared().advance(platform::seconds(seconds)); };
    // Each step changes the backend, then lets the check that should notice run.
    const struct {
        const char* what;
        bool running;      // the backend after the step
        bool workPending;
        // The two ways in which a change is noticed. A request's outcome leads to a check that is
        // held back by the throttle, while waiting work leads to a check at its own interval. The
        // order of the steps matters: each starts from the state the one before left, so it goes
        // offline, online, offline, online.
        bool byRequest;    // noticed by a request's outcome, else by the timer
    } steps[] = {
        {"stopped: a request gets no answer", false, false, true},
        {"started: a request is answered while offline", true, false, true},
        {"stopped while work waits: the timer notices", false, true, false},
        {"started while work waits: the timer notices", true, true, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        if (step.running) restart();
        else service->stop();
        pending = step.workPending;
        reachability.setPendingWork([&] { return pending; });
        if (step.byRequest) {
            request();
            // The request alone is not enough: a check may be throttled after the last one, so the
            // clock moves by the throttle time to let it run.
            advance(Reachability::throttleSeconds);
        } else {
            // No request is made on this path, so only the regular check for waiting work can
            // notice the change.
            advance(Reachability::pendingWorkCheckSeconds);
        }
        // The clock is manual but the probe is a real request on loopback, so its result still
        // takes some real time to arrive.
        EXPECT_TRUE(testsupport::spinUntil([&] { return reachability.state() == step.running; }, 15000));
        EXPECT_EQ(reachability.isOnline(), step.running);
    }
    pending = false;
}

TEST_F(Service, TheOnlineCheckAsksTheEmbeddedBackendSoRequestsGoOut) {
    signUp("online@example.com");
    // Made before the backend, with the hosted site's address.
    auto& reachability = Reachability::shared();
    // Both ways in which start can find a backend: with no address stored it runs one in the
    // process, and with an address it uses the service that is already there, here the fixture's.
    const struct {
        const char* name;
        QString runningAddress;  // "EmbeddedBackend.address"; empty: started here
    } cases[] = {{"started in-process", QString()}, {"already running", service->baseAddress()}};
    // Kept to the end: a service stops once the client's idle connections end.
    std::vector<std::unique_ptr<EmbeddedBackend>> backends;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The key is removed in the first case and set in the second, before start is called,
        // because start reads it to choose between the two.
        auto& defaults = platform::Defaults::standard();
        if (c.runningAddress.isEmpty()) defaults.remove(EmbeddedBackend::addressKey);
        else defaults.setValue(EmbeddedBackend::addressKey, c.runningAddress);
        // The reference points into the vector and is good until the next emplace_back, so it is
        // used only within this turn of the loop.
        const auto& backend = backends.emplace_back(EmbeddedBackend::start());
        ASSERT_TRUE(backend);
        const QString probe = backend->address() + "/online.txt";
        // start has to pass on the address twice: to the defaults, for a check that is made later,
        // and to the shared check, which already exists and would otherwise keep asking the old
        // address.
        EXPECT_EQ(defaults.string(Reachability::onlineTxtURLKey).value_or(QString()), probe);
        EXPECT_EQ(reachability.onlineTxtURL(), QUrl(probe));

        std::optional<bool> online;
        // Asks for a check right away and reports its result, so neither the throttle nor the
        // clock plays a part here.
        reachability.forceCheckAndNotify([&](bool o) { online = o; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return online.has_value(); }, 15000));
        EXPECT_TRUE(*online);
        EXPECT_TRUE(reachability.isOnline());

        // The program's own client, gated by the online check, reaches the service.
        auto& shared = APITolvaEvents::shared();
        std::optional<APITolvaEvents::Preparation> prepared;
        shared.fetch(APITolvaEvents::Endpoint::plain(EP::getToken), [&](const APITolvaEvents::Preparation& p) { prepared = p; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return prepared.has_value(); }, 15000));
        Answer<QByteArray> answer;
        shared.performFetch(*prepared, [&](const std::optional<QByteArray>& body, const std::optional<API::FetcherError>& error) {
            answer = {true, body, error};
        });
        ASSERT_TRUE(await(answer));
        EXPECT_FALSE(answer.error);
        // The body must hold a token, which shows that the service itself replied to the endpoint.
        EXPECT_TRUE(answer.value && answer.value->contains("token"));
    }
    // The defaults are shared by the whole process. A leftover address would send a later start to
    // a service that is gone.
    platform::Defaults::standard().remove(EmbeddedBackend::addressKey);
}
