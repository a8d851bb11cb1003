// Object storage and the gallery's sends of kiosks whose backend is a
// service on the network: two machines upload and announce the same medium
// and send the same session once; a kiosk whose service is killed keeps its
// writes and retries its uploads, and the service, started again, has each
// of them once.
#include "BackendProcess.h"
#include "GalleryEndpointFixture.h"
#include "platform/cloud/FieldValue.h"
#include "platform/cloud/PrivateFile.h"
#include "platform/cloud/RemoteStore.h"
#include "platform/cloud/ServiceClient.h"
#include "platform/cloud/StorageReference.h"
#include "platform/cloud/StoreWire.h"
#include "platform/foundation/Folders.h"
#include "testsupport/StablePort.h"

#include <QDir>
#include <QDirIterator>
#include <QJsonArray>
#include <unistd.h>

using namespace cloudtest;

namespace {

// What the completion of one upload was given. Both fields stay empty when the wait ran out before
// the completion came, so a test that asserts metadata also catches an upload with no answer.
struct Stored {
    std::optional<StorageMetadata> metadata;
    std::optional<platform::Error> error;
};

// Makes the asynchronous putFile read like a plain call: the completion fills out and then sets
// done, while spinUntil waits up to 30 seconds for it. A wait that runs out is recorded as a
// failure here, and the empty result goes back to the caller.
Stored putAndWait(const std::shared_ptr<Storage>& storage, const QString& path, const QString& file, const StorageMetadata& metadata) {
    Stored out;
    bool done = false;
    storage->reference(path).putFile(file, metadata, [&](auto m, auto e) { out = {m, e}, done = true; });
    EXPECT_TRUE(testsupport::spinUntil([&] { return done; }, 30000));
    return out;
}

// Gives the path back so that a call can stand as an argument. The QFile is closed, and its bytes
// flushed, as the function returns, so the caller finds the whole file on disk.
QString writeFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(bytes);
    return path;
}

// The objects' files under a storage folder.
int objectFiles(const QString& folder) {
    // Counts through all levels below the folder "o". A folder that does not exist yields 0, so a
    // storage that has kept no object needs no case of its own.
    int n = 0;
    for (QDirIterator it(folder + "/o", QDir::Files, QDirIterator::Subdirectories); it.hasNext(); it.next()) ++n;
    return n;
}

// A kiosk's storage kept by the service at address, in the project, with the token.
std::shared_ptr<Storage> remoteStorage(const QString& bucket, const QString& folder, const QString& address, const QString& project,
                                       const QString& pinFile, const QString& token) {
    auto storage = std::make_shared<Storage>(bucket, folder);
    // The token provider holds its own copy of the token, because the storage goes on calling it
    // after this function has returned.
    storage->setRemote({address, project, pinFile, [token] { return std::optional<QString>(token); }, 20});
    storage->setDownloadBaseAddress(address);
    return storage;
}

// The same guest and picture size for each upload; only the upload token differs. Numbers in
// customMetadata are given as strings, as width and height are here.
StorageMetadata photoMetadata(const QString& uploadToken) {
    StorageMetadata m;
    m.contentType = "image/jpeg";
    m.customMetadata = {{"width", "640"}, {"height", "480"}, {"uploadToken", uploadToken}, {"guestSessionUuid", "GUEST-1"}};
    return m;
}

}  // namespace

