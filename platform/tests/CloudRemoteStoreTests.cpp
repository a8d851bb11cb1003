// The document store over the backend service: the same answers as the
// embedded store, listeners fed by one change stream that resumes after
// the service is killed and started again, a client that stops reading
// dropped at its cap, callers kept to their own tenants, and a changed
// service certificate refused.
#include "BackendProcess.h"
#include "CloudTestSupport.h"
#include "LoopbackPost.h"
#include "platform/cloud/Auth.h"
#include "platform/cloud/BackendRoutes.h"
#include "platform/cloud/BackendService.h"
#include "platform/cloud/CloudError.h"
#include "platform/cloud/FieldValue.h"
#include "platform/cloud/ListenerRegistration.h"
#include "platform/cloud/PrivateFile.h"
#include "platform/cloud/QueryData.h"
#include "platform/cloud/RemoteStore.h"
#include "platform/cloud/ServiceCertificate.h"
#include "platform/cloud/ServiceClient.h"
#include "platform/cloud/StoreRoutes.h"
#include "platform/cloud/Store.h"
#include "platform/cloud/TokenSigner.h"
#include "platform/cloud/ValueCodec.h"
#include "platform/foundation/Clock.h"
#include "testsupport/StablePort.h"
#include "testsupport/TestEnvironment.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <thread>

using namespace cloudtest;
using Position = StoreWire::Position;

namespace {

// Signs a token directly, so a test can act as a user who has no account. It runs for an hour of
// the shared clock, which tests may move forward.
QString tokenFor(const QString& project, const QString& uid) {
    const QDateTime now = platform::Clock::shared().currentDate();
    return QString::fromLatin1(TokenSigner::forProject(project)->sign({uid, uid + "@example.com", TokenSigner::idKind, now, now.addSecs(3600)}));
}

// Writes straight into a store the test holds, past the service's routes and their checks of the
// caller. Tests use it to lay down records and to make changes the service has to notice.
void put(const std::shared_ptr<Store>& store, const QStringList& path, const QVariantMap& data) {
    DocumentWrite w;
    w.data = data;
    ASSERT_FALSE(store->queue()->syncResult([&] { return store->write(path, w); }));
}

// Keeps the order of the documents, so comparing two lists compares the order of the results as
// well.
QStringList idsOf(const QList<StoredDocument>& documents) {
    QStringList ids;
    for (const auto& d : documents) ids.append(d.id);
    return ids;
}

// What a listener heard, per document id.
struct Heard {
    // Counts instead of sets, so a change delivered twice shows as 2. An id that was not heard is
    // missing from the hash, which lets a whole hash be compared.
    QHash<QString, int> added, modified, removed;
    int snapshots = 0;
};

}  // namespace

// The rule in this table: an event is applied when its prev is the last position seen, skipped
// when it is at or before that position in the same epoch, and answered with a resync otherwise.
// From e5, an event e9 with prev e5 is applied, because nothing meant for this client lies
// between; e8 with prev e7 is not, because e7 was sent and did not arrive.
TEST(RemoteStoreResume, EachEventOfTheStreamMovesTheCursorByTheRule) {
    using Step = RemoteStore::Step;
    const Position e5{"e", 5};
    // The first field after the description is the client's own place, empty before it has one;
    // reset, id and prev come from the event.
    struct Case {
        const char* what;
        std::optional<Position> last;
        bool reset;
        Position id;
        std::optional<Position> prev;
        Step step;
    } cases[] = {
        {"next after the last", e5, false, {"e", 6}, e5, Step::apply},
        {"next after a filtered stretch", e5, false, {"e", 9}, e5, Step::apply},
        {"gap: the one before it never came", e5, false, {"e", 8}, Position{"e", 7}, Step::resync},
        {"duplicate of the last", e5, false, e5, Position{"e", 4}, Step::skip},
        {"an older one come late", e5, false, {"e", 3}, Position{"e", 2}, Step::skip},
        {"no previous given", e5, false, {"e", 6}, std::nullopt, Step::resync},
        {"the service started again", e5, false, {"f", 1}, Position{"f", 0}, Step::resync},
        {"a reset", e5, true, {"e", 5}, std::nullopt, Step::resync},
        {"no place yet", std::nullopt, false, {"e", 6}, e5, Step::resync},
    };
    for (const auto& c : cases) EXPECT_EQ(RemoteStore::nextStep(c.last, c.reset, c.id, c.prev), c.step) << c.what;
}

