// The "cam.cgi" request handler against the HTTP camera simulator, its result
// check with the camera's recorded answers, and the capability document.

#include "PanasonicTestSupport.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Panasonic/PanasonicDeviceCapabilities.h"
#include "TarnwellCore/Panasonic/PanasonicRequestHandler.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/panasonic/PanasonicHTTPCameraSimulator.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
using panasonicsim::PanasonicHTTPCameraSimulator;
using Query = PanasonicRequestHandler::Query;

namespace {

// What one completion call delivered. The completion shares ownership of it, so the record
// outlives a test that has given up waiting. The optionals keep "nothing was passed" apart from an
// empty error, header set or body.
struct Answer {
    bool done = false;
    std::optional<platform::Error> error;
    std::optional<PanasonicRequestHandler::HeaderFields> headers;
    std::optional<QByteArray> body;
    bool onMain = false;
};

// Makes a completion that copies its arguments into the record, since they arrive by reference and
// are read only after the call has returned. Whether it ran on the main queue can be found out
// only from inside the call, so that is noted here too.
PanasonicRequestHandler::Completion recordInto(std::shared_ptr<Answer> answer) {
    return [answer](const auto& error, const auto& headers, const auto& body) {
        answer->error = error;
        answer->headers = headers;
        answer->body = body;
        answer->onMain = platform::DispatchQueue::main()->isCurrent();
        // Set last, because the waiting test reads the other fields as soon as it sees this one.
        answer->done = true;
    };
}

}  // namespace

TEST(PanasonicRequest, URLsKeepQueryCharactersAndEncodeTheRest) {
    struct Case {
        // No query and a query without pairs must give the same URL, without a question mark.
        std::optional<Query> query;
        const char* expected;
    };
    // In values, "&", "=", "/" and "?" stay as they are, so "a&b=c/d?e" goes out unchanged. A
    // blank becomes %20, a quotation mark %22, "<" %3C, and an accented letter its UTF-8 bytes.
    // Keys are not encoded, which is what the last row is about.
    const Case cases[] = {
        {Query{{"mode", "getstate"}}, "http://192.168.54.1/cam.cgi?mode=getstate"},
        {std::nullopt, "http://192.168.54.1/cam.cgi"},
        {Query{}, "http://192.168.54.1/cam.cgi"},
        {Query{{"mode", "setsetting"}, {"type", "device_name"}, {"value", "Photo Booth"}},
         "http://192.168.54.1/cam.cgi?mode=setsetting&type=device_name&value=Photo%20Booth"},
        {Query{{"mode", "camctrl"}, {"value", "a&b=c/d?e"}}, "http://192.168.54.1/cam.cgi?mode=camctrl&value=a&b=c/d?e"},
        {Query{{"my key", "x"}, {"v", "caf\u00e9\"<"}}, "http://192.168.54.1/cam.cgi?my key=x&v=caf%C3%A9%22%3C"},
    };
    for (const Case& c : cases) {
        const auto url = PanasonicRequestHandler::url("cam.cgi", QStringLiteral("192.168.54.1"), c.query);
        // A blank in the expected text marks the row that must give no URL. It cannot come from a
        // value, since there it would be written as %20.
        if (QString::fromUtf8(c.expected).contains(' ')) {
            // A raw key with a blank makes no URL at all.
            EXPECT_FALSE(url) << c.expected;
            continue;
        }
        ASSERT_TRUE(url) << c.expected;
        // Compares the encoded form, because QUrl's ordinary string form would show %20 as a blank
        // again.
        EXPECT_EQ(url->toEncoded().toStdString(), c.expected);
    }
    EXPECT_FALSE(PanasonicRequestHandler::url("cam.cgi", std::nullopt, Query{{"mode", "getstate"}}));
}

