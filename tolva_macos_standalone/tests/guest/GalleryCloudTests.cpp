// The event gallery against the backend service on loopback: the cloud
// source's count and pages (one request for several waiters, the end of
// the list), its media downloaded or taken from the photo library, the
// remote session's print at its session's collage size, and the sends of
// picked and remote sessions.
#include "tests/guestsession/GalleryLoopbackSupport.h"
#include "GalleryTestSupport.h"
#include "tests/model/RecordTestSupport.h"
#include "assets/PhotoMediaStore.h"
#include "guest/GalleryViewCloudDataSource.h"
#include "guest/PickerSession.h"
#include "guest/RemoteSession.h"
#include "guestsession/GalleryPrintCounts.h"
#include "platform/cloud/QueryData.h"
#include "platform/devices/PhotoLibrary.h"
#include "testsupport/http/LoopbackHttpServer.h"
#include "testsupport/TestEnvironment.h"

#include <QBuffer>
#include <QDir>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <atomic>

using namespace tolva;
using gallerytest::jpeg;
using gallerytest::stationEvent;

namespace {

// Base fixture of these tests: a temporary folder serves both as the photo library's root and as
// the place where pictures to upload are written, while the inherited loopback set-up supplies the
// service, the cloud app and the action processor used below.
class GalleryCloud : public ::testing::Test, protected gallerytest::GalleryLoopbackSetup {
protected:
    // The order matters: the library root and the page size are in place before the service
    // starts, and the download address can be set after that, since it comes from the running
    // service. A failed assertion here skips the test's body, but TearDown still runs.
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        QDir(dir.path()).mkpath("library/Tolva");
        platform::PhotoLibrary::shared().overrideRoot(dir.filePath("library"));
        // Two sessions a page make five sessions fill three pages (2 + 2 + 1), the number of
        // requests the paging test looks for in the log.
        sessionListPageSize = 2;
        startGalleryLoopback();
        platform::cloud::Storage::storage(galleryApp)->setDownloadBaseAddress(service->baseAddress());
    }
    // The photo library is one shared object for the whole process, so its override is taken back
    // before the temporary folder goes; otherwise a later test would look in a deleted folder.
    void TearDown() override {
        stopGalleryLoopback();
        platform::PhotoLibrary::shared().overrideRoot(std::nullopt);
    }
    std::shared_ptr<platform::cloud::Store> galleries() { return AppContext::current().galleryDatabase()->store(); }

    // Session s<n>, created at n, with the medium m<n>.
    void addSession(const QString& gallery, int n) {
        const QString id = QStringLiteral("s%1").arg(n), mediaId = QStringLiteral("m%1").arg(n);
        const QStringList path{"tenants-v1", "t1", "galleries", gallery};
        // The medium and its session name each other by id, and n doubles as the date, so a higher
        // n is newer. For n = 3 in g1 this gives medium m3 of session s3 at t1/g1/m3.jpg. The
        // picture itself is not stored, so these entries suit list tests, not downloads.
        writeDoc(galleries(), path + QStringList{"media", mediaId},
                 {{"path", "t1/" + gallery + "/" + mediaId + ".jpg"}, {"pathThumb", "t1/" + gallery + "/" + mediaId + ".jpg"},
                  {"contentType", "image/jpeg"}, {"sessionId", id}, {"createdDate", n}});
        writeDoc(galleries(), path + QStringList{"sessions", id}, {{"guestSessionUuid", "G" + QString::number(n)}, {"media", QVariantList{mediaId}}, {"createdDate", n}});
    }

    // Counts by scanning the whole collection on the store's own queue and waiting for the result,
    // so the number is current at each call and can be polled from spinUntil.
    int sends() {
        platform::cloud::QueryData q;
        q.collection = QStringList{"tenants-v1", "t1", "galleries", "g1", "sends"};
        return int(galleries()->queue()->syncResult([&] { return galleries()->runQuery(q, platform::cloud::Store::QueryPath::scan); }).documents.size());
    }

