// The backend service's gallery reading endpoints over HTTP: the media
// count, the session list in pages with its cursors, the sharing station's
// page for the holder of a gallery sign-in token, the gallery's web page for
// the holder of its address (and passcode), and a send that names its
// session instead of a guest session uuid.
#include "GalleryEndpointFixture.h"

#include <QJsonArray>
#include <QUrl>

using namespace cloudtest;

namespace {

// Extends the endpoint fixture with sessions whose ids, dates and metadata all follow from one
// number, and with plain GET requests, so that a test can state the expected pages outright.
class GalleryLists : public GalleryEndpoints {
protected:
    // Two sessions to a page let five sessions cover a first, a middle and a short last page.
    void configure(BackendService::Options& options) override { options.sessionListPageSize = 2; }

    // Session n (created at n) with one medium "m<n>", stored as the upload
    // action stores its file; odd ones are collages of template "T".
    void addSession(int n) {
        // The number n also serves as the creation date, so a higher number means a newer session,
        // and s5 comes first in descending order.
        const QString id = QStringLiteral("s%1").arg(n), mediaId = QStringLiteral("m%1").arg(n);
        const QString path = QStringLiteral("t1/g1/%1.jpg").arg(mediaId);
        // Every call writes to the same scratch file, so the upload has to be finished before the
        // next call overwrites it. The wait below takes care of that.
        QFile f(dir.filePath("upload.jpg"));
        // An ASSERT in a helper leaves just the helper. The test itself goes on and then fails at
        // its own checks.
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // 2048 bytes agree with the 2 kBytes written to the media document below.
        f.write(QByteArray(2048, 'j'));
        // The upload reads the file by name, so the bytes have to be flushed to disk first.
        f.close();
        StorageMetadata m;
        m.contentType = "image/jpeg";
        // Custom metadata are texts, so the flag is stored as "true" or "false". For n = 5, 5 % 2
        // is 1 and the medium is a collage; for n = 4 it is not.
        m.customMetadata = {{"isCollage", n % 2 ? "true" : "false"}, {"templateId", "T"}, {"clientFilename", mediaId + ".jpg"}};
        bool done = false;
        storage->reference(path).putFile(f.fileName(), m, [&](auto, auto) { done = true; });
        // The callback writes to a local variable, so the function has to wait for it before
        // returning.
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
        const QStringList gallery{"tenants-v1", "t1", "galleries", "g1"};
        // The documents are written straight to the store and not announced over HTTP, which lets
        // the test choose ids and dates. The picture serves as its own thumbnail.
        setDoc(galleryStore, gallery + QStringList{"media", mediaId},
               {{"path", path}, {"pathThumb", path}, {"contentType", "image/jpeg"}, {"sessionId", id}, {"kBytes", 2}, {"kBytesThumb", 2},
                {"width", 600}, {"height", 900}, {"createdDate", n}});
        // Session and medium point at each other: the session lists the media id, and the medium
        // above names the session.
        setDoc(galleryStore, gallery + QStringList{"sessions", id},
               {{"guestSessionUuid", "GUEST-" + QString::number(n)}, {"media", QVariantList{mediaId}}, {"createdDate", n}});
    }

