// Guest sessions one after another, as an evening at a kiosk: each started
// by the current-event coordinator on the synthetic camera, two photos taken
// with it, finalised into its collage, its three files uploaded to the
// backend service on loopback, and ended. At the end every file is in the
// gallery once, nothing is left stored and no session object is alive (the
// sanitizer build checks the rest for leaks at exit).
#include "GalleryLoopbackSupport.h"
#include "GuestSessionFinishSupport.h"
#include "guestsession/EventCoordinator.h"
#include "Actions/Core/ActionSerializer.h"
#include "capture/AppleCamera.h"
#include "capture/PhotoCaptureDelegate.h"
#include "platform/capture/SyntheticCamera.h"
#include "platform/cloud/QueryData.h"
#include "testsupport/TestEnvironment.h"

#include <QElapsedTimer>
#include <QFile>
#include <QPainter>

using namespace tolva;
using namespace platform::capture;
using CaptureType = EventSettings::CaptureType;

namespace {

#ifndef GUEST_SESSION_RUN_COUNT
#define GUEST_SESSION_RUN_COUNT 1000
#endif
// GUEST_SESSION_RUN_COUNT in the environment runs another number.
const int sessionCount = qEnvironmentVariableIntValue("GUEST_SESSION_RUN_COUNT") > 0
                             ? qEnvironmentVariableIntValue("GUEST_SESSION_RUN_COUNT")
                             : GUEST_SESSION_RUN_COUNT;

// Generous bounds: they only catch hangs of one step under a loaded machine.
constexpr int stepMs = 30000;

class GuestSessionRun : public ::testing::Test, protected gallerytest::GalleryLoopbackSetup {
protected:
    void SetUp() override {
        startGalleryLoopback();
        // The smallest frames the camera gives are the photos.
        CaptureFormat small = SyntheticCamera::standardFormats().front();
        small.width = 160;
        small.height = 120;
        CaptureDeviceDiscovery::setVideoProvider([d = SyntheticCamera::make(5, {small})](const QString& type, DevicePosition) -> CaptureDevicePtr {
            return type == DeviceType::builtInWideAngleCamera ? d : nullptr;
        });
        DeviceSettings device;
        device.cameraRollDisabled = true;
        Current::setDeviceSettings(device);
        Event event;
        event.id = QStringLiteral("ev1");
        event.name = QStringLiteral("Evening");
        event.tenantId = QStringLiteral("t1");
        event.galleryId = QStringLiteral("g1");
        event.settings.brismereEnabled = true;
        event.settings.uploadOriginals = true;
        event.settings.autoGifFromPhotos = false;
        Event::setCache({{*event.id, event}});
        Current::setUserAccount(QVariantMap{{"uid", "u1"}, {"brismereTenants", QVariantList{QVariantMap{{"tenantId", "t1"}}}}});
        Current::setEventId(QStringLiteral("ev1"));
        // A line per step of a thousand sessions only slows the run down.
        platform::Defaults::standard().setValue(loggingEnabledKey, false);
    }
    void TearDown() override {
        Current::setGuestSession(nullptr);
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        CaptureDeviceDiscovery::setVideoProvider({});
        stopGalleryLoopback();
    }

    std::shared_ptr<GuestSession> start(const Template& t) {
        std::shared_ptr<GuestSession> session;
        bool completed = false;
        EventCoordinator::startGuestSession(CaptureType::photo, t, {}, [&](std::shared_ptr<GuestSession> s) {
            session = std::move(s);
            completed = true;
        });
        EXPECT_TRUE(testsupport::spinUntil([&] { return completed; }, stepMs));
        return session;
    }

