/*
 * Drives guest sessions from media intake to finalisation on an offscreen UI fixture and lets a
 * test inspect the files they leave. SetUp puts the device settings and the event in place before
 * a session is made, and replaces the montage maker with a recorder, so a test checks what was
 * asked for and no montage is rendered. Media go in through produce(), finalise() then closes the
 * intake, and files() or collageOf() read the result. Completions may arrive on another thread, so
 * results travel through shared state behind a mutex or an atomic. TearDown waits for the
 * sessions' remaining work before it lets go of them.
 */
#pragma once
// Guest session tests: a fresh context with manual time and logging on, one
// event in the events table, small templates (180 x 120) with colour
// backgrounds and media slots, guest photos of one colour each, and waits
// that fail instead of hanging.

#include "tests/model/ModelStoreSupport.h"
#include "tests/widgets/UiTestSupport.h"
#include "capture/CaptureDiagnostics.h"
#include "guestsession/GuestSession.h"
#include "guestsession/GuestSessionSeams.h"
#include "model/ColorLayer.h"
#include "model/Event.h"
#include "model/MediaLayer.h"
#include "platform/foundation/Defaults.h"
#include "platform/imaging/ImageCodec.h"
#include "session/Current.h"
#include "support/WLog.h"

#include <QFile>
#include <QImage>
#include <atomic>
#include <mutex>

namespace finishtest {

using namespace tolva;
using CaptureType = EventSettings::CaptureType;
using modeltest::LogTail;

// With the default slot width of 0.5 a slot measures 90 x 120 pixels, the default photo size of
// jpeg() and produce(), so such a photo fills its slot without cropping.
inline const QSizeF templateSize{180, 120};

// Colour background; `slotCount` media layers side by side, each `width` of the
// canvas wide (a fraction) and the full height.
inline Template makeTemplate(const QString& id, int slotCount, double width = 0.5, QSizeF size = templateSize) {
    Template t;
    t.id = id;
    t.name = id;
    t.sizePixels = size;
    std::vector<LayerContainer> layers;
    ColorLayer background;
    background.color = Color(QColor(Qt::white));
    layers.emplace_back(background);
    for (int i = 0; i < slotCount; ++i) {
        MediaLayer slot;
        slot.order = i;
        slot.resizingBehavior = LayerResizingBehavior::scaleAspectFill;
        // Origin and size are fractions of the canvas: at width 0.5 the second slot starts at 0.5,
        // pixel 90 of 180. A third one would start at 1.0, outside the canvas, so more slots need
        // a smaller width.
        slot.origin = QPointF(width * i, 0);
        slot.size = QSizeF(width, 1);
        layers.emplace_back(slot);
    }
    t.setLayers(std::move(layers));
    return t;
}

// An encoding failure comes back as an empty array and fails no expectation here.
inline QByteArray jpeg(QColor colour, QSize size = {90, 120}) {
    QImage image(size, QImage::Format_RGB32);
    image.fill(colour);
    return platform::encodeJpeg(image).value_or(QByteArray());
}

// JPEG is lossy, so colours are compared per channel with a margin. The bound is inclusive: 212
// against 200 passes, 213 does not. Alpha is ignored.
inline bool near(QRgb p, QColor c, int tolerance = 12) {
    return std::abs(qRed(p) - c.red()) <= tolerance && std::abs(qGreen(p) - c.green()) <= tolerance &&
           std::abs(qBlue(p) - c.blue()) <= tolerance;
}

// Montages asked of the montage maker.
struct MontageCall {
    GuestSessionFile::Ptr file;
    std::vector<std::pair<GuestSessionFile::Ptr, double>> media;
    // Tells only whether an upload request came along; the request itself is not kept.
    bool upload = false;
};

class SessionTest : public OffscreenUiTest {
protected:
    void SetUp() override {
        OffscreenUiTest::SetUp();
        platform::Defaults::standard().setValue(QString::fromLatin1(loggingEnabledKey), true);
        DeviceSettings device;
        device.cameraRollDisabled = true;
        Current::setDeviceSettings(device);
        setEvent();
        // Records the request and returns without producing a file, so no montage from here turns
        // up among the session's files.
        GuestSessionSeams::shared().makeMontage = [this](const std::shared_ptr<GuestSession>&, const GuestSessionFile::Ptr& file,
                                                         const std::optional<Template>&,
                                                         const GuestSessionSeams::MontageMedia& media,
                                                         const std::optional<UploadRequest>& upload) {
            // Makes the recording independent of the thread that asks. A test that reads montages
            // while work is running needs the same lock.
            std::lock_guard lock(montageMutex);
            montages.push_back({file, media, upload.has_value()});
        };
    }
    void TearDown() override {
        // Waiting comes before clearing, since running work may still report to this fixture. The
        // sessions go before the base class takes its environment down.
        for (const auto& s : sessions) EXPECT_TRUE(drained(s)) << "session work still running";
        sessions.clear();
        OffscreenUiTest::TearDown();
    }