// Off loopback, tokens and passwords travel over TLS only.
TEST(ServiceAdmission, PlainHttpOffLoopbackRefusesTokensAndPasswords) {
    testsupport::TestEnvironment env;
    QTemporaryDir dir;
    BackendService::Options options;
    options.eventProjectID = "admission-events";
    options.store = Store::open(dir.filePath("events.sqlite"));
    // The routes are asked directly, with no server listening, so a connection from afar can be
    // stated by flags instead of being made.
    BackendRoutes routes(options);
    const std::string token = tokenFor("admission-events", "op1").toStdString();
    struct Case {
        const char* what;
        // The two flags are independent: TLS is enough from afar, and loopback is enough without
        // TLS.
        bool secure, loopback;
        std::string method, path;
        bool withToken;
        int refusal;  // 0: admitted
    } cases[] = {
        {"token over TLS from afar", true, false, "GET", "/store-v1/admission-events/documents/events-v1/e1", true, 0},
        {"token over plain HTTP on loopback", false, true, "GET", "/store-v1/admission-events/documents/events-v1/e1", true, 0},
        {"token over plain HTTP from afar", false, false, "GET", "/store-v1/admission-events/documents/events-v1/e1", true, 403},
        {"password over plain HTTP from afar", false, false, "POST", "/auth-v1/admission-events/signIn", false, 403},
        {"password over TLS from afar", true, false, "POST", "/auth-v1/admission-events/signIn", false, 0},
        {"no token, no password, from afar", false, false, "GET", "/online.txt", false, 0},
    };
    for (const auto& c : cases) {
        BackendRoutes::Request head;
        head.method = c.method;
        head.path = c.path;
        head.secure = c.secure;
        head.peerLoopback = c.loopback;
        // The password rows carry neither a token nor a body, so the refusal has to follow from
        // the request's path alone.
        if (c.withToken) head.headers.emplace("authorization", token);
        const auto refusal = routes.admit(head);
        // admit returns nothing for an admitted request, which is turned into 0 to match the
        // table.
        EXPECT_EQ(refusal ? refusal->status : 0, c.refusal) << c.what;
    }
}

// Runs the service inside the test process on stores the test also holds. A test can thus write
// behind the service's back or look at what a client's write left, and compare that with what
// clients see.
class RemoteStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // Counts over all the tests of the process, so each gets its own project names, such as
        // "remote-3" and "remote-3-g", and with them its own tokens.
        static int counter = 0;
        project = QStringLiteral("remote-%1").arg(++counter);
        galleryProject = project + "-g";
        store = Store::open(dir.filePath("events.sqlite"));
        galleryStore = Store::open(dir.filePath("galleries.sqlite"));
        // The memberships lie in the event store, also for tests that work on the gallery store:
        // op1 belongs to t1 and op2 to t2.
        put(store, {"memberships-v1", "op1"}, {{"brismereTenants", QVariantList{QVariantMap{{"tenantId", "t1"}}}}});
        put(store, {"memberships-v1", "op2"}, {{"brismereTenants", QVariantList{QVariantMap{{"tenantId", "t2"}}}}});
    }
    // Clients go before the service they talk to: first the database, then the remote store under
    // it, then the service. The embedded stores follow with the fixture's members.
    void TearDown() override {
        remoteDb.reset();
        remote.reset();
        service.reset();
    }

    // Hands the service the fixture's own stores, already holding the memberships. The cap on
    // unread changes is a parameter so that a test can make it small enough to reach.
    void startService(size_t streamCap = 4 * 1024 * 1024) {
        BackendService::Options options;
        options.eventProjectID = project;
        options.galleryProjectID = galleryProject;
        options.store = store;
        options.galleryStore = galleryStore;
        options.changeStreamCapBytes = streamCap;
        service = std::make_unique<BackendService>(options);
        ASSERT_TRUE(service->start());
    }

    // Each call opens a separate client, which stands for another machine even when the user is
    // the same. The address is read from the running service, so startService must come first.
    std::shared_ptr<RemoteStore> client(const QString& projectId, const QString& uid) {
        RemoteStore::Options o;
        o.address = service->baseAddress();
        o.projectID = projectId;
        o.token = [token = tokenFor(projectId, uid)] { return std::optional<QString>(token); };
        o.timeoutSeconds = 10;
        return RemoteStore::open(o);
    }

    testsupport::TestEnvironment env;
    QTemporaryDir dir;
    QString project, galleryProject;
    std::shared_ptr<Store> store, galleryStore;
    std::unique_ptr<BackendService> service;
    std::shared_ptr<RemoteStore> remote;
    std::shared_ptr<Database> remoteDb;
};

