// The backend service's gallery endpoints over HTTP: announced uploads
// become media of their guest's session, sends are kept once per
// "Idempotency-Key" (also across a restart of the service), and callers
// without the right token or tenant are refused.
#include "GalleryEndpointFixture.h"

#include <QJsonArray>

using namespace cloudtest;

namespace {

// Two files of one guest session are announced, the first of them twice. The counts further down
// rest on that: three accepted announcements, two files, one session.
TEST_F(GalleryEndpoints, AnnouncedFilesBecomeMediaOfTheirSessionOnce) {
    // The files have to be stored before they are announced, because an announcement of a file
    // that is not in storage answers 404. The upload token names the same tenant and gallery as
    // the path.
    store("t1/g1/GUEST-1_1.jpg", uploadTokenFor("t1", "g1"));
    store("t1/g1/GUEST-1_2.jpg", uploadTokenFor("t1", "g1"));
    const Reply first = post("/upload-v2/didUpload", {{"filePath", "t1/g1/GUEST-1_1.jpg"}, {"buildNumber", "7"}}, token);
    ASSERT_EQ(first.status, 200);
    for (const char* key : {"sessionUrl", "sessionId", "tenantId", "galleryId", "mediaId"}) EXPECT_FALSE(first.body.value(key).toString().isEmpty()) << key;
    EXPECT_EQ(first.body.value("tenantId").toString(), "t1");
    EXPECT_EQ(first.body.value("galleryId").toString(), "g1");

    // The same file again (a replay without a key) names the same medium.
    const Reply again = post("/upload-v2/didUpload", {{"filePath", "t1/g1/GUEST-1_1.jpg"}}, token);
    // The whole body is compared, so the ids and the session address must come from what the first
    // announcement stored. A value made anew on each call would break this, and so would any
    // dependence on the build number, which the replay leaves out.
    EXPECT_EQ(again.body, first.body);
    const Reply second = post("/upload-v2/didUpload", {{"filePath", "t1/g1/GUEST-1_2.jpg"}}, token);
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(second.body.value("sessionId"), first.body.value("sessionId"));
    EXPECT_NE(second.body.value("mediaId"), first.body.value("mediaId"));

    // Three announcements were answered, but the replay adds no medium, and the second file joins
    // the session that the first one opened.
    EXPECT_EQ(countOf("tenants-v1/t1/galleries/g1/media"), 2);
    EXPECT_EQ(countOf("tenants-v1/t1/galleries/g1/sessions"), 1);
    const QString sessionId = first.body.value("sessionId").toString();
    const auto session = doc(galleryStore, {"tenants-v1", "t1", "galleries", "g1", "sessions", sessionId});
    // The lookup can come back empty and is dereferenced below, so the test has to stop here if
    // the session is not stored.
    ASSERT_TRUE(session);
    // The session lists its media in the order they were announced. The replay must not append its
    // id again, or the list would have three entries.
    EXPECT_EQ(session->value("media").toStringList(), (QStringList{first.body.value("mediaId").toString(), second.body.value("mediaId").toString()}));
    EXPECT_EQ(session->value("url").toString(), first.body.value("sessionUrl").toString());
    const auto medium = doc(galleryStore, {"tenants-v1", "t1", "galleries", "g1", "media", first.body.value("mediaId").toString()});
    ASSERT_TRUE(medium);
    EXPECT_EQ(medium->value("path").toString(), "t1/g1/GUEST-1_1.jpg");
    // The announcement carried just a path and a build number, so the width has to come from the
    // service's side and not from the caller.
    EXPECT_EQ(medium->value("width").toLongLong(), 640);
    // The gallery document carries a counter of its own beside the media documents. It has to rise
    // once per new medium: 2 here, not 3 for the three announcements.
    EXPECT_EQ(doc(galleryStore, {"tenants-v1", "t1", "galleries", "g1"})->value("mediaCount").toLongLong(), 2);
}

TEST_F(GalleryEndpoints, AnnouncementsWithoutRightsOrFileAreRefused) {
    store("t1/g1/ok.jpg", uploadTokenFor("t1", "g1"));
    // The path lies in g1 while the upload token is for g2. The caller's own token is valid for
    // t1, so the 403 below comes from the mismatch between the file and its upload token.
    store("t1/g1/otherGalleryToken.jpg", uploadTokenFor("t1", "g2"));
    // The last argument is the guest session the file is stored with. With an empty one there is
    // no session to put the medium into, which is answered with 400.
    store("t1/g1/noGuest.jpg", uploadTokenFor("t1", "g1"), QString());
    // Each row pairs a path with a token and the expected status. 403 stands for a right that is
    // lacking, 404 for a file that is not stored, and 400 for a path or file that cannot name a
    // medium.
    struct Case {
        const char* what;
        QString filePath;
        QString bearer;
        int status;
    } cases[] = {
        {"no token", "t1/g1/ok.jpg", QString(), 403},
        {"event project token", "t1/g1/ok.jpg", QString::fromLatin1(TokenSigner::forProject(eventProject)->sign(
                                                    {"op1", "", TokenSigner::idKind, platform::Clock::shared().currentDate(),
                                                     platform::Clock::shared().currentDate().addSecs(60)})),
         403},
        {"another operator's tenant", "t1/g1/ok.jpg", galleryToken("op2"), 403},
        {"file not stored", "t1/g1/missing.jpg", token, 404},
        {"upload token of another gallery", "t1/g1/otherGalleryToken.jpg", token, 403},
        {"no guest session", "t1/g1/noGuest.jpg", token, 400},
        {"path leaving the folder", "t1/g1/../../ok.jpg", token, 400},
        {"not tenant/gallery/file", "t1/ok.jpg", token, 400},
    };
    for (const auto& c : cases) {
        // The rows share one assertion, so the trace is what tells which of them failed.
        SCOPED_TRACE(c.what);
        EXPECT_EQ(post("/upload-v2/didUpload", {{"filePath", c.filePath}}, c.bearer).status, c.status);
    }
    // Some of the refused rows name files that do exist in storage, so this shows that a refusal
    // comes before anything is written to the gallery.
    EXPECT_EQ(countOf("tenants-v1/t1/galleries/g1/media"), 0);
    // A failure report is about an upload that did not arrive, so it is accepted although x.jpg
    // was never stored.
    EXPECT_EQ(post("/upload-v2/uploadFailed", {{"filePath", "t1/g1/x.jpg"}, {"error", "none"}}, token).status, 200);
    EXPECT_EQ(countOf("upload-failures-v1"), 1);
}

TEST_F(GalleryEndpoints, ARepeatedIdempotencyKeySendsOnceAlsoAfterARestart) {
    store("t1/g1/GUEST-1_1.jpg", uploadTokenFor("t1", "g1"));
    const std::string send = "/api-v1/t1/gallery/g1/guestSessionUuid/GUEST-1/send";
    // The same body goes out with every send of this test, so the key and the caller are what
    // decide whether a send is new.
    const QJsonObject body{{"guestSessionUuid", "GUEST-1"},
                           {"emailContent", QJsonObject{{"to", QJsonArray{"a@example.com", "b@example.com"}}}},
                           {"smsContent", QJsonObject{{"to", "+4917612345678"}}}};
    // Before the session exists: not found, and the failure is not kept.
    EXPECT_EQ(post(send, body, token, "ACTION-1").status, 404);
    // This opens the session that the send needs. If the 404 above had been kept under ACTION-1,
    // the next post would get it back instead of sending.
    ASSERT_EQ(post("/upload-v2/didUpload", {{"filePath", "t1/g1/GUEST-1_1.jpg"}}, token, "UPLOAD-1").status, 200);

    const Reply first = post(send, body, token, "ACTION-1");
    ASSERT_EQ(first.status, 200);
    EXPECT_EQ(first.body.value("emailContent").toObject().value("to").toArray().size(), 2);
    EXPECT_EQ(first.body.value("smsContent").toObject().value("to").toString(), "+4917612345678");
    EXPECT_FALSE(first.body.value("sessionId").toString().isEmpty());
    EXPECT_EQ(post(send, body, token, "ACTION-1").body, first.body);
    startService();  // a restart keeps what was applied
    // The new service instance has nothing in memory of the earlier send, so an equal body has to
    // come from the stored record.
    EXPECT_EQ(post(send, body, token, "ACTION-1").body, first.body);
    // ACTION-1 was posted four times so far: one 404, one applied send and two replays. That makes
    // one send record.
    EXPECT_EQ(countOf("tenants-v1/t1/galleries/g1/sends"), 1);
    // Another action is another send; the same key of another caller too.
    EXPECT_EQ(post(send, body, token, "ACTION-2").status, 200);
    EXPECT_EQ(countOf("tenants-v1/t1/galleries/g1/sends"), 2);
    // The key was already applied for op1, but op2 has no right to t1. The refusal has to win over
    // the kept answer, or a known key would hand out another caller's reply.
    EXPECT_EQ(post(send, body, galleryToken("op2"), "ACTION-1").status, 403);

    const auto session = doc(galleryStore, {"tenants-v1", "t1", "galleries", "g1", "sessions", first.body.value("sessionId").toString()});
    // ACTION-1 and ACTION-2 both went to these two addresses, yet the session holds each address
    // once: recipients are merged, not appended.
    EXPECT_EQ(session->value("email").toStringList(), (QStringList{"a@example.com", "b@example.com"}));
    EXPECT_EQ(session->value("phoneNumber").toStringList(), QStringList{"+4917612345678"});
}

TEST_F(GalleryEndpoints, SendsAnswerRefusedTextsAndRefuseBadRequests) {
    store("t1/g1/GUEST-1_1.jpg", uploadTokenFor("t1", "g1"));
    ASSERT_EQ(post("/upload-v2/didUpload", {{"filePath", "t1/g1/GUEST-1_1.jpg"}}, token).status, 200);
    const std::string send = "/api-v1/t1/gallery/g1/guestSessionUuid/GUEST-1/send";
    // One channel can fail while the other goes through. The number is refused as not being a
    // mobile one, the mail is still accepted, and the request as a whole answers 200.
    const Reply refused = post(send, {{"smsContent", QJsonObject{{"to", "+493012345678"}}}, {"emailContent", QJsonObject{{"to", QJsonArray{"a@example.com"}}}}}, token);
    ASSERT_EQ(refused.status, 200);
    EXPECT_EQ(refused.body.value("smsFailureReason").toString(), "notAMobileNumber");
    // The caller tells the outcome of each channel by its key in the answer, so a refused text
    // must not be echoed as if it had been sent.
    EXPECT_FALSE(refused.body.contains("smsContent"));
    EXPECT_TRUE(refused.body.contains("emailContent"));

    // The rows carry their own path as well as a body, since two of them fail because of the guest
    // session or tenant in the path and not because of the recipients.
    struct Case {
        const char* what;
        std::string path;
        QJsonObject body;
        int status;
    } cases[] = {
        {"nobody to send to", send, {{"emailContent", QJsonObject{{"to", QJsonArray{}}}}}, 400},
        {"address that is no address", send, {{"emailContent", QJsonObject{{"to", QJsonArray{"nobody"}}}}}, 400},
        {"number that is no text", send, {{"smsContent", QJsonObject{{"to", 12}}}}, 400},
        {"unknown guest session", "/api-v1/t1/gallery/g1/guestSessionUuid/GUEST-9/send", {{"emailContent", QJsonObject{{"to", QJsonArray{"a@example.com"}}}}}, 404},
        {"another tenant", "/api-v1/t2/gallery/g1/guestSessionUuid/GUEST-1/send", {{"emailContent", QJsonObject{{"to", QJsonArray{"a@example.com"}}}}}, 403},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(post(c.path, c.body, token).status, c.status);
    }
    // The one record is the partly refused send from above, which still counts as a send. The five
    // bad requests add none.
    EXPECT_EQ(countOf("tenants-v1/t1/galleries/g1/sends"), 1);
}

TEST_F(GalleryEndpoints, AKeyNamesOneOperationAndExpires) {
    store("t1/g1/GUEST-1_1.jpg", uploadTokenFor("t1", "g1"));
    // The second guest needs a real session. Otherwise the row that sends to GUEST-2 with a used
    // key could be refused because its session is unknown, and would prove nothing about the key.
    store("t1/g1/GUEST-2_1.jpg", uploadTokenFor("t1", "g1"), "GUEST-2");
    ASSERT_EQ(post("/upload-v2/didUpload", {{"filePath", "t1/g1/GUEST-1_1.jpg"}, {"buildNumber", "7"}}, token, "UPLOAD-1").status, 200);
    ASSERT_EQ(post("/upload-v2/didUpload", {{"filePath", "t1/g1/GUEST-2_1.jpg"}}, token, "UPLOAD-2").status, 200);
    const std::string send1 = "/api-v1/t1/gallery/g1/guestSessionUuid/GUEST-1/send";
    const std::string send2 = "/api-v1/t1/gallery/g1/guestSessionUuid/GUEST-2/send";
    // The build number is part of the body but not of what the key stands for. The rows below
    // change it from 7 to 8 and still expect 200.
    const QJsonObject toA{{"emailContent", QJsonObject{{"to", QJsonArray{"a@example.com"}}}}, {"buildNumber", "7"}};
    const Reply first = post(send1, toA, token, "SEND-1");
    ASSERT_EQ(first.status, 200);
    const QString sessionId = first.body.value("sessionId").toString();

    // A key is tied to its endpoint, guest session, recipients and file. A row that changes one of
    // these under a used key gets 422, while the rows that change just the build number count as
    // retries.
    struct Case {
        const char* what;
        std::string path;
        QJsonObject body;
        std::string key;
        int status;
    } cases[] = {
        {"a retry after an update", send1, {{"emailContent", QJsonObject{{"to", QJsonArray{"a@example.com"}}}}, {"buildNumber", "8"}}, "SEND-1", 200},
        {"other recipients", send1, {{"emailContent", QJsonObject{{"to", QJsonArray{"b@example.com"}}}}}, "SEND-1", 422},
        {"a text added", send1, {{"emailContent", QJsonObject{{"to", QJsonArray{"a@example.com"}}}}, {"smsContent", QJsonObject{{"to", "+4917612345678"}}}}, "SEND-1", 422},
        {"another guest session", send2, toA, "SEND-1", 422},
        {"another endpoint", "/upload-v2/didUpload", {{"filePath", "t1/g1/GUEST-1_1.jpg"}}, "SEND-1", 422},
        {"another announced file", "/upload-v2/didUpload", {{"filePath", "t1/g1/GUEST-2_1.jpg"}}, "UPLOAD-1", 422},
        {"the same file from a newer build", "/upload-v2/didUpload", {{"filePath", "t1/g1/GUEST-1_1.jpg"}, {"buildNumber", "8"}}, "UPLOAD-1", 200},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Reply r = post(c.path, c.body, token, c.key);
        EXPECT_EQ(r.status, c.status);
        // The error text tells a client that its key was used for something else, so repeating the
        // same request will not help.
        if (c.status == 422) {
            EXPECT_EQ(r.body.value("error").toString(), "idempotencyKeyReused");
        }
    }
    // Nothing of the refused ones was applied.
    EXPECT_EQ(countOf("tenants-v1/t1/galleries/g1/sends"), 1);
    const auto session = doc(galleryStore, {"tenants-v1", "t1", "galleries", "g1", "sessions", sessionId});
    EXPECT_EQ(session->value("email").toStringList(), QStringList{"a@example.com"});
    // The row that added a text repeated the known address, so the mail list alone would not show
    // it. A phone number here would mean the refused request was partly applied.
    EXPECT_FALSE(session->contains("phoneNumber"));
    // The three records are UPLOAD-1, UPLOAD-2 and SEND-1. Neither the refused rows nor the
    // replays add one.
    EXPECT_EQ(countOf("idempotency-v1"), 3);

    // After the record age the key is free, the expired records are dropped,
    // and a late retry of the same send rewrites its one send record.
    platform::Clock::shared().advance(platform::seconds(BackendService::idempotencyRecordAgeSeconds + 1));
    // The old token was signed before the clock jumped, so a new one is signed at the new time to
    // keep the token's age out of the result.
    token = galleryToken("op1");
    EXPECT_EQ(post(send1, toA, token, "SEND-1").status, 200);
    EXPECT_EQ(countOf("tenants-v1/t1/galleries/g1/sends"), 1);
    // The three old records are gone and SEND-1 has been written anew, which leaves one.
    EXPECT_EQ(countOf("idempotency-v1"), 1);
    // UPLOAD-1 named an announcement before. While its record lived this send would have been a
    // 422; now the key is free for another operation, and GUEST-2 gets its first send.
    EXPECT_EQ(post(send2, toA, token, "UPLOAD-1").status, 200);
    EXPECT_EQ(countOf("tenants-v1/t1/galleries/g1/sends"), 2);
}

TEST_F(GalleryEndpoints, FailedUploadReportsNeedAnOwnTenantAndAreSmall) {
    // The tenant is taken from the body or, if it is not given there, from the first segment of
    // the file path: "t1/g1/y.jpg" gives t1. With neither there is nothing to check the caller
    // against, hence the 400.
    struct Case {
        const char* what;
        QJsonObject body;
        int status;
    } cases[] = {
        {"own tenant", {{"tenantId", "t1"}, {"galleryId", "g1"}, {"filePath", "t1/g1/x.jpg"}, {"error", "none"}}, 200},
        {"tenant from the path", {{"filePath", "t1/g1/y.jpg"}, {"error", "none"}}, 200},
        {"another operator's tenant", {{"tenantId", "t2"}, {"filePath", "t2/g1/x.jpg"}, {"error", "none"}}, 403},
        {"no tenant", {{"error", "none"}}, 400},
        {"too large", {{"tenantId", "t1"}, {"error", QString(100 * 1024, 'e')}}, 413},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(post("/upload-v2/uploadFailed", c.body, token).status, c.status);
    }
    // Just the two rows answered with 200 leave a record. The oversized report, 102400 characters
    // of error text, is dropped whole and not cut to fit.
    EXPECT_EQ(countOf("upload-failures-v1"), 2);
}

TEST_F(GalleryEndpoints, AReportThatCannotBeKeptAnswersAnError) {
    const QDateTime now = platform::Clock::shared().currentDate();
    // This endpoint takes a token of the event project, the kind that the gallery's announcement
    // endpoint refuses with 403.
    const QString eventToken = QString::fromLatin1(TokenSigner::forProject(eventProject)->sign({"op1", "op@example.com", TokenSigner::idKind, now, now.addSecs(3600)}));
    // This accepted report is the control: it shows that the token and the route work, so the 500
    // below can be put down to the empty field name.
    EXPECT_EQ(post("/api-v1/user/report-attribution", {{"source", "flyer"}}, eventToken).status, 200);
    // A field without a name cannot be stored.
    EXPECT_EQ(post("/api-v1/user/report-attribution", {{"", "flyer"}}, eventToken).status, 500);
}

}  // namespace
