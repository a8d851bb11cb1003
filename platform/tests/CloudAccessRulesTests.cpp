// The backend service's access rules over HTTP on loopback: every collection
// and object path it serves against the owner of the records, another
// tenant's operator, a user who just signed up and a caller without a token.
#include "GalleryEndpointFixture.h"

#include "platform/cloud/AccessRules.h"
#include "platform/cloud/BackendService.h"
#include "platform/cloud/FieldValue.h"
#include "platform/cloud/ListenerRegistration.h"
#include "platform/cloud/RemoteStore.h"
#include "platform/cloud/Seed.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"
#include "platform/cloud/StoreWire.h"
#include "platform/cloud/TokenSigner.h"
#include "platform/foundation/Clock.h"
#include "testsupport/TestEnvironment.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <httplib.h>

namespace cloudtest {
namespace accessrules {

// Checks who may read, list, write and delete what in a running BackendService, by sending
// requests over loopback HTTP and comparing the status, the answer and what is stored afterwards.
// The fixture puts records straight into the stores and storages, past the access rules, and
// callers come with tokens signed by tokenOf or earned by a real sign-up. One table drives four
// callers through four verbs on each path; further tests take up batch ids, limited queries,
// change streams and previews. The seed and migration tests build stores and services of their
// own, since they turn on what a store holds before its service starts.
constexpr const char* events = eventProject;
constexpr const char* galleries = galleryProject;

// What came back from one request. A status of 0 means that no HTTP answer arrived, body is empty
// when the answer was not a JSON object, and raw keeps the text for failure messages.
struct Answer {
    int status = 0;
    QJsonObject body;
    std::string raw;
};

// The gallery endpoints' service with an event storage beside the gallery's.
class AccessRulesTest : public GalleryEndpoints {
protected:
    void SetUp() override {
        ASSERT_TRUE(objects.isValid());
        // Made before the base class's SetUp because configure() hands this pointer to the
        // service's options; set later, the service would be given a null storage.
        eventStorage = std::make_shared<Storage>(QStringLiteral("%1.appspot.com").arg(events), objects.filePath("events.storage"));
        GalleryEndpoints::SetUp();
        // The base class's storage is the gallery's. records() fills both storages and both
        // stores, so it comes after everything is set up.
        galleryStorage = storage;
        records();
    }
    void configure(BackendService::Options& options) override { options.storages = {eventStorage}; }

    // The records as the service keeps them, written anew before each row.
    void records() {
        // The service's own records: accounts, memberships, the owner's records.
        setDoc(eventStore, {"users-v1", "owner"}, {{"signupFinished", true}, {"resellerUid", "r1"}, {"privilegeFlags", QVariantList{}}});
        // The owner belongs to tenant tA and reseller r1, the other operator to tB and r2, so the
        // other one is a full operator who shares nothing with the owner. Tenants stand in the
        // membership records here, not in the account documents.
        setDoc(eventStore, {"memberships-v1", "owner"}, {{"brismereTenants", QVariantList{QVariantMap{{"tenantId", "tA"}}}}});
        setDoc(eventStore, {"users-v1", "other"}, {{"signupFinished", true}, {"resellerUid", "r2"}});
        setDoc(eventStore, {"memberships-v1", "other"}, {{"brismereTenants", QVariantList{QVariantMap{{"tenantId", "tB"}}}}});
        setDoc(eventStore, {"users-v1", "owner", "devices", "d1"}, {{"name", "Kiosk"}});
        setDoc(eventStore, {"events-v1", "eA"}, {{"owners", QVariantList{"owner"}}, {"name", "A's event"}, {"tenantId", "tA"}});
        setDoc(eventStore, {"events-v1", "eA", "guests", "g1"}, {{"email", "guest@example.com"}});
        // Three collections get the same kind of document under the same id, "mine", so that each
        // can be checked for the same ownership rule.
        for (const char* collection : {"templates-v1", "attractScreens-v1", "stickerSets-v1"})
            setDoc(eventStore, {collection, "mine"}, {{"owners", QVariantList{"owner"}}, {"name", "A's"}});
        // An owners entry can name a reseller as "reseller-" and its uid. The owner's account has
        // the resellerUid r1, which makes this document readable to it though its own uid is not
        // in the list.
        setDoc(eventStore, {"templates-v1", "r1-shared"}, {{"owners", QVariantList{"reseller-r1"}}, {"name", "reseller's"}});
        setDoc(eventStore, {"config", "sourceToResellerUid"}, {{"TOLVA", "r1"}});
        setDoc(eventStore, {"vivrel", "jobA"}, {{"uid", "owner"}, {"status", "finished"}});
        // The record exists, so a refusal of it cannot be put down to a missing document.
        setDoc(eventStore, {"write-batches-v1", "x"}, {{"expiresAt", 0}});
        setDoc(galleryStore, {"tenants-v1", "tA"}, {{"name", "Tenant A"}});
        setDoc(galleryStore, {"tenants-v1", "tA", "galleries", "gA"}, {{"name", "A's gallery"}, {"privilegeFlags", QVariantList{}}});
        setDoc(galleryStore, {"tenants-v1", "tA", "galleries", "gA", "sessions", "sA"},
            {{"guestSessionUuid", "GUEST-1"}, {"email", QVariantList{"guest@example.com"}}, {"createdDate", 1}});
        setDoc(galleryStore, {"sites", "a.example.com"}, {{"tenantId", "tA"}});
        // The first three objects lie under the id of a record above: the template "mine", the
        // event "eA" and the account "owner". The fourth lies under no such record, and even the
        // owner is refused it.
        putObject(eventStorage, "templates/mine/frame.png", "image/png");
        putObject(eventStorage, "events/eA/photo.jpg", "image/jpeg");
        putObject(eventStorage, "users/owner/logo.png", "image/png");
        putObject(eventStorage, "elsewhere/file.bin", "application/octet-stream");
        // The gallery's object path starts with the tenant and the gallery and goes on with the
        // session's guestSessionUuid, which ties the photo to the session sA.
        putObject(galleryStorage, "tA/gA/GUEST-1_1.jpg", "image/jpeg");
    }