// The same documents answer the same queries, in the same order, embedded
// and through the service (which runs them on its indexes).
TEST_F(RemoteStoreTest, QueriesAnswerAsTheEmbeddedStoreDoes) {
    const QDateTime t0 = QDateTime::fromMSecsSinceEpoch(1700000000000, Qt::UTC);
    // The values are laid out so that an order by id cannot pass for another order. The hours (i *
    // 7) % 12 run 0, 7, 2, 9 and so on without a repeat, as 7 and 12 share no factor. Names count
    // down and are not padded, so as text "Event 10" comes before "Event 2". Ranks are integers
    // for e00, e04 and e08 and doubles elsewhere, and the blob of e00 is empty.
    for (int i = 0; i < 12; ++i)
        put(store, {"events-v1", QStringLiteral("e%1").arg(i, 2, 10, QLatin1Char('0'))},
            {{"owners", QVariantList{i % 3 == 0 ? "u1" : "u2", "public", "op1"}},
             {"date", t0.addSecs(3600 * ((i * 7) % 12))},
             {"name", QStringLiteral("Event %1").arg(11 - i)},
             {"rank", i % 4 == 0 ? QVariant(qint64(i)) : QVariant(double(i) / 2)},
             {"blob", QByteArray(i, char(i))}});
    startService();
    remote = client(project, "op1");
    // Gives each case a fresh query on the collection, so that no filter or order carries over
    // from the one before.
    auto q = [&] {
        QueryData d;
        d.collection = {"events-v1"};
        return d;
    };
    struct Case {
        const char* what;
        QueryData query;
    };
    std::vector<Case> cases;
    cases.push_back({"whole collection", q()});
    {
        auto d = q();
        // Only i divisible by 3 has "u1": e00, e03, e06 and e09, at hours 0, 9, 6 and 3. Newest
        // first, that is e03, e06, e09, e00.
        d.filters.append({FieldPath("owners"), Query::Operator::arrayContains, "u1"});
        d.orders.append({FieldPath("date"), true});
        cases.push_back({"array-contains, date descending", d});
    }
    {
        auto d = q();
        // All twelve documents hold "public", and four of them hold "u1" too. Those four match on
        // both values and still have to come once, before the limit cuts the list to five.
        d.filters.append({FieldPath("owners"), Query::Operator::arrayContainsAny, QVariantList{"u1", "public"}});
        d.orders.append({FieldPath("name"), false});
        d.limit = 5;
        cases.push_back({"array-contains-any, name, limit", d});
    }
    {
        auto d = q();
        // Integers and doubles have to sort as one sequence: the integer 4 of e04 belongs between
        // the 3.5 of e07 and the 4.5 of e09.
        d.orders.append({FieldPath("rank"), false});
        d.orders.append({FieldPath("date"), true});
        cases.push_back({"two orderings over mixed numbers", d});
    }
    {
        auto d = q();
        // Matches e00 by the integer 0, e03 by the double 1.5 and e08 by the integer 8.
        d.filters.append({FieldPath("rank"), Query::Operator::in, QVariantList{qint64(0), 1.5, qint64(8)}});
        cases.push_back({"in over integers and doubles", d});
    }
    {
        auto d = q();
        d.orders.append({FieldPath("date"), false});
        // The cursor is the document e03, at hour 9. Only hours 10 and 11 lie after it, so the
        // answer is e10 and then e05, fewer than the limit of 4.
        d.hasCursor = true;
        d.cursorCollection = {"events-v1"};
        d.cursorId = "e03";
        // The cursor's data is read once from the embedded store and put into the query, so both
        // runs start from the same place.
        d.cursorData = store->queue()->syncResult([&] { return store->readDocument({"events-v1", "e03"}); }).document->data;
        d.limit = 4;
        cases.push_back({"start after a document", d});
    }
    for (const auto& c : cases) {
        const auto embedded = store->queue()->syncResult([&] { return store->runQuery(c.query); });
        const auto served = remote->queue()->syncResult([&] { return remote->runQuery(c.query); });
        ASSERT_FALSE(embedded.error) << c.what;
        ASSERT_FALSE(served.error) << c.what << ": " << served.error->localizedDescription().toStdString();
        EXPECT_EQ(idsOf(served.documents), idsOf(embedded.documents)) << c.what;
        // The shorter length bounds the loop: if the counts differ, the line above has reported
        // it, and no index runs past the end.
        for (qsizetype i = 0; i < std::min(served.documents.size(), embedded.documents.size()); ++i)
            EXPECT_EQ(ValueCodec::encode(served.documents[i].data), ValueCodec::encode(embedded.documents[i].data)) << c.what;
    }
}

// Writes with sentinels, merges and batches change the service's documents
// as the same writes change an embedded store's.
TEST_F(RemoteStoreTest, WritesThroughTheServiceMatchEmbeddedWrites) {
    startService();
    // The caller's own documents, which it may write whatever they hold.
    remote = client(project, "op1");
    // A second embedded store, apart from the service's. It takes the same writes directly and
    // serves as the expected result.
    const auto local = Store::open(dir.filePath("local.sqlite"));
    // Without options a set replaces the whole document; the merging writes below pass theirs.
    auto write = [](DocumentWrite::Kind kind, QVariantMap data, SetOptions options = {}) { return DocumentWrite{kind, std::move(data), options}; };
    // The order matters, as later writes build on earlier ones. For w1, n goes from 1 to 5, m.x is
    // deleted, and the merge adds only "b" to the tags, since "a" is there already, and sets m.z
    // beside the kept m.y. For w2 only the field b is taken from the second set, so a stays 1 and
    // b becomes 20. w3 is written and then removed.
    const QList<QPair<QStringList, DocumentWrite>> writes{
        {{"users-v1", "op1", "items", "w1"}, write(DocumentWrite::Kind::set, {{"n", qint64(1)}, {"tags", QVariantList{"a"}}, {"m", QVariantMap{{"x", 1.5}, {"y", "keep"}}}})},
        {{"users-v1", "op1", "items", "w1"}, write(DocumentWrite::Kind::update, {{"n", FieldValue::increment(qint64(4))}, {"m.x", FieldValue::deleteField()}})},
        {{"users-v1", "op1", "items", "w1"}, write(DocumentWrite::Kind::set, {{"tags", FieldValue::arrayUnion({"b", "a"})}, {"m", QVariantMap{{"z", FieldValue::serverTimestamp()}}}},
                                    SetOptions::merge())},
        {{"users-v1", "op1", "items", "w2"}, write(DocumentWrite::Kind::set, {{"a", 1}, {"b", 2}})},
        {{"users-v1", "op1", "items", "w2"}, write(DocumentWrite::Kind::set, {{"a", 10}, {"b", 20}}, SetOptions::mergeFields({FieldPath("b")}))},
        {{"users-v1", "op1", "items", "w3"}, write(DocumentWrite::Kind::set, {{"gone", true}})},
        {{"users-v1", "op1", "items", "w3"}, write(DocumentWrite::Kind::remove, {})},
    };
    for (const auto& [path, w] : writes) {
        ASSERT_FALSE(local->queue()->syncResult([&] { return local->write(path, w); }));
        ASSERT_FALSE(remote->queue()->syncResult([&] { return remote->write(path, w); }));
    }
    // A batch whose second write fails stops there and reports it.
    const auto failed = remote->queue()->syncResult([&] {
        // An update needs an existing document, so the second write fails with notFound. The local
        // store does not get this batch, which is why w4 is left out of the comparison below.
        return remote->writeBatch({{{"users-v1", "op1", "items", "w4"}, write(DocumentWrite::Kind::set, {{"k", 1}})},
                                   {{"users-v1", "op1", "items", "missing"}, write(DocumentWrite::Kind::update, {{"k", 2}})}});
    });
    ASSERT_TRUE(failed);
    EXPECT_EQ(failed->code, rawValue(CloudErrorCode::notFound));
    for (const char* id : {"w1", "w2", "w3"}) {
        const auto a = local->queue()->syncResult([&] { return local->readDocument({"users-v1", "op1", "items", id}); });
        // Reads the service's own store instead of asking the client, so the comparison is about
        // what was really written there.
        const auto b = store->queue()->syncResult([&] { return store->readDocument({"users-v1", "op1", "items", id}); });
        // Covers w3, which must be absent on both sides; there is then no data to compare.
        ASSERT_EQ(a.document.has_value(), b.document.has_value()) << id;
        if (a.document) {
            // The data of w1 includes the server timestamp in m.z, so the comparison holds only if
            // both stores take the same time for it.
            EXPECT_EQ(ValueCodec::encode(a.document->data), ValueCodec::encode(b.document->data)) << id;
        }
    }
}

