// The JSON HTTP client and the event backend client against real servers
// on loopback: the endpoint table, the status table, offline and time-out,
// the per-host limit, token refresh, and the backend service itself.
#include "BackendTestSupport.h"
#include "tests/model/ModelStoreSupport.h"

#include "backend/GetUserResponse.h"
#include "platform/foundation/Clock.h"

#include <QJsonArray>
#include <QTcpServer>

using namespace backendtest;
using Case = API::FetcherError::Case;
using EP = APITolvaEvents::EndpointCase;

namespace {

// The smallest type that fetchDecoded can fill. Its typeName shows up in the log as
// "fetch<Empty>", and decode takes an object of any content, so "{}" passes while "[1]" does not.
struct Empty {
    static QString typeName() { return QStringLiteral("Empty"); }
    static std::optional<Empty> decode(const QJsonDocument& doc, QString*) {
        if (!doc.isObject()) return std::nullopt;
        return Empty{};
    }
};

// The answer fills in later, on the main queue.
std::shared_ptr<Answer<QByteArray>> fetchRaw(API& api, const QString& url, const QString& method = "GET",
                                             std::optional<double> timeout = std::nullopt) {
    // Shared with the callback, so the answer outlives a test that leaves early on a failed ASSERT
    // while its request is still running.
    auto answer = std::make_shared<Answer<QByteArray>>();
    api.fetchData("tok-123", url, method, std::nullopt, std::nullopt, timeout,
                  [answer](const std::optional<QByteArray>& body, const std::optional<API::FetcherError>& error) {
                      // The answer is written without a lock. That holds only as long as the
                      // callback runs on the main queue, where the tests also read it.
                      EXPECT_TRUE(platform::DispatchQueue::main()->isCurrent());
                      *answer = {true, body, error};
                  });
    return answer;
}

class Fetcher : public BackendFixture {};

}  // namespace