    // One shot of the current camera, as JPEG into the session.
    bool photo(const std::shared_ptr<GuestSession>& s) {
        const auto camera = Current::camera();
        if (!camera) return false;
        if (!camera->session()->isRunning()) {
            camera->start(QStringLiteral("run"));
            if (!testsupport::spinUntil([&] { return camera->session()->isRunning(); }, stepMs)) return false;
        }
        // As the capture screen does: counted from the start of the shot until the session stores it.
        s->semaphore.wait();
        ++s->numberOfMediaInFlight;
        s->semaphore.signal();
        auto produced = std::make_shared<std::atomic<int>>(0);
        auto delegate = PhotoCaptureDelegate::make(camera);
        delegate->setDidFinishProcessingImageBlock([s, produced](std::optional<QImage> picture, std::optional<QImage>, std::optional<QSizeF>,
                                                                 std::optional<quint32>, bool, PhotoCaptureDelegate::Done done) {
            if (done) done();
            const auto bytes = picture ? platform::encodeJpeg(*picture) : std::nullopt;
            if (!bytes) return void(produced->store(-1));
            s->mediaProduced(std::make_pair(*bytes, MimeType::jpg), std::nullopt, QSizeF(picture->size()), std::nullopt,
                             std::nullopt, false, std::nullopt,
                             [produced](GuestSessionFile::Ptr file, std::optional<QImage>) { produced->store(file ? 1 : -1); });
        });
        // A shot is refused while the previous one still holds the camera's token.
        bool shot = false;
        const bool taken = testsupport::spinUntil(
            [&] {
                std::optional<bool> started;
                camera->takePhoto(delegate, false, [&](bool ok) { started = ok; }, 0);
                return (shot = started.value_or(false));
            },
            stepMs);
        return taken && shot && testsupport::spinUntil([&] { return produced->load() != 0; }, stepMs) && produced->load() == 1;
    }

    // A photo of fixed bytes into the session, as the capture path stores one.
    static bool store(const std::shared_ptr<GuestSession>& s, const QByteArray& jpeg, QSize size) {
        s->semaphore.wait();
        ++s->numberOfMediaInFlight;
        s->semaphore.signal();
        auto produced = std::make_shared<std::atomic<int>>(0);
        s->mediaProduced(std::make_pair(jpeg, MimeType::jpg), std::nullopt, QSizeF(size), std::nullopt, std::nullopt, false,
                         std::nullopt, [produced](GuestSessionFile::Ptr file, std::optional<QImage>) { produced->store(file ? 1 : -1); });
        return testsupport::spinUntil([&] { return produced->load() != 0; }, stepMs) && produced->load() == 1;
    }

    bool finalise(const std::shared_ptr<GuestSession>& s) {
        auto finalised = std::make_shared<std::atomic<bool>>(false);
        s->allMediaIsFinal({}, [finalised] { *finalised = true; });
        return testsupport::spinUntil([&] { return finalised->load(); }, stepMs);
    }

    static bool end(const std::shared_ptr<GuestSession>& s) {
        s->done();
        return testsupport::spinUntil([&] { return s->doneLock.isOpen(); }, stepMs);
    }

    int countIn(const QString& collection) {
        const auto store = AppContext::current().galleryDatabase()->store();
        platform::cloud::QueryData q;
        q.collection = collection.split('/');
        return int(store->queue()->syncResult([&] { return store->runQuery(q, platform::cloud::Store::QueryPath::scan); }).documents.size());
    }