// Shows that an HTTP failure reports the error and still passes on what the camera sent, so a
// caller can look at the headers and body as well.
TEST(PanasonicRequest, ANotFoundAnswerIsAProtocolFailureWithItsStatusHeadersAndBody) {
    testsupport::TestEnvironment env;
    PanasonicHTTPCameraSimulator camera("127.0.0.181");
    // The script is keyed by the query text, so it has to match the pairs of the request below in
    // content and order.
    camera.script("mode=getinfo&type=lens", {404, "missing", 0, false});
    ASSERT_TRUE(camera.start());
    PanasonicRequestHandler handler;
    auto answer = std::make_shared<Answer>();
    handler.performRequest("cam.cgi", camera.hostWithPort(), Query{{"mode", "getinfo"}, {"type", "lens"}}, 10,
                           platform::DispatchQueue::main(), recordInto(answer));
    // The completion is due on the main queue, so the test spins while it waits instead of
    // blocking.
    ASSERT_TRUE(testsupport::spinUntil([&] { return answer->done; }, 15000));
    ASSERT_TRUE(answer->error);
    EXPECT_EQ(answer->error->code, rawValue(TWLErrorCode::GenericProtocolFailure));
    // Every detail of the HTTP status would be lost in the generic code, so the number itself
    // travels in userInfo.
    EXPECT_EQ(answer->error->userInfo.value(TWLPTPResponseCodeKey).toUInt(), 404u);
    EXPECT_EQ(answer->error->userInfo.value(TWLErrorCodeDescriptionKey).toString(), "Generic Protocol Failure");
    ASSERT_TRUE(answer->headers);
    EXPECT_EQ(answer->headers->value("X-Panasonic-Test"), "yes");
    // Comparing the optional directly also fails when no body was passed.
    EXPECT_EQ(answer->body, QByteArray("missing"));
    EXPECT_TRUE(answer->onMain);
    // One entry means that the failed request was not repeated; the assertion also guards the
    // index in the next line.
    ASSERT_EQ(camera.requests().size(), 1u);
    EXPECT_EQ(camera.requests()[0].target, "/cam.cgi?mode=getinfo&type=lens");
}

// Uses the overload that takes a service instead of a host. With no host there is no URL to
// request, and the error must still arrive through the completion on the given queue.
TEST(PanasonicRequest, AServiceWithoutHostGivesInvalidInputOnTheQueueAndSendsNothing) {
    testsupport::TestEnvironment env;
    auto service = PanasonicService::create(panasonictest::ssdpAnswer("http://127.0.0.182:1234/dd.xml"), "tests");
    ASSERT_TRUE(service);
    // The service was created from a discovery answer that carries a location, so the host name
    // has to be taken away explicitly.
    service->setHostName(std::nullopt);
    PanasonicRequestHandler handler;
    auto answer = std::make_shared<Answer>();
    auto queue = platform::DispatchQueue::serial("panasonic-tests");
    bool onQueue = false;
    handler.performRequest("cam.cgi", *service, Query{{"mode", "getstate"}}, 10, queue,
                           [answer, queue, &onQueue](const auto& error, const auto& headers, const auto& body) {
                               // Noted before recordInto's completion runs, because that one sets
                               // done and the test may then go on to read onQueue. The record's
                               // own onMain tells nothing about this queue.
                               onQueue = queue->isCurrent();
                               recordInto(answer)(error, headers, body);
                           });
    // Never on the caller's stack: the answer comes on the queue (below).
    ASSERT_TRUE(testsupport::spinUntil([&] { return answer->done; }, 5000));
    ASSERT_TRUE(answer->error);
    EXPECT_EQ(answer->error->code, rawValue(TWLErrorCode::InvalidInput));
    // Unlike the 404 case, no answer exists, so headers and body must be absent and not merely
    // empty.
    EXPECT_FALSE(answer->headers);
    EXPECT_FALSE(answer->body);
    EXPECT_TRUE(onQueue);
}