TEST_F(Fetcher, EveryEndpointGoesToItsMethodBaseAndPathWithTheBareToken) {
    RecordingServer api, hosting;
    // Two servers, one for each base address, so an endpoint sent to the wrong base shows up at
    // the wrong server.
    client->setBaseAddresses(GoogleEnvSwitcher::Env::production, {api.base(), hosting.base()});
    signUp("table@example.com");

    // The query items are out of alphabetical order and one value holds a space: "z=1&a=2%203"
    // then shows that the order is kept and that the space becomes %20, not a plus. The same input
    // goes to every withInput row, so the rows also show which parts an endpoint leaves out:
    // createEvent sends no query, getUser no body.
    const auto input = *API::EndpointInput::make(QStringList{"dev-1"}, API::QueryItems{{"z", "1"}, {"a", "2 3"}}, QVariantMap{{"k", "v"}});
    const QJsonObject record{{"imageId", "i1"}};
    const struct {
        APITolvaEvents::Endpoint endpoint;
        RecordingServer* server;
        const char* method;
        const char* path;
        const char* query;
        const char* body;
    } cases[] = {
        {APITolvaEvents::Endpoint::withInput(EP::getUser, input), &api, "GET", "/api-v1/user", "z=1&a=2%203", ""},
        {APITolvaEvents::Endpoint::withInput(EP::createEvent, input), &api, "PUT", "/api-v1/event", "", R"({"k":"v"})"},
        {APITolvaEvents::Endpoint::withInput(EP::uploadToken, input), &api, "GET", "/api-v1/user/device/dev-1/uploadToken", "z=1&a=2%203", ""},
        {APITolvaEvents::Endpoint::withInput(EP::fabricGenerateImage, input), &hosting, "POST", "/fabric-v1/generateImage", "", R"({"k":"v"})"},
        {APITolvaEvents::Endpoint::withInput(EP::publicUrl, input), &api, "PUT", "/publicUrl", "", R"({"k":"v"})"},
        {APITolvaEvents::Endpoint::withInput(EP::reportAudioData, input), &api, "POST", "/api-v1/user/report-audio-data", "", R"({"k":"v"})"},
        {APITolvaEvents::Endpoint::withInput(EP::reportAttribution, input), &api, "POST", "/api-v1/user/report-attribution", "", R"({"k":"v"})"},
        {APITolvaEvents::Endpoint::withRecord(EP::vivrelImage, record), &api, "POST", "/api-v1/ai-portrait/image", "", R"({"imageId":"i1"})"},
        {APITolvaEvents::Endpoint::withRecord(EP::vivrelProcess, record), &api, "POST", "/api-v1/ai-portrait/process", "", R"({"imageId":"i1"})"},
        {APITolvaEvents::Endpoint::withRecord(EP::vivrelCancel, record), &api, "POST", "/api-v1/ai-portrait/cancel", "", R"({"imageId":"i1"})"},
        {APITolvaEvents::Endpoint::plain(EP::getToken), &api, "GET", "/api-v1/user/token", "", ""},
        {APITolvaEvents::Endpoint::plain(EP::vivrelWarmup), &hosting, "GET", "/ai-portrait-v1", "warmup=true", ""},
        {APITolvaEvents::Endpoint::plain(EP::getCommunicationContent), &api, "POST", "/api-v1/communication/uid", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The servers keep their records over all rows, so each row counts from what its own
        // server had before.
        const size_t before = c.server->recorded().size();
        const auto answer = send(c.endpoint);
        EXPECT_FALSE(answer.error);
        const auto recorded = c.server->recorded();
        // Must hold before back() is read below, which is undefined on an empty list. It also
        // catches a request that was sent twice.
        ASSERT_EQ(recorded.size(), before + 1);
        const Recorded& r = recorded.back();
        EXPECT_EQ(r.method, c.method);
        EXPECT_EQ(r.path, c.path);
        EXPECT_EQ(r.query, c.query);
        EXPECT_EQ(r.body, c.body);
        // Compared as a whole, so a scheme word such as "Bearer " in front of the token would fail
        // here.
        EXPECT_EQ(r.authorization, idToken().toStdString()) << "the bare identity token";
        EXPECT_EQ(r.contentType, "application/json");
        EXPECT_EQ(r.accept, "application/json");
    }
    // The check in the loop looks only at the server a row names. This sum, 13 for 13 rows, also
    // catches a stray request to the other one.
    EXPECT_EQ(api.recorded().size() + hosting.recorded().size(), std::size(cases));

    // A Vivrel record that is no object never leaves.
    const auto bad = prepare(APITolvaEvents::Endpoint::withRecord(EP::vivrelImage, QJsonValue(5)));
    // prepare gives either a request ready to send or an error. The ASSERT comes first because
    // std::get throws when the variant holds the other kind.
    ASSERT_TRUE(std::holds_alternative<API::FetcherError>(bad));
    EXPECT_EQ(std::get<API::FetcherError>(bad).kind, Case::badInputCouldNotMakeAPICall);
}

TEST_F(Fetcher, StatusesMapToTheirErrors) {
    RecordingServer server;
    modeltest::LogTail log;
    const struct {
        int status;
        const char* body;
        // Empty means success, and only status 200 gives that: 201 and 204 are unknown codes to
        // this client, just like 401. For 503 the error text and the reason come from the JSON
        // body. An error that is no string, or a body that is no object, gives "unknown", and a
        // reason that is no string is dropped.
        std::optional<API::FetcherError> error;
    } cases[] = {
        {200, "{\"a\":1}", std::nullopt},
        {201, "{}", Case::serverUnknownStatusCode},
        {204, "", Case::serverUnknownStatusCode},
        {401, "{}", Case::serverUnknownStatusCode},
        {400, "{\"why\":\"bad\"}", Case::badInputError400},
        {400, "not json", Case::badInputError400},
        {403, "{}", Case::accessDenied403},
        {404, "{}", Case::notFoundError404},
        {405, "{}", Case::methodNotAllowed405},
        {409, "{}", Case::serverConflict409},
        {500, "{}", Case::serverUnexpectedError500},
        {504, "{}", Case::serverGatewayTimeout504},
        {503, "{\"error\":\"busy\"}", API::FetcherError::expected503("busy", std::nullopt)},
        {503, "{\"error\":\"busy\",\"reason\":\"maintenance\"}", API::FetcherError::expected503("busy", QString("maintenance"))},
        {503, "{\"error\":\"busy\",\"reason\":7}", API::FetcherError::expected503("busy", std::nullopt)},
        {503, "", API::FetcherError::expected503("unknown", std::nullopt)},
        {503, "{\"error\":5}", API::FetcherError::expected503("unknown", std::nullopt)},
        {503, "[1]", API::FetcherError::expected503("unknown", std::nullopt)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.status) + " " + c.body);
        // One server plays all rows. Its reply can be changed here because each row waits for its
        // answer before the next one begins.
        server.answer(c.status, c.body);
        const auto answer = fetchRaw(*client, server.base() + "/status", "POST");
        // Looked at before the main queue gets a turn. A callback run inside fetchData would
        // already have set done, and callers would have to cope with an answer that comes before
        // the call returns.
        EXPECT_FALSE(answer->done) << "never on the caller's stack";
        ASSERT_TRUE(await(*answer));
        EXPECT_EQ(answer->error, c.error);
        // A body is there exactly when there is no error; even the readable JSON of a 400 reply is
        // not handed on.
        EXPECT_EQ(answer->value.has_value(), !c.error) << "an error carries no body";
        if (!c.error) {
            EXPECT_EQ(*answer->value, QByteArray(c.body));
        }
    }
    const QString text = log.text();
    EXPECT_EQ(text.count("API fetchData non-200 statusCode=201 for " + server.base() + "/status"), 1);
    // The logged body is the parsed JSON printed again with four spaces of indent, not the bytes
    // as they came in.
    EXPECT_EQ(text.count(" - error, statusCode 400:\n{\n    \"why\": \"bad\"\n}"), 1) << text.toStdString();
    // Two rows answer 400, but only {"why":"bad"} is JSON, so the count stays at one.
    EXPECT_EQ(text.count("statusCode 400:"), 1) << "a body that is no JSON is not logged";
    // All 18 rows use the same address and method, so the line must appear 18 times. A request
    // that was sent again and logged again would raise the count.
    EXPECT_EQ(text.count("API fetchData: POST " + server.base() + "/status, with token"), int(std::size(cases)));
    EXPECT_FALSE(text.contains("tok-123")) << "the token never reaches the log";
}

