// The collage rendering with its cache, which the preview and the prints
// share, and the finalisation's collage file.

#include "guestsession/GuestSessionCollage.h"

#include "guestsession/GuestSession.h"

#include "support/ImageHelpers.h"
#include "capture/CaptureDiagnostics.h"
#include "capture/CurrentCamera.h"
#include "guestsession/GuestSessionSeams.h"
#include "imaging/ImageProcessor.h"
#include "imaging/LayerRenderer.h"
#include "model/MediaLayer.h"
#include "printing/CollagePrint.h"
#include "session/Current.h"
#include "support/WLog.h"

#include <QFile>
#include <cmath>

namespace tolva {

namespace {

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// A floating-point number as the logs show it: always with a fraction.
QString floatText(double value) {
    // 'g' prints 1024 as "1024", which becomes "1024.0" below; 1e20 comes out with an exponent and
    // stays as it is, as do inf and nan.
    QString text = QString::number(value, 'g', 15);
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

bool isStill(const GuestSessionFile::Ptr& file) { return imageMimeTypes.contains(file->mimeType); }

}  // namespace

// Fits the template's aspect ratio inside the requested size and rounds up to whole pixels. A 1200
// by 1800 template asked for at 600 by 600 gives ratios 2 and 3, so the height limits and the
// width becomes 600 * 1200 / 1800 = 400, hence 400 by 600. With useTemplateSize the request is not
// looked at.
QSizeF GuestSessionCollage::collageRenderSize(const QSizeF& templateSize, const QSizeF& requested, bool useTemplateSize) {
    if (useTemplateSize) return templateSize;
    const double tw = templateSize.width(), th = templateSize.height();
    double rw = requested.width(), rh = requested.height();
    if (rw > 0 && rh > 0 && tw > 0 && th > 0) {
        if (tw / rw > th / rh)
            rh = rw * th / tw;
        else
            rw = rh * tw / th;
    }
    // Never larger than the template itself.
    if (rw < tw && rh < th) return QSizeF(std::ceil(rw), std::ceil(rh));
    return templateSize;
}

// Encodes the image first and without the session lock, which is then held only to create the file
// entry and later to list it. Without an image, or when encoding fails, it logs and leaves the
// session unchanged.
void GuestSessionCollage::addCollageFile(const std::optional<QImage>& image, qint64 collageNumber,
                                  const std::optional<QString>& templateId) {
    std::optional<QByteArray> data;
    if (image) data = ImageProcessor::uiImageToJPGData(OrientedImage{*image, std::nullopt, ImageOrientation::up},
                                                        ImageProcessor::JPGCompressionUseCase::uploadCollage);
    if (!data) {
        WLog(QStringLiteral("GuestSession allMediaIsFinal() - did not generate collage (2)"));
        return;
    }
    WLog(QStringLiteral("Lossy image coding (6) - generateFullSizeCollage not for printing (template upload)"));
    auto held = session_.hold();
    const GuestSessionFile::Ptr file =
        session_.createFile(session_.guestSessionUuid + QLatin1Char('_') + QString::number(collageNumber), MimeType::jpg,
                   QSizeF(image->size()), true, false, templateId);
    // The disk write can be slow, so other threads may use the session's lists meanwhile; the new
    // file is not yet in filesToUpload and they cannot pick it up half written.
    held.unlock();
    QFile out(file->url.toLocalFile());
    // Writing fewer bytes than were encoded counts as a failure too, and the file then stays out
    // of filesToUpload.
    if (!out.open(QIODevice::WriteOnly) || out.write(*data) != data->size()) {
        WLog(QStringLiteral("GuestSession allMediaIsFinal() - did not generate collage (1)"));
        return;
    }
    // Closing flushes the buffered bytes, which has to happen before another thread can find the
    // file in the list.
    out.close();
    held.lock();
    // The file was created with isCollage set, so renderCollage() does not take it as a photo for
    // a later collage.
    session_.filesToUpload.push_back(file);
}

// Wraps renderCollage() in one enter and leave of the session's group, so that its many early
// returns all pass the same leave and a cache clear waits for the render. Capture types other than
// photo and aiPhoto are turned away before the enter, which keeps the pair balanced.
std::optional<QImage> GuestSessionCollage::generateCollage(const Template& t, const QSizeF& size, bool useTemplateSize,
                                                    const std::function<void()>& willRender, bool forPrinting,
                                                    bool sharpenSmallPhotoAreas) {
    if (session_.captureType != EventSettings::CaptureType::photo && session_.captureType != EventSettings::CaptureType::aiPhoto)
        return std::nullopt;
    crashLog(QStringLiteral("guestSessionDispatchGroup ") + session_.guestSessionUuid + QStringLiteral(" - enter 6"));
    session_.guestSessionDispatchGroup.enter();
    const std::optional<QImage> image = renderCollage(t, size, useTemplateSize, willRender, forPrinting, sharpenSmallPhotoAreas);
    crashLog(QStringLiteral("guestSessionDispatchGroup ") + session_.guestSessionUuid + QStringLiteral(" - leave 6"));
    session_.guestSessionDispatchGroup.leave();
    return image;
}

// Renders a collage once per cache key and shares the image with other threads that ask for the
// same key. An entry's semaphore starts at 0, so the thread that inserts it already counts as its
// holder and the others wait. From then on each return must signal exactly once: a missing signal
// would leave the waiters blocked for good, a second one would let two threads in together.
std::optional<QImage> GuestSessionCollage::renderCollage(const Template& t, const QSizeF& size, bool useTemplateSize,
                                                  const std::function<void()>& willRender, bool forPrinting,
                                                  bool sharpenSmallPhotoAreas) {
    // A template without an id cannot be keyed: nothing is rendered.
    if (!t.id) return std::nullopt;
    const QSizeF renderedSize = collageRenderSize(t.sizePixels, size, useTemplateSize);
    // Photos and stickers are not part of the key, so after they change the old image is served
    // until clearTemplateCache() has run.
    const GuestSession::TemplateCacheKey key{*t.id, renderedSize, forPrinting};

    // The entry this thread renders for; only its holder writes or signals it.
    std::shared_ptr<GuestSession::TemplateCacheValue> owned;
    // One hold of the lock covers the copies of stickers and files as well as the lookup and
    // insertion, so two threads cannot both miss the key and insert an entry.
    auto held = session_.hold();
    const std::vector<PhotoLayer> stickers = session_.stickerLayers;
    std::vector<GuestSessionFile::Ptr> selected;
    for (const GuestSessionFile::Ptr& file : session_.filesToUpload)
        if (isStill(file) && !file->isCollage) selected.push_back(file);
    // An AI photo collage uses just the last still in the list: of three stills the first two are
    // erased.
    if (session_.captureType == EventSettings::CaptureType::aiPhoto && selected.size() > 1)
        selected.erase(selected.begin(), selected.end() - 1);
    const auto found = session_.templateImages.constFind(key);
    if (found == session_.templateImages.cend()) {
        owned = std::make_shared<GuestSession::TemplateCacheValue>();
        session_.templateImages.insert(key, owned);
        held.unlock();
    } else {
        const std::shared_ptr<GuestSession::TemplateCacheValue> entry = found.value();
        // The session lock must be free before the wait, because the rendering thread needs it to
        // store its image; waiting with it held would deadlock both.
        held.unlock();
        entry->semaphore.wait();
        if (entry->image) {
            const QImage shared = *entry->image;
            // Passes the semaphore on to the next waiter, so the threads queued for this image
            // wake one after another.
            entry->semaphore.signal();
            return shared;
        }
        // The semaphore taken by the wait stays held, which puts this thread in the same position
        // as one that has just inserted the entry.
        owned = entry;  // the last render failed: this thread tries again
    }
    // For the failing returns: the entry stays in the cache without an image, so the next thread
    // to get the semaphore renders again.
    const auto release = [&owned] {
        if (owned) owned->semaphore.signal();
    };

    // Not called when the cache supplies the image, but called even if the render then fails for
    // lack of photos. The entry's semaphore is held here, so a callback that asks for the same key
    // on this thread would block for ever.
    if (willRender) willRender();

    std::vector<const MediaLayer*> mediaLayers;
    for (const LayerContainer& layer : t.layers())
        if (const MediaLayer* m = layer.as<MediaLayer>()) mediaLayers.push_back(m);
    const size_t wanted = mediaLayers.size();
    std::vector<LayerRenderer::MediaDataContainer> media;
    // Fills the template's media layers in list order and skips a file that cannot be opened, so a
    // later still moves up. With three layers and four stills of which the second is unreadable,
    // the first, third and fourth are used.
    for (const GuestSessionFile::Ptr& file : selected) {
        if (media.size() >= wanted) break;
        QFile in(file->url.toLocalFile());
        if (!in.open(QIODevice::ReadOnly)) continue;
        LayerRenderer::MediaDataContainer item;
        item.data = in.readAll();
        media.push_back(std::move(item));
    }
    // The test for empty matters when the template has no media layer: wanted is then 0, the loop
    // stops at once and no collage is made.
    if (media.empty() || media.size() < wanted) {
        WLog(QStringLiteral("generateCollage() - not enough files, not creating collage"));
        release();
        return std::nullopt;
    }

    // One short side is enough to make an area small, and a layer without a size counts as 0 by 0.
    const bool hasSmallerPhotoAreas = std::any_of(mediaLayers.begin(), mediaLayers.end(), [](const MediaLayer* m) {
        const QSizeF s = m->size.value_or(QSizeF(0, 0));
        return s.width() < smallPhotoAreaFraction || s.height() < smallPhotoAreaFraction;
    });
    WLog(QStringLiteral("generateCollage: template.id=") + *t.id + QStringLiteral(" template.sizePixels=(") +
         floatText(t.sizePixels.width()) + QStringLiteral(", ") + floatText(t.sizePixels.height()) +
         QStringLiteral(") renderedSize=(") + floatText(renderedSize.width()) + QStringLiteral(", ") +
         floatText(renderedSize.height()) + QStringLiteral("), loaded data for ") + QString::number(media.size()) +
         QStringLiteral(" photos, ") + QString::number(stickers.size()) +
         QStringLiteral(" sticker layers, hasSmallerPhotoAreas=") + boolText(hasSmallerPhotoAreas));

    // Both values stay empty, and nothing is passed for sharpening, without global device
    // settings. A print takes the print values whatever the size of its photo areas; the screen
    // values need both the caller's flag and a small area.
    std::optional<double> radius;
    std::optional<double> amount;
    if (const std::optional<DeviceSettingsGlobal> global = Current::deviceSettingsGlobal()) {
        if (forPrinting) {
            radius = global->sharpenPrintRadius;
            amount = global->sharpenPrintAmount;
        } else if (sharpenSmallPhotoAreas && hasSmallerPhotoAreas) {
            radius = global->sharpenScreenRadius;
            amount = global->sharpenScreenAmount;
        }
    }

    std::vector<LayerContainer> layers = t.layers();
    // These are the stickers copied under the lock at the start, so an edit made during the render
    // does not reach this image. They follow the template's own layers in the list.
    for (const PhotoLayer& sticker : stickers) layers.emplace_back(sticker);
    const std::optional<platform::Image> rendered = LayerRenderer::shared().renderToCIImage(
        layers, media, LayerRenderer::ResizeMethod::vImage, radius, amount, renderedSize, 1.0);
    if (!rendered) {
        WLog(QStringLiteral("generateCollage: ERROR, renderToUIImage failed"));
        release();
        return std::nullopt;
    }
    const std::optional<QImage> bitmap = renderedBitmap(*rendered);
    // A null bitmap counts as a failure, so that it is not cached and handed to later callers as a
    // finished collage.
    if (!bitmap || bitmap->isNull()) {
        WLog(QStringLiteral("generateCollage: ERROR in createCGImage"));
        release();
        return std::nullopt;
    }
    if (owned) {
        held.lock();
        // The image must be stored before the signal, since a waiter looks for it as soon as it
        // wakes and would render again if it found none.
        owned->image = *bitmap;
        held.unlock();
        owned->semaphore.signal();
    }
    return bitmap;
}

// Enters the group on the calling thread, before the work is queued, so a cache clear requested
// right after this call already waits for it. The block's shared pointer keeps the session alive
// until it ends. Completion runs on the background queue after the leave, so it must hop to the
// main queue itself if it needs it.
void GuestSessionCollage::generateCollageAsync(const Template& t, std::function<void()> willRender, bool forPrinting,
                                        std::function<void(std::optional<QImage>)> completion) {
    crashLog(QStringLiteral("guestSessionDispatchGroup ") + session_.guestSessionUuid + QStringLiteral(" - enter 5"));
    session_.guestSessionDispatchGroup.enter();
    auto self = session_.shared_from_this();
    platform::DispatchQueue::global(platform::DispatchQueue::QoS::UserInitiated)
        ->async([self, t, willRender = std::move(willRender), forPrinting, completion = std::move(completion)] {
            // The default QSizeF has sides of -1, which do no harm because useTemplateSize is true
            // and the size is ignored.
            const std::optional<QImage> image = self->collage.generateCollage(t, QSizeF(), true, willRender, forPrinting, true);
            platform::DispatchQueue::main()->async([] { GuestSessionSeams::shared().reapplyBluetoothState(); });
            crashLog(QStringLiteral("guestSessionDispatchGroup ") + self->guestSessionUuid + QStringLiteral(" - leave 5"));
            self->guestSessionDispatchGroup.leave();
            if (completion) completion(image);
        });
}

// Works from a copy of the session's template taken under the lock. Without a template it answers
// at once on the calling thread; a failed render is answered on the main queue. Without a printer
// the collage is rendered as for the screen and shares that cache entry.
void GuestSessionCollage::generatePrintData(std::optional<GuestMediaProducer::Insets> insets,
                                     std::shared_ptr<AirprintPrinter> printer, std::optional<platform::Image> qrCode,
                                     GuestMediaProducer::PrintDataCompletion completion) {
    auto held = session_.hold();
    const std::optional<Template> t = session_.sessionTemplate;
    held.unlock();
    if (!t) {
        if (completion) completion(std::nullopt, false);
        return;
    }
    // The cache holds the collage as rendered for a printer; the QR code,
    // the printer's doubling and bleed and the insets go on afterwards, so
    // no printer's sheet is ever served to another.
    generateCollageAsync(*t, {}, printer != nullptr,
                         [t, insets, printer, qrCode, completion = std::move(completion)](std::optional<QImage> image) {
                             // The render's completion arrives on a background thread; the copies
                             // captured here carry the image and the caller's completion over to
                             // the main queue, where the sheet is put together.
                             platform::DispatchQueue::main()->async([=] {
                                 if (!image) {
                                     if (completion) completion(std::nullopt, false);
                                     return;
                                 }
                                 CollagePrint::generate(platform::Image(*image), t->id, insets, printer, qrCode, completion);
                             });
                         });
}

// Does not clear at once: the notification fires when the group has no outstanding work of any
// kind, so a render already under way ends first and its image is dropped too. Code inside an
// enter and leave pair must not wait for the completion, as its own pair would hold it back.
void GuestSessionCollage::clearTemplateCache(std::function<void()> completion) {
    std::weak_ptr<GuestSession> weak = session_.shared_from_this();
    session_.guestSessionDispatchGroup.notify(platform::DispatchQueue::global(), [weak, completion = std::move(completion)] {
        // The weak pointer lets the session go while the clear is pending; completion is still
        // called on the main queue in that case.
        if (const std::shared_ptr<GuestSession> self = weak.lock()) {
            auto held = self->hold();
            // A thread still waiting on an entry holds its own shared pointer to it, so emptying
            // the table does not destroy the semaphore under it.
            self->templateImages.clear();
        }
        if (completion) platform::DispatchQueue::main()->async(completion);
    });
}

// Starts a screen render whose only product is the cache entry, to be fetched later with
// madeAhead().
void GuestSessionCollage::makeAhead(const Template& t) {
    // In the session's group from now: a cache clear (a look, a scene,
    // stickers) waits for this render and drops it.
    crashLog(QStringLiteral("guestSessionDispatchGroup ") + session_.guestSessionUuid + QStringLiteral(" - enter ahead"));
    session_.guestSessionDispatchGroup.enter();
    auto self = session_.shared_from_this();
    platform::DispatchQueue::global()->async([self, t] {
        // These arguments must lead to the key that madeAhead() builds, which is the template's
        // full pixel size with forPrinting false; another size would leave the image unfound.
        self->collage.generateCollage(t, QSizeF(), true, {}, false, true);
        crashLog(QStringLiteral("guestSessionDispatchGroup ") + self->guestSessionUuid + QStringLiteral(" - leave ahead"));
        self->guestSessionDispatchGroup.leave();
    });
}

// Fetches a collage from the cache without ever rendering one. It blocks while a render for the
// key is running, and returns none when that render failed. It also returns none when no entry
// exists yet, which includes the time between makeAhead() and the start of its queued block. The
// caller must not hold the session lock, which is not re-entrant.
std::optional<QImage> GuestSessionCollage::madeAhead(const Template& t, bool forPrinting) {
    if (!t.id) return std::nullopt;
    auto held = session_.hold();
    const auto found = session_.templateImages.constFind(GuestSession::TemplateCacheKey{*t.id, t.sizePixels, forPrinting});
    if (found == session_.templateImages.cend()) return std::nullopt;
    const std::shared_ptr<GuestSession::TemplateCacheValue> entry = found.value();
    // As in renderCollage(), the lock is released before the wait so that the renderer can store
    // its image; the shared pointer keeps the entry alive if the cache is cleared meanwhile.
    held.unlock();
    // Held by its renderer until the render ends.
    entry->semaphore.wait();
    const std::optional<QImage> image = entry->image;
    entry->semaphore.signal();
    return image;
}

}  // namespace tolva
