// The end of a guest's capture (the session finalised, its montage and
// collage made, then saved and uploaded) and the collage rendering with its
// cache, which the preview and the prints share.

#include "guestsession/GuestSession.h"
#include "guestsession/CollageAhead.h"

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
    QString text = QString::number(value, 'g', 15);
    if (std::isfinite(value) && !text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')))
        text += QStringLiteral(".0");
    return text;
}

bool isStill(const GuestSessionFile::Ptr& file) { return imageMimeTypes.contains(file->mimeType); }

}  // namespace

QSizeF GuestSession::collageRenderSize(const QSizeF& templateSize, const QSizeF& requested, bool useTemplateSize) {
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

GuestSession::State GuestSession::currentState() {
    const auto held = hold();
    return state;
}

void GuestSession::allMediaIsFinal(std::function<void()> sessionUrlReady, std::function<void()> completion) {
    enterGroup(QStringLiteral("3"));
    // Intake tasks may register files meanwhile: the list is counted, pruned
    // and read in one hold of the lock.
    std::vector<GuestSessionFile::Ptr> stills;
    auto held = hold();
    WLog(QStringLiteral("GuestSession allMediaIsFinal() on main, filesToUpload.count=") +
         QString::number(filesToUpload.size()));
    if (captureType == EventSettings::CaptureType::gif)
        std::erase_if(filesToUpload, [](const GuestSessionFile::Ptr& file) { return isStill(file); });
    for (const GuestSessionFile::Ptr& file : filesToUpload)
        if (isStill(file)) stills.push_back(file);
    held.unlock();
    CurrentCamera::remakeCameraIfPortraitEffectEnabled();

    std::optional<qint64> montageNumber;
    if (eventSettings.autoGifFromPhotos && stills.size() >= 2 && captureType != EventSettings::CaptureType::aiPhoto)
        montageNumber = filenameCounter++;
    const qint64 collageNumber = filenameCounter++;
    const std::optional<Template> montageTemplate = singlePhotoTemplate();

    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self, sessionUrlReady = std::move(sessionUrlReady),
                                              completion = std::move(completion), montageNumber, collageNumber,
                                              montageTemplate, stills = std::move(stills)]() mutable {
        self->finalise(std::move(sessionUrlReady), std::move(completion), montageNumber, collageNumber, montageTemplate,
                       stills);
    });
}

void GuestSession::finalise(std::function<void()> sessionUrlReady, std::function<void()> completion,
                            std::optional<qint64> montageNumber, qint64 collageNumber,
                            const std::optional<Template>& montageTemplate,
                            const std::vector<GuestSessionFile::Ptr>& stills) {
    auto held = hold();
    WLog(QStringLiteral("GuestSession allMediaIsFinal() off main, filesToUpload.count=") +
         QString::number(filesToUpload.size()));
    const std::shared_ptr<VivrelProcessor> vivrel = vivrelProcessor;
    held.unlock();
    if (vivrel) GuestSessionSeams::shared().vivrelAllMediaIsFinal(vivrel);

    held.lock();
    sessionUrlReadyBlock = std::move(sessionUrlReady);
    if (state != State::readyForMedia) {
        const State seen = state;
        WLog(QStringLiteral("GuestSession allMediaIsFinal() not expected while in state of ") + rawValue(seen) +
             QStringLiteral(", no-op"));
        held.unlock();
        leaveGroup(QStringLiteral("3b"));
        if (completion) completion();
        return;
    }
    state = State::allMediaFinalized;
    GuestSessionFile::Ptr montage;
    if (montageNumber) {
        const QString name = guestSessionUuid + QLatin1Char('_') + QString::number(*montageNumber);
        const std::optional<DudidEzorurScene> scene = singleScene() ? singleScene() : selectedScene;
        montage = GuestSessionFile::make(folderUrl().resolved(QUrl(name + QStringLiteral(".mp4"))), name, false,
                                         QSizeF(0, 0), MimeType::mp4, std::nullopt,
                                         montageTemplate ? montageTemplate->id : std::nullopt, scene, imageFilter);
        if (!filesToUpload.empty() && filesToUpload.back()->shutterDate)
            montage->shutterDate = filesToUpload.back()->shutterDate->addSecs(1);
    }
    held.unlock();

    const bool preview = Current::isPreviewMode();
    if (!preview) analyticsEvent(QStringLiteral("contentFinal contentType=") + rawValue(captureType));
    if (montage) {
        GuestSessionSeams::MontageMedia media;
        for (const GuestSessionFile::Ptr& still : stills) media.emplace_back(still, montageStillSeconds);
        std::optional<UploadRequest> upload;
        const auto& deviceLookup = GuestSessionActions::deviceIdCount();
        if (!preview && eventSettings.brismereEnabled)
            if (const std::optional<qint64> device = deviceLookup ? deviceLookup() : std::nullopt)
                upload = uploadRequest(*montage, *device);
        GuestSessionSeams::shared().makeMontage(shared_from_this(), montage, montageTemplate, media, upload);
    }

    held.lock();
    const std::optional<Template> collageTemplate = sessionTemplate;
    const size_t fileCount = filesToUpload.size();
    held.unlock();
    if (!collageTemplate || (captureType == EventSettings::CaptureType::aiPhoto && fileCount < 2)) {
        if (completion) completion();
        saveAndUpload();
        return;
    }
    auto self = shared_from_this();
    generateCollageAsync(*collageTemplate, {}, false,
                         [self, completion = std::move(completion), collageNumber,
                          templateId = collageTemplate->id](std::optional<QImage> image) {
                             self->addCollageFile(image, collageNumber, templateId);
                             if (completion) completion();
                             self->saveAndUpload();
                         });
}