// A listener of one client hears the writes of another client, through the
// store's public listener, each change once.
TEST_F(RemoteStoreTest, ListenerHearsAnotherClientsWritesOnce) {
    startService();
    remote = client(project, "op1");
    auto app = std::shared_ptr<CloudApp>();
    // A database can stand directly on a document source; the app pointer is left empty because no
    // app is configured here.
    auto db = std::make_shared<Database>(app, std::static_pointer_cast<DocumentSource>(remote));
    Heard heard;
    auto registration = db->collection("users-v1/op1/items").whereFieldArrayContains("owners", "u1").addSnapshotListener([&](const auto& snapshot, const auto& error) {
        ASSERT_FALSE(error);
        ++heard.snapshots;
        for (const auto& c : snapshot->documentChanges()) {
            // Picks the hash for the kind of change by reference, so the increment below lands in
            // heard itself.
            auto& bucket = c.type == DocumentChange::Type::added ? heard.added : c.type == DocumentChange::Type::modified ? heard.modified : heard.removed;
            ++bucket[c.document.documentID()];
        }
    });
    // The first snapshot shows the still empty result. Waiting for it makes sure that the
    // documents written next are heard as changes and are not part of the starting state.
    ASSERT_TRUE(testsupport::spinUntil([&] { return heard.snapshots == 1; }));
    // Another machine of the same operator.
    const auto writer = client(project, "op1");
    auto write = [&](const QString& id, const QVariantMap& data) {
        DocumentWrite w;
        w.data = data;
        ASSERT_FALSE(writer->queue()->syncResult([&] { return writer->write({"users-v1", "op1", "items", id}, w); }));
    };
    // Each change is heard before the next is written: changes that arrive
    // together come as one snapshot, as the embedded store's do.
    write("a", {{"owners", QVariantList{"u1"}}, {"v", 1}});
    ASSERT_TRUE(testsupport::spinUntil([&] { return heard.added.value("a") == 1; }));
    // Does not match the filter on "u1", so there is nothing to wait for; the final check shows
    // that b was not heard.
    write("b", {{"owners", QVariantList{"u2"}}, {"v", 1}});
    write("a", {{"owners", QVariantList{"u1"}}, {"v", 2}});
    ASSERT_TRUE(testsupport::spinUntil([&] { return heard.modified.value("a") == 1; }));
    write("c", {{"owners", QVariantList{"u1"}}, {"v", 1}});
    ASSERT_TRUE(testsupport::spinUntil([&] { return heard.added.value("c") == 1; }));
    // The document still exists but no longer matches the filter. To this listener that is a
    // removal, not a modification.
    write("a", {{"owners", QVariantList{"u3"}}, {"v", 3}});
    ASSERT_TRUE(testsupport::spinUntil([&] { return heard.removed.value("a") == 1; }));
    EXPECT_EQ(heard.added, (QHash<QString, int>{{"a", 1}, {"c", 1}}));
    EXPECT_EQ(heard.modified, (QHash<QString, int>{{"a", 1}}));
    EXPECT_EQ(heard.removed, (QHash<QString, int>{{"a", 1}}));
    // One connection carried all of these changes, so none of them reached the listener by way of
    // a reconnect.
    EXPECT_EQ(remote->streamConnections(), 1);
    registration->remove();
}