// Two kiosks of one operator upload the same medium, announce it and send
// its session with the same keys: the service keeps one object, one medium
// and one send, and each kiosk reads the other's object.
TEST_F(GalleryEndpoints, TwoMachinesUploadAnnounceAndSendOnce) {
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(service->port());
    std::shared_ptr<Storage> machines[2];
    // The machines share the bucket, the project and the token but have separate folders and pin
    // files, so what one sees of the other's upload can have come only through the service.
    for (int i = 0; i < 2; ++i)
        machines[i] = remoteStorage(storage->bucket(), dir.filePath(QStringLiteral("machine%1").arg(i)), address, galleryProject,
                                    dir.filePath(QStringLiteral("machine%1.pin").arg(i)), token);
    // 2 * 1024 * 1024 + 17 is 2097169 bytes, an odd length: a transfer in even-sized blocks ends
    // in a partial one, and a lost tail shows in the size check below.
    const QByteArray bytes(2 * 1024 * 1024 + 17, 'p');
    const QString file = writeFile(dir.filePath("photo.jpg"), bytes);
    const QString path = "t1/g1/GUEST-1_1.jpg";

    Stored stored[2];
    bool done[2] = {false, false};
    // Both uploads are started before either is waited for, so they may overlap at the service.
    // The completion takes i by value, since the loop has moved on by the time it runs.
    for (int i = 0; i < 2; ++i)
        machines[i]->reference(path).putFile(file, photoMetadata(uploadTokenFor("t1", "g1")), [&stored, &done, i](auto m, auto e) {
            stored[i] = {m, e};
            done[i] = true;
        });
    ASSERT_TRUE(testsupport::spinUntil([&] { return done[0] && done[1]; }, 30000));
    for (const auto& s : stored) {
        ASSERT_TRUE(s.metadata) << (s.error ? s.error->localizedDescription().toStdString() : "");
        EXPECT_EQ(s.metadata->size, bytes.size());
        EXPECT_EQ(s.metadata->customValue("guestSessionUuid"), "GUEST-1");
    }
    // The fixture's storage is the one the service keeps. Two uploads to one path leave a single
    // file there, and the next line shows that neither machine put a copy in its own folder.
    EXPECT_EQ(objectFiles(storage->folder()), 1);
    EXPECT_EQ(objectFiles(machines[0]->folder()) + objectFiles(machines[1]->folder()), 0);

    // The other kiosk reads the object back from the service.
    bool read = false;
    std::optional<QString> readFile;
    // Machine 1 asks, though either may have stored the object last. The test does not make the
    // folder "back", so the download is expected to.
    machines[1]->reference(path).write(dir.filePath("back/photo.jpg"), [&](auto f, auto) { readFile = f, read = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return read; }, 30000));
    ASSERT_TRUE(readFile);
    QFile back(*readFile);
    ASSERT_TRUE(back.open(QIODevice::ReadOnly));
    EXPECT_EQ(back.readAll(), bytes);

    const std::string send = "/api-v1/t1/gallery/g1/guestSessionUuid/GUEST-1/send";
    const QJsonObject sendBody{{"guestSessionUuid", "GUEST-1"}, {"emailContent", QJsonObject{{"to", QJsonArray{"a@example.com"}}}}};
    Reply announced[2], sent[2];
    for (int i = 0; i < 2; ++i) {
        // Uses the pin file that the same machine's storage uses, so both clients of a machine go
        // by one pinned certificate.
        ServiceClient kiosk({address, dir.filePath(QStringLiteral("machine%1.pin").arg(i)), 20});
        auto call = [&](const std::string& route, const QJsonObject& body, const std::string& key) {
            const auto r = kiosk.request("POST", route, QJsonDocument(body).toJson(), token, {{"Idempotency-Key", key}});
            return Reply{r.status, QJsonDocument::fromJson(r.body).object()};
        };
        // Both machines send the same key for the same action. The second call therefore counts as
        // a repeat of the first, although it comes from another client.
        announced[i] = call("/upload-v2/didUpload", {{"filePath", path}}, "UPLOAD-ACTION-1");
        sent[i] = call(send, sendBody, "SEND-ACTION-1");
    }
    for (int i = 0; i < 2; ++i) {
        EXPECT_EQ(announced[i].status, 200);
        EXPECT_EQ(sent[i].status, 200);
    }
    // A repeat has to be answered with the first call's body, not merely with success; a second
    // medium or send would also show in the counts that follow.
    EXPECT_EQ(announced[1].body, announced[0].body);
    EXPECT_EQ(sent[1].body, sent[0].body);
    EXPECT_EQ(countOf("tenants-v1/t1/galleries/g1/media"), 1);
    EXPECT_EQ(countOf("tenants-v1/t1/galleries/g1/sends"), 1);
}