    // A status of 0 means that no answer came, which matches none of the expected codes.
    struct Answer {
        int status = 0;
        std::string body;
        // A body that is not a JSON object gives an empty object. Lookups then yield defaults, so
        // a wrong body shows up as a failed comparison.
        QJsonObject json() const { return QJsonDocument::fromJson(QByteArray::fromStdString(body)).object(); }
    };
    // Without a bearer the Authorization header is still sent, with an empty value. The port is
    // read on each call, so the request goes to the service that is running now.
    Answer get(const std::string& path, const QString& bearer = {}) {
        httplib::Client client("127.0.0.1", service->port());
        client.set_read_timeout(30, 0);
        const auto r = client.Get(path.c_str(), httplib::Headers{{"Authorization", bearer.toStdString()}});
        if (!r) return {};
        return {r->status, r->body};
    }
    // Session ids of a page, and its cursor ("" for none).
    std::pair<QStringList, QString> page(const std::string& query) {
        const Answer r = get("/api-v1/t1/gallery/g1/session/list" + query, galleryToken("op1"));
        // A function with a return value cannot use ASSERT, so a bad status is recorded here and
        // the lists then come back empty.
        EXPECT_EQ(r.status, 200) << query;
        QStringList ids;
        for (const auto& s : r.json().value("sessions").toArray()) ids << s.toObject().value("id").toString();
        // A last page carries no cursor, and the absent value turns into the empty string that the
        // expected pages use.
        return {ids, r.json().value("startAfter").toString()};
    }

};

TEST_F(GalleryLists, TheCountIsTheGallerysMediaForItsOwnerOnly) {
    for (int n = 1; n <= 3; ++n) addSession(n);
    const Answer count = get("/api-v1/t1/gallery/g1/media/count", galleryToken("op1"));
    ASSERT_EQ(count.status, 200);
    EXPECT_EQ(count.json().value("count").toInt(), 3);
    EXPECT_EQ(get("/api-v1/t1/gallery/g1/media/count", galleryToken("op2")).status, 403);
    EXPECT_EQ(get("/api-v1/t1/gallery/g1/media/count").status, 403);
    // The tenant is the caller's own, so the right is there and the answer is 404. For another
    // tenant the refusal above is 403.
    EXPECT_EQ(get("/api-v1/t1/gallery/nope/media/count", galleryToken("op1")).status, 404);
}

TEST_F(GalleryLists, SessionPagesFollowTheirCursorsToTheEnd) {
    for (int n = 1; n <= 5; ++n) addSession(n);
    using Page = std::pair<QStringList, QString>;
    // A cursor is the id of the last session on its page, and the next page starts behind it.
    // Descending, five sessions give s5 s4, then s3 s2, then s1 without a cursor. The cursor also
    // works in the other direction: ascending after s4 leaves s5.
    struct Case {
        std::string query;
        Page page;
    } cases[] = {
        {"?direction=desc", {{"s5", "s4"}, "s4"}},
        {"?direction=desc&startAfter=s4", {{"s3", "s2"}, "s2"}},
        {"?direction=desc&startAfter=s2", {{"s1"}, ""}},
        {"?direction=asc", {{"s1", "s2"}, "s2"}},
        {"?direction=asc&startAfter=s4", {{"s5"}, ""}},
    };
    for (const Case& c : cases) EXPECT_EQ(page(c.query), c.page) << c.query;
    // An unknown cursor is an error, not an empty or a first page, so a client cannot take it for
    // the end of the list or start over unnoticed.
    EXPECT_EQ(get("/api-v1/t1/gallery/g1/session/list?startAfter=unknown", galleryToken("op1")).status, 400);
    EXPECT_EQ(get("/api-v1/t1/gallery/g1/session/list?direction=sideways", galleryToken("op1")).status, 400);
    EXPECT_EQ(get("/api-v1/t1/gallery/g1/session/list", galleryToken("op2")).status, 403);

    // A session's media carry what their files' metadata say.
    const QJsonObject first = get("/api-v1/t1/gallery/g1/session/list", galleryToken("op1")).json().value("sessions").toArray().at(0).toObject();
    EXPECT_EQ(first.value("guestSessionUuid").toString(), "GUEST-5");
    EXPECT_EQ(first.value("tenantId").toString(), "t1");
    const QJsonObject medium = first.value("mediaObjects").toArray().at(0).toObject();
    EXPECT_EQ(medium.value("id").toString(), "m5");
    // The stored text "true" has to arrive as a JSON boolean; a string would make toBool return
    // false.
    EXPECT_TRUE(medium.value("isCollage").toBool());
    EXPECT_EQ(medium.value("templateId").toString(), "T");
    EXPECT_EQ(medium.value("filename").toString(), "m5.jpg");
    EXPECT_EQ(medium.value("path").toString(), "t1/g1/m5.jpg");
    // The width comes from the media document. The file's metadata do not hold it.
    EXPECT_EQ(medium.value("width").toInt(), 600);
}

// The kind of token matters as well as its owner: op1's custom token opens the page, while op1's
// identity token is refused like no token at all.
TEST_F(GalleryLists, TheStationPageNeedsTheOwnersGallerySignInToken) {
    addSession(1);
    // The token travels in the query, and the Authorization header stays empty, so the page can be
    // opened by its address alone.
    const Answer page = get("/of/t1/g1/tolvaapp?token=" + galleryToken("op1", TokenSigner::customKind).toStdString());
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("\"id\":\"m1\""), std::string::npos);
    EXPECT_NE(page.body.find("messageHandlers.tolvaapp"), std::string::npos);
    struct Case {
        const char* what;
        std::string address;
    } refused[] = {
        {"no token", "/of/t1/g1/tolvaapp"},
        {"an identity token", "/of/t1/g1/tolvaapp?token=" + galleryToken("op1").toStdString()},
        {"another tenant's owner", "/of/t1/g1/tolvaapp?token=" + galleryToken("op2", TokenSigner::customKind).toStdString()},
    };
    for (const Case& c : refused) {
        const Answer r = get(c.address);
        EXPECT_EQ(r.status, 403) << c.what;
        // The status alone would not show a page that refuses and still carries the media in its
        // body.
        EXPECT_EQ(r.body.find("\"id\":\"m1\""), std::string::npos) << c.what;
    }
}