    // The event "ev1" with these settings changes.
    void setEvent(const std::function<void(EventSettings&)>& change = {}) {
        Event event;
        event.id = QStringLiteral("ev1");
        event.name = QStringLiteral("Party");
        event.galleryId = QStringLiteral("g1");
        event.settings.brismereEnabled = false;
        event.settings.autoGifFromPhotos = true;
        // Runs after the defaults above, so a test can override them.
        if (change) change(event.settings);
        // Replaces the whole cache: an event set earlier is gone.
        Event::setCache({{*event.id, event}});
    }

    std::shared_ptr<GuestSession> makeSession(CaptureType type, std::optional<Template> t) {
        auto s = GuestSession::make(std::nullopt, std::nullopt, QStringLiteral("tenant"), QStringLiteral("g1"),
                                    QStringLiteral("ev1"), type, std::move(t), false, std::nullopt);
        // A session is made only for a cached event, so the ids above have to match those in
        // setEvent(). A refused one is returned as null and not kept.
        if (s) sessions.push_back(s);
        return s;
    }

    // One medium through the intake; its file (none when refused).
    GuestSessionFile::Ptr produce(const std::shared_ptr<GuestSession>& s, const QByteArray& bytes,
                                  MimeType type = MimeType::jpg, QSizeF size = {90, 120}) {
        struct Result {
            std::mutex m;
            bool done = false;
            GuestSessionFile::Ptr file;
        };
        // Shared with the completion, which may still run after the wait below has given up and
        // this call has returned.
        auto result = std::make_shared<Result>();
        s->mediaProduced(std::make_pair(bytes, type), std::nullopt, size, std::nullopt, std::nullopt, false, std::nullopt,
                         [result](GuestSessionFile::Ptr file, std::optional<QImage>) {
                             std::lock_guard lock(result->m);
                             result->file = std::move(file);
                             result->done = true;
                         });
        EXPECT_TRUE(waitForCondition([&] {
            std::lock_guard lock(result->m);
            return result->done;
        }));
        std::lock_guard lock(result->m);
        return result->file;
    }

    // allMediaIsFinal() until its completion has run and the work drained.
    void finalise(const std::shared_ptr<GuestSession>& s) {
        // A counter and not a flag: it is read again after the session has drained, which catches
        // a completion that runs twice.
        auto called = std::make_shared<std::atomic<int>>(0);
        s->allMediaIsFinal({}, [called] { ++*called; });
        EXPECT_TRUE(waitForCondition([&] { return called->load() == 1; }));
        EXPECT_TRUE(drained(s));
        EXPECT_EQ(called->load(), 1);
    }

    // The session's dispatch group is empty (within 15 s of real time).
    static bool drained(const std::shared_ptr<GuestSession>& s) {
        // An empty group also reads as drained before any work has entered it, so ask only after
        // the call under test.
        return waitForCondition([&] { return s->guestSessionDispatchGroup.count() == 0; });
    }

    // Copies the list under the session's semaphore, so the caller can walk it while the session
    // goes on adding. The file objects themselves stay shared.
    static std::vector<GuestSessionFile::Ptr> files(const std::shared_ptr<GuestSession>& s) {
        s->semaphore.wait();
        auto list = s->filesToUpload;
        s->semaphore.signal();
        return list;
    }

    // Gives the first collage that can be decoded. A missing collage and an unreadable one both
    // come back as no image. The decode runs on the copied list, without holding the semaphore.
    static std::optional<QImage> collageOf(const std::shared_ptr<GuestSession>& s) {
        for (const auto& f : files(s))
            if (f->isCollage) {
                QImage image(f->url.toLocalFile());
                if (!image.isNull()) return image;
            }
        return std::nullopt;
    }

    std::mutex montageMutex;
    std::vector<MontageCall> montages;
    std::vector<std::shared_ptr<GuestSession>> sessions;
};

}  // namespace finishtest
