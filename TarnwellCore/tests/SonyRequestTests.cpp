// Sony JSON-RPC requests: the builders, the id counter, answers read from a
// loopback server, and the model-name tidying.

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Sony/SonyUtilities.h"
#include "TarnwellCore/Sony/TWLSonyHTTPRequestHandler.h"
#include "TarnwellCore/Sony/TWLSonyJSONRequestBuilder.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/URLError.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkReply>
#include <QCoreApplication>
#include <QThread>
#include <gtest/gtest.h>

#include "LoopbackHttpServer.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace TarnwellCore;

namespace {

// An in-memory directory. A name that was not entered gives nullopt, not an empty QUrl, which is
// how a test presents a service the camera does not offer.
struct Directory : TWLSonyServiceDirectory {
    QMap<QString, QUrl> urls;
    std::optional<QUrl> urlForService(const QString& service) const override {
        if (!urls.contains(service)) return std::nullopt;
        return urls.value(service);
    }
};

// What one completion delivered. The error and the response are separate optionals because an
// answer can yield both, one of them or neither.
struct Result {
    bool done = false;
    std::optional<platform::Error> error;
    std::optional<QJsonObject> response;
    bool onMain = false;
};

// Answers /sony/<name> with what the test put under that name. The state
// is shared with the handlers, which may still run while the server stops.
struct AnswerState {
    struct Answer {
        int status = 200;
        std::string body;
        // Makes the handler sit on the answer until release() is called, so that a request stays
        // open for as long as a test needs.
        bool hold = false;
    };
    std::mutex mutex;
    std::condition_variable held;
    // Nothing sets this back to false, so after the first release later held answers go out at
    // once.
    bool released = false;
    std::map<std::string, Answer> answers;
    int requests = 0;
    QByteArray lastBody;
};

class AnswerServer : public testhttp::LoopbackHttpServer {
public:
    using Answer = AnswerState::Answer;
    AnswerServer() : LoopbackHttpServer("127.0.0.131"), state_(std::make_shared<AnswerState>()) {
        // The pattern takes letters, digits and underscores, so a test's answer names must keep to
        // these to be found.
        server().Post(R"(/sony/(\w+))", [state = state_](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(state->mutex);
            // Counted and stored before the lookup and before any hold, so a test can see that a
            // request has arrived while its answer is still being held back.
            ++state->requests;
            state->lastBody = QByteArray::fromStdString(req.body);
            const auto it = state->answers.find(req.matches[1].str());
            if (it == state->answers.end()) {
                res.status = 404;
                return;
            }
            // Copied because the wait below gives up the mutex, and the entry in the map could
            // change in the meantime.
            const Answer answer = it->second;
            // Waiting releases the mutex, so requests(), lastBody() and release() can still take
            // it while an answer is held.
            if (answer.hold) state->held.wait(lock, [&] { return state->released; });
            res.status = answer.status;
            res.set_content(answer.body, "application/json");
        });
    }
    // Runs before the base class is torn down, so a handler still holding an answer is woken first
    // and the server does not have to stop around a blocked thread.
    ~AnswerServer() { release(); }
    void release() {
        std::lock_guard lock(state_->mutex);
        state_->released = true;
        state_->held.notify_all();
    }
    // Hands out the map without taking the mutex, so fill it before start(), while no handler is
    // running.
    std::map<std::string, Answer>& answers() { return state_->answers; }
    int requests() {
        std::lock_guard lock(state_->mutex);
        return state_->requests;
    }
    QByteArray lastBody() {
        std::lock_guard lock(state_->mutex);
        return state_->lastBody;
    }

private:
    std::shared_ptr<AnswerState> state_;
};

// Turns the callback into a plain return value by spinning the main loop until the completion has
// run. The callback writes into the local result, so the function has to stay here until then.
Result send(TWLSonyHTTPRequestHandler& handler, const Directory& directory, const QString& service,
            const QJsonObject& request = TWLSonyJSONRequestBuilder::buildGetApplicationInfoRequest()) {
    Result r;
    handler.sendRequest(request, service, directory, [&r](const auto& error, const auto& response) {
        // Compares the thread the completion runs on with the one that owns the application
        // object.
        r = {true, error, response, QThread::currentThread() == QCoreApplication::instance()->thread()};
    });
    EXPECT_TRUE(testsupport::spinUntil([&] { return r.done; }, 10000));
    return r;
}

QJsonArray params(const QJsonObject& request) { return request.value("params").toArray(); }

}  // namespace