// A caller reads and writes only its own tenants' documents: another
// machine's token for a tenant it does not own is refused, also in the
// change stream, where the other tenant's changes never appear.
TEST_F(RemoteStoreTest, AnotherUsersTenantIsRefused) {
    // Placed directly in the gallery store, before the service starts, so op1 did not have to
    // create it. Who may read it follows from the membership of t1 written in SetUp.
    put(galleryStore, {"tenants-v1", "t1", "galleries", "g1"}, {{"name", "mine"}});
    startService();
    const auto own = client(galleryProject, "op1");
    const auto other = client(galleryProject, "op2");
    const QStringList path{"tenants-v1", "t1", "galleries", "g1"};
    EXPECT_TRUE(own->queue()->syncResult([&] { return own->readDocument(path); }).document);
    const auto refused = other->queue()->syncResult([&] { return other->readDocument(path); });
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, rawValue(CloudErrorCode::permissionDenied));
    DocumentWrite w;
    w.data = {{"name", "taken"}};
    const auto writeRefused = other->queue()->syncResult([&] { return other->write(path, w); });
    ASSERT_TRUE(writeRefused);
    EXPECT_EQ(writeRefused->code, rawValue(CloudErrorCode::permissionDenied));

    // Asks again without a RemoteStore in between, which shows that the refusal is the service's
    // answer and not a decision of the client.
    ServiceClient raw({service->baseAddress(), {}, 10});
    const auto status = [&](const QString& uid) {
        return raw.request("GET", "/store-v1/" + galleryProject.toStdString() + "/documents/tenants-v1/t1/galleries/g1", {}, tokenFor(galleryProject, uid)).status;
    };
    EXPECT_EQ(status("op2"), 403);
    EXPECT_EQ(status("op1"), 200);
}

namespace {

// A raw client of the change stream that reads only when asked.
class RawStream {
public:
    // Sends the request by hand and then reads nothing. If the connection fails, the constructor
    // just returns, and the first readUntil reports false because recv fails on the unconnected
    // socket.
    RawStream(int port, const std::string& path, const QString& token, const std::string& lastEventId = {}) {
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        // A small receive buffer, set before connecting so that it applies from the start. With
        // little room on this side, unread data soon backs up at the service, where the cap counts
        // it.
        const int small = 4096;
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        // Bounds a single recv to ten seconds, so that a silent service ends readUntil with false
        // instead of hanging the test.
        const timeval timeout{10, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) return;
        std::string head = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: " + token.toStdString() + "\r\n";
        // Names the last event seen, which asks the service to go on after it. Without the header
        // the stream starts with a reset event.
        if (!lastEventId.empty()) head += "Last-Event-ID: " + lastEventId + "\r\n";
        head += "\r\n";
        ::send(fd_, head.data(), head.size(), MSG_NOSIGNAL);
    }
    ~RawStream() { ::close(fd_); }
    // Reads until pred holds for what came (or the time-out, or the end).
    bool readUntil(const std::function<bool(const std::string&)>& pred) {
        char buf[8192];
        // The condition is tried on everything received so far before more is read, so text that
        // came with an earlier read still counts. It may see an event that is only half there.
        while (!pred(received)) {
            const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) return false;
            received.append(buf, size_t(n));
        }
        return true;
    }
    // Grows from the response's first byte, headers included, and is not trimmed, so a test can
    // search all that the stream carried.
    std::string received;

private:
    int fd_ = -1;
};

// Returns the ids of the events of one type, in the order they came. It relies on the event line
// following directly after the id line.
std::vector<std::string> eventIds(const std::string& text, const char* type = "change") {
    std::vector<std::string> ids;
    size_t at = 0;
    while ((at = text.find("id: ", at)) != std::string::npos) {
        // With text cut off inside an id line, end is npos. The comparison then wraps round to
        // position 0, where the response's status line does not match, and the search ends, so a
        // half-received event is not counted.
        const size_t end = text.find('\n', at);
        const std::string id = text.substr(at + 4, end - at - 4);
        // The 7 is the length of "event: "; with the type "change" 13 characters are compared.
        if (text.compare(end + 1, 7 + strlen(type), std::string("event: ") + type) == 0) ids.push_back(id);
        at = end;
    }
    return ids;
}

}  // namespace