// A guest's movie is larger than a request body may be: as an object it is
// taken, up to the service's object cap.
TEST_F(GalleryEndpoints, AnObjectLargerThanARequestBodyIsStored) {
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(service->port());
    const auto machine = remoteStorage(storage->bucket(), dir.filePath("machine"), address, galleryProject, dir.filePath("machine.pin"), token);
    // The size is taken from the default options, so the object stays 1 MiB over the body limit if
    // that default is changed.
    const QByteArray bytes(int(BackendService::Options().maxBodyBytes) + 1024 * 1024, 'm');
    const auto s = putAndWait(machine, "t1/g1/GUEST-1_movie.mp4", writeFile(dir.filePath("movie.mp4"), bytes), photoMetadata(uploadTokenFor("t1", "g1")));
    ASSERT_TRUE(s.metadata) << (s.error ? s.error->localizedDescription().toStdString() : "");
    EXPECT_EQ(s.metadata->size, bytes.size());
}

// Objects go only where the caller may write: its own tenants' galleries,
// buckets the service keeps, paths inside the storage.
TEST_F(GalleryEndpoints, UploadsStayInsideTheCallersTenants) {
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(service->port());
    const QString file = writeFile(dir.filePath("photo.jpg"), QByteArray(1000, 'x'));
    // One row per attempt: the bucket, the caller's token and the path vary, and stored says
    // whether the object may be kept.
    struct Case {
        const char* what;
        QString bucket, token, path;
        bool stored;
    } cases[] = {
        {"own tenant", storage->bucket(), token, "t1/g1/a.jpg", true},
        {"another operator's tenant", storage->bucket(), galleryToken("op2"), "t1/g1/b.jpg", false},
        {"a bucket the service does not keep", "elsewhere.appspot.com", token, "t1/g1/c.jpg", false},
        {"a token of no project here", storage->bucket(), "not-a-token", "t1/g1/d.jpg", false},
    };
    for (const auto& c : cases) {
        const auto machine = remoteStorage(c.bucket, dir.filePath("machine"), address, galleryProject, dir.filePath("machine.pin"), c.token);
        // The upload token is the valid one for t1/g1 in all four cases, so a refusal is down to
        // the bucket or to the caller's own token.
        const auto s = putAndWait(machine, c.path, file, photoMetadata(uploadTokenFor("t1", "g1")));
        // With the next line this asks for exactly one of metadata and error: a refused upload has
        // to report an error, and a stored one must not.
        EXPECT_EQ(bool(s.metadata), c.stored) << c.what;
        EXPECT_EQ(bool(s.error), !c.stored) << c.what;
    }
    // The one file is that of the first case; the three refused uploads leave nothing behind.
    EXPECT_EQ(objectFiles(storage->folder()), 1);
}

// The service as a program of its own, killed (SIGKILL) while a kiosk
// writes and uploads, then started again on its data.
class KioskOfflineTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    // Used for the first start and for the restart. The port and the data folder are the same both
    // times, so clients keep their address and the service finds its earlier records. Empty output
    // from start means that the service did not come up.
    void startService() {
        // The test's own data folder: the service signs with the keys the test signs with.
        ASSERT_FALSE(service.start({"--project", events, "--gallery-project", galleries, "--listen", QStringLiteral("127.0.0.1:%1").arg(port),
                                    "--data", qEnvironmentVariable("XDG_DATA_HOME")})
                         .isEmpty());
    }
    void kill() { service.kill(); }
    // Signs a token in the test itself, without a sign-in, valid for an hour of the shared clock.
    // For an upload token the email argument carries the tenant and gallery instead, as in
    // "t1/g1".
    QString tokenOf(const QString& project, const char* kind = TokenSigner::idKind, const QString& email = "op@example.com") {
        const QDateTime now = platform::Clock::shared().currentDate();
        return QString::fromLatin1(TokenSigner::forProject(project)->sign({"op1", email, QString::fromLatin1(kind), now, now.addSecs(3600)}));
    }
    // The token is signed once and captured, so the store presents the same one before and after
    // the restart.
    std::shared_ptr<RemoteStore> store(const QString& project) {
        const QString token = tokenOf(project);
        return RemoteStore::open({address(), project, pinFile(), [token] { return std::optional<QString>(token); }, 10});
    }
    QString address() const { return QStringLiteral("https://127.0.0.1:%1").arg(port); }
    QString pinFile() const { return dir.filePath("service.pin"); }

    // Members are destroyed in reverse order: the service goes before the temporary folder and the
    // environment it ran with.
    testsupport::TestEnvironment env;
    QTemporaryDir dir;
    BackendProcess service;
    const QString events = "offline-events";
    const QString galleries = "offline-galleries";
    const int port = testsupport::stableServicePort(7919);
};