// Hands six commands to one handler without waiting in between, and then compares the order of
// arrival, the order of completion and the greatest overlap the camera saw.
TEST(PanasonicRequest, OneHandlersRequestsReachTheCameraOneAtATimeInOrder) {
    testsupport::TestEnvironment env;
    PanasonicHTTPCameraSimulator camera("127.0.0.183");
    // The first answer is slow: the others must wait for it, not overtake it.
    camera.script("mode=camcmd&value=recmode", {200, panasonicsim::resultAnswer("ok"), 300, false});
    ASSERT_TRUE(camera.start());
    PanasonicRequestHandler handler;
    // The first value is the one scripted to answer slowly. The rest would overtake it if the
    // handler sent them side by side.
    const QStringList values{"recmode", "capture", "capture_cancel", "playmode", "recmode2", "capture2"};
    std::vector<QString> completed;
    for (const QString& value : values)
        handler.performRequest("cam.cgi", camera.hostWithPort(), Query{{"mode", "camcmd"}, {"value", value}}, 10,
                               platform::DispatchQueue::main(),
                               [&completed, value](const auto& error, const auto&, const auto&) {
                                   EXPECT_FALSE(error);
                                   completed.push_back(value);
                               });
    // Each completion adds one entry, so the full count means that every request has been
    // answered.
    ASSERT_TRUE(testsupport::spinUntil([&] { return completed.size() == size_t(values.size()); }, 15000));
    const auto requests = camera.requests();
    ASSERT_EQ(requests.size(), size_t(values.size()));
    for (size_t i = 0; i < requests.size(); ++i) {
        // Arrival and completion are checked separately, since requests could reach the camera in
        // order and still be reported out of order.
        EXPECT_EQ(requests[i].query, "mode=camcmd&value=" + values[qsizetype(i)].toStdString());
        EXPECT_EQ(completed[i], values[qsizetype(i)]);
    }
    // Order alone would not prove this: requests could overlap and still arrive in sequence.
    EXPECT_EQ(camera.mostConcurrent(), 1);
}

// The check returns whether the answer means failure and hands the result text back through its
// second argument.
TEST(PanasonicRequest, TheResultCheckReadsTheRecordedAnswers) {
    struct Case {
        std::optional<QByteArray> body;
        bool failure;
        std::optional<QString> text;
    };
    using panasonicsim::fixture;
    // A missing or empty body is a failure without a text. Otherwise the failing rows have a
    // result that starts with small "err_": a leading blank or a capital letter makes it no
    // failure, though the text is still reported. Plain text, broken XML and a result nested below
    // another element count as no failure and report nothing.
    const Case cases[] = {
        {fixture("tz91-result-ok.xml"), false, "ok"},
        {fixture("tz91-result-err_non_support.xml"), true, "err_non_support"},
        {fixture("tz91-result-err_reject.xml"), true, "err_reject"},
        {fixture("tz91-result-err_critical.xml"), true, "err_critical"},
        {fixture("tz91-capability.xml"), false, "ok"},
        {fixture("tz91-lens.txt"), false, std::nullopt},  // comma-separated text
        {QByteArray(), true, std::nullopt},
        {std::nullopt, true, std::nullopt},
        {QByteArray("<camrply><result>ok</camrply"), false, std::nullopt},  // not well-formed
        {QByteArray("<camrply><inner><result>err_x</result></inner></camrply>"), false, std::nullopt},
        {QByteArray("<camrply><result> err_x</result></camrply>"), false, " err_x"},
        {QByteArray("<camrply><result>Err_x</result></camrply>"), false, "Err_x"},
    };
    for (const Case& c : cases) {
        // Starts with a marker value to show that the argument is left untouched when no result
        // text is found, instead of being cleared.
        std::optional<QString> text = QStringLiteral("before");
        EXPECT_EQ(PanasonicRequestHandler::responseIndicatesFailure(c.body, text), c.failure)
            << (c.body ? c.body->left(80).toStdString() : "none");
        EXPECT_EQ(text, c.text ? c.text : std::optional<QString>(QStringLiteral("before")));
    }
}