    // An uploaded collage of a real picture; its output.
    BrismereUploadV2::Output upload(const QString& name, QSize size) {
        QFile f(dir.filePath(name + ".jpg"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(jpeg(size));
        // Closed before the action is made, because the action is given the file's name and
        // buffered bytes must have reached the disk by then.
        f.close();
        BrismereUploadV2::Input in = gallerytest::uploadInput(name);
        in.eventId = "e1";
        in.isCollage = true;
        in.templateId = "T";
        auto action = BrismereUploadV2::make(in, f.fileName(), QUuid::createUuid());
        std::optional<Actions::ActionProcessor::ActionRunResult> result;
        processor->run(action, {}, [&](auto r) { result = r; });
        // This waits for an answer of whatever kind, not for a success. A caller that needs the
        // media or session id therefore checks it in the returned output.
        EXPECT_TRUE(testsupport::spinUntil([&] { return result.has_value(); }, 30000));
        return action->output();
    }

    testsupport::TestEnvironment env;
    QTemporaryDir dir;
};

// Turns a callback request into a plain return value. With T = std::optional<int> there are two
// layers: an empty outer value means no answer came within 30 seconds, an empty inner one means
// the source answered with none. Hence the callers' checks of both preview and *preview.
template <class T>
std::optional<T> wait(std::function<void(std::function<void(T)>)> ask) {
    std::optional<T> answer;
    ask([&](T value) { answer = std::move(value); });
    EXPECT_TRUE(testsupport::spinUntil([&] { return answer.has_value(); }, 30000));
    return answer;
}

TEST_F(GalleryCloud, PagesAreFetchedOnceForAllWaitersAndEndWithTheList) {
    for (int n = 1; n <= 5; ++n) addSession("g1", n);
    auto source = GalleryViewCloudDataSource::make(stationEvent(), false);
    ASSERT_TRUE(source);
    EXPECT_EQ(wait<std::optional<int>>([&](auto done) { source->numberOfItems(done); }), std::optional<int>(5));

    // Capture starts after the count has been answered, so the log lines counted below belong to
    // the item requests.
    const qint64 mark = recordtest::startLogCapture();
    // Two waiters for the last item: three pages of two, each asked once.
    std::optional<std::optional<MediaFromSession>> a, b;
    // Both requests are made with no event loop turn between them, so the second arrives while the
    // first is still waiting for its pages.
    source->item(4, [&](auto item) { a = item; });
    source->item(4, [&](auto item) { b = item; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return a && b; }, 30000));
    ASSERT_TRUE(*a && *b);
    EXPECT_EQ((*a)->media.id, "m1");  // newest first
    EXPECT_EQ((*b)->media.id, "m1");
    EXPECT_EQ(recordtest::logSince(mark).count("GalleryViewCloudDataSource: updateList()"), 3);
    // Newest first, the pages are s5 s4, then s3 s2, then s1. Index 4 is thus m1, and the third
    // request continues after s2, the last session of the second page.
    EXPECT_TRUE(recordtest::logSince(mark).contains("GalleryViewCloudDataSource startAfter=s2"));

    // Past the end: none, and the finished list is not asked again.
    std::optional<std::optional<MediaFromSession>> beyond;
    source->item(7, [&](auto item) { beyond = item; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return beyond.has_value(); }));
    EXPECT_FALSE(*beyond);
    EXPECT_EQ(recordtest::logSince(mark).count("GalleryViewCloudDataSource: updateList()"), 3);
    EXPECT_TRUE(recordtest::logSince(mark).contains("list exhausted, item not found! indexPath=7"));

    // An empty gallery: its first page has nothing and no cursor.
    writeDoc(galleries(), {"tenants-v1", "t1", "galleries", "g2"}, {{"name", "Empty"}});
    // The copy differs from the station's event in its gallery alone, so the same kind of source
    // now lists g2, which has a document but no sessions.
    Event empty = stationEvent();
    empty.galleryId = "g2";
    auto none = GalleryViewCloudDataSource::make(empty, false);
    std::optional<std::optional<MediaFromSession>> first;
    none->item(0, [&](auto item) { first = item; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return first.has_value(); }, 30000));
    EXPECT_FALSE(*first);
    EXPECT_TRUE(recordtest::logSince(mark).contains("list exhausted, item not found! indexPath=0"));
    // For an event made without that id, make returns null rather than an empty source, so a
    // caller has to test the pointer before using it.
    EXPECT_FALSE(GalleryViewCloudDataSource::make(stationEvent(std::nullopt), false));
}