TEST_F(KioskOfflineTest, KeptWritesAndRetriedUploadsReachTheRestartedServiceOnce) {
    // The service's own records: op1 is a member of t1 and owns e1.
    const QString cloud = QDir(platform::Folders::applicationSupport()).filePath("cloud");
    ASSERT_TRUE(makePrivateFolder(platform::Folders::applicationSupport()) && makePrivateFolder(cloud));
    {
        // The surrounding block lets go of this store before the service process is started on the
        // same database file.
        const auto records = Store::open(cloud + "/" + events + ".sqlite");
        // write returns an error or nothing, so the negation makes put true on success. The work
        // runs on the store's own queue, and syncResult waits for it.
        auto put = [&](const QStringList& path, const QVariantMap& data) {
            DocumentWrite w;
            w.data = data;
            return !records->queue()->syncResult([&] { return records->write(path, w); });
        };
        ASSERT_TRUE(put({"memberships-v1", "op1"}, {{"brismereTenants", QVariantList{QVariantMap{{"tenantId", "t1"}}}}}));
        ASSERT_TRUE(put({"events-v1", "e1"}, {{"owners", QVariantList{"op1"}}}));
    }
    startService();
    const auto kiosk = store(events);
    const auto galleryStore = store(galleries);
    // Returns the write's error, if there is one. Merging leaves the fields that are not named
    // alone, so an increment of shots does not wipe out the owners of e1.
    auto set = [](const std::shared_ptr<RemoteStore>& s, const QStringList& path, const QVariantMap& data) {
        DocumentWrite w;
        w.data = data;
        w.options = SetOptions::merge();
        return s->queue()->syncResult([&] { return s->write(path, w); });
    };
    ASSERT_FALSE(set(galleryStore, {"tenants-v1", "t1", "galleries", "g1"}, {{"name", "Gallery"}, {"mediaCount", 0}}));
    // The first of six increments, sent while the service is up; the other five follow after the
    // kill.
    ASSERT_FALSE(set(kiosk, {"events-v1", "e1"}, {{"shots", FieldValue::increment(qint64(1))}}));
    const QString galleryToken = tokenOf(galleries);
    const QString bucket = galleries + ".appspot.com";
    const auto storage = remoteStorage(bucket, dir.filePath("kiosk.storage"), address(), galleries, pinFile(), galleryToken);
    const QString file = writeFile(dir.filePath("photo.jpg"), QByteArray(300000, 'q'));
    const auto metadata = photoMetadata(tokenOf(galleries, "upload", "t1/g1"));
    ServiceClient announcer({address(), pinFile(), 10});
    // The key is an argument because the same announcement is sent again, with the same key, after
    // the restart.
    auto announce = [&](const QString& path, const std::string& key) {
        return announcer.request("POST", "/upload-v2/didUpload", QJsonDocument(QJsonObject{{"filePath", path}}).toJson(), galleryToken,
                                 {{"Idempotency-Key", key}});
    };
    // One upload done and announced before the service goes.
    ASSERT_TRUE(putAndWait(storage, "t1/g1/GUEST-1_1.jpg", file, metadata).metadata);
    ASSERT_EQ(announce("t1/g1/GUEST-1_1.jpg", "UPLOAD-1").status, 200);

    kill();
    // Offline: writes are taken and kept; uploads fail, to be retried.
    for (int i = 0; i < 5; ++i) {
        EXPECT_FALSE(set(kiosk, {"events-v1", "e1"}, {{"shots", FieldValue::increment(qint64(1))}})) << i;
        EXPECT_FALSE(set(kiosk, {"events-v1", "e1", "sessions", QStringLiteral("s%1").arg(i)}, {{"n", i}})) << i;
    }
    // Five rounds of two writes make 10. They reported no error although nothing answered, so this
    // count is what shows that they are waiting to be sent.
    EXPECT_EQ(kiosk->queue()->syncResult([&] { return kiosk->pendingWrites(); }), 10);
    // Unlike a document write, an upload is not kept for later: it ends in an error, and the
    // caller has to send it again.
    const auto offline = putAndWait(storage, "t1/g1/GUEST-1_2.jpg", file, metadata);
    EXPECT_FALSE(offline.metadata);
    EXPECT_TRUE(offline.error);
    // Status 0 means that no answer came at all, as opposed to a refusal by the service.
    EXPECT_FALSE(announce("t1/g1/GUEST-1_2.jpg", "UPLOAD-2").status);

    startService();
    // Moves the shared clock on by the longest reconnect wait, so that the kiosk's next attempt is
    // due without the test sitting through it.
    platform::Clock::shared().advance(std::chrono::seconds(RemoteStore::maxReconnectWaitMs / 1000));
    ASSERT_TRUE(testsupport::spinUntil([&] { return kiosk->queue()->syncResult([&] { return kiosk->pendingWrites(); }) == 0; }, 30000));
    // The kiosk's action queue runs its upload actions again, with their keys.
    ASSERT_TRUE(putAndWait(storage, "t1/g1/GUEST-1_2.jpg", file, metadata).metadata);
    EXPECT_EQ(announce("t1/g1/GUEST-1_2.jpg", "UPLOAD-2").status, 200);
    // This one was already answered before the kill. It must succeed again without adding a
    // medium, so the service has to remember the key across its restart.
    EXPECT_EQ(announce("t1/g1/GUEST-1_1.jpg", "UPLOAD-1").status, 200);

    // Counted at the service.
    const auto counter = kiosk->queue()->syncResult([&] { return kiosk->readDocument({"events-v1", "e1"}); });
    ASSERT_TRUE(counter.document);
    // One increment before the kill and five while offline give 6. A kept write applied twice
    // would give more, a lost one less.
    EXPECT_EQ(counter.document->data.value("shots").toInt(), 6);
    QueryData sessions;
    sessions.collection = {"events-v1", "e1", "sessions"};
    // The sessions s0 to s4. A repeated set would land on the same id, so this count shows loss,
    // while the counter above shows repeats.
    EXPECT_EQ(kiosk->queue()->syncResult([&] { return kiosk->runQuery(sessions); }).documents.size(), 5);
    QueryData media;
    media.collection = {"tenants-v1", "t1", "galleries", "g1", "media"};
    // Two media for two paths, although each was announced twice: the first before and after the
    // kill, the second without an answer and then again.
    EXPECT_EQ(galleryStore->queue()->syncResult([&] { return galleryStore->runQuery(media); }).documents.size(), 2);
}