// First the two recorded documents, which must give the same lists, then small documents that test
// one condition each.
TEST(PanasonicCapabilities, TheRecordedDocumentsAndTheirVariants) {
    using C = PanasonicDeviceCapabilities;
    for (const char* name : {"tz91-capability.xml", "tz91-capability-full.xml"}) {
        const auto caps = C::fromData(panasonicsim::fixture(name));
        ASSERT_TRUE(caps) << name;
        EXPECT_EQ(caps->cameraProtocolVersion, "1.6");
        // Comparing the lists also fixes the order of their entries, not just which ones are
        // present.
        EXPECT_EQ(caps->supportedCommands, (QList<C::CameraCommand>{C::CameraCommand::teleNormal, C::CameraCommand::teleFast,
                                                                    C::CameraCommand::wideNormal, C::CameraCommand::wideFast,
                                                                    C::CameraCommand::fourKPhoto}));
        // Unknown specs of the camera ("lens_detach_disable", ...) are skipped.
        EXPECT_EQ(caps->cameraSpecs,
                  (QList<C::CameraSpec>{C::CameraSpec::touchCommandAuto, C::CameraSpec::oneShotAF,
                                        C::CameraSpec::settingPlaySortMode, C::CameraSpec::afSizeChangePinch,
                                        C::CameraSpec::geotagAdd, C::CameraSpec::peakingFlagUse, C::CameraSpec::menuModify,
                                        C::CameraSpec::copyAssist}));
    }
    struct Case {
        const char* body;
        bool usable;
        // Compared only for rows that are usable; the zeros in the others have no effect.
        int commands, specs;
    };
    // The result must be exactly "ok", so "OK" and " ok" are refused. The version element must be
    // there but may be empty. In the long row, five command entries in two lists give three
    // commands. Its one spec is menu_notify_enable: the second differs in case from the known
    // text, and the third sits inside another element.
    const Case cases[] = {
        {"<r><result>ok</result><comm_proto_ver>2.0</comm_proto_ver></r>", true, 0, 0},
        {"<r><result>OK</result><comm_proto_ver>2.0</comm_proto_ver></r>", false, 0, 0},
        {"<r><result> ok</result><comm_proto_ver>2.0</comm_proto_ver></r>", false, 0, 0},
        {"<r><result>ok</result></r>", false, 0, 0},
        {"<r><comm_proto_ver>2.0</comm_proto_ver></r>", false, 0, 0},
        {"<r><result>ok</result><comm_proto_ver/><camcmdlist><camcmd>4kphoto</camcmd><camcmd>4kphoto_marking</camcmd>"
         "<camcmd>tele-fast</camcmd><camcmd>tele-fast</camcmd></camcmdlist><camcmdlist><camcmd>wide-fast</camcmd></camcmdlist>"
         "<camspeclist><camspec>menu_notify_enable</camspec><camspec>long_expo_disp_t</camspec><x><camspec>copy_assist_enable</camspec></x></camspeclist></r>",
         true, 3, 1},
        {"<r><result>ok</result><comm_proto_ver>1</comm_proto_ver><camcmdlist><x><camcmd>tele-fast</camcmd></x></camcmdlist></r>", true, 0, 0},
        {"<r><result>ok", false, 0, 0},
    };
    for (const Case& c : cases) {
        const auto caps = C::fromData(QByteArray(c.body));
        // A mismatch ends the test here, so a null result goes no further than the skip below.
        ASSERT_EQ(bool(caps), c.usable) << c.body;
        if (!caps) continue;
        EXPECT_EQ(caps->supportedCommands.size(), c.commands) << c.body;
        EXPECT_EQ(caps->cameraSpecs.size(), c.specs) << c.body;
    }
    EXPECT_FALSE(C::fromData(std::nullopt));
    // The enum's name does not show the text it is read from: "4kphoto_marking" also ends up as
    // the 4K photo command.
    EXPECT_EQ(cameraCommandFromRawValue("4kphoto_marking"), C::CameraCommand::fourKPhoto);
    EXPECT_EQ(cameraSpecFromRawValue("menu_notify_enable"), C::CameraSpec::menuModify);
    EXPECT_FALSE(cameraSpecFromRawValue("long_expo_disp_t"));
    // The text ends in a capital "T", which is why the lower-case form in the line above finds
    // nothing.
    EXPECT_EQ(rawValue(C::CameraSpec::longExposureDisplay), "long_expo_disp_T");
}