// A gallery service whose session pages name, from the second page on, the
// cursor they were asked with: session s<n> on page n.
class RepeatingCursorServer {
public:
    // The first request carries no startAfter and is answered with "s1", the id of its own
    // session, as a normal page would be. The second asks after "s1" and gets s2 with "s1" again.
    // The sessions never run out, so a client that ignored the repetition could go on asking for
    // ever.
    RepeatingCursorServer() {
        http_.server().Get(R"(.*/session/list)", [this](const httplib::Request& req, httplib::Response& res) {
            const int n = ++pages;
            const std::string cursor = req.has_param("startAfter") ? req.get_param_value("startAfter") : "s1";
            const QString id = QStringLiteral("s%1").arg(n);
            const QVariantMap medium{{"id", "m" + QString::number(n)}, {"filename", "m.jpg"}, {"contentType", "image/jpeg"},
                                     {"isCollage", false}, {"path", "t1/g1/m.jpg"}, {"pathThumb", "t1/g1/m.jpg"}};
            const QVariantMap session{{"id", id}, {"galleryId", "g1"}, {"tenantId", "t1"}, {"guestSessionUuid", "G"},
                                      {"index", n}, {"mediaObjects", QVariantList{medium}}};
            const QVariantMap body{{"sessions", QVariantList{session}}, {"startAfter", QString::fromStdString(cursor)}};
            res.set_content(QJsonDocument::fromVariant(body).toJson().toStdString(), "application/json");
        });
        started_ = http_.start();
    }
    // Stopped before the members are destroyed, because the request handler holds this object and
    // writes to its page count.
    ~RepeatingCursorServer() { http_.stop(); }
    // To be checked before base() is used, as the constructor can't report a failed start itself.
    bool ready() const { return started_; }
    QString base() const { return http_.base(); }
    // Atomic because the HTTP server runs its handler on threads of its own while the test reads
    // the count.
    std::atomic<int> pages{0};

private:
    testsupport::LoopbackHttpServer http_;
    bool started_ = false;
};

TEST_F(GalleryCloud, AListWhoseCursorRepeatsEndsThere) {
    RepeatingCursorServer peer;
    ASSERT_TRUE(peer.ready());
    // This local env is the cloud environment whose addresses are swapped; it hides the fixture's
    // member of the same name.
    const auto env = GoogleEnvSwitcher::shared().env();
    // Kept for the end of the test: APIBrismere is shared, and the peer's address is of no use
    // once the peer has stopped.
    const auto bases = APIBrismere::shared().baseAddresses(env);
    APIBrismere::shared().setBaseAddresses(env, {peer.base(), peer.base()});
    auto source = GalleryViewCloudDataSource::make(stationEvent(), false);
    const qint64 mark = recordtest::startLogCapture();
    // Page 1 ends at "s1", page 2 names "s1" again: two items, then the end.
    struct Case {
        // The order of the cases counts. Index 1 makes the source fetch both pages, index 0 is
        // then already loaded, and index 5 meets the ended list. Without the stop at the repeated
        // cursor, the peer would go on to a sixth page and index 5 would be found as m6.
        int index;
        std::optional<QString> media;
    } cases[] = {{1, QString("m2")}, {0, QString("m1")}, {5, std::nullopt}};
    for (const Case& c : cases) {
        std::optional<std::optional<MediaFromSession>> item;
        source->item(c.index, [&](auto found) { item = found; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return item.has_value(); }, 30000)) << c.index;
        EXPECT_EQ(*item ? std::optional<QString>((*item)->media.id) : std::nullopt, c.media) << c.index;
    }
    EXPECT_EQ(peer.pages.load(), 2);
    EXPECT_TRUE(recordtest::logSince(mark).contains("the cursor repeated, the list ends here"));
    EXPECT_TRUE(recordtest::logSince(mark).contains("list exhausted, item not found! indexPath=5"));
    // Work still under way is settled while the peer is up and its address is set; the saved
    // addresses come back after that.
    testsupport::settleSentWork();
    APIBrismere::shared().setBaseAddresses(env, bases);
}