    // Stores an object without going through HTTP: the bytes go into a partial file first, which
    // storeObject then takes in under its path. The file is closed before that, so that its
    // buffered bytes are on disk. storeObject returns an error or nothing, hence ASSERT_FALSE for
    // success.
    void putObject(const std::shared_ptr<Storage>& storage, const QString& path, const QString& type) {
        const QString partial = storage->newPartialFile();
        QFile file(partial);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("stored bytes");
        file.close();
        StorageMetadata metadata;
        metadata.contentType = type;
        ASSERT_FALSE(storage->storeObject(path, partial, metadata));
    }

    // Signs an id token for any uid without a sign-in, with the signer that belongs to the
    // project. The service runs in this process and accepts it as one of its own. The hour of
    // validity counts from the program's Clock, so it stays right when a test sets that Clock.
    static QString tokenOf(const char* project, const QString& uid) {
        const QDateTime now = platform::Clock::shared().currentDate();
        return QString::fromLatin1(TokenSigner::forProject(project)->sign({uid, uid + "@example.com", TokenSigner::idKind, now, now.addSecs(3600)}));
    }

    // Sends one request on a connection of its own. GET and DELETE carry no body, and any other
    // method goes out as a POST. An empty token sends no Authorization header at all, which is
    // what the "no token" caller stands for.
    Answer send(const std::string& method, const std::string& path, const QString& token, const std::string& body = {},
                httplib::Headers headers = {}) {
        httplib::Client client("127.0.0.1", service->port());
        client.set_read_timeout(30, 0);
        client.set_connection_timeout(10, 0);
        if (!token.isEmpty()) headers.emplace("Authorization", token.toStdString());
        httplib::Result r = method == "GET"      ? client.Get(path, headers)
                            : method == "DELETE" ? client.Delete(path, headers)
                                                 : client.Post(path, headers, body, "application/json");
        // A request without an answer gives status 0, so the caller's comparison fails with a
        // message instead of reading through a null result.
        if (!r) return {};
        return {r->status, QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object(), r->body};
    }
    Answer post(const std::string& path, const QJsonObject& body, const QString& token, httplib::Headers headers = {}) {
        return send("POST", path, token, QJsonDocument(body).toJson(QJsonDocument::Compact).toStdString(), std::move(headers));
    }

    // A user that signs up as anyone may, signs in, finishes its sign-up and
    // takes the gallery token the service hands it: its event and gallery tokens.
    std::pair<QString, QString> newcomer() {
        // The steps build on each other: the sign-in gives the id token, that fetches a custom
        // token, and the custom token, not the id token, marks the sign-up as complete. The user
        // answer then holds the token that the gallery project exchanges for an id token of its
        // own. The checks are EXPECT because ASSERT cannot be used in a function that returns a
        // value.
        const QJsonObject account{{"email", "newcomer@example.com"}, {"password", "a long password 1"}};
        const Answer up = post(std::string("/auth-v1/") + events + "/signUp", account, {});
        EXPECT_EQ(up.status, 200) << up.raw;
        const Answer in = post(std::string("/auth-v1/") + events + "/signIn", account, {});
        EXPECT_EQ(in.status, 200) << in.raw;
        const QString idToken = in.body.value("idToken").toString();
        const Answer web = send("GET", "/api-v1/user/token", idToken);
        EXPECT_EQ(web.status, 200) << web.raw;
        EXPECT_EQ(post("/api-v1/user/signup-complete", {}, web.body.value("token").toString()).status, 200);
        const Answer user = send("GET", "/api-v1/user?deviceId=d9", idToken);
        EXPECT_EQ(user.status, 200) << user.raw;
        // Someone who just signed up has no tenants, so the answer leaves the field out.
        EXPECT_FALSE(user.body.contains("brismereTenants"));
        const Answer gallery = post(std::string("/auth-v1/") + galleries + "/signInWithCustomToken", {{"token", user.body.value("brismereToken")}}, {});
        EXPECT_EQ(gallery.status, 200) << gallery.raw;
        return {idToken, gallery.body.value("idToken").toString()};
    }