TEST_F(GalleryLists, TheGallerysWebPageOpensToTheAddressItsOwnerGets) {
    // An empty gallery's page says so.
    const QString address = get("/api-v1/t1/gallery/g1", galleryToken("op1")).json().value("url").toString();
    const QUrl url(address);
    // The address has to point at the running service. After this check the path is enough,
    // because the helper supplies host and port itself.
    ASSERT_EQ(url.port(), service->port()) << address.toStdString();
    const std::string path = url.path().toStdString();
    // No token is sent. The key in the path is what opens the page.
    const Answer empty = get(path);
    ASSERT_EQ(empty.status, 200) << path;
    EXPECT_NE(empty.body.find("No photos yet"), std::string::npos);
    EXPECT_EQ(get("/api-v1/t1/gallery/g1", galleryToken("op2")).status, 403);

    addSession(1);
    const Answer page = get(path);
    ASSERT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("\"id\":\"m1\""), std::string::npos);
    const Answer list = get(path + "?list=1");
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(list.json().value("media").toArray().size(), 1);
    // A visitor holding just the address must not be handed a token along with the list.
    EXPECT_FALSE(list.json().contains("token"));

    // The key is the address's last segment; another gallery's key opens nothing.
    setDoc(galleryStore, {"tenants-v1", "t2", "galleries", "g2"}, {{"name", "Other"}, {"mediaCount", 0}});
    const std::string key = path.substr(path.rfind('/') + 1);
    const std::string otherKey = [&] {
        const std::string p = QUrl(get("/api-v1/t2/gallery/g2", galleryToken("op2")).json().value("url").toString()).path().toStdString();
        return p.substr(p.rfind('/') + 1);
    }();
    // With an empty key the row for another gallery's key would request an address without any key
    // and pass for the wrong reason.
    ASSERT_FALSE(otherKey.empty());
    struct Case {
        const char* what;
        std::string address;
    } refused[] = {
        {"no key", "/gallery/t1/g1"},
        {"a guessed key", "/gallery/t1/g1/" + std::string(key.size(), 'A')},
        {"a key cut short", "/gallery/t1/g1/" + key.substr(1)},
        {"another gallery's key", "/gallery/t1/g1/" + otherKey},
        {"the key under another gallery", "/gallery/t2/g2/" + key},
        {"the list without a key", "/gallery/t1/g1?list=1"},
    };
    for (const Case& c : refused) {
        const Answer r = get(c.address);
        // Every row gets the same 404, so the status does not tell a wrong key from one left out.
        EXPECT_EQ(r.status, 404) << c.what;
        EXPECT_EQ(r.body.find("\"id\":\"m1\""), std::string::npos) << c.what;
    }
}