TEST_F(GalleryCloud, AMediumIsDownloadedUnlessTheLibraryStillHasIt) {
    const auto out = upload("GUEST_1", {640, 480});
    ASSERT_TRUE(out.mediaId && out.sessionId);
    auto source = GalleryViewCloudDataSource::make(stationEvent(), true);
    const qint64 mark = recordtest::startLogCapture();
    const auto preview = wait<std::optional<GalleryItemPreview>>([&](auto done) { source->image({0, 0}, {200, 200}, done); });
    ASSERT_TRUE(preview && *preview && (*preview)->image);
    // The size tells which path served the picture. The downloaded 640 by 480 collage comes as a
    // square of its shorter side, 480, although 200 was asked for; the library's copy further down
    // comes at the size asked for.
    EXPECT_EQ((*preview)->image->size(), QSize(480, 480));
    EXPECT_TRUE(recordtest::logSince(mark).contains("cache MISS: downloading " + *out.mediaId));

    // Print counts are kept by media id outside the session. The 2 added here, before the producer
    // exists, is what the picked session reports, and its setPrintCount(3) is read back from the
    // same table.
    printCountsByMediaId().add(*out.mediaId, 2);
    auto producer = wait<std::shared_ptr<GuestMediaProducer>>([&](auto done) { source->mediaProducer({0, 0}, done); });
    auto picked = std::dynamic_pointer_cast<PickerSession>(*producer);
    ASSERT_TRUE(picked);
    EXPECT_EQ(picked->printCount(), 2);
    // Compared byte for byte, so the picked session must hold the uploaded file as it was, not a
    // decoded and newly encoded picture.
    EXPECT_EQ(picked->data, jpeg({640, 480}));
    EXPECT_TRUE(picked->isCollage());
    EXPECT_EQ(picked->uuid, "GUEST");
    EXPECT_TRUE(picked->sessionUrl()->endsWith("/s/" + *out.sessionId));
    picked->setPrintCount(3);
    EXPECT_EQ(printCountsByMediaId().value(*out.mediaId), 3);

    // Taken on this machine and still in the library: from there.
    QFile local(dir.filePath("library/Tolva/mine.jpg"));
    ASSERT_TRUE(local.open(QIODevice::WriteOnly));
    local.write(jpeg({400, 300}));
    local.close();
    PhotoMediaStore::shared().addObject("Tolva/mine.jpg", "t1", "g1", "T", "GUEST", true, MimeType::jpg);
    // The entry is first made under its path relative to the library's root; this step adds the
    // uploaded session and media ids, which tie the local file to the cloud's medium.
    PhotoMediaStore::shared().updatePhotoMedia("Tolva/mine.jpg", *out.sessionId, "url", *out.mediaId);
    const auto hit = wait<std::optional<GalleryItemPreview>>([&](auto done) { source->image({0, 0}, {100, 100}, done); });
    ASSERT_TRUE(hit && *hit && (*hit)->image);
    EXPECT_EQ((*hit)->image->size(), QSize(100, 100));
    EXPECT_TRUE(recordtest::logSince(mark).contains("GalleryViewCloudDataSource cache HIT: using camera roll"));
    // Deleted from the library meanwhile: downloaded again.
    QFile::remove(local.fileName());
    // The store's entry for the picture is still there and just the file is gone, so the entry
    // alone must not count as a hit. A size of 480 instead of 100 shows that the download path was
    // taken.
    const auto miss = wait<std::optional<GalleryItemPreview>>([&](auto done) { source->image({0, 0}, {100, 100}, done); });
    ASSERT_TRUE(miss && *miss && (*miss)->image);
    EXPECT_EQ((*miss)->image->size(), QSize(480, 480));
}

