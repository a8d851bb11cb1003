/*
 * Sets up a guest's session for one event and takes its captured media into the event's temporary
 * folder. mediaProduced picks a file name under the lock and goes on in the background: createFile
 * makes the record, the lists take it in, putMediaInPlace writes or moves the bytes and makes a
 * preview, and finishMedium reports the result. The dispatch group is entered once for each medium
 * and left once on each way out, after the completion has run. The remaining queries choose among
 * variants, templates and scenes.
 */
#include "guestsession/GuestSession.h"

#include "capture/CaptureDiagnostics.h"
#include "imaging/ImageDrawing.h"
#include "imaging/ImageOrientation.h"
#include "imaging/LayerRenderer.h"
#include "imaging/LocalAssetSeam.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/Folders.h"
#include "platform/imaging/ImageCodec.h"
#include "support/WLog.h"
#include "video/MP4BuilderVideoWriter.h"
#include "video/MovieAsset.h"
#include "video/AssetImageGenerator.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <cmath>

namespace tolva {

namespace {

// The type's description text doubles as the file extension, so changing that text also changes
// the names of the files made here.
QString extension(MimeType type) { return description(type); }

QString boolText(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

// The default text form of a floating-point number: always with a fraction.
QString doubleText(double value) {
    // 1080 becomes "1080.0", 0.5 stays as it is, and a text with an exponent, such as "1e+20",
    // gets no suffix.
    QString text = QString::number(value, 'g', 16);
    if (!text.contains('.') && !text.contains('e') && !text.contains("inf") && !text.contains("nan")) text += ".0";
    return text;
}

bool sceneMatches(const std::optional<DudidEzorurScene>& a, const std::optional<DudidEzorurScene>& b) {
    return a == b;
}

// Returns a copy, so later changes to the cache do not reach the caller.
std::optional<Event> eventInTable(const QString& eventId) {
    const auto& cache = Event::cache();
    const auto it = cache.find(eventId);
    if (it == cache.end()) return std::nullopt;
    return it.value();
}

// Writes bytes to a path in one go; the error text on failure.
std::optional<QString> writeBytes(const QString& path, const QByteArray& bytes) {
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) return out.errorString();
    if (out.write(bytes) != bytes.size()) return out.errorString();
    return std::nullopt;
}

// Renames, or copies and removes across file systems.
std::optional<QString> moveFile(const QString& from, const QString& to) {
    if (!QFileInfo(from).isFile()) return QStringLiteral("no file at ") + from;
    // An existing target is refused, so a move does not overwrite a medium already in the folder.
    if (QFile::exists(to)) return QStringLiteral("a file already lies at ") + to;
    if (QFile::rename(from, to)) return std::nullopt;
    if (!QFile::copy(from, to)) return QStringLiteral("could not copy to ") + to;
    // The source goes only after the copy has succeeded; a failed copy leaves it where it was.
    QFile::remove(from);
    return std::nullopt;
}

}  // namespace

QString rawValue(GuestSession::State state) {
    switch (state) {
    case GuestSession::State::virginal: return QStringLiteral("virginal");
    case GuestSession::State::readyForMedia: return QStringLiteral("readyForMedia");
    case GuestSession::State::allMediaFinalized: return QStringLiteral("allMediaFinalized");
    case GuestSession::State::done: return QStringLiteral("done");
    }
    return {};
}

// The unnamed tag only selects this overload, as functions cannot differ by return type alone.
// Comparing through rawValue keeps the texts in one place.
std::optional<GuestSession::State> fromRawValue(platform::RawTag<GuestSession::State>, const QString& raw) {
    for (auto s : {GuestSession::State::virginal, GuestSession::State::readyForMedia,
                   GuestSession::State::allMediaFinalized, GuestSession::State::done})
        if (rawValue(s) == raw) return s;
    return std::nullopt;
}

QString description(GuestSession::Errors error) {
    return error == GuestSession::Errors::wrongInput ? QStringLiteral("GuestSession.Errors.wrongInput")
                                                     : QStringLiteral("GuestSession.Errors.couldNotCreateThumbnail");
}

// Both dimensions and the printing flag go into the hash along with the id, because one template
// can be cached at several sizes and for print.
size_t qHash(const GuestSession::TemplateCacheKey& key, size_t seed) {
    return qHashMulti(seed, key.templateId, key.renderedSize.width(), key.renderedSize.height(), key.forPrinting);
}

// The longer side becomes 1024 and the other follows the aspect ratio: 4000 x 3000 gives 1024 x
// 768, and 3000 x 4000 gives 768 x 1024. The negated comparisons also catch NaN, which ends in the
// square default like zero and negative sizes.
QSize thumbnailSize(QSizeF size) {
    const double w = size.width(), h = size.height();
    if (!(w > 0) || !(h > 0)) return QSize(1024, 1024);
    if (w > h) return QSize(1024, int(std::lround(h * 1024.0 / w)));
    return QSize(int(std::lround(w * 1024.0 / h)), 1024);
}

// Gives null when the event is not in the cache, since settings, name and user are all copied from
// it.
std::shared_ptr<GuestSession> GuestSession::make(std::optional<QString> guestSessionUuid,
                                                 std::optional<qint64> filenameCounter, QString tenantId,
                                                 QString galleryId, QString eventId,
                                                 EventSettings::CaptureType captureType,
                                                 std::optional<Template> sessionTemplate, bool createdByCamera,
                                                 std::optional<ImageFilter::FilterType> imageFilter) {
    std::optional<Event> event = eventInTable(eventId);
    if (!event) return nullptr;

    std::shared_ptr<GuestSession> s(new GuestSession);
    // Id and counter together form the file names. A caller that passes the id of an earlier
    // session should pass its counter too, or the names begin again at "_1".
    s->guestSessionUuid = guestSessionUuid.value_or(QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    s->filenameCounter = filenameCounter.value_or(1);
    s->imageFilter = imageFilter;
    s->createdByCamera = createdByCamera;
    // From here on the parameters are moved from, so the code below reads the session's members,
    // such as s->eventId, instead.
    s->tenantId = std::move(tenantId);
    s->galleryId = std::move(galleryId);
    s->eventId = std::move(eventId);
    s->captureType = captureType;
    s->sessionTemplate = std::move(sessionTemplate);
    // This copy is what event() falls back on, so the session keeps working when the event leaves
    // the cache.
    s->eventAtCreation_ = *event;
    s->eventSettings = event->settings;
    s->eventName = event->name;
    s->eventIdUser = event->idUser;

    // A GIF takes its number of photos from the event's settings. Otherwise the template decides:
    // three media slots ask for three photos, and no template asks for one.
    if (captureType == EventSettings::CaptureType::gif) s->numberOfPhotosToTake = s->eventSettings.gifNumberOfFrames;
    else s->numberOfPhotosToTake = s->sessionTemplate ? s->sessionTemplate->mediaSlotCount() : 1;
    s->showTakeMore = s->eventSettings.takeMoreEnabled;

    // The folder is shared by the sessions of one event; the session id in each base name keeps
    // their files apart.
    const QString folder = QDir(platform::Folders::temporary()).filePath(QStringLiteral("guestSession/") + s->eventId);
    QDir().mkpath(folder);
    s->folderUrl_ = QUrl::fromLocalFile(folder);

    // The observer holds the session weakly. A strong reference would keep it alive through its
    // own observer, and the destructor that removes the observer would not run.
    std::weak_ptr<GuestSession> weak = s;
    s->memoryWarningToken_ = platform::NotificationCenter::defaultCenter().addObserver(
        memoryWarningNotification, nullptr, nullptr, [weak](const platform::Notification&) {
            if (auto session = weak.lock()) session->memoryWarning();
        });
    return s;
}

GuestSession::~GuestSession() {
    WLog(QStringLiteral("GuestSession: DEINIT"));
    if (memoryWarningToken_) platform::NotificationCenter::defaultCenter().removeObserver(memoryWarningToken_);
}

QString GuestSession::debugDescription() const { return "GuestSession state=" + rawValue(state); }

// Each enter needs exactly one leave with the same pair label. The log lines carry label and
// state, so an enter without its leave can be traced.
void GuestSession::enterGroup(const QString& pair) {
    crashLog("guestSessionDispatchGroup " + guestSessionUuid + " - enter " + pair + ", state=" + rawValue(state));
    guestSessionDispatchGroup.enter();
}

void GuestSession::leaveGroup(const QString& pair, const QString& prefix) {
    crashLog(prefix + "guestSessionDispatchGroup " + guestSessionUuid + " - leave " + pair + ", state=" +
             rawValue(state));
    guestSessionDispatchGroup.leave();
}

// The cache is read on the main queue only. Other queues get the copy from creation, so settings
// changed since then are seen on the main queue but not elsewhere.
Event GuestSession::event() const {
    if (platform::DispatchQueue::main()->isCurrent()) {
        if (auto e = eventInTable(eventId)) return *e;
    }
    return eventAtCreation_;
}

GuestSessionFile::Ptr GuestSession::variant(const GuestSessionFile::Ptr& file, const std::optional<QString>& templateId,
                                            const std::optional<DudidEzorurScene>& scene,
                                            const std::optional<ImageFilter::FilterType>& filter) const {
    if (!file) return nullptr;
    // Images are matched without a template id: the one asked for is dropped for them and counts
    // for other types only.
    const std::optional<QString> wanted = imageMimeTypes.contains(file->mimeType) ? std::nullopt : templateId;
    const auto matches = [&](const GuestSessionFile& f) {
        return f.templateId == wanted && sceneMatches(f.scene, scene) && f.filter == filter;
    };
    if (matches(*file)) return file;
    for (auto it = fileVariants.cbegin(); it != fileVariants.cend(); ++it) {
        const GuestSessionFile::Ptr& candidate = it.value();
        // Variants belong together when they share variantOfUrl. The file passed in is skipped
        // because it was compared before the loop.
        if (!candidate || candidate->variantOfUrl != file->variantOfUrl || sameFile(candidate, file)) continue;
        if (matches(*candidate)) return candidate;
    }
    return nullptr;
}

// A session template with fewer than two slots serves as it is. Otherwise the first template with
// exactly one slot is taken, in the order of the event's templateIds; ids absent from the cache
// are passed over.
std::optional<Template> GuestSession::singlePhotoTemplate() const {
    if (!sessionTemplate) return std::nullopt;
    if (sessionTemplate->mediaSlotCount() < 2) return sessionTemplate;
    const Event e = event();
    const auto& templates = Template::cache();
    for (const QString& id : e.templateIds) {
        const auto it = templates.find(id);
        if (it != templates.end() && it.value().mediaSlotCount() == 1) return it.value();
    }
    return std::nullopt;
}

bool GuestSession::canUsePortraitVideo() const {
    using CT = EventSettings::CaptureType;
    if (captureType == CT::aiPhoto) return false;
    if (!sessionTemplate || sessionTemplate->scenes().empty()) return false;
    // Photo and GIF sessions need at least one file with a portrait URL; other capture types are
    // not held to this.
    if (captureType == CT::photo || captureType == CT::gif) {
        const bool anyPortrait = std::any_of(filesToUpload.begin(), filesToUpload.end(),
                                             [](const GuestSessionFile::Ptr& f) { return f && f->portraitUrl(); });
        if (!anyPortrait) return false;
    }
    // A photo session needs no movie encoder, so it is settled here. The types that remain depend
    // on HEVC with alpha being available.
    if (captureType == CT::photo) return true;
    return MP4BuilderVideoWriter::hevcWithAlphaAvailable();
}

// Gives a scene only when there is no choice to make: the template forces it, it has exactly one,
// and that scene's asset is already on disk.
std::optional<DudidEzorurScene> GuestSession::singleScene() const {
    if (!sessionTemplate || !sessionTemplate->dudidEzorurionForced.value_or(false)) return std::nullopt;
    const std::vector<DudidEzorurScene> scenes = sessionTemplate->scenes();
    if (scenes.size() != 1) return std::nullopt;
    if (!LocalAssetSeam::localUrl(scenes.front().storagePath)) return std::nullopt;
    return scenes.front();
}

// Builds the record and its paths; putMediaInPlace writes the content later. The base name "A_3"
// gives "A_3.<extension>" and, with a portrait, "A_3-portrait.<extension>", both with the
// extension of the main type.
GuestSessionFile::Ptr GuestSession::createFile(const QString& baseName, MimeType mimeType, QSizeF pixelSize,
                                               bool isCollage, bool hasPortrait,
                                               const std::optional<QString>& templateId) {
    const QDir folder(folderUrl_.toLocalFile());
    const QUrl url = QUrl::fromLocalFile(folder.filePath(baseName + "." + extension(mimeType)));
    std::optional<QUrl> portrait;
    if (hasPortrait) portrait = QUrl::fromLocalFile(folder.filePath(baseName + "-portrait." + extension(mimeType)));
    return GuestSessionFile::make(url, baseName, isCollage, pixelSize, mimeType, portrait, templateId, std::nullopt,
                                  imageFilter);
}

void GuestSession::mediaProduced(std::optional<MediaData> data, std::optional<MediaData> portraitData,
                                 QSizeF pixelSize, std::optional<QUrl> fileUrl, std::optional<MimeType> fileMimeType,
                                 bool isCollage, std::optional<QString> templateId,
                                 MediaProducedCompletion completion) {
    analyticsEvent("contentProduced contentType=" + rawValue(captureType));
    // The number is taken under the lock and before the work is queued. Two calls cannot get the
    // same name, and the names follow the order of the calls even if the background blocks run in
    // another order.
    auto held = hold();
    const QString baseName = guestSessionUuid + "_" + QString::number(filenameCounter);
    ++filenameCounter;
    held.unlock();
    // Entered before the block is queued, so the group does not look empty while the medium still
    // waits for its turn.
    enterGroup(QStringLiteral("1"));

    // The strong reference keeps the session alive until the background work has ended.
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self, data = std::move(data), portraitData = std::move(portraitData),
                                              pixelSize, fileUrl = std::move(fileUrl), fileMimeType, isCollage,
                                              templateId = std::move(templateId), baseName,
                                              completion = std::move(completion)]() mutable {
        WLog("GuestSession mediaProduced, isCollage: " + boolText(isCollage) + ", pixelSize=" +
             doubleText(pixelSize.width()) + "x" + doubleText(pixelSize.height()));
        auto held = self->hold();
        // Once the media are finalized or the session is done, nothing more is taken in. The lock
        // is released first, so the completion runs without it.
        if (self->state != State::virginal && self->state != State::readyForMedia) {
            held.unlock();
            completion(nullptr, std::nullopt);
            self->leaveGroup(QStringLiteral("1"));
            return;
        }
        // A URL without its type, or neither bytes nor a URL, names no file.
        std::optional<MimeType> mimeType = fileUrl ? fileMimeType : (data ? std::optional(data->second) : std::nullopt);
        if (!mimeType) {
            held.unlock();
            WLog("GuestSession mediaProduced: ERROR writing file to guestSession: " + description(Errors::wrongInput));
            completion(nullptr, std::nullopt);
            self->leaveGroup(QStringLiteral("1"));
            return;
        }
        GuestSessionFile::Ptr file =
            self->createFile(baseName, *mimeType, pixelSize, isCollage, portraitData.has_value(), templateId);
        // A replacement goes where the removed file was: with files a and c left and index 1, the
        // new one lands between them.
        if (self->lastRemovalIndex && *self->lastRemovalIndex >= 0) {
            // A position beyond the end (files dropped since) appends.
            const size_t at = std::min<size_t>(size_t(*self->lastRemovalIndex), self->filesToUpload.size());
            self->filesToUpload.insert(self->filesToUpload.begin() + qsizetype(at), file);
        } else {
            self->filesToUpload.push_back(file);
        }
        // The position serves one medium only; the next one is appended again.
        self->lastRemovalIndex.reset();
        // The record is listed here before its bytes are written. Until the completion delivers
        // it, code that walks these lists cannot count on the file being on disk.
        self->fileVariants.insert(file->url, file);
        --self->numberOfMediaInFlight;
        WLog("GuestSession numberOfMediaInFlight=" + QString::number(self->numberOfMediaInFlight));
        self->state = State::readyForMedia;
        // Released before the writing and decoding, which are slow and would block other users of
        // the session.
        held.unlock();

        self->putMediaInPlace(file, std::move(data), std::move(portraitData), std::move(fileUrl), isCollage,
                              completion);
    });
}

