/*
 * Gives a test sessions for one cached event and turns the asynchronous media intake into a
 * blocking call. SetUp creates the environment before it fills the settings and the event cache,
 * and TearDown clears them before the environment goes. Stills are encoded in memory, while clips
 * and given files live in a temporary folder of the fixture. produce() returns once the completion
 * has run, the dispatch group is empty and the work holds no more references, so tests then read
 * the session's fields without taking its semaphore.
 */
#pragma once
// Helpers of the guest-session tests: a fresh environment (manual clock, own
// context) with one event in the events table, small stills and clips, and
// a blocking wrapper around mediaProduced.

#include "tests/model/ModelStoreSupport.h"
#include "guestsession/GuestSession.h"
#include "imaging/LocalAssetSeam.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Defaults.h"
#include "platform/imaging/ImageCodec.h"
#include "support/WLog.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/media/MediaClips.h"

#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <atomic>
#include <mutex>

namespace sessiontest {

using namespace tolva;
using modeltest::LogTail;

// What one intake reported. The completion counts its calls, so a test can tell that a refused
// medium is still answered exactly once.
struct Produced {
    std::atomic<int> calls{0};
    GuestSessionFile::Ptr file;
    std::optional<QImage> preview;
};

class SessionTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.emplace();
        platform::Defaults::standard().setValue(QString::fromLatin1(loggingEnabledKey), true);
        Event e;
        e.id = eventId;
        e.name = "Gala";
        e.idUser = "gala-1";
        e.tenantId = "tenant";
        e.galleryId = "gallery";
        // Sessions are made only for events found in this cache, so this has to happen before
        // makeSession().
        Event::cache()[eventId] = e;
    }
    void TearDown() override {
        platform::Defaults::standard().setValue(QString::fromLatin1(loggingEnabledKey), false);
        Event::cache().clear();
        env.reset();
    }

    // The fixture keeps no reference: the session lives as long as the test's pointer and the work
    // started on it.
    std::shared_ptr<GuestSession> makeSession(EventSettings::CaptureType type = EventSettings::CaptureType::photo,
                                              std::optional<Template> t = std::nullopt,
                                              std::optional<QString> uuid = std::nullopt) {
        return GuestSession::make(uuid, std::nullopt, "tenant", "gallery", eventId, type, std::move(t), false,
                                  std::nullopt);
    }

    static QByteArray jpeg(QSize size, QColor color = Qt::red) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(color);
        return platform::encodeJpeg(image).value_or(QByteArray());
    }
    static QByteArray png(QSize size) {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(QColor(10, 200, 30, 255));
        return platform::encodePng(image).value_or(QByteArray());
    }
    QString writeFile(const QString& name, const QByteArray& bytes) {
        const QString path = dir.filePath(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return path;
    }
    QString clip(const QString& name, int frames, double fps) {
        // The clip lasts frames / fps seconds: 60 frames at 30 fps make 2 seconds.
        testsupport::ClipSpec spec;
        spec.frames = frames;
        spec.fps = fps;
        const QString path = dir.filePath(name);
        EXPECT_TRUE(testsupport::makeClip(path, spec));
        return path;
    }

    // mediaProduced, waiting for its one completion (a failure bound only).
    std::shared_ptr<Produced> produce(const std::shared_ptr<GuestSession>& s,
                                      std::optional<GuestSession::MediaData> data, QSizeF size = QSizeF(40, 30),
                                      std::optional<QUrl> fileUrl = std::nullopt,
                                      std::optional<MimeType> fileType = std::nullopt, bool isCollage = false,
                                      std::optional<GuestSession::MediaData> portrait = std::nullopt) {
        auto out = std::make_shared<Produced>();
        std::atomic<bool> done{false};
        // References that exist before the work starts, the test's own included. With one pointer
        // in the test this is 1, and the last wait below ends when the count is back at 1.
        const long held = s.use_count();
        s->mediaProduced(std::move(data), std::move(portrait), size, fileUrl, fileType, isCollage, std::nullopt,
                         [out, &done](GuestSessionFile::Ptr file, std::optional<QImage> preview) {
                             out->file = file;
                             out->preview = preview;
                             ++out->calls;
                             // Set last, so the waiting thread finds the file, the preview and the
                             // count already written.
                             done = true;
                         });
        EXPECT_TRUE(testsupport::spinUntil([&] { return done.load(); }, 60000));
        // The group is left right after the completion, and the work lets go
        // of the session when it ends.
        EXPECT_TRUE(testsupport::spinUntil([&] { return s->guestSessionDispatchGroup.count() == 0; }));
        EXPECT_TRUE(testsupport::spinUntil([&] { return s.use_count() <= held; }));
        return out;
    }

    static QStringList names(const std::vector<GuestSessionFile::Ptr>& files) {
        QStringList out;
        for (const auto& f : files) out << f->filename;
        return out;
    }

    const QString eventId = "event-1";
    std::optional<testsupport::TestEnvironment> env;
    // Removed with its contents when the fixture is destroyed, which is after TearDown.
    QTemporaryDir dir;
};

}  // namespace sessiontest