TEST(SonyRequests, IdsRunToTheLargestSignedIntegerThenStartAtOne) {
    // The counter holds the last id used: from 2147483645 the next ids are 2147483646 and
    // 2147483647, the largest signed 32-bit value, and then 1, skipping 0. The builder below draws
    // from the same counter and gets 2.
    TWLSonyJSONRequestBuilder::setRequestIdCounter(2147483645);
    EXPECT_EQ(TWLSonyJSONRequestBuilder::consumeRequestId(), 2147483646u);
    EXPECT_EQ(TWLSonyJSONRequestBuilder::consumeRequestId(), 2147483647u);
    EXPECT_EQ(TWLSonyJSONRequestBuilder::consumeRequestId(), 1u);
    const QJsonObject request = TWLSonyJSONRequestBuilder::buildStartRecModeRequest();
    EXPECT_EQ(request.value("id").toInteger(), 2);
    // The counter is shared by the whole process, so it is put back for the tests that follow.
    TWLSonyJSONRequestBuilder::setRequestIdCounter(0);
}

TEST(SonyRequests, BuildersWriteTheCatalogue) {
    using B = TWLSonyJSONRequestBuilder;
    struct Row {
        QJsonObject request;
        const char* method;
        const char* params;
        const char* version;
    };
    // Some rows fix less obvious rules. An empty version list becomes one empty string, and the
    // unknown camera function 7 is treated like 0. A set request puts the continuous shooting
    // settings in an object whose key starts in lower case, uses an array as the params directly,
    // and wraps a single number in an array.
    const Row rows[] = {
        {B::buildGetMethodTypesRequestWithVersions({}), "getMethodTypes", R"([""])", "1.0"},
        {B::buildGetMethodTypesRequestWithVersions({"1.0"}), "getMethodTypes", R"(["1.0"])", "1.0"},
        {B::buildSetCameraFunctionRequest(0), "setCameraFunction", R"(["Remote Shooting"])", "1.0"},
        {B::buildSetCameraFunctionRequest(7), "setCameraFunction", R"(["Remote Shooting"])", "1.0"},
        {B::buildSetCameraFunctionRequest(1), "setCameraFunction", R"(["Contents Transfer"])", "1.0"},
        {B::buildSetValueRequest(QJsonValue("Single"), "ContShootingMode"), "setContShootingMode",
         R"([{"contShootingMode":"Single"}])", "1.0"},
        {B::buildSetValueRequest(QJsonValue("Hi"), "ContShootingSpeed"), "setContShootingSpeed",
         R"([{"contShootingSpeed":"Hi"}])", "1.0"},
        {B::buildSetValueRequest(QJsonArray{"Color Temperature", true, 3200}, "WhiteBalance"), "setWhiteBalance",
         R"(["Color Temperature",true,3200])", "1.0"},
        {B::buildSetValueRequest(QJsonValue(3), "ExposureCompensation"), "setExposureCompensation", "[3]", "1.0"},
        {B::buildGetAvailableValuesRequestForSonyProperty("ContShootingMode"), "getAvailableContShootingMode", "[]", "1.0"},
        {B::buildGetEventsRequestWithLongPoll(true, "1.2"), "getEvent", "[true]", "1.2"},
        {B::buildTouchAFPositionRequestAtLocation({50, 25.5}), "setTouchAFPosition", "[50,25.5]", "1.0"},
        {B::buildGetFlatContentCountRequestForSource("storage:memoryCard1"), "getContentCount",
         R"([{"target":"all","uri":"storage:memoryCard1","view":"flat"}])", "1.2"},
        {B::buildGetFlatContentListRequestForSource("s", 100, 50), "getContentList",
         R"([{"cnt":50,"sort":"ascending","stIdx":100,"uri":"s","view":"flat"}])", "1.3"},
        {B::buildDeleteItemRequestWithItemId("image:1"), "deleteContent", R"([{"uri":["image:1"]}])", "1.1"},
        {B::buildSetSendLiveViewFrameInfoRequestWithValue(true), "setLiveviewFrameInfo", R"([{"frameInfo":true}])", "1.0"},
        {B::buildStartLiveViewRequestWithSize("L"), "startLiveviewWithSize", R"(["L"])", "1.0"},
        {B::buildSetTimeRequestWithDate("2026-01-02T03:04:05Z", 60, 60), "setCurrentTime",
         R"([{"dateTime":"2026-01-02T03:04:05Z","dstOffsetMinute":60,"timeZoneOffsetMinute":60}])", "1.0"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.method);
        // The four members are id, method, params and version, so a stray extra key fails here.
        EXPECT_EQ(row.request.size(), 4);
        EXPECT_EQ(row.request.value("method").toString(), row.method);
        // QJsonObject keeps its keys sorted, so the expected texts list them alphabetically, as in
        // cnt, sort, stIdx, uri, view.
        EXPECT_EQ(QJsonDocument(params(row.request)).toJson(QJsonDocument::Compact), QByteArray(row.params));
        EXPECT_EQ(row.request.value("version").toString(), row.version);
        // The exact id depends on how many requests were built earlier, so the test asks just for
        // a positive one.
        EXPECT_GT(row.request.value("id").toInteger(), 0);
    }
}