    testsupport::TestEnvironment env{testsupport::TestEnvironment::Time::real};
};

TEST_F(GuestSessionRun, SessionsRunFromStartToEndAndLeaveEveryFileInTheGalleryOnce) {
    const Template t = finishtest::makeTemplate(QStringLiteral("two"), 2);
    std::vector<std::weak_ptr<GuestSession>> made;
    QElapsedTimer timer;
    timer.start();
    for (int i = 0; i < sessionCount; ++i) {
        const auto s = start(t);
        ASSERT_TRUE(s) << "session " << i;
        made.push_back(s);
        ASSERT_TRUE(photo(s)) << "session " << i;
        ASSERT_TRUE(photo(s)) << "session " << i;
        ASSERT_TRUE(finalise(s)) << "session " << i;
        ASSERT_TRUE(end(s)) << "session " << i;
        EXPECT_EQ(s->currentState(), GuestSession::State::done);
        s->semaphore.wait();
        const auto files = s->filesToUpload.size();
        s->semaphore.signal();
        EXPECT_EQ(files, 3u) << "session " << i;
        EXPECT_EQ(s->numberOfMediaInFlight, 0) << "session " << i;
    }
    const qint64 sessionsMs = timer.elapsed();
    // The last session's uploads are queued after its end: wait for the
    // gallery to hold everything and the queue to be empty.
    ASSERT_TRUE(testsupport::spinUntil(
        [&] {
            return countIn("tenants-v1/t1/galleries/g1/media") >= 3 * sessionCount &&
                   countIn("tenants-v1/t1/galleries/g1/sessions") >= sessionCount &&
                   Actions::ActionSerializer::shared()->countOfActionsOnDisk() == 0 && !processor->processing();
        },
        120000))
        << countIn("tenants-v1/t1/galleries/g1/media") << " media, "
        << Actions::ActionSerializer::shared()->countOfActionsOnDisk() << " actions on disk";
    std::printf("%d sessions in %lld ms, uploads done after %lld ms\n", sessionCount, sessionsMs, timer.elapsed());

    EXPECT_EQ(countIn("tenants-v1/t1/galleries/g1/media"), 3 * sessionCount);
    EXPECT_EQ(countIn("tenants-v1/t1/galleries/g1/sessions"), sessionCount);
    Current::setGuestSession(nullptr);
    EXPECT_TRUE(testsupport::spinUntil(
        [&] { return std::all_of(made.begin(), made.end(), [](const auto& w) { return w.expired(); }); }, stepMs))
        << "sessions still alive";
}

// The collage the capture screen makes while it holds the last photo is the
// one the session stores: the same files, byte for byte, in the same order,
// and all of them reach the gallery.
TEST_F(GuestSessionRun, ACollageMadeWhileThePhotoIsHeldChangesNoStoredFileNorTheirOrder) {
    const Template t = finishtest::makeTemplate(QStringLiteral("two"), 2);
    QImage picture(320, 240, QImage::Format_RGB32);
    picture.fill(QColor(40, 90, 200));
    QPainter(&picture).fillRect(QRect(100, 40, 120, 160), QColor(230, 180, 140));
    const auto jpeg = platform::encodeJpeg(picture);
    ASSERT_TRUE(jpeg);
    struct Stored {
        QStringList kinds;
        std::vector<QByteArray> bytes;
    };
    const auto run = [&](bool ahead) -> std::optional<Stored> {
        const auto s = start(t);
        if (!s || !store(s, *jpeg, picture.size()) || !store(s, *jpeg, picture.size())) return std::nullopt;
        if (ahead) {
            // As the capture screen does while it holds the last photo.
            s->collage.makeAhead(t);
            if (!testsupport::spinUntil([&] { return s->collage.madeAhead(t, false).has_value(); }, stepMs)) return std::nullopt;
        }
        if (!finalise(s)) return std::nullopt;
        Stored stored;
        s->semaphore.wait();
        const auto files = s->filesToUpload;
        s->semaphore.signal();
        for (const auto& f : files) {
            stored.kinds << (f->isCollage ? QStringLiteral("collage") : rawValue(f->mimeType));
            QFile in(f->url.toLocalFile());
            stored.bytes.push_back(in.open(QIODevice::ReadOnly) ? in.readAll() : QByteArray());
        }
        if (!end(s)) return std::nullopt;
        return stored;
    };
    const auto plain = run(false);
    const auto ahead = run(true);
    ASSERT_TRUE(plain && ahead);
    EXPECT_EQ(plain->kinds, (QStringList{"image/jpeg", "image/jpeg", "collage"}));
    EXPECT_EQ(ahead->kinds, plain->kinds);
    ASSERT_EQ(ahead->bytes.size(), plain->bytes.size());
    for (size_t i = 0; i < plain->bytes.size(); ++i) {
        EXPECT_FALSE(plain->bytes[i].isEmpty()) << i;
        EXPECT_EQ(ahead->bytes[i], plain->bytes[i]) << "file " << i;
    }
    EXPECT_TRUE(testsupport::spinUntil(
        [&] {
            return countIn("tenants-v1/t1/galleries/g1/media") >= 6 &&
                   Actions::ActionSerializer::shared()->countOfActionsOnDisk() == 0 && !processor->processing();
        },
        120000))
        << countIn("tenants-v1/t1/galleries/g1/media") << " media";
    EXPECT_EQ(countIn("tenants-v1/t1/galleries/g1/media"), 6);
}

}  // namespace