// A client that stops reading is dropped once its unread changes pass the
// cap; reconnecting from the last change it saw brings each later change once.
TEST_F(RemoteStoreTest, ClientThatStopsReadingIsDroppedAndResumesFromItsLastChange) {
    // A cap of 64 KiB is eight of the 8 KiB fillers below, so few writes are needed beyond what
    // the socket buffers take up.
    startService(64 * 1024);
    const std::string path = "/store-v1/" + project.toStdString() + "/changes";
    const QString token = tokenFor(project, "op1");
    auto stalled = std::make_unique<RawStream>(service->port(), path, token);
    ASSERT_TRUE(stalled->readUntil([](const std::string& s) { return s.find("event: reset\n") != std::string::npos; }));
    // The id of the reset is the position from which this stream began; everything written from
    // here on comes after it.
    const std::string start = eventIds(stalled->received, "reset").at(0);
    ASSERT_EQ(service->openStreams(), 1u);
    // Writes go on until the stalled stream is dropped (bounded by a count).
    const QByteArray filler(8 * 1024, 'f');
    // Counts the writes until the drop, at most 2000 or about 16 MB. The number is used again
    // below, as each of these documents belongs to op1 and has to be replayed.
    int written = 0;
    while (service->openStreams() > 0 && written < 2000) put(store, {"events-v1", QStringLiteral("d%1").arg(written++)}, {{"filler", filler}, {"owners", QVariantList{"op1"}}});
    EXPECT_EQ(service->openStreams(), 0u) << "still open after " << written << " writes";
    EXPECT_LT(written, 2000);
    stalled.reset();

    // Writes go on while the stream replays: every other one is another
    // operator's, which the stream never carries.
    constexpr int during = 200;
    // Connects with the starting position before the writer thread runs, so replayed and new
    // changes can meet on the same stream.
    RawStream resumed(service->port(), path, token, start);
    std::thread writer([&] {
        // Even numbers belong to op1 and are marked "seen", odd ones to op2 and are marked
        // "hidden". The marker makes a leak visible in the raw text.
        for (int i = 0; i < during; ++i)
            put(store, {"events-v1", QStringLiteral("late%1").arg(i)}, {{"filler", i % 2 ? "hidden" : "seen"}, {"owners", QVariantList{i % 2 ? "op2" : "op1"}}});
    });
    // All the writes made before the drop, plus the 100 of the 200 late ones that op1 may see.
    const int expected = written + during / 2;
    const bool all = resumed.readUntil([&](const std::string& s) { return int(eventIds(s).size()) >= expected; });
    // Comes before the assertion: a failed ASSERT returns from the test, and destroying a thread
    // that has not been joined ends the whole process.
    writer.join();
    ASSERT_TRUE(all) << written << " " << resumed.received.substr(0, 300) << " ... " << eventIds(resumed.received).size();
    const auto ids = eventIds(resumed.received);
    ASSERT_EQ(int(ids.size()), expected);
    const auto first = Position::fromString(QString::fromStdString(start));
    for (int i = 0; i < written; ++i) {
        // The writes before the drop follow the starting position without a gap: from sequence 5
        // the ids must be 6, 7, 8 and so on, in the same epoch.
        const Position expected{first->epoch, first->seq + quint64(i) + 1};
        EXPECT_EQ(ids[size_t(i)], expected.toString().toStdString());
    }
    // Over the whole list the sequence need only rise, since changes hidden from op1 may lie
    // between the late ones. A change sent twice would break the strict order.
    for (size_t i = 1; i < ids.size(); ++i) EXPECT_LT(Position::fromString(QString::fromStdString(ids[i - 1]))->seq, Position::fromString(QString::fromStdString(ids[i]))->seq);
    EXPECT_EQ(resumed.received.find("hidden"), std::string::npos);
    // A reset would mean that the service had given up the client's place and told it to load
    // everything again, instead of replaying what it missed.
    EXPECT_EQ(resumed.received.find("event: reset"), std::string::npos);
}

// The service in a process of its own, over HTTPS: killed (SIGKILL) and
// started again while a client listens, the client's listener hears every
// document once; the restarted service shows the same certificate, which
// the client pinned on its first connection. A service with another
// certificate is then refused with a clear message.
class ServiceProcessTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // Starts the service on port, waiting for its line.
    void startService(const QString& dataDir) {
        // Takes the data folder as an argument: the same folder brings the same service back, a
        // new one makes a service with a certificate of its own.
        const QByteArray out =
            service.start({"--project", "proc-events", "--gallery-project", "", "--listen", QStringLiteral("127.0.0.1:%1").arg(port), "--data", dataDir});
        const QByteArray marker = "fingerprint SHA256 ";
        const qsizetype at = out.indexOf(marker);
        ASSERT_GE(at, 0);
        // 95 characters hold the 32 bytes of a SHA-256 as two hex digits each, 64 in all, with 31
        // separators between them. Each start overwrites the field, so a test that needs the
        // earlier value has to copy it.
        fingerprint = QString::fromLatin1(out.mid(at + marker.size(), 95));
    }
    void kill() { service.kill(); }
    // Creates the account, signs in and returns the token of the sign-in. It also fills uid, which
    // the documents written later name as their owner, so it has to run before those writes. Its
    // client has a pin file of its own and leaves the one under test alone.
    QString signUp() {
        ServiceClient raw({address(), dir.filePath("signup.pin"), 10});
        const QByteArray account = QJsonDocument(QJsonObject{{"email", "op@example.com"}, {"password", "Secret-Passw0rd"}}).toJson();
        EXPECT_EQ(raw.request("POST", "/auth-v1/proc-events/signUp", account, {}).status, 200);
        const auto reply = raw.request("POST", "/auth-v1/proc-events/signIn", account, {});
        EXPECT_EQ(reply.status, 200) << reply.body.toStdString();
        uid = QJsonDocument::fromJson(reply.body).object().value("uid").toString();
        return QJsonDocument::fromJson(reply.body).object().value("idToken").toString();
    }
    QString address() const { return QStringLiteral("https://127.0.0.1:%1").arg(port); }

    testsupport::TestEnvironment env;
    QTemporaryDir dir;
    BackendProcess service;
    QString fingerprint;
    QString uid;  // the signed-up user's
    // Fixed for the life of the test, so a restarted service, and later a different one, answers
    // at the address the clients already hold.
    int port = testsupport::stableServicePort();
};