// A batch sent again after its answer was lost is applied once.
TEST_F(GalleryEndpoints, ABatchSentTwiceIsAppliedOnce) {
    const QString address = QStringLiteral("http://127.0.0.1:%1").arg(service->port());
    ServiceClient kiosk({address, dir.filePath("kiosk.pin"), 10});
    // An increment changes the result each time it is applied, so a repeat cannot go unnoticed as
    // a repeated plain set would.
    DocumentWrite increment;
    increment.data = {{"shots", FieldValue::increment(qint64(1))}};
    increment.options = SetOptions::merge();
    // The batch carries its id in the body, next to the writes, and this id is what marks a second
    // request as a repeat.
    const QJsonObject batch{{"writes", QJsonArray{StoreWire::encodeWrite({"users-v1", "op1", "devices", "d1"}, increment)}}, {"batch", "BATCH-1"}};
    const QString eventToken = QString::fromLatin1(TokenSigner::forProject(eventProject)->sign(
        {"op1", "op@example.com", TokenSigner::idKind, platform::Clock::shared().currentDate(), platform::Clock::shared().currentDate().addSecs(3600)}));
    const std::string route = std::string("/store-v1/") + eventProject + "/write";
    // Both requests are answered with 200: a repeat is a success for the sender, who cannot know
    // that the first one arrived.
    for (int i = 0; i < 2; ++i) EXPECT_EQ(kiosk.request("POST", route, QJsonDocument(batch).toJson(), eventToken).status, 200) << i;
    QJsonObject other = batch;
    other["batch"] = "BATCH-2";
    EXPECT_EQ(kiosk.request("POST", route, QJsonDocument(other).toJson(), eventToken).status, 200);
    // BATCH-1 counts once and BATCH-2 once, which makes 2. Applying the repeat would give 3;
    // ignoring the new id would give 1.
    EXPECT_EQ(doc(eventStore, {"users-v1", "op1", "devices", "d1"})->value("shots").toInt(), 2);
}