// Expects the group to be entered already. Each path ends in one completion and one leave, through
// fail, finishMedium or the undecodable-image branch, so a new early return has to do both as
// well.
void GuestSession::putMediaInPlace(const GuestSessionFile::Ptr& file, std::optional<MediaData> data,
                                   std::optional<MediaData> portraitData, std::optional<QUrl> fileUrl, bool isCollage,
                                   const MediaProducedCompletion& completion) {
    const auto fail = [&](const QString& error) {
        WLog("GuestSession mediaProduced: ERROR writing file to guestSession: " + error);
        completion(nullptr, std::nullopt);
        leaveGroup(QStringLiteral("1"));
    };
    const QString path = file->url.toLocalFile();
    QByteArray bytes;
    if (data) {
        if (auto error = writeBytes(path, data->first)) return fail(*error);
        bytes = data->first;
    } else if (!fileUrl) {
        return fail(description(Errors::wrongInput));
    } else {
        // The caller's file is moved, not copied, so its old URL is no longer valid after success.
        if (auto error = moveFile(fileUrl->toLocalFile(), path)) return fail(*error);
        // Stills are read back for their preview; movies are read by the
        // frame generator.
        if (file->mimeType != MimeType::mp4 && !isCollage) {
            QFile moved(path);
            if (!moved.open(QIODevice::ReadOnly)) return fail(moved.errorString());
            bytes = moved.readAll();
        }
    }
    if (portraitData && file->portraitUrl()) {
        if (auto error = writeBytes(file->portraitUrl()->toLocalFile(), portraitData->first)) return fail(*error);
    }

    if (file->mimeType == MimeType::mp4) {
        auto generator = AssetImageGenerator::make(MovieAsset::url(file->url));
        generator->appliesPreferredTrackTransform = true;
        auto self = shared_from_this();
        // The callback captures the generator and the session, which keeps both alive until the
        // frame arrives.
        generator->generateImagesAsynchronously(
            {platform::MediaTime::make(3, 2)},
            [self, file, completion, generator](platform::MediaTime, std::optional<QImage> image,
                                                AssetImageGenerator::Result result, std::optional<QString>) {
                std::optional<QImage> preview;
                // A frame that cannot be made does not fail the movie: the completion gets the
                // file with no preview.
                if (result == AssetImageGenerator::Result::succeeded && image) preview = image;
                self->finishMedium(file, preview, completion);
            });
        // The group stays entered here; finishMedium leaves it from the callback.
        return;
    }
    if (isCollage) return finishMedium(file, std::nullopt, completion);

    // Only the preview is wanted: decoded at the smallest scale that still
    // covers it.
    QSize atLeast;
    std::optional<QSize> target;
    if (const auto stored = platform::encodedImageSize(bytes)) {
        const int exif = platform::readExifOrientation(bytes);
        // EXIF orientations 5 to 8 swap width and height. A photo stored as 4000 x 3000 with
        // orientation 6 is upright at 3000 x 4000, so its target is 768 x 1024, while the decoder,
        // which works on the stored axes, is asked for at least 1024 x 768.
        const bool sideways = exif >= 5 && exif <= 8;
        target = thumbnailSize(QSizeF(sideways ? stored->transposed() : *stored));
        atLeast = sideways ? target->transposed() : *target;
    }
    std::optional<platform::DecodedImage> decoded = platform::decodeImage(bytes, platform::maxImagePixels, atLeast);
    // An image that does not decode still counts as delivered, unlike in fail: the completion gets
    // the file, just without a preview.
    if (!decoded || decoded->bitmap.isNull()) {
        completion(file, std::nullopt);
        leaveGroup(QStringLiteral("1"));
        return;
    }
    OrientedImage oriented;
    oriented.bitmap = decoded->bitmap;
    oriented.orientation = imageOrientation(decoded->exifOrientation);
    const QImage upright = rotatedAndMirrored(oriented, false).bitmap.value_or(decoded->bitmap);
    // The preview's size follows the photo's full size, whatever the scale
    // it was decoded at.
    const QSize size = target.value_or(thumbnailSize(upright.size()));
    // Expanding covers the target fully, but rounding can leave extra pixels on one side. The
    // centred cut removes them: 1024 x 770 for a target of 1024 x 768 loses one row at the top and
    // one at the bottom.
    QImage thumbnail = upright.scaled(size, Qt::KeepAspectRatioByExpanding, Qt::SmoothTransformation);
    if (thumbnail.size() != size && !thumbnail.isNull())
        thumbnail = thumbnail.copy((thumbnail.width() - size.width()) / 2, (thumbnail.height() - size.height()) / 2,
                                   size.width(), size.height());
    if (thumbnail.isNull()) return fail(description(Errors::couldNotCreateThumbnail));
    finishMedium(file, thumbnail, completion);
}

void GuestSession::finishMedium(const GuestSessionFile::Ptr& file, std::optional<QImage> preview,
                                const MediaProducedCompletion& completion) {
    // The lock covers just the append and ends with this block, so the completion runs without it.
    if (preview) {
        auto held = hold();
        previews.append({*preview, file->url});
    }
    completion(file, preview);
    // Comes last, so whoever waits on the group finds the preview stored and the completion done.
    leaveGroup(QStringLiteral("1"));
}

QUrl GuestSession::fileInFolder(const QString& name) const {
    return QUrl::fromLocalFile(QDir(folderUrl().toLocalFile()).filePath(name));
}

// Drops only what can be rendered again; the session's files and previews stay.
void GuestSession::memoryWarning() {
    collage.clearTemplateCache();
    LayerRenderer::shared().clearCache();
    // The CPU image contexts of the camera code and the renderer keep no
    // caches of their own.
}

}  // namespace tolva
