/*
 * SetUp() fills two SQLite stores in a temporary folder, starts the service on them and signs a
 * token for op1; a test then sends requests with post() and looks at the result with doc() and
 * countOf(). The stores are shared with the service, so a test reads the service's writes
 * directly, without another request. Access to a store goes through its own queue. The data
 * belongs to the fixture and not to the service, so startService() can be called again to restart
 * over the same contents.
 */
#pragma once
// A backend service with an event and a gallery store on loopback, two
// operators (op1 owns tenant t1, op2 tenant t2) and the gallery t1/g1, for
// tests of the gallery endpoints over HTTP.
#include "CloudTestSupport.h"

#include "platform/cloud/BackendService.h"
#include "platform/cloud/FieldPath.h"
#include "platform/cloud/QueryData.h"
#include "platform/cloud/Storage.h"
#include "platform/cloud/Store.h"
#include "platform/cloud/TokenSigner.h"
#include "platform/foundation/Clock.h"
#include "testsupport/TestEnvironment.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <httplib.h>

namespace cloudtest {

constexpr const char* eventProject = "gallery-endpoint-events";
constexpr const char* galleryProject = "gallery-endpoint-galleries";

// Status 0 means that no HTTP answer came at all.
struct Reply {
    int status = 0;
    QJsonObject body;
};

class GalleryEndpoints : public ::testing::Test {
protected:
    // The stores are filled before the service starts, so it finds the users and memberships at
    // its first request. Each operator belongs to one tenant, which lets a test use op2 to reach
    // for what is op1's.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        eventStore = Store::open(dir.filePath("events.sqlite"));
        galleryStore = Store::open(dir.filePath("galleries.sqlite"));
        storage = std::make_shared<Storage>("galleries.appspot.com", dir.filePath("storage"));
        setDoc(eventStore, {"users-v1", "op1"}, {{"signupFinished", true}});
        setDoc(eventStore, {"users-v1", "op2"}, {{"signupFinished", true}});
        setDoc(eventStore, {"memberships-v1", "op1"}, {{"brismereTenants", QVariantList{QVariantMap{{"tenantId", "t1"}}}}});
        setDoc(eventStore, {"memberships-v1", "op2"}, {{"brismereTenants", QVariantList{QVariantMap{{"tenantId", "t2"}}}}});
        setDoc(galleryStore, {"tenants-v1", "t1", "galleries", "g1"}, {{"name", "Gallery"}, {"mediaCount", 0}});
        startService();
        token = galleryToken("op1");
    }
    void TearDown() override { service.reset(); }
    // A test's own settings of the service.
    virtual void configure(BackendService::Options&) {}

    // configure() runs after the defaults are set, so a derived fixture can replace any of them.
    // The old service is destroyed before the new one is made, so two never run on the same
    // stores.
    void startService() {
        BackendService::Options options;
        options.eventProjectID = eventProject;
        options.galleryProjectID = galleryProject;
        options.store = eventStore;
        options.galleryStore = galleryStore;
        options.galleryStorage = storage;
        // Stands in for the check of SMS numbers: those starting with +4930 are refused with a
        // reason, and others give nullopt, meaning no objection.
        options.smsFailureReason = [](const QString& phone) -> std::optional<QString> {
            if (phone.startsWith("+4930")) return QStringLiteral("notAMobileNumber");
            return std::nullopt;
        };
        configure(options);
        service.reset();
        service = std::make_unique<BackendService>(options);
        ASSERT_TRUE(service->start());
    }

    // The path alternates between collection and document ids, as in tenants-v1, t1, galleries,
    // g1. write() gives back an error, so a false result means success.
    static void setDoc(const std::shared_ptr<Store>& store, const QStringList& path, const QVariantMap& data) {
        DocumentWrite w;
        w.data = data;
        ASSERT_FALSE(store->queue()->syncResult([&] { return store->write(path, w); }));
    }
    // Gives nullopt for a document that does not exist, which a test can tell from one with no
    // fields.
    static std::optional<QVariantMap> doc(const std::shared_ptr<Store>& store, const QStringList& path) {
        const auto r = store->queue()->syncResult([&] { return store->readDocument(path); });
        if (!r.document) return std::nullopt;
        return r.document->data;
    }
    // Takes the collection as one string, so "tenants-v1/t1/galleries" becomes three segments. It
    // counts in the gallery store only.
    int countOf(const QString& collection) {
        QueryData q;
        q.collection = collection.split(QLatin1Char('/'));
        return int(galleryStore->queue()->syncResult([&] { return galleryStore->runQuery(q, Store::QueryPath::scan); }).documents.size());
    }

    static QString galleryToken(const QString& uid, const char* kind = TokenSigner::idKind, const QString& email = "op@example.com") {
        // The times come from the shared Clock and not from the system, so they follow a clock
        // moved by hand. The token lasts 3600 s from there.
        const QDateTime now = platform::Clock::shared().currentDate();
        return QString::fromLatin1(TokenSigner::forProject(galleryProject)->sign({uid, email, QString::fromLatin1(kind), now, now.addSecs(3600)}));
    }

    // Stores a file the way the upload action does.
    void store(const QString& path, const QString& uploadToken, const QString& guestSessionUuid = "GUEST-1",
               const QByteArray& bytes = QByteArray(3000, 'j'), const QString& contentType = "image/jpeg") {
        QFile f(dir.filePath("upload.jpg"));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        f.close();
        StorageMetadata m;
        m.contentType = contentType;
        m.customMetadata = {{"width", "640"}, {"height", "480"}, {"uploadToken", uploadToken}};
        // An empty id leaves the key out altogether, for uploads that carry no guest session.
        if (!guestSessionUuid.isEmpty()) m.customMetadata.append({"guestSessionUuid", guestSessionUuid});
        bool done = false, stored = false;
        // The callback writes to locals of this method, so the method must not return before done
        // is set. Missing metadata means that the upload failed.
        storage->reference(path).putFile(f.fileName(), m, [&](auto metadata, auto) { done = true, stored = bool(metadata); });
        ASSERT_TRUE(testsupport::spinUntil([&] { return done; }));
        ASSERT_TRUE(stored);
    }

    // The bearer text becomes the Authorization header as it stands, with no scheme put in front.
    // An empty key sends no Idempotency-Key header, and an answer that is not a JSON object gives
    // an empty body.
    Reply post(const std::string& path, const QJsonObject& body, const QString& bearer, const std::string& key = {}) {
        httplib::Client client("127.0.0.1", service->port());
        client.set_read_timeout(30, 0);
        httplib::Headers headers{{"Authorization", bearer.toStdString()}};
        if (!key.empty()) headers.emplace("Idempotency-Key", key);
        const auto r = client.Post(path.c_str(), headers, QJsonDocument(body).toJson().toStdString(), "application/json");
        if (!r) return {};
        return {r->status, QJsonDocument::fromJson(QByteArray::fromStdString(r->body)).object()};
    }

    // An upload token names its gallery in the field that otherwise holds the email, for example
    // "t1/g1".
    QString uploadTokenFor(const QString& tenant, const QString& gallery) { return galleryToken("op1", "upload", tenant + '/' + gallery); }

    // Declared first, so the environment is set up before the other members and outlives them.
    testsupport::TestEnvironment env;
    QTemporaryDir dir;
    std::shared_ptr<Store> eventStore, galleryStore;
    std::shared_ptr<Storage> storage;
    std::unique_ptr<BackendService> service;
    QString token;
};

}  // namespace cloudtest