// A picture's address carries its download token in the query: the log
// shows the address without it.
TEST_F(Fetcher, AnAddresssQueryStaysOutOfTheLog) {
    RecordingServer server;
    modeltest::LogTail log;
    // 201 is picked because it makes the client log the address twice: once when the request goes
    // out and once for the status that is not 200. Both lines must have the query cut.
    server.answer(201, "{}");
    const auto answer = fetchRaw(*client, server.base() + "/picture.jpg?alt=media&token=dl-secret", "GET");
    ASSERT_TRUE(await(*answer));
    EXPECT_EQ(answer->error, Case::serverUnknownStatusCode);
    const QString text = log.text();
    EXPECT_EQ(text.count("API fetchData: GET " + server.base() + "/picture.jpg?<redacted>, with token"), 1) << text.toStdString();
    EXPECT_EQ(text.count("statusCode=201 for " + server.base() + "/picture.jpg?<redacted>"), 1) << text.toStdString();
    // Searches the whole log, so a line other than the two counted above cannot carry the token
    // either.
    EXPECT_FALSE(text.contains("dl-secret"));
}

TEST_F(Fetcher, TypedRepliesDecodeOrFailWithTheBodyLogged) {
    RecordingServer server;
    modeltest::LogTail log;
    // Filled in by hand instead of through prepare, so no sign-in is needed and the address can be
    // any path of the server.
    const API::Prepared prepared{"tok-123", server.base() + "/typed", "GET", std::nullopt, std::nullopt, std::nullopt};
    // An empty body is no JSON at all, and "[1]" is JSON but no object. Both must end in the same
    // error although they fail for different reasons.
    for (const auto& [body, ok] : std::vector<std::pair<std::string, bool>>{{"{}", true}, {"", false}, {"[1]", false}}) {
        SCOPED_TRACE(body);
        server.answer(200, body);
        Answer<Empty> answer;
        client->fetchDecoded<Empty>(prepared, std::nullopt, [&](const std::optional<Empty>& v, const std::optional<API::FetcherError>& e) {
            answer = {true, v, e};
        });
        ASSERT_TRUE(await(answer));
        EXPECT_EQ(answer.value.has_value(), ok);
        if (!ok) {
            EXPECT_EQ(answer.error, API::FetcherError(Case::serverJSONCouldNotBeDecoded));
        }
    }
    // Two of the three bodies fail, and each logs this line once. The good reply logs none.
    EXPECT_EQ(log.count("API fetch<Empty> ERROR: could not make JSON out of server response (error follows), request url=" + server.base() +
                        "/typed:"),
              2);
    // The body may stand on its own line or follow a dash. Either layout is accepted, as long as
    // the raw text of the reply can be found in the log.
    EXPECT_TRUE(log.text().contains("\n[1]\n") || log.text().contains(" - [1]\n")) << log.text().toStdString();

    // A preparation error is passed on as it is, without a request.
    Answer<Empty> refused;
    client->fetchDecoded<Empty>(API::FetcherError(Case::notSignedIn), std::nullopt,
                                [&](const std::optional<Empty>& v, const std::optional<API::FetcherError>& e) { refused = {true, v, e}; });
    // Checked without waiting: a preparation error reaches the callback before fetchDecoded
    // returns, unlike the answers of fetchData, which come later on the main queue.
    EXPECT_TRUE(refused.done);
    EXPECT_EQ(refused.error, API::FetcherError(Case::notSignedIn));
}