TEST_F(ServiceProcessTest, ListenerResumesAcrossAKilledServiceWithEveryChangeOnce) {
    const QString data = dir.filePath("service");
    startService(data);
    for (const char* file : {"service.crt", "service.key"}) {
        struct stat st {};
        ASSERT_EQ(::stat(QFile::encodeName(data + "/tolva/cloud/" + file).constData(), &st), 0) << file;
        // Masks the mode down to its permission bits: the owner may read and write both files, and
        // nobody else has access.
        EXPECT_EQ(st.st_mode & 0777, 0600u) << file;
    }
    const QString token = signUp();
    // Kept in a variable because a later client is opened with the same options, and so with the
    // same pin file.
    RemoteStore::Options o{address(), "proc-events", dir.filePath("service.pin"), [token] { return std::optional<QString>(token); }, 10};
    auto remote = RemoteStore::open(o);
    auto db = std::make_shared<Database>(std::shared_ptr<CloudApp>(), std::static_pointer_cast<DocumentSource>(remote));
    Heard heard;
    auto registration = db->collection("events-v1").addSnapshotListener([&](const auto& snapshot, const auto&) {
        // A call that brings an error has no snapshot, and only snapshots are counted here.
        if (!snapshot) return;
        ++heard.snapshots;
        for (const auto& c : snapshot->documentChanges())
            ++(c.type == DocumentChange::Type::added ? heard.added : c.type == DocumentChange::Type::modified ? heard.modified : heard.removed)[c.document.documentID()];
    });
    // Writes through a separate client, so the listener has to learn of the changes from the
    // stream and not from its own writes.
    auto writer = RemoteStore::open({address(), "proc-events", dir.filePath("writer.pin"), [token] { return std::optional<QString>(token); }, 10});
    auto write = [&](int i) {
        DocumentWrite w;
        w.data = {{"n", i}, {"owners", QVariantList{uid}}};
        return writer->queue()->syncResult([&] { return writer->write({"events-v1", QStringLiteral("d%1").arg(i)}, w); });
    };
    for (int i = 0; i < 10; ++i) ASSERT_FALSE(write(i));
    ASSERT_TRUE(testsupport::spinUntil([&] { return heard.added.size() == 10; }));
    // A copy, since the next startService replaces fingerprint.
    const QString pinned = fingerprint;
    EXPECT_EQ(remote->pinnedFingerprint(), pinned);

    kill();
    // While it is down, writes are kept for the service.
    ASSERT_FALSE(write(100));
    // The write above reported no error with the service gone, so the pending count is what shows
    // that it was kept and not delivered.
    EXPECT_EQ(writer->queue()->syncResult([&] { return writer->pendingWrites(); }), 1);
    startService(data);
    EXPECT_EQ(fingerprint, pinned);
    for (int i = 10; i < 20; ++i) ASSERT_FALSE(write(i)) << i;
    // Ten documents from before the kill, the one kept while the service was down and ten from
    // after the restart make 21.
    ASSERT_TRUE(testsupport::spinUntil([&] { return heard.added.size() == 21; }, 30000));
    // Lets callbacks that are already queued run, so that a second delivery of some document is
    // counted before the checks.
    EXPECT_TRUE(testsupport::drainMainQueue());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(heard.added.value(QStringLiteral("d%1").arg(i)), 1) << i;
    EXPECT_EQ(heard.added.value("d100"), 1);
    // Coming back must not present documents the listener already knows as changed or gone, even
    // if the client had to load them again.
    EXPECT_TRUE(heard.modified.isEmpty());
    EXPECT_TRUE(heard.removed.isEmpty());
    // At least one connection before the kill and one after; failed attempts in between may make
    // it more.
    EXPECT_GE(remote->streamConnections(), 2);
    registration->remove();
    remote.reset();
    writer.reset();

    // The same address with a service set up afresh: another certificate.
    kill();
    // An empty data folder on the same port: the address is unchanged, but the service makes
    // itself a new certificate.
    startService(dir.filePath("impostor"));
    ASSERT_NE(fingerprint, pinned);
    // Opens with the options of the first client, so it finds the fingerprint that one left in the
    // pin file.
    auto again = RemoteStore::open(o);
    const auto refused = again->queue()->syncResult([&] { return again->readDocument({"events-v1", "d1"}); });
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, rawValue(CloudErrorCode::unauthenticated));
    EXPECT_EQ(refused.error->localizedDescription(), ServiceClient::changedCertificateMessage(pinned, fingerprint));
    // The refused certificate must not replace the pinned one, or the next attempt would accept
    // it.
    EXPECT_EQ(again->pinnedFingerprint(), pinned);
}

namespace {

// One request from the given loopback address; the status, 0 without one.
int postFrom(const char* from, int port, const std::string& path, const QJsonObject& body) {
    return post(from, port, QString::fromStdString(path), body).status;
}

}  // namespace