TEST_F(GalleryLists, AGalleryWithAPasscodeOpensToItOrItsSuperPasscode) {
    addSession(1);
    setDoc(galleryStore, {"tenants-v1", "t1", "galleries", "g1"}, {{"name", "Gallery"}, {"passcode", "4711"}, {"superPasscode", "9999"}});
    // The owner still gets the address once a passcode is set. The key stays in the path, and the
    // passcode is asked for on top of it.
    const std::string path = QUrl(get("/api-v1/t1/gallery/g1", galleryToken("op1")).json().value("url").toString()).path().toStdString();
    struct Case {
        const char* what;
        std::string query;
        int status;
    } cases[] = {
        {"no passcode", "", 403},
        {"a wrong passcode", "?passcode=4712", 403},
        {"an empty passcode", "?passcode=", 403},
        {"the list without it", "?list=1", 403},
        {"the passcode", "?passcode=4711", 200},
        {"the super passcode", "?passcode=9999", 200},
        {"the list with it", "?passcode=4711&list=1", 200},
    };
    for (const Case& c : cases) {
        const Answer r = get(path + c.query);
        EXPECT_EQ(r.status, c.status) << c.what;
        // Both sides are truth values: the medium has to be in the body exactly when the status is
        // 200, for the page and for the list.
        EXPECT_EQ(r.body.find("\"id\":\"m1\"") != std::string::npos, c.status == 200) << c.what;
    }
    // The refusal is also the page where the passcode is entered, and its field has the same name
    // as the query parameter.
    EXPECT_NE(get(path).body.find("name=\"passcode\""), std::string::npos);
}

TEST_F(GalleryLists, ASendWithoutAGuestSessionUuidGoesBySessionId) {
    addSession(1);
    httplib::Client client("127.0.0.1", service->port());
    client.set_read_timeout(30, 0);
    const auto send = [&](const QJsonObject& body) {
        // The path keeps its guest session segment, filled with a fixed word that tells the
        // service to look at the session id in the body.
        const auto r = client.Post("/api-v1/t1/gallery/g1/guestSessionUuid/remoteSessionDontUseThisValue/send",
                                   httplib::Headers{{"Authorization", galleryToken("op1").toStdString()}},
                                   QJsonDocument(body).toJson().toStdString(), "application/json");
        return r ? r->status : 0;
    };
    const QJsonObject to{{"to", QJsonArray{"a@example.com"}}};
    // Without a session id nothing names the session. The answer is 400 for an incomplete request,
    // not the 404 of an unknown guest session.
    EXPECT_EQ(send({{"guestSessionUuid", "remoteSessionDontUseThisValue"}, {"emailContent", to}}), 400);
    ASSERT_EQ(send({{"guestSessionUuid", "remoteSessionDontUseThisValue"}, {"sessionId", "s1"}, {"emailContent", to}}), 200);
    QueryData sends;
    sends.collection = QStringList{"tenants-v1", "t1", "galleries", "g1", "sends"};
    const auto docs = galleryStore->queue()->syncResult([&] { return galleryStore->runQuery(sends, Store::QueryPath::scan); }).documents;
    // One document shows that the refused send left no record, and front() below needs at least
    // one.
    ASSERT_EQ(docs.size(), 1);
    EXPECT_EQ(docs.front().data.value("sessionId").toString(), "s1");
    // The fixed word must not be stored as if it were a real guest session.
    EXPECT_FALSE(docs.front().data.contains("guestSessionUuid"));
}

}  // namespace