TEST(SonyRequests, AnswersBecomeErrorsAndResponses) {
    struct Row {
        const char* name;
        int status;
        const char* body;
        int expectedCode;  // 0: no error
        bool hasResponse;
        int sonyCode;      // -1: none
    };
    // An error array needs both a code and a text: [3] alone passes as a normal answer, while
    // [3,"Illegal Argument"] gives 1012. A Sony error in the body wins over the HTTP status, so
    // 40403 inside a 500 is still 1003, whereas a 500 or 404 without one gives 1011. An empty 200
    // yields neither error nor response.
    const Row rows[] = {
        {"busy", 200, R"({"error":[40403,"Still Capturing Not Finished"],"id":1})", 1003, true, 40403},
        {"onecode", 200, R"({"error":[3],"id":1})", 0, true, -1},
        {"illegal", 200, R"({"error":[3,"Illegal Argument"],"id":1})", 1012, true, 3},
        {"unknown", 200, R"({"error":[99999,"?"],"id":1})", 1011, true, 99999},
        {"ok", 200, R"({"result":[0],"id":1})", 0, true, -1},
        {"empty", 200, "", 0, false, -1},
        {"servererror", 500, "", 1011, false, -1},
        {"notfoundjson", 404, R"({"nothing":1})", 1011, false, -1},
        {"busyin500", 500, R"({"error":[40403,"x"]})", 1003, true, 40403},
        {"toplevelarray", 200, "[1,2]", 0, true, -1},
    };
    testsupport::TestEnvironment env;
    AnswerServer server;
    // Each row's name serves as the answer's key, the last part of the URL and the service name,
    // so a row reaches its own answer.
    for (const Row& row : rows) server.answers()[row.name] = {row.status, row.body};
    ASSERT_TRUE(server.start());
    TWLSonyHTTPRequestHandler handler;
    Directory directory;
    for (const Row& row : rows) directory.urls[row.name] = server.url(QStringLiteral("/sony/") + row.name);
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const Result r = send(handler, directory, row.name);
        EXPECT_TRUE(r.onMain);
        EXPECT_EQ(r.error.has_value(), row.expectedCode != 0);
        if (r.error) {
            EXPECT_EQ(r.error->domain, TWLError::domain());
            EXPECT_EQ(r.error->code, row.expectedCode);
            // Rows marked -1 had no Sony code in the body, so nothing is asked of userInfo for
            // them.
            if (row.sonyCode >= 0) {
                EXPECT_EQ(r.error->userInfo.value(TWLPTPResponseCodeKey).toInt(), row.sonyCode);
            }
        }
        EXPECT_EQ(r.response.has_value(), row.hasResponse);
    }
    // The server keeps the last body it got. Every row sent the default request of send(), so it
    // does not matter which row that was.
    const QJsonObject posted = QJsonDocument::fromJson(server.lastBody()).object();
    EXPECT_EQ(posted.value("method").toString(), "getApplicationInfo");
}

TEST(SonyRequests, ServiceWithoutURLFailsBeforeAnyTrafficOnTheMainQueue) {
    testsupport::TestEnvironment env;
    AnswerServer server;
    ASSERT_TRUE(server.start());
    TWLSonyHTTPRequestHandler handler;
    Directory directory;
    // A usable entry shows that the directory is not simply empty: "guide" fails because its own
    // name is missing.
    directory.urls["camera"] = server.url("/sony/camera");
    directory.urls["file"] = QUrl("file:///etc/passwd");
    // Two ways to have no usable URL: "guide" is absent from the directory and "file" has a URL
    // that is not HTTP. Both end in 1012.
    for (const char* service : {"guide", "file"}) {
        SCOPED_TRACE(service);
        bool called = false;
        std::optional<platform::Error> error;
        handler.sendRequest(TWLSonyJSONRequestBuilder::buildGetApplicationInfoRequest(), service, directory,
                            [&](const auto& e, const auto&) {
                                called = true;
                                error = e;
                            });
        // Never on the caller's stack.
        EXPECT_FALSE(called);
        // The callback writes to locals of this loop pass, so it must have run before the pass
        // ends.
        ASSERT_TRUE(testsupport::spinUntil([&] { return called; }, 5000));
        ASSERT_TRUE(error);
        EXPECT_EQ(error->code, 1012);
    }
    // The server was running all along, so a count of zero shows that neither request left the
    // handler.
    EXPECT_EQ(server.requests(), 0);
}