// Sign-in failures from one address make that address wait, whichever
// accounts they named; other addresses sign in meanwhile.
TEST_F(RemoteStoreTest, SignInIsThrottledPerClientAddress) {
    startService();
    const std::string signIn = "/auth-v1/" + project.toStdString() + "/signIn";
    const QJsonObject good{{"email", "op@example.com"}, {"password", "Right-Passw0rd"}};
    ASSERT_EQ(postFrom("127.0.0.1", service->port(), "/auth-v1/" + project.toStdString() + "/signUp", good), 200);
    // The loop runs to <=, so it makes one failure more than are free. Each guess names a
    // different account, so only a count kept by address can add them up, and each is still
    // answered as a plain refusal.
    for (int i = 0; i <= StoreRoutes::freeFailuresPerAddress; ++i)
        ASSERT_EQ(postFrom("127.0.0.1", service->port(), signIn, {{"email", QStringLiteral("guess%1@example.com").arg(i)}, {"password", "nope"}}), 403) << i;
    // The password is right this time and the answer is still 429: the address has to wait
    // whatever it sends.
    EXPECT_EQ(postFrom("127.0.0.1", service->port(), signIn, good), 429);
    EXPECT_EQ(postFrom("127.0.0.2", service->port(), signIn, good), 200);
    // Moves the shared clock on by exactly the first wait, after which the same address is let in
    // without the test having slept.
    platform::Clock::shared().advance(std::chrono::milliseconds(StoreRoutes::firstAddressWaitMs));
    EXPECT_EQ(postFrom("127.0.0.1", service->port(), signIn, good), 200);
}

// An app whose configuration names a service signs in there and keeps its
// documents there: its database is the service's, over HTTPS, with the
// service's certificate pinned on the first connection.
TEST_F(RemoteStoreTest, AppNamingAServiceSignsInAndListensThroughIt) {
    const auto certificate = ServiceCertificate::loadOrMake(dir.filePath("certificate"));
    ASSERT_TRUE(certificate);
    // Sets up the service here instead of through startService, which gives it no certificate and
    // so serves plain HTTP.
    BackendService::Options options;
    options.eventProjectID = project;
    options.store = store;
    options.tlsCertificatePem = certificate->certificatePem;
    options.tlsKeyPem = certificate->keyPem;
    service = std::make_unique<BackendService>(options);
    ASSERT_TRUE(service->start());
    ASSERT_TRUE(service->baseAddress().startsWith("https://"));

    CloudOptions appOptions;
    appOptions.projectID = project;
    appOptions.appID = "1:test:linux";
    appOptions.serviceAddress = service->baseAddress();
    // Carries the project name, so that apps configured by different tests do not meet under one
    // name. The app is removed again at the end.
    const QString name = "remote-app-" + project;
    const auto app = CloudApp::configure(name, appOptions);
    const auto auth = Auth::auth(app);
    bool done = false;
    std::optional<Auth::User> user;
    auth->createUser("kiosk@example.com", "Kiosk-Passw0rd", [&](const auto& u, const auto&) { user = u, done = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
    ASSERT_TRUE(user);

    const auto db = Database::database(app);
    // No embedded store stands behind this database, so its documents can come only from the
    // service.
    EXPECT_FALSE(db->store());
    QStringList heard;
    auto registration = db->collection("events-v1").addSnapshotListener([&](const auto& snapshot, const auto&) {
        if (snapshot)
            for (const auto& c : snapshot->documentChanges()) heard.append(c.document.documentID());
    });
    // The new user is named as owner, which lets the same user's listener hear the document.
    EXPECT_FALSE(awaitSet(db->collection("events-v1").document("from-kiosk"), {{"owners", QVariantList{user->uid}}}));
    ASSERT_TRUE(testsupport::spinUntil([&] { return heard.contains("from-kiosk"); }));
    // Looks into the store the service runs on, which shows that the document arrived there and is
    // not just held by the client.
    EXPECT_TRUE(store->queue()->syncResult([&] { return store->readDocument({"events-v1", "from-kiosk"}); }).document);
    // The app's options name no pin file, so it is looked up at the place that ServiceClient
    // derives from the address.
    const auto pinned = readPrivateFile(ServiceClient::pinFileFor(service->baseAddress()));
    ASSERT_TRUE(pinned);
    EXPECT_EQ(QString::fromLatin1(pinned->trimmed()), certificate->fingerprint);
    registration->remove();
    CloudApp::remove(name);
}

// A service that cannot answer says nothing about an account: the question
// ends in an error, never in "no such account" (which would lead the
// operator to sign up again).
TEST_F(RemoteStoreTest, AnAccountQuestionTheServiceCannotAnswerIsAnError) {
    startService();
    CloudOptions appOptions;
    appOptions.projectID = project;
    appOptions.appID = "1:test:linux";
    appOptions.serviceAddress = service->baseAddress();
    const QString name = "account-question-" + project;
    const auto auth = Auth::auth(CloudApp::configure(name, appOptions));
    auto ask = [&] {
        bool done = false;
        // Starts as true, a value neither question may end with, so an empty answer below must
        // have been set by the completion.
        std::optional<bool> exists = true;
        std::optional<platform::Error> error;
        auth->accountExists("nobody@example.com", [&](std::optional<bool> e, const std::optional<platform::Error>& err) { exists = e, error = err, done = true; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return done; }));
        return std::pair{exists, error};
    };
    // With the service running, the completion brings no answer and no error: the question was
    // handled, and the reply leaves it open.
    const auto [untold, answered] = ask();
    EXPECT_EQ(untold, std::nullopt) << "the service tells nobody which addresses have accounts";
    EXPECT_FALSE(answered);
    service->stop();
    // Asks the same question with the service stopped. The answer is empty as before, and only the
    // error tells the two cases apart, so a caller has to look at both values.
    const auto [unknown, failed] = ask();
    EXPECT_EQ(unknown, std::nullopt);
    EXPECT_TRUE(failed);
    CloudApp::remove(name);
}