void GuestSession::addCollageFile(const std::optional<QImage>& image, qint64 collageNumber,
                                  const std::optional<QString>& templateId) {
    std::optional<QByteArray> data;
    if (image) data = ImageProcessor::uiImageToJPGData(OrientedImage{*image, std::nullopt, ImageOrientation::up},
                                                        ImageProcessor::JPGCompressionUseCase::uploadCollage);
    if (!data) {
        WLog(QStringLiteral("GuestSession allMediaIsFinal() - did not generate collage (2)"));
        return;
    }
    WLog(QStringLiteral("Lossy image coding (6) - generateFullSizeCollage not for printing (template upload)"));
    auto held = hold();
    const GuestSessionFile::Ptr file =
        createFile(guestSessionUuid + QLatin1Char('_') + QString::number(collageNumber), MimeType::jpg,
                   QSizeF(image->size()), true, false, templateId);
    held.unlock();
    QFile out(file->url.toLocalFile());
    if (!out.open(QIODevice::WriteOnly) || out.write(*data) != data->size()) {
        WLog(QStringLiteral("GuestSession allMediaIsFinal() - did not generate collage (1)"));
        return;
    }
    out.close();
    held.lock();
    filesToUpload.push_back(file);
}

std::optional<QImage> GuestSession::generateCollage(const Template& t, const QSizeF& size, bool useTemplateSize,
                                                    const std::function<void()>& willRender, bool forPrinting,
                                                    bool sharpenSmallPhotoAreas) {
    if (captureType != EventSettings::CaptureType::photo && captureType != EventSettings::CaptureType::aiPhoto)
        return std::nullopt;
    crashLog(QStringLiteral("guestSessionDispatchGroup ") + guestSessionUuid + QStringLiteral(" - enter 6"));
    guestSessionDispatchGroup.enter();
    const std::optional<QImage> image = renderCollage(t, size, useTemplateSize, willRender, forPrinting, sharpenSmallPhotoAreas);
    crashLog(QStringLiteral("guestSessionDispatchGroup ") + guestSessionUuid + QStringLiteral(" - leave 6"));
    guestSessionDispatchGroup.leave();
    return image;
}

std::optional<QImage> GuestSession::renderCollage(const Template& t, const QSizeF& size, bool useTemplateSize,
                                                  const std::function<void()>& willRender, bool forPrinting,
                                                  bool sharpenSmallPhotoAreas) {
    // A template without an id cannot be keyed: nothing is rendered.
    if (!t.id) return std::nullopt;
    const QSizeF renderedSize = collageRenderSize(t.sizePixels, size, useTemplateSize);
    const TemplateCacheKey key{*t.id, renderedSize, forPrinting};

    // The entry this thread renders for; only its holder writes or signals it.
    std::shared_ptr<TemplateCacheValue> owned;
    auto held = hold();
    const std::vector<PhotoLayer> stickers = stickerLayers;
    std::vector<GuestSessionFile::Ptr> selected;
    for (const GuestSessionFile::Ptr& file : filesToUpload)
        if (isStill(file) && !file->isCollage) selected.push_back(file);
    if (captureType == EventSettings::CaptureType::aiPhoto && selected.size() > 1)
        selected.erase(selected.begin(), selected.end() - 1);
    const auto found = templateImages.constFind(key);
    if (found == templateImages.cend()) {
        owned = std::make_shared<TemplateCacheValue>();
        templateImages.insert(key, owned);
        held.unlock();
    } else {
        const std::shared_ptr<TemplateCacheValue> entry = found.value();
        held.unlock();
        entry->semaphore.wait();
        if (entry->image) {
            const QImage shared = *entry->image;
            entry->semaphore.signal();
            return shared;
        }
        owned = entry;  // the last render failed: this thread tries again
    }
    const auto release = [&owned] {
        if (owned) owned->semaphore.signal();
    };

    if (willRender) willRender();

    std::vector<const MediaLayer*> mediaLayers;
    for (const LayerContainer& layer : t.layers())
        if (const MediaLayer* m = layer.as<MediaLayer>()) mediaLayers.push_back(m);
    const size_t wanted = mediaLayers.size();
    std::vector<LayerRenderer::MediaDataContainer> media;
    for (const GuestSessionFile::Ptr& file : selected) {
        if (media.size() >= wanted) break;
        QFile in(file->url.toLocalFile());
        if (!in.open(QIODevice::ReadOnly)) continue;
        LayerRenderer::MediaDataContainer item;
        item.data = in.readAll();
        media.push_back(std::move(item));
    }
    if (media.empty() || media.size() < wanted) {
        WLog(QStringLiteral("generateCollage() - not enough files, not creating collage"));
        release();
        return std::nullopt;
    }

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
    for (const PhotoLayer& sticker : stickers) layers.emplace_back(sticker);
    const std::optional<platform::Image> rendered = LayerRenderer::shared().renderToCIImage(
        layers, media, LayerRenderer::ResizeMethod::vImage, radius, amount, renderedSize, 1.0);
    if (!rendered) {
        WLog(QStringLiteral("generateCollage: ERROR, renderToUIImage failed"));
        release();
        return std::nullopt;
    }
    const std::optional<QImage> bitmap = renderedBitmap(*rendered);
    if (!bitmap || bitmap->isNull()) {
        WLog(QStringLiteral("generateCollage: ERROR in createCGImage"));
        release();
        return std::nullopt;
    }
    if (owned) {
        held.lock();
        owned->image = *bitmap;
        held.unlock();
        owned->semaphore.signal();
    }
    return bitmap;
}