TEST(SonyRequests, ATimedOutRequestFailsWithTheURLTimeOutCode) {
    testsupport::TestEnvironment env;
    AnswerServer server;
    // The third member holds the answer back, so the timeout is what ends this request.
    server.answers()["slow"] = {200, R"({"result":[]})", true};
    ASSERT_TRUE(server.start());
    TWLSonyHTTPRequestHandler handler;
    Directory directory;
    directory.urls["slow"] = server.url("/sony/slow");
    Result r;
    handler.sendRequest(TWLSonyJSONRequestBuilder::buildGetApplicationInfoRequest(), "slow", 2.0, directory, nullptr,
                        [&r](const auto& error, const auto& response) { r = {true, error, response, true}; });
    // The clock may move once the request has reached the server, so that the timeout hits a
    // request that is really under way.
    ASSERT_TRUE(testsupport::spinUntil([&] { return server.requests() == 1; }));
    // The test clock is moved by hand. At 1.9 of the 2.0 seconds the task must still be active,
    // and the further 0.1 reaches the limit and ends it.
    platform::Clock::shared().advance(platform::seconds(1.9));
    EXPECT_EQ(handler.activeTaskCount(), 1);
    platform::Clock::shared().advance(platform::seconds(0.1));
    ASSERT_TRUE(testsupport::spinUntil([&] { return r.done; }, 5000));
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->code, platform::URLErrorTimedOut);
    EXPECT_EQ(handler.activeTaskCount(), 0);
    // Lets the handler thread out of its wait now that the client has given up.
    server.release();
}

TEST(SonyRequests, NetworkReplyTimeOutsAndCancellationsTakeTheURLCodes) {
    EXPECT_EQ(platform::urlErrorForNetworkReplyError(QNetworkReply::TimeoutError, "t").code, platform::URLErrorTimedOut);
    EXPECT_EQ(platform::urlErrorForNetworkReplyError(QNetworkReply::OperationCanceledError, "c").code,
              platform::URLErrorCancelled);
    // An error other than a timeout or a cancellation keeps Qt's own number, under the domain
    // "QNetworkReply", so callers have to look at the domain before reading the code.
    const auto refused = platform::urlErrorForNetworkReplyError(QNetworkReply::ConnectionRefusedError, "r");
    EXPECT_EQ(refused.code, int(QNetworkReply::ConnectionRefusedError));
    EXPECT_EQ(refused.domain, "QNetworkReply");
}

TEST(SonyRequests, AvailableAPIListEventsReplaceTheList) {
    TWLSonyHTTPRequestHandler handler;
    handler.handleAvailableAPIsEvent(QJsonObject{{"type", "availableApiList"}, {"names", QJsonArray{"getEvent", "actTakePicture"}}});
    EXPECT_EQ(handler.availableAPIs(), QStringList({"getEvent", "actTakePicture"}));
    // An event of another type leaves the list alone even though it has a "names" array, so the
    // earlier entry must still be there.
    handler.handleAvailableAPIsEvent(QJsonObject{{"type", "cameraStatus"}, {"names", QJsonArray{"x"}}});
    EXPECT_TRUE(handler.hasAvailableAPI("actTakePicture"));
}

TEST(SonyModelNames, TidiesTheTechnicalNames) {
    // For ILCE and ILCA names the prefix becomes α and a final M2 or M3 becomes a Roman numeral,
    // after a colour suffix such as /B is dropped. A letter after the mark stops that step, so
    // 7RM4A keeps it as written. A7S is changed but A7SM2 and the DSC name pass through untouched,
    // and a missing name gives the same empty text as an empty one.
    const std::pair<std::optional<QString>, QString> rows[] = {
        {"ILCE-7M3", QString::fromUtf8("α7 III")},
        {"ILCE-7RM2/B", QString::fromUtf8("α7R II")},
        {"ILCA-99M2", QString::fromUtf8("α99 II")},
        {"ILCE-6400", QString::fromUtf8("α6400")},
        {"ILCE-7RM4A", QString::fromUtf8("α7RM4A")},
        {"ILCE-7SM3", QString::fromUtf8("α7S III")},
        {"A7S", QString::fromUtf8("α7S")},
        {"A7SM2", "A7SM2"},
        {"DSC-RX100M3", "DSC-RX100M3"},
        {std::nullopt, ""},
        {QString(""), ""},
    };
    for (const auto& [in, out] : rows) {
        SCOPED_TRACE(in.value_or("<none>").toStdString());
        EXPECT_EQ(SonyUtilities::tidySonyModelName(in), out);
    }
}