TEST_F(Fetcher, OfflineUnreachableAndTimedOutGiveNoInternet) {
    // A port that refuses: nothing listens on it once the probe closes.
    QTcpServer probe;
    // Listening without a port number lets the system choose a free one. The number has to be read
    // before close, since a closed server reports port 0.
    ASSERT_TRUE(probe.listen(QHostAddress::LocalHost));
    const QString refused = QStringLiteral("http://127.0.0.1:%1/x").arg(probe.serverPort());
    probe.close();
    auto answer = fetchRaw(*client, refused);
    ASSERT_TRUE(await(*answer));
    // A refused connection is reported in the same way as a time-out or being offline, so callers
    // cannot tell the three apart by the error.
    EXPECT_EQ(answer->error, API::FetcherError(Case::noInternet));

    // Held by the server past the given time-out (manual time).
    RecordingServer server;
    answer = fetchRaw(*client, server.base() + "/hold", "GET", 10.0);
    // The clock is moved only after the request has reached the server, so it is surely under way
    // when the 10 seconds are counted.
    ASSERT_TRUE(server.awaitHeld(1));
    platform::Clock::shared().advance(platform::seconds(9.9));
    // A request to another host goes out and comes back after anything the
    // held one's time-out would have done.
    RecordingServer other;
    const auto after = fetchRaw(*client, other.base() + "/after");
    ASSERT_TRUE(await(*after));
    // At 9.9 of 10 seconds the request must still be open. The further 0.2 seconds bring the clock
    // to 10.1, just past the limit.
    EXPECT_FALSE(answer->done);
    platform::Clock::shared().advance(platform::seconds(0.2));
    ASSERT_TRUE(await(*answer));
    EXPECT_EQ(answer->error, API::FetcherError(Case::noInternet));
    // Let go only after the error has been seen, so the answer above cannot have come from a late
    // reply.
    server.release();

    // An address that cannot be formed never leaves, and answers later.
    answer = fetchRaw(*client, "http://bad host/x");
    // Nothing is sent for this address, yet the error still keeps to the rule that fetchData does
    // not answer on the caller's stack.
    EXPECT_FALSE(answer->done);
    ASSERT_TRUE(await(*answer));
    EXPECT_EQ(answer->error, API::FetcherError(Case::badInputCouldNotMakeAPICall));

    // The client's own online check says offline: nothing is sent.
    signUp("offline@example.com");
    // The user is signed in by now, so the error below can only come from the online check and not
    // from a missing sign-in.
    online = false;
    const auto prepared = prepare(APITolvaEvents::Endpoint::plain(EP::getToken));
    ASSERT_TRUE(std::holds_alternative<API::FetcherError>(prepared));
    EXPECT_EQ(std::get<API::FetcherError>(prepared).kind, Case::noInternet);
}