void GuestSession::generateCollageAsync(const Template& t, std::function<void()> willRender, bool forPrinting,
                                        std::function<void(std::optional<QImage>)> completion) {
    crashLog(QStringLiteral("guestSessionDispatchGroup ") + guestSessionUuid + QStringLiteral(" - enter 5"));
    guestSessionDispatchGroup.enter();
    auto self = shared_from_this();
    platform::DispatchQueue::global(platform::DispatchQueue::QoS::UserInitiated)
        ->async([self, t, willRender = std::move(willRender), forPrinting, completion = std::move(completion)] {
            const std::optional<QImage> image = self->generateCollage(t, QSizeF(), true, willRender, forPrinting, true);
            platform::DispatchQueue::main()->async([] { GuestSessionSeams::shared().reapplyBluetoothState(); });
            crashLog(QStringLiteral("guestSessionDispatchGroup ") + self->guestSessionUuid + QStringLiteral(" - leave 5"));
            self->guestSessionDispatchGroup.leave();
            if (completion) completion(image);
        });
}

void GuestSession::generatePrintData(std::optional<GuestMediaProducer::Insets> insets,
                                     std::shared_ptr<AirprintPrinter> printer, std::optional<platform::Image> qrCode,
                                     GuestMediaProducer::PrintDataCompletion completion) {
    auto held = hold();
    const std::optional<Template> t = sessionTemplate;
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
                             platform::DispatchQueue::main()->async([=] {
                                 if (!image) {
                                     if (completion) completion(std::nullopt, false);
                                     return;
                                 }
                                 CollagePrint::generate(platform::Image(*image), t->id, insets, printer, qrCode, completion);
                             });
                         });
}

void GuestSession::clearTemplateCache(std::function<void()> completion) {
    std::weak_ptr<GuestSession> weak = shared_from_this();
    guestSessionDispatchGroup.notify(platform::DispatchQueue::global(), [weak, completion = std::move(completion)] {
        if (const std::shared_ptr<GuestSession> self = weak.lock()) {
            auto held = self->hold();
            self->templateImages.clear();
        }
        if (completion) platform::DispatchQueue::main()->async(completion);
    });
}

}  // namespace tolva

namespace tolva {

void makeCollageAhead(const std::shared_ptr<GuestSession>& session, const Template& t) {
    // In the session's group from now: a cache clear (a look, a scene,
    // stickers) waits for this render and drops it.
    crashLog(QStringLiteral("guestSessionDispatchGroup ") + session->guestSessionUuid + QStringLiteral(" - enter ahead"));
    session->guestSessionDispatchGroup.enter();
    platform::DispatchQueue::global()->async([session, t] {
        session->generateCollage(t, QSizeF(), true, {}, false, true);
        crashLog(QStringLiteral("guestSessionDispatchGroup ") + session->guestSessionUuid + QStringLiteral(" - leave ahead"));
        session->guestSessionDispatchGroup.leave();
    });
}

std::optional<QImage> collageMadeAhead(GuestSession& session, const Template& t, bool forPrinting) {
    if (!t.id) return std::nullopt;
    auto held = session.hold();
    const auto found = session.templateImages.constFind(GuestSession::TemplateCacheKey{*t.id, t.sizePixels, forPrinting});
    if (found == session.templateImages.cend()) return std::nullopt;
    const std::shared_ptr<GuestSession::TemplateCacheValue> entry = found.value();
    held.unlock();
    // Held by its renderer until the render ends.
    entry->semaphore.wait();
    const std::optional<QImage> image = entry->image;
    entry->semaphore.signal();
    return image;
}

}  // namespace tolva
