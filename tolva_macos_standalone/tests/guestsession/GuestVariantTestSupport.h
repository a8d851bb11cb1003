#pragma once
// Helpers of the variant tests: a fresh environment with one event in the
// events table, sessions fed through their media intake, frame services that
// cut the whole frame out (the segmentation model does not ship here),
// template fixtures and waits on completions.

#include "guestsession/GuestSession.h"
#include "imaging/LayerFrameServices.h"
#include "imaging/LocalAssetSeam.h"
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
#include <atomic>
#include <gtest/gtest.h>
#include "platform/media/MovieInfo.h"
#include "video/FrameImageServices.h"

#include <QFileInfo>
#include <QPainter>

namespace varianttest {

using namespace tolva;

// The program's frame services, except that every frame counts as the
// person (an opaque cut-out), so that portrait movies are written.
class WholeFrameCutout : public LayerFrameServices {
public:
    Processed processImage(const QImage& image, bool createMaskData, const std::optional<QString>& filter) override {
        Processed out = LayerFrameServices::processImage(image, false, filter);
        if (createMaskData) out.cutout = image.convertToFormat(QImage::Format_ARGB32);
        return out;
    }
};

struct Done {
    std::atomic<int> calls{0};
    std::function<void()> callback() {
        return [this] { ++calls; };
    }
};

class VariantTest : public ::testing::Test {
protected:
    void SetUp() override {
        env.emplace();
        Event e;
        e.id = eventId;
        e.name = "Gala";
        e.tenantId = "tenant";
        e.galleryId = "gallery";
        Event::cache()[eventId] = e;
        FrameImageServices::setShared(std::make_shared<WholeFrameCutout>());
    }
    void TearDown() override {
        LocalAssetSeam::setLocalUrlLookup({});
        FrameImageServices::setShared(nullptr);
        Event::cache().clear();
        env.reset();
    }

    std::shared_ptr<GuestSession> makeSession(EventSettings::CaptureType type = EventSettings::CaptureType::photo,
                                              std::optional<Template> t = std::nullopt) {
        return GuestSession::make(std::nullopt, std::nullopt, "tenant", "gallery", eventId, type, std::move(t), false,
                                  std::nullopt);
    }
    // The media intake, waiting for its one completion (a failure bound only).
    GuestSessionFile::Ptr produce(const std::shared_ptr<GuestSession>& s, std::optional<GuestSession::MediaData> data,
                                  QSizeF size, std::optional<QUrl> fileUrl, std::optional<MimeType> fileType,
                                  std::optional<GuestSession::MediaData> portrait = std::nullopt) {
        auto out = std::make_shared<GuestSessionFile::Ptr>();
        auto done = std::make_shared<std::atomic<bool>>(false);
        s->mediaProduced(std::move(data), std::move(portrait), size, fileUrl, fileType, false, std::nullopt,
                         [out, done](GuestSessionFile::Ptr file, std::optional<QImage>) {
                             *out = file;
                             *done = true;
                         });
        EXPECT_TRUE(testsupport::spinUntil([&] { return done->load(); }, 60000));
        EXPECT_TRUE(testsupport::spinUntil([&] { return s->guestSessionDispatchGroup.count() == 0; }));
        return *out;
    }
    static bool wait(const std::function<bool()>& done) { return testsupport::spinUntil(done, 90000); }
    static bool waitFor(Done& d, int calls = 1) { return wait([&] { return d.calls.load() >= calls; }); }

    // A template of one media slot over the whole canvas.
    static Template oneSlotTemplate(QSizeF size, const QString& id = "tmpl-1") {
        Template t = Template::blankOneShot(id, size);
        t.id = id;
        return t;
    }

    // A picture file with a left and right half of different colours.
    QString still(const QString& name, QSize size = QSize(64, 48), QColor left = QColor(200, 30, 30),
                  QColor right = QColor(30, 60, 200)) {
        QImage image(size, QImage::Format_ARGB32);
        image.fill(right);
        QPainter(&image).fillRect(0, 0, size.width() / 2, size.height(), left);
        const QString path = dir.filePath(name);
        EXPECT_TRUE(image.save(path));
        return path;
    }

    // A still registered in the session through its media intake.
    GuestSessionFile::Ptr addStill(const std::shared_ptr<GuestSession>& s, QSize size = QSize(64, 48),
                                   std::optional<GuestSession::MediaData> portrait = std::nullopt) {
        QImage image(size, QImage::Format_RGB32);
        image.fill(QColor(30, 160, 90));
        return produce(s, GuestSession::MediaData{platform::encodeJpeg(image).value_or(QByteArray()), MimeType::jpg},
                       QSizeF(size), std::nullopt, std::nullopt, std::move(portrait));
    }
    GuestSessionFile::Ptr addClip(const std::shared_ptr<GuestSession>& s, const QString& name, int frames = 12,
                                  double fps = 12, bool audio = false) {
        testsupport::ClipSpec spec;
        spec.frames = frames;
        spec.fps = fps;
        spec.size = QSize(96, 64);
        spec.audio = audio;
        const QString path = dir.filePath(name);
        EXPECT_TRUE(testsupport::makeClip(path, spec));
        return produce(s, std::nullopt, QSizeF(96, 64), QUrl::fromLocalFile(path), MimeType::mp4);
    }

    // A still as stored (PNG or HEIC); null when it cannot be read.
    static QImage picture(const QUrl& url) {
        QFile f(url.toLocalFile());
        if (!f.open(QIODevice::ReadOnly)) return {};
        const auto decoded = platform::decodeImage(f.readAll());
        return decoded ? decoded->bitmap : QImage();
    }
    // The type and extension variants are written with here.
    static MimeType stillType() { return platform::canEncodeHeic() ? MimeType::heic : MimeType::png; }
    static QString stillExtension() { return description(stillType()); }

    static std::optional<platform::MovieInfo> probe(const QUrl& url) {
        return platform::MovieInfo::probe(url.toLocalFile());
    }
    static std::vector<GuestSessionFile::Ptr> listed(const std::shared_ptr<GuestSession>& s) {
        s->semaphore.wait();
        auto files = s->filesToUpload;
        s->semaphore.signal();
        return files;
    }

    const QString eventId = "event-1";
    std::optional<testsupport::TestEnvironment> env;
    QTemporaryDir dir;
};

}  // namespace varianttest