TEST_F(Fetcher, AtMostTwoRequestsRunPerHost) {
    RecordingServer server;
    // Sized once and not grown afterwards: each callback keeps a reference to its element, and a
    // reallocation would leave those references dangling.
    std::vector<Answer<QByteArray>> answers(5);
    for (auto& answer : answers)
        client->fetchData("t", server.base() + "/hold", "GET", std::nullopt, std::nullopt, std::nullopt,
                          [&answer](const std::optional<QByteArray>& b, const std::optional<API::FetcherError>& e) { answer = {true, b, e}; });
    // Both places for this host are now taken by requests that the server holds, so the other
    // three can only be waiting inside the client.
    ASSERT_TRUE(server.awaitHeld(2));
    // A request to another host, sent after the five, goes out and comes back.
    RecordingServer other;
    const auto after = fetchRaw(*client, other.base() + "/after");
    ASSERT_TRUE(await(*after));
    // By now the later request to the other host has come back, so a third one to this host would
    // have had time to arrive.
    EXPECT_EQ(server.recorded().size(), 2u) << "the others wait in line";
    server.release();
    ASSERT_TRUE(testsupport::spinUntil([&] { return std::all_of(answers.begin(), answers.end(), [](auto& a) { return a.done; }); }, 15000));
    // The largest number that ran at the same time over the whole test, so it also covers the
    // moment after release, when the waiting three move up.
    EXPECT_EQ(server.maxRunning(), 2);
    EXPECT_EQ(server.recorded().size(), 5u);
    // Waiting in line must not cost a request its answer: all five finish without an error.
    for (const auto& answer : answers) EXPECT_FALSE(answer.error);
}

TEST_F(Fetcher, OnlyTheFirstRequestThatGoesOutForcesATokenRefresh) {
    RecordingServer server;
    // Sends the client to the recording server, where the Authorization header of each request can
    // be read back.
    pointAt(server.base());
    modeltest::LogTail log;

    // Not signed in, then offline: the flag stays set.
    const auto notSignedIn = prepare(APITolvaEvents::Endpoint::plain(EP::getToken));
    EXPECT_EQ(std::get<API::FetcherError>(notSignedIn).kind, Case::notSignedIn);
    signUp("refresh@example.com");
    // The token the sign-up left behind. The first request that goes out has to carry a different
    // one.
    const QString before = idToken();
    online = false;
    prepare(APITolvaEvents::Endpoint::plain(EP::getToken));
    // Two attempts have failed by now, one without a user and one offline. Neither may use up the
    // flag, or the first real request would go out with the old token.
    EXPECT_TRUE(client->forceRefreshToken());

    online = true;
    // The first send refreshes the token and clears the flag, and the second then takes the stored
    // one. That is why the refresh line is logged once for two requests.
    send(APITolvaEvents::Endpoint::plain(EP::getToken));
    send(APITolvaEvents::Endpoint::plain(EP::getToken));
    const auto recorded = server.recorded();
    ASSERT_EQ(recorded.size(), 2u);
    EXPECT_NE(recorded[0].authorization, before.toStdString()) << "the first one is freshly issued";
    EXPECT_EQ(recorded[1].authorization, recorded[0].authorization) << "the second one is the kept one";
    EXPECT_EQ(log.count("APITolvaEvents: refreshing IDToken"), 1);
    EXPECT_FALSE(log.text().contains(QString::fromStdString(recorded[0].authorization)));
}