    QTemporaryDir objects;
    std::shared_ptr<Storage> eventStorage, galleryStorage;
};

// Encodes one write for the service's write route. A set merges, so it changes the named fields
// and keeps the others; a rule that looks at single fields, such as privilegeFlags, then sees
// exactly what the row wants to change. A removal carries no options.
QJsonObject writeOf(const QStringList& path, const QVariantMap& data, bool remove = false) {
    DocumentWrite w;
    w.kind = remove ? DocumentWrite::Kind::remove : DocumentWrite::Kind::set;
    w.data = data;
    if (!remove) w.options = SetOptions::merge();
    return StoreWire::encodeWrite(path, w);
}

// Asks for a whole collection, with no filter and no limit. Without a limit the service leaves out
// what the caller may not read and still answers 200, the "h" of the table.
QJsonObject queryOf(const QStringList& collection) {
    QueryData q;
    q.collection = collection;
    return StoreWire::encodeQuery(q);
}

// One row of the table: a path of a store or a storage, what a write puts
// there, and per caller (owner, another tenant's operator, newcomer, no
// token) one letter per verb (read, list, write, delete):
//   y: 200 (a list holds the document)   h: 200, the list leaves it out
//   n: 403                               -: not served (404)
struct Row {
    const char* what;
    enum Kind { eventDocument, galleryDocument, eventObject, galleryObject, galleryRoutes } kind;
    const char* path;
    QVariantMap written;  // merged into the document by a write
    // Indexed by caller, then by verb: expected[1] of "nhnn" says that the other operator is
    // refused the read, gets a list without the document, and is refused the write and the delete.
    const char* expected[4];
};

// A read of another tenant's sessions, a send of its guest's link, and the
// documents and objects of items 1 and 3 of the probe are among the rows.
TEST_F(AccessRulesTest, EveryPathAnswersEachCallerAsTheTableSays) {
    // The newcomer signs up once, before the first row. records() does not touch its account, so
    // its tokens hold for the whole table.
    const auto [newcomerEvents, newcomerGalleries] = newcomer();
    // The first index is the project, 0 for events and 1 for galleries, since each project's
    // tokens come from its own signer; the second is the caller, in the order of the names below.
    const QString tokens[2][4] = {
        {tokenOf(events, "owner"), tokenOf(events, "other"), newcomerEvents, {}},
        {tokenOf(galleries, "owner"), tokenOf(galleries, "other"), newcomerGalleries, {}},
    };
    const char* callers[] = {"owner", "another tenant's operator", "newcomer", "no token"};
    // Several rows share a path and differ in the fields they write, because the write rule looks
    // at them. The owner's account takes "colors" ("yyyn") but not "privilegeFlags" ("yynn"). An
    // event takes a new name but no new owners list: "yyny" refuses the write and still allows the
    // delete.
    const Row rows[] = {
        // what                                     kind                 path                                   written                                  owner   other   newcomer none
        {"own account, a field of its own",         Row::eventDocument,  "users-v1/owner",                     {{"colors", QVariantList{"#fff"}}},       {"yyyn", "nhnn", "nhnn", "nnnn"}},
        {"own account, privilege flags",            Row::eventDocument,  "users-v1/owner",                     {{"privilegeFlags", QVariantList{"admin"}}}, {"yynn", "nhnn", "nhnn", "nnnn"}},
        {"own account, tenants (item 1)",           Row::eventDocument,  "users-v1/owner",                     {{"brismereTenants", QVariantList{QVariantMap{{"tenantId", "tB"}}}}}, {"yynn", "nhnn", "nhnn", "nnnn"}},
        {"own account, sign-up state",              Row::eventDocument,  "users-v1/owner",                     {{"signupFinished", false}},              {"yynn", "nhnn", "nhnn", "nnnn"}},
        {"own device",                              Row::eventDocument,  "users-v1/owner/devices/d1",          {{"name", "Booth"}},                      {"yyyy", "nnnn", "nnnn", "nnnn"}},
        {"tenant membership",                       Row::eventDocument,  "memberships-v1/owner",               {{"brismereTenants", QVariantList{}}},    {"yynn", "nhnn", "nhnn", "nnnn"}},
        {"event (item 3)",                          Row::eventDocument,  "events-v1/eA",                       {{"name", "renamed"}},                    {"yyyy", "nhnn", "nhnn", "nnnn"}},
        {"event, owners rewritten (item 3)",        Row::eventDocument,  "events-v1/eA",                       {{"owners", QVariantList{"other"}}},      {"yyny", "nhnn", "nhnn", "nnnn"}},
        {"event's guests",                          Row::eventDocument,  "events-v1/eA/guests/g1",             {{"email", "x@example.com"}},             {"yyyy", "nhnn", "nhnn", "nnnn"}},
        {"template",                                Row::eventDocument,  "templates-v1/mine",                  {{"name", "renamed"}},                    {"yyyy", "nhnn", "nhnn", "nnnn"}},
        {"reseller's template",                     Row::eventDocument,  "templates-v1/r1-shared",             {{"name", "renamed"}},                    {"yynn", "nhnn", "nhnn", "nnnn"}},
        {"attract screen",                          Row::eventDocument,  "attractScreens-v1/mine",             {{"name", "renamed"}},                    {"yyyy", "nhnn", "nhnn", "nnnn"}},
        {"sticker set",                             Row::eventDocument,  "stickerSets-v1/mine",                {{"name", "renamed"}},                    {"yyyy", "nhnn", "nhnn", "nnnn"}},
        {"configuration (item 3)",                  Row::eventDocument,  "config/sourceToResellerUid",         {{"TOLVA", "evil"}},                      {"yynn", "yynn", "yynn", "nnnn"}},
        {"AI job",                                  Row::eventDocument,  "vivrel/jobA",                        {{"status", "queued"}},                   {"yynn", "nhnn", "nhnn", "nnnn"}},
        {"the service's batch records",             Row::eventDocument,  "write-batches-v1/x",                 {{"expiresAt", 1}},                       {"nnnn", "nnnn", "nnnn", "nnnn"}},
        {"the service's migration marker",          Row::eventDocument,  "migrations-v1/memberships",          {{"users", 0}},                           {"nnnn", "nnnn", "nnnn", "nnnn"}},
        {"tenant record",                           Row::galleryDocument, "tenants-v1/tA",                     {{"name", "mine"}},                       {"yynn", "nhnn", "nhnn", "nnnn"}},
        {"gallery",                                 Row::galleryDocument, "tenants-v1/tA/galleries/gA",        {{"name", "renamed"}},                    {"yyyy", "nnnn", "nnnn", "nnnn"}},
        {"gallery's privilege flags",               Row::galleryDocument, "tenants-v1/tA/galleries/gA",        {{"privilegeFlags", QVariantList{"pro"}}}, {"yyny", "nnnn", "nnnn", "nnnn"}},
        {"guest session (item 1)",                  Row::galleryDocument, "tenants-v1/tA/galleries/gA/sessions/sA", {{"email", QVariantList{}}},          {"yyyy", "nnnn", "nnnn", "nnnn"}},
        {"site",                                    Row::galleryDocument, "sites/a.example.com",               {{"tenantId", "tB"}},                     {"yynn", "nhnn", "nhnn", "nnnn"}},
        {"the service's idempotency records",       Row::galleryDocument, "idempotency-v1/k",                  {{"x", 1}},                               {"nnnn", "nnnn", "nnnn", "nnnn"}},
        // Objects: read is the metadata with its download token; no list or delete is served.
        {"template's file",                         Row::eventObject,    "templates/mine/frame.png",           {},                                       {"y-y-", "n-n-", "n-n-", "n-n-"}},
        {"event's file (item 3)",                   Row::eventObject,    "events/eA/photo.jpg",                {},                                       {"y-y-", "n-n-", "n-n-", "n-n-"}},
        {"user's file",                             Row::eventObject,    "users/owner/logo.png",               {},                                       {"y-y-", "n-n-", "n-n-", "n-n-"}},
        {"file nobody's rules name",                Row::eventObject,    "elsewhere/file.bin",                 {},                                       {"n-n-", "n-n-", "n-n-", "n-n-"}},
        {"guest's photo (items 1, 3)",              Row::galleryObject,  "tA/gA/GUEST-1_1.jpg",                {},                                       {"y-y-", "n-n-", "n-n-", "n-n-"}},
        // The gallery routes: read the gallery, list its sessions, send a guest's link.
        {"gallery routes (item 1)",                 Row::galleryRoutes,  "tA/gA",                              {},                                       {"yyy-", "nnn-", "nnn-", "nnn-"}},
    };
    for (const Row& row : rows) {
        // The row before may have renamed or deleted what this row needs. "event (item 3)" ends
        // with the owner deleting eA, which the row on its owners list then reads again.
        records();
        // This one choice picks the project in the URL, the tokens, the store and the storage, so
        // they cannot get mixed up within a cell.
        const bool gallery = row.kind == Row::galleryDocument || row.kind == Row::galleryObject || row.kind == Row::galleryRoutes;
        const std::string project = gallery ? galleries : events;
        const QStringList path = QString::fromLatin1(row.path).split('/');
        // The delete cells come last, the owner's after the others'.
        for (int verb = 0; verb < 4; ++verb) {
            // For the first three verbs c runs 0, 1, 2, 3; for the delete it runs 3, 2, 1, 0. Were
            // the owner to delete first, the others would be refused a document that is no longer
            // there, and the check that a refused delete leaves it alone would prove nothing.
            for (int c = verb == 3 ? 3 : 0; verb == 3 ? c >= 0 : c < 4; c += verb == 3 ? -1 : 1) {
                const QString& token = tokens[gallery][c];
                const char expected = row.expected[c][verb];
                // Names the cell in failure messages, for example "site, newcomer, W".
                const std::string where = std::string(row.what) + ", " + callers[c] + ", " + "RLWD"[verb];
                const auto& store = gallery ? galleryStore : eventStore;
                const auto& storage = gallery ? galleryStorage : eventStorage;
                // What the cell may not change.
                const auto document = doc(store, path);
                // A file that cannot be opened counts as empty bytes. Document rows name no stored
                // object, so for them both readings are empty and compare equal.
                const QByteArray bytes = [&] {
                    QFile f(storage->dataFile(QString::fromLatin1(row.path)));
                    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
                }();
                Answer got;
                bool listed = false;
                switch (row.kind) {
                case Row::eventDocument:
                case Row::galleryDocument: {
                    if (verb == 0) got = send("GET", "/store-v1/" + project + "/documents/" + row.path, token);
                    if (verb == 1) {
                        // The list is a query of the parent collection: "users-v1/owner" asks for
                        // "users-v1" and looks for the id "owner" among the documents that come
                        // back.
                        got = post("/store-v1/" + project + "/query", {{"query", queryOf(path.mid(0, path.size() - 1))}}, token);
                        for (const QJsonValue& d : got.body.value("documents").toArray()) listed = listed || d.toObject().value("id") == path.last();
                    }
                    if (verb == 2) got = post("/store-v1/" + project + "/write", {{"writes", QJsonArray{writeOf(path, row.written)}}}, token);
                    if (verb == 3) got = post("/store-v1/" + project + "/write", {{"writes", QJsonArray{writeOf(path, {}, true)}}}, token);
                    break;
                }
                case Row::eventObject:
                case Row::galleryObject: {
                    const std::string bucket = (gallery ? galleryStorage : eventStorage)->bucket().toStdString();
                    const std::string object = "/storage-v1/" + project + "/b/" + bucket + "/o/" + row.path;
                    if (verb == 0) got = send("GET", object, token);
                    // Asks for the objects under this path as a prefix. The service has no such
                    // route, so the table expects 404 for every caller, the owner included.
                    if (verb == 1) got = send("GET", "/storage-v1/" + project + "/b/" + bucket + "/o?prefix=" + row.path, token);
                    // The body differs from the "stored bytes" of putObject, so an upload that
                    // went through in spite of a refusal shows in the comparison at the end of the
                    // cell.
                    if (verb == 2) got = send("POST", object, token, "overwritten");
                    if (verb == 3) got = send("DELETE", object, token);
                    break;
                }
                case Row::galleryRoutes: {
                    if (verb == 0) got = send("GET", std::string("/api-v1/tA/gallery/gA"), token);
                    if (verb == 1) got = send("GET", std::string("/api-v1/tA/gallery/gA/session/list"), token);
                    // The third verb sends the session's link to an address outside the session.
                    // For a route it takes the place of a write: the owner may do it, the others
                    // get 403.
                    if (verb == 2)
                        got = post("/api-v1/tA/gallery/gA/guestSessionUuid/" + std::string(BackendService::remoteSessionUuid) + "/send",
                                   {{"sessionId", "sA"}, {"emailContent", QJsonObject{{"to", QJsonArray{"outside@example.com"}}}}}, token);
                    if (verb == 3) got = send("DELETE", std::string("/api-v1/tA/gallery/gA"), token);
                    break;
                }
                }
                switch (expected) {
                case 'y':
                    EXPECT_EQ(got.status, 200) << where << ": " << got.raw;
                    // The query is what sets listed, and it is sent for document rows alone; for
                    // the gallery's session list the status has to do.
                    if (verb == 1 && (row.kind == Row::eventDocument || row.kind == Row::galleryDocument)) {
                        EXPECT_TRUE(listed) << where;
                    }
                    break;
                case 'h':
                    EXPECT_EQ(got.status, 200) << where << ": " << got.raw;
                    EXPECT_FALSE(listed) << where;
                    break;
                case 'n': EXPECT_EQ(got.status, 403) << where << ": " << got.raw; break;
                case '-': EXPECT_EQ(got.status, 404) << where << ": " << got.raw; break;
                // A mistyped letter in the table fails here instead of passing without a check.
                default: ADD_FAILURE() << where << ": no such expectation";
                }
                // An allowed cell may change what is stored. For "h", "n" and "-" the answer must
                // not hand out a download token, and the document and the object's bytes must be
                // what they were before the request; a 403 sent after the write was done would
                // fail here.
                if (expected == 'y') continue;
                EXPECT_FALSE(got.body.contains("downloadToken")) << where;
                EXPECT_EQ(doc(store, path), document) << where;
                QFile f(storage->dataFile(QString::fromLatin1(row.path)));
                EXPECT_EQ(f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray(), bytes) << where;
            }
        }
    }
}


// A batch id names its writes: sent again with the same writes it is
// answered as the first time and applied once; with other writes it is
// refused and writes nothing.
TEST_F(AccessRulesTest, ABatchIdSentAgainWithOtherWritesIsRefused) {
    const std::string route = std::string("/store-v1/") + events + "/write";
    const QString owner = tokenOf(events, "owner");
    DocumentWrite count;
    // An increment shows a second application, which a plain value would hide: applied twice,
    // shots would be 2.
    count.data = {{"shots", FieldValue::increment(qint64(1))}};
    count.options = SetOptions::merge();
    const QJsonObject batch{{"writes", QJsonArray{StoreWire::encodeWrite({"users-v1", "owner", "devices", "d1"}, count)}}, {"batch", "B-1"}};
    for (int i = 0; i < 2; ++i) EXPECT_EQ(post(route, batch, owner).status, 200) << i;
    // The same id "B-1" with another write in it.
    QJsonObject other = batch;
    other["writes"] = QJsonArray{writeOf({"users-v1", "owner", "devices", "d1"}, {{"name", "elsewhere"}})};
    const Answer reused = post(route, other, owner);
    // The owner may write this device, so the refusal comes from the reused id alone: 422 and not
    // 403.
    EXPECT_EQ(reused.status, 422) << reused.raw;
    EXPECT_EQ(reused.body.value("error"), "batchIdReused");
    const auto device = doc(eventStore, {"users-v1", "owner", "devices", "d1"});
    // The field was missing and counts from 0, so one application gives 1 although the batch was
    // sent twice. The name is still the one from records(), so the refused batch left nothing
    // behind.
    EXPECT_EQ(device->value("shots").toInt(), 1);
    EXPECT_EQ(device->value("name"), "Kiosk");
    // Another caller's batch of the same id is its own.
    EXPECT_EQ(post(route, other, tokenOf(events, "other")).status, 403);
}

// A query answers what the caller may read; one with a limit that would lose
// documents to the rules is refused, as its page would read as the last one.
TEST_F(AccessRulesTest, AQueryWithALimitAnswersAllItMayOrNothing) {
    const std::string route = std::string("/store-v1/") + events + "/query";
    QueryData templates;
    templates.collection = {"templates-v1"};
    // The collection holds two templates, fewer than the limit, so the limit itself cuts nothing
    // off for the owner.
    templates.limit = 10;
    const Answer own = post(route, {{"query", StoreWire::encodeQuery(templates)}}, tokenOf(events, "owner"));
    EXPECT_EQ(own.status, 200) << own.raw;
    EXPECT_EQ(own.body.value("documents").toArray().size(), 2);  // its own and its reseller's
    // The other operator may read neither template. Without a limit it would get a 200 with the
    // two left out; with one it gets 403.
    EXPECT_EQ(post(route, {{"query", StoreWire::encodeQuery(templates)}}, tokenOf(events, "other")).status, 403);
    // The kiosk's own form of the query: its uid, "public" and its reseller.
    templates.filters.append({FieldPath("owners"), Query::Operator::arrayContainsAny, QVariantList{"other", "public", "reseller-r2"}});
    // With the filter the query matches neither template, as their owners are "owner" and
    // "reseller-r1". Nothing is lost to the rules, so the empty answer is an honest 200.
    const Answer kiosk = post(route, {{"query", StoreWire::encodeQuery(templates)}}, tokenOf(events, "other"));
    EXPECT_EQ(kiosk.status, 200) << kiosk.raw;
    EXPECT_TRUE(kiosk.body.value("documents").toArray().isEmpty());
}

// A listener hears only the changes of what its caller may read.
TEST_F(AccessRulesTest, AChangeStreamCarriesOnlyWhatItsCallerMayRead) {
    RemoteStore::Options o;
    o.address = service->baseAddress();
    o.projectID = events;
    // The store asks this function for its token; the lambda keeps a copy, so it does not depend
    // on a local variable.
    o.token = [token = tokenOf(events, "other")] { return std::optional<QString>(token); };
    o.timeoutSeconds = 10;
    const auto remote = RemoteStore::open(o);
    // A Database over the remote store as its source, with no app behind it, so that the test
    // listens through the same interface as the program.
    const auto db = std::make_shared<Database>(std::shared_ptr<CloudApp>(), std::static_pointer_cast<DocumentSource>(remote));
    QStringList heard;
    bool listening = false;
    // The callback writes to heard and listening by reference, so the registration is removed
    // before the test ends. It sets listening on an error too, which makes a refused listener fail
    // at once instead of by the time limit.
    auto registration = db->collection("events-v1").addSnapshotListener([&](const auto& snapshot, const auto& error) {
        EXPECT_FALSE(error);
        listening = true;
        if (snapshot)
            for (const auto& c : snapshot->documentChanges()) heard.append(c.document.documentID());
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return listening; }));
    // eA exists already, but the first snapshot must not hold it, as the other operator is not
    // among its owners.
    EXPECT_TRUE(heard.isEmpty());
    // Sent after the first snapshot, so these three arrive as changes: one to a document the
    // caller cannot read, a new one it cannot read, and a new one it owns.
    setDoc(eventStore, {"events-v1", "eA"}, {{"owners", QVariantList{"owner"}}, {"name", "changed"}});
    setDoc(eventStore, {"events-v1", "eA2"}, {{"owners", QVariantList{"owner"}}});
    setDoc(eventStore, {"events-v1", "eB"}, {{"owners", QVariantList{"other"}}});
    // The changes come in order: once eB is heard, the others have gone by.
    ASSERT_TRUE(testsupport::spinUntil([&] { return heard.contains("eB"); }));
    EXPECT_EQ(heard, QStringList{"eB"});
    registration->remove();
}

// A preview is rendered over "generated/<id>.jpg" only for a template,
// attract screen or sticker set the caller may read.
TEST_F(AccessRulesTest, APreviewIsRenderedOnlyForADocumentTheCallerMayRead) {
    // Returns the status alone. The request draws an 8 by 8 picture without layers, since the
    // right to render is in question here and not the picture.
    const auto render = [&](const char* path, const char* uid) {
        return post("/fabric-v1/generateImage",
                    {{"storagePathPart", path}, {"size", QJsonArray{8, 8}}, {"layers", QJsonArray{}}, {"mediaFillColor", "#FFFFFF"}},
                    tokenOf(events, uid)).status;
    };
    EXPECT_EQ(render("generated/mine.jpg", "owner"), 200);
    EXPECT_EQ(render("generated/r1-shared.jpg", "owner"), 200);  // its reseller's
    EXPECT_EQ(render("generated/mine.jpg", "other"), 403);
    // An id that belongs to no document gets the same 403 as one the caller may not read, even for
    // the owner.
    EXPECT_EQ(render("generated/nothing.jpg", "owner"), 403);
}

// The seed's operator signs in and reaches its event, templates, files,
// tenant and gallery; its tenants are the service's record.
TEST(AccessRulesSeed, TheSeededOperatorHasTheRightsItNeeds) {
    testsupport::TestEnvironment env;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The storage folder and the token signers go by project id, not by the temporary folder, so
    // this test uses ids that differ from the fixture's.
    const QString project = QStringLiteral("access-seed-events"), galleryProjectId = QStringLiteral("access-seed-galleries");
    BackendService::Options options;
    options.eventProjectID = project;
    options.galleryProjectID = galleryProjectId;
    options.store = Store::open(dir.filePath("events.sqlite"));
    options.galleryStore = Store::open(dir.filePath("galleries.sqlite"));
    // The seed is loaded into both stores before the service starts. The result carries the email
    // and password that the sign-in below uses.
    const auto seeded = loadSeed(QStringLiteral(TOLVA_SEED_FILE), project, galleryProjectId, options.store, options.galleryStore);
    ASSERT_TRUE(seeded.ok) << seeded.message.toStdString();
    CloudOptions cloud;
    cloud.projectID = project;
    // The seed loader is given stores and project ids but no storage, so the service gets a
    // storage over the project's own folder, where the template's file is then found.
    options.storages = {std::make_shared<Storage>(Storage::bucketName(cloud), Storage::folderForProject(project))};
    BackendService service(options);
    ASSERT_TRUE(service.start());
    // Returns the status and the JSON body as a pair, with status 0 when no answer came.
    const auto ask = [&](const std::string& method, const std::string& path, const QString& token, const QJsonObject& body = {}) {
        httplib::Client client("127.0.0.1", service.port());
        client.set_read_timeout(30, 0);
        httplib::Headers headers;
        if (!token.isEmpty()) headers.emplace("Authorization", token.toStdString());
        const auto r = method == "GET" ? client.Get(path, headers)
                                       : client.Post(path, headers, QJsonDocument(body).toJson().toStdString(), "application/json");
        return r ? std::pair{r->status, QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object()} : std::pair{0, QJsonObject()};
    };
    const auto [signedIn, session] = ask("POST", "/auth-v1/" + project.toStdString() + "/signIn", {}, {{"email", seeded.email}, {"password", seeded.password}});
    ASSERT_EQ(signedIn, 200);
    const QString token = session.value("idToken").toString();
    const auto [userStatus, user] = ask("GET", "/api-v1/user?deviceId=seed-kiosk", token);
    ASSERT_EQ(userStatus, 200);
    ASSERT_EQ(user.value("brismereTenants").toArray().size(), 1);
    // The tenants stand beside the account in the answer and come from the membership record. The
    // account document itself must not carry them, since its owner can write to it.
    EXPECT_EQ(user.value("brismereTenants").toArray().at(0).toObject().value("tenantId"), "seed-tenant");
    EXPECT_FALSE(user.value("userAccount").toObject().contains("brismereTenants"));
    const std::string store = "/store-v1/" + project.toStdString() + "/documents/";
    for (const char* path : {"events-v1/seed-event", "templates-v1/seed-template", "templates-v1/seed-template-plain", "config/sourceToResellerUid"})
        EXPECT_EQ(ask("GET", store + path, token).first, 200) << path;
    EXPECT_EQ(ask("GET", "/storage-v1/" + project.toStdString() + "/b/" + Storage::bucketName(cloud).toStdString() + "/o/templates/seed-template/frame.png", token).first, 200);
    // The gallery project does not take the event project's id token; the user answer's
    // brismereToken is exchanged there for one of its own.
    const auto [galleryStatus, gallery] = ask("POST", "/auth-v1/" + galleryProjectId.toStdString() + "/signInWithCustomToken", {}, {{"token", user.value("brismereToken")}});
    ASSERT_EQ(galleryStatus, 200);
    const QString galleryToken = gallery.value("idToken").toString();
    // The same gallery is reached on two ways, through the gallery route and as a document of the
    // gallery store, and the seeded tenant has to open both.
    EXPECT_EQ(ask("GET", "/api-v1/seed-tenant/gallery/seed-gallery/session/list", galleryToken).first, 200);
    EXPECT_EQ(ask("GET", "/store-v1/" + galleryProjectId.toStdString() + "/documents/tenants-v1/seed-tenant/galleries/seed-gallery", galleryToken).first, 200);
}

// A store an earlier version wrote, with the operators' tenants in their own
// account documents, started twice: the first start moves the tenants into
// the service's record once, the second reads the account documents no more.
TEST(AccessRulesMigration, AStoreOfAnEarlierVersionKeepsItsOperatorsTenantsOnce) {
    testsupport::TestEnvironment env;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto store = Store::open(dir.filePath("events.sqlite"));
    const auto galleryStore = Store::open(dir.filePath("galleries.sqlite"));
    // Writes straight into a store, on the store's own queue, as the reads below do. No service is
    // needed, so documents can be laid down before the first start. write() returns an error or
    // nothing.
    const auto put = [](const std::shared_ptr<Store>& into, const QStringList& path, const QVariantMap& data) {
        DocumentWrite w;
        w.data = data;
        ASSERT_FALSE(into->queue()->syncResult([&] { return into->write(path, w); }));
    };
    const auto read = [](const std::shared_ptr<Store>& from, const QStringList& path) {
        return from->queue()->syncResult([&] { return from->readDocument(path); }).document;
    };
    const auto tenant = [](const char* id) { return QVariantMap{{"tenantId", id}, {"name", QString("Tenant ") + id}}; };
    // The earlier version's documents: op1's tenant tA in its account, beside
    // a membership it had already (tK); op2 with none; op3 with a malformed list.
    put(store, {"users-v1", "op1"}, {{"signupFinished", true}, {"brismereTenants", QVariantList{tenant("tA"), tenant("tK")}}});
    // The record already has tK and a note. The move must add to it: tK may not appear twice and
    // the note has to survive.
    put(store, {"memberships-v1", "op1"}, {{"brismereTenants", QVariantList{tenant("tK")}}, {"note", "kept"}});
    put(store, {"users-v1", "op2"}, {{"signupFinished", true}});
    // Neither entry names a tenant in the expected form: the first is a bare text, the second a
    // map without a tenantId. op3 must come out with no tenants and no record.
    put(store, {"users-v1", "op3"}, {{"brismereTenants", QVariantList{"tA", QVariantMap{{"name", "no id"}}}}});
    // Each tenant has a gallery "g", tLate too, so that a 403 below speaks of the caller's
    // membership and not of a gallery that is missing.
    for (const char* t : {"tA", "tK", "tLate"}) put(galleryStore, {"tenants-v1", t, "galleries", "g"}, {{"name", "gallery"}});

    BackendService::Options options;
    options.eventProjectID = events;
    options.galleryProjectID = galleries;
    options.store = store;
    options.galleryStore = galleryStore;
    // Opens a tenant's gallery as the given uid and returns the status, or 0 without an answer.
    // The token holds no tenants, so the service has to look them up in its own record.
    const auto galleryOf = [&](const BackendService& service, const char* uid, const char* tenantId) {
        const QDateTime now = platform::Clock::shared().currentDate();
        const QString token = QString::fromLatin1(TokenSigner::forProject(galleries)->sign({uid, "op@example.com", TokenSigner::idKind, now, now.addSecs(3600)}));
        httplib::Client client("127.0.0.1", service.port());
        client.set_read_timeout(30, 0);
        client.set_connection_timeout(10, 0);
        const auto r = client.Get("/api-v1/" + std::string(tenantId) + "/gallery/g", httplib::Headers{{"Authorization", token.toStdString()}});
        return r ? r->status : 0;
    };
    {
        // The block ends the first service before its stores are read and a second one starts on
        // them.
        BackendService service(options);
        ASSERT_TRUE(service.start());
        EXPECT_EQ(galleryOf(service, "op1", "tA"), 200);
        EXPECT_EQ(galleryOf(service, "op1", "tK"), 200);
        EXPECT_EQ(galleryOf(service, "op2", "tA"), 403);
        // The text "tA" in op3's malformed list must not count as the tenant tA.
        EXPECT_EQ(galleryOf(service, "op3", "tA"), 403);
    }
    const auto membership = read(store, {"memberships-v1", "op1"});
    ASSERT_TRUE(membership);
    // What the record had stays in front and the account's new tenants follow: [tK] and [tA, tK]
    // give [tK, tA].
    EXPECT_EQ(membership->data.value("brismereTenants").toList(), (QVariantList{tenant("tK"), tenant("tA")}));
    EXPECT_EQ(membership->data.value("note"), "kept");
    // An operator from whom nothing was moved gets no record, not one with an empty list.
    EXPECT_FALSE(read(store, {"memberships-v1", "op2"}));
    EXPECT_FALSE(read(store, {"memberships-v1", "op3"}));
    const auto marker = read(store, {"migrations-v1", "memberships"});
    ASSERT_TRUE(marker);
    // The marker counts the accounts that had tenants to move. Of op1, op2 and op3 that is op1
    // alone. Its presence is what keeps the next start from reading the accounts again.
    EXPECT_EQ(marker->data.value("users").toInt(), 1);

    // Tenants written into the accounts after the move grant nothing.
    put(store, {"users-v1", "op1"}, {{"brismereTenants", QVariantList{tenant("tA"), tenant("tK"), tenant("tLate")}}});
    // op2 had no tenants and no record at the first start, so this also shows that an account
    // without a record is not picked up later.
    put(store, {"users-v1", "op2"}, {{"brismereTenants", QVariantList{tenant("tLate")}}});
    BackendService again(options);
    ASSERT_TRUE(again.start());
    EXPECT_EQ(galleryOf(again, "op1", "tA"), 200);
    // op1 keeps its moved tenant, but tLate stands in the account alone. Its gallery exists, so
    // the 403 comes from the membership record.
    EXPECT_EQ(galleryOf(again, "op1", "tLate"), 403);
    EXPECT_EQ(galleryOf(again, "op2", "tLate"), 403);
    // The whole data is compared, so a second start that merely wrote the tenants in another order
    // would be noticed.
    EXPECT_EQ(read(store, {"memberships-v1", "op1"})->data, membership->data);
    EXPECT_FALSE(read(store, {"memberships-v1", "op2"}));
    EXPECT_EQ(read(store, {"migrations-v1", "memberships"})->data, marker->data);
}

// A seeded store is in the current form from the start: its operator's
// account document is never read for tenants.
TEST(AccessRulesMigration, ASeededStoreIsMarkedMovedFromTheStart) {
    testsupport::TestEnvironment env;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto store = Store::open(dir.filePath("events.sqlite"));
    // The gallery store is null here: the marker and the membership record both lie in the event
    // store, which is enough for this test.
    const auto seeded = loadSeed(QStringLiteral(TOLVA_SEED_FILE), QStringLiteral("migration-seed-events"), {}, store, nullptr);
    ASSERT_TRUE(seeded.ok) << seeded.message.toStdString();
    const auto marker = store->queue()->syncResult([&] { return store->readDocument({"migrations-v1", "memberships"}); }).document;
    ASSERT_TRUE(marker);
    // The marker is there before any service has started, and its count is 0 because the seed
    // writes the membership record itself and nothing was moved.
    EXPECT_EQ(marker->data.value("users").toInt(), 0);
    DocumentWrite late;
    late.data = {{"brismereTenants", QVariantList{QVariantMap{{"tenantId", "tLate"}}}}};
    // Merged into the seeded account, so that its other fields stay and the tenants are what is
    // new.
    late.options = SetOptions::merge();
    ASSERT_FALSE(store->queue()->syncResult([&] { return store->write({"users-v1", seeded.uid}, late); }));
    // Called directly, without a service. It reports success although there is nothing to do: the
    // marker makes it leave the accounts alone.
    EXPECT_TRUE(AccessRules::moveMemberships(store));
    // The caller's tenants come from the seeded membership record. Had the move read the account
    // again, tLate would stand here as well.
    EXPECT_EQ(AccessRules::callerOf(store, seeded.uid).tenants, QStringList{"seed-tenant"});
}

// A transaction of the store keeps all its writes or, when it fails, none;
// listeners hear only of kept writes.
TEST(AccessRulesMigration, AStoreTransactionKeepsAllItsWritesOrNone) {
    testsupport::TestEnvironment env;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto store = Store::open(dir.filePath("events.sqlite"));
    DocumentWrite one;
    one.data = {{"n", 1}};
    DocumentWrite bump;
    // Needs the write before it: in one batch, n is set to 1 and then raised to 2, so the result
    // shows that later writes see earlier ones.
    bump.data = {{"n", FieldValue::increment(qint64(1))}};
    bump.options = SetOptions::merge();
    DocumentWrite refused;  // an update of a document that does not exist
    refused.kind = DocumentWrite::Kind::update;
    refused.data = {{"n", 1}};
    QStringList heard;
    // The listener is added on the store's queue, and the callback notes each document of a result
    // as "id=n". The collection is still empty, so a first result adds nothing to heard.
    const quint64 listener = store->queue()->syncResult([&] {
        QueryData all;
        all.collection = {"c"};
        return store->addQueryListener(std::make_shared<QueryData>(all), [&](const auto& result, const auto&) {
            for (const auto& d : result.documents) heard.append(d.id + '=' + d.data.value("n").toString());
        });
    });
    const auto batch = [&](const QList<QPair<QStringList, DocumentWrite>>& writes) {
        return store->queue()->syncResult([&] { return store->writeBatch(writes); });
    };
    // The first two writes would succeed and the third fails, as "missing" does not exist.
    // writeBatch then returns its error, and the two before it must be undone.
    EXPECT_TRUE(batch({{{"c", "a"}, one}, {{"c", "a"}, bump}, {{"c", "missing"}, refused}}));
    // Had listeners been told while the batch was still running, "a=1" or "a=2" would already be
    // in the list although neither was kept.
    EXPECT_TRUE(heard.isEmpty());
    EXPECT_FALSE(store->queue()->syncResult([&] { return store->readDocument({"c", "a"}); }).document);
    // The same two writes with a valid third one. No error comes back, and a ends at 1 + 1 = 2.
    EXPECT_FALSE(batch({{{"c", "a"}, one}, {{"c", "a"}, bump}, {{"c", "b"}, one}}));
    EXPECT_EQ(store->queue()->syncResult([&] { return store->readDocument({"c", "a"}); }).document->data.value("n").toInt(), 2);
    // A result lists the documents of the query, so a may be noted more than once; the test
    // therefore looks at the last entry and for "a=2" instead of comparing the whole list.
    EXPECT_EQ(heard.last(), "b=1");
    EXPECT_TRUE(heard.contains("a=2"));
    // The callback refers to heard, which is destroyed before the store, so the listener has to go
    // first. The comma makes the lambda return true, as syncResult hands back a result.
    store->queue()->syncResult([&] { return store->removeListener(listener), true; });
}

}  // namespace accessrules
}  // namespace cloudtest