TEST_F(GalleryCloud, ARemoteSinglePhotoPrintsAtItsSessionsCollageSize) {
    const QVariantMap collage{{"id", "c1"}, {"filename", "c1.jpg"}, {"contentType", "image/jpeg"}, {"templateId", "T"}, {"isCollage", true},
                              {"width", 1200}, {"height", 1800}, {"path", "t1/g1/c1.jpg"}, {"pathThumb", "t1/g1/c1.jpg"}};
    // The session carries its collage inside its own document, and the photos below point to it
    // through sessionId "s1". The collage's width and height are plain fields here; no collage
    // file is stored.
    writeDoc(galleries(), {"tenants-v1", "t1", "galleries", "g1", "sessions", "s1"},
             {{"tenantId", "t1"}, {"galleryId", "g1"}, {"mediaObjects", QVariantList{collage}}});
    // Both cases use the same 600 by 900 photo. Template T matches collage c1, so the print is
    // 1200 by 1800; template U matches nothing in the session, and no print data is expected.
    struct Case {
        const char* what;
        QString templateId;
        QSize printed;
    } cases[] = {{"the session's collage template", "T", {1200, 1800}}, {"no collage of that template", "U", {}}};
    for (const Case& c : cases) {
        MediaFromJSON media;
        media.id = QString("m-") + c.templateId;
        media.path = media.pathThumb = "t1/g1/" + media.id + ".jpg";
        media.contentType = "image/jpeg";
        media.sessionId = "s1";
        media.tenantId = "t1";
        media.galleryId = "g1";
        media.templateId = c.templateId;
        media.isCollage = false;
        // The picture is handed over with the medium, since nothing was uploaded at the medium's
        // path.
        auto session = RemoteSession::make(stationEvent(), media, jpeg({600, 900}));
        ASSERT_TRUE(session);
        std::optional<std::pair<std::optional<QByteArray>, bool>> result;
        session->generatePrintData(std::nullopt, nullptr, std::nullopt, [&](auto data, bool doubled) { result = std::pair{data, doubled}; });
        ASSERT_TRUE(testsupport::spinUntil([&] { return result.has_value(); }, 30000)) << c.what;
        // Missing data gives QSize(), which is -1 by -1, while data that can't be decoded gives a
        // null image of 0 by 0. Broken print data therefore fails the second case instead of
        // passing for none.
        EXPECT_EQ(result->first ? QImage::fromData(*result->first).size() : QSize(), c.printed) << c.what;
        EXPECT_FALSE(result->second);
    }
}

TEST_F(GalleryCloud, SendsGoOutAtOnceAndNeedTheEventsIds) {
    const auto out = upload("GUEST_1", {64, 48});
    ASSERT_TRUE(out.sessionId);
    MediaFromJSON media;
    media.id = *out.mediaId;
    media.path = media.pathThumb = "t1/g1/GUEST_1.jpg";
    media.contentType = "image/jpeg";
    media.sessionId = out.sessionId;
    auto remote = RemoteSession::make(stationEvent(), media);
    ASSERT_TRUE(remote);
    remote->sendToGuest({"a@example.com"}, std::nullopt, nullptr);
    // The first send is awaited before the second is made, so each step of the count belongs to
    // one kind of session.
    ASSERT_TRUE(testsupport::spinUntil([&] { return sends() == 1; }, 30000));
    PickerSession picked(stationEvent(), std::nullopt, MimeType::jpg, true, "GUEST", jpeg({8, 8}), std::nullopt, out.sessionId,
                         std::nullopt, true);
    picked.sendToGuest({"b@example.com"}, std::nullopt, nullptr);
    ASSERT_TRUE(testsupport::spinUntil([&] { return sends() == 2; }, 30000));

    platform::cloud::QueryData q;
    q.collection = QStringList{"tenants-v1", "t1", "galleries", "g1", "sends"};
    for (const auto& sent : galleries()->queue()->syncResult([&] { return galleries()->runQuery(q, platform::cloud::Store::QueryPath::scan); }).documents) {
        EXPECT_EQ(sent.data.value("sessionId").toString(), *out.sessionId);
        // The two sends are told apart by their address, so the check does not depend on the order
        // in which the scan returns them.
        const bool remoteSend = sent.data.value("email").toStringList() == QStringList{"a@example.com"};
        // The remote send names its session; the picked one its guest's uuid.
        EXPECT_EQ(sent.data.value("guestSessionUuid").toString(), remoteSend ? QString() : QString("GUEST"));
    }

    const qint64 mark = recordtest::startLogCapture();
    PickerSession noTenant(stationEvent(std::nullopt), std::nullopt, MimeType::jpg, true, "GUEST", std::nullopt, std::nullopt,
                           std::nullopt, std::nullopt, true);
    noTenant.sendToGuest({"c@example.com"}, std::nullopt, nullptr);
    // Checked without waiting: the refusal has to be logged before sendToGuest returns.
    EXPECT_TRUE(recordtest::logSince(mark).contains("PickerSession sendToGuest(): ERROR not sending"));
    // Pending work is settled before the last count, so that a send wrongly started for the third
    // address would have had time to show up as a third document.
    testsupport::settleSentWork();
    EXPECT_EQ(sends(), 2);
}

}  // namespace