TEST_F(Fetcher, ActionResultsAndEndpointInputs) {
    // Three cases are final: a request that could not be made, one refused with 400, and a reply
    // that could not be decoded. The others listed here are not, not even a 403. No error at all
    // also gives failureNotFinal, so the result says nothing about success.
    const std::pair<std::optional<API::FetcherError>, Actions::Action::ActionResult> results[] = {
        {Case::badInputCouldNotMakeAPICall, Actions::Action::ActionResult::failureIsFinal},
        {Case::badInputError400, Actions::Action::ActionResult::failureIsFinal},
        {Case::serverJSONCouldNotBeDecoded, Actions::Action::ActionResult::failureIsFinal},
        {Case::noInternet, Actions::Action::ActionResult::failureNotFinal},
        {Case::notSignedIn, Actions::Action::ActionResult::failureNotFinal},
        {Case::serverConflict409, Actions::Action::ActionResult::failureNotFinal},
        {Case::accessDenied403, Actions::Action::ActionResult::failureNotFinal},
        {API::FetcherError::expected503("busy", std::nullopt), Actions::Action::ActionResult::failureNotFinal},
        {std::nullopt, Actions::Action::ActionResult::failureNotFinal},
    };
    for (const auto& [error, expected] : results) EXPECT_EQ(actionResult(error), expected);

    modeltest::LogTail log;
    // A date has no JSON form here. make gives back nothing instead of a body with a hole in it,
    // and the log line names the caller's mistake.
    EXPECT_FALSE(API::EndpointInput::make(std::nullopt, std::nullopt, QVariantMap{{"when", QDateTime::currentDateTimeUtc()}}));
    EXPECT_EQ(log.count("EndpointInput: could not create JSON, _PROGRAMMING ERROR_, did you forgt to call asDictionary()?"), 1);
    const auto input = API::EndpointInput::make(std::nullopt, std::nullopt,
                                                QVariantMap{{"list", QVariantList{1, "a", true, QVariant()}}, {"map", QVariantMap{{"x", 1.5}}}});
    ASSERT_TRUE(input);
    // Compact JSON, with the keys in the sorted order of QVariantMap. The empty QVariant in the
    // list becomes null and keeps its place.
    EXPECT_EQ(*input->body, R"({"list":[1,"a",true,null],"map":{"x":1.5}})");
    // Parts that were not given come out differently: the path parts as an empty list, the body as
    // no value at all.
    EXPECT_TRUE(input->pathParts.isEmpty());
    EXPECT_FALSE(API::EndpointInput::make()->body);
}

TEST_F(Fetcher, DashboardPagesOpenWithTokenThenIosOrShowTheError) {
    signUp("dash@example.com");
    int completions = 0;
    client->openDashboardPage(APITolvaEvents::DashboardPage::deleteAccount, std::nullopt, [&] { ++completions; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return !opened.empty(); }));
    // The completion has already run when the opened page is seen, and it has run once.
    EXPECT_EQ(completions, 1);
    const QUrl url = opened.front();
    EXPECT_EQ(url.toString(QUrl::RemoveQuery), service->baseAddress() + "/account/delete");
    const auto items = QUrlQuery(url).queryItems();
    ASSERT_EQ(items.size(), 2);
    // The order matters here: the token comes first and "ios" second, so the list is compared by
    // position.
    EXPECT_EQ(items[0].first, "token");
    EXPECT_EQ(items[1], qMakePair(QString("ios"), QString("true")));

    // The page the service serves accepts that token.
    httplib::Client http("127.0.0.1", service->port());
    // The query is passed on fully encoded, so the token reaches the service with its escapes
    // intact.
    const auto page = http.Get(("/account/delete?" + url.query(QUrl::FullyEncoded)).toStdString());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);

    online = false;
    client->openDashboardPage(APITolvaEvents::DashboardPage::newEvent, std::map<QString, QString>{{"x", "1"}}, [&] { ++completions; });
    // The page would be opened in the same main-queue turn as the completion.
    ASSERT_TRUE(testsupport::spinUntil([&] { return completions == 2; }));
    // The completion runs for a failure as well, which brings the count to 2. The one page in the
    // list is the one from the first call.
    EXPECT_EQ(opened.size(), 1u) << "no token: nothing opened";
}

TEST_F(Fetcher, WorkAskedJustBeforeTheClientGoesIsDropped) {
    signUp("gone@example.com");
    // Counts the callbacks of both calls below, so a single late one is enough to fail.
    int answers = 0;
    client->fetch(APITolvaEvents::Endpoint::plain(EP::getUser), [&](const APITolvaEvents::Preparation&) { ++answers; });
    client->openDashboardPage(APITolvaEvents::DashboardPage::newEvent, std::nullopt, [&] { ++answers; });
    client.reset();
    // Runs what the two calls have queued. Without this turn the zero below would prove nothing,
    // since no callback would have had a chance to run.
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(answers, 0);
    EXPECT_TRUE(opened.empty());
}
