// The guest's scene and look: variant files beside the captured media, the
// session's working list replaced by the variants of the current choice, and
// every committed variant remembered for the rest of the session.
#include "guestsession/GuestSessionVariants.h"

#include "guestsession/GuestSession.h"

#include "imaging/BitmapEncoding.h"
#include "imaging/ImageFilter.h"
#include "imaging/ImageProcessor.h"
#include "imaging/LocalAssetSeam.h"
#include "imaging/SceneCrop.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/imaging/Image.h"
#include "platform/imaging/ImageCodec.h"
#include "support/WLog.h"

#include <QFile>
#include <QImage>
#include <QSaveFile>
#include <algorithm>

namespace tolva {
namespace {

// The two fields must describe the same encoding: type becomes the variant's mimeType and file
// extension, identifier is what the encoder is asked for. Set apart, a file's name would disagree
// with its bytes.
struct StillFormat {
    MimeType type;
    QString identifier;
};

// HEIC where the writer has it, else PNG.
StillFormat variantFormat() {
    // Asked at run time, as not every system can write HEIC. Both choices can carry alpha, which
    // JPEG cannot.
    if (canEncodeType(QString::fromLatin1(heicTypeIdentifier)))
        return {MimeType::heic, QString::fromLatin1(heicTypeIdentifier)};
    return {MimeType::png, QString::fromLatin1(pngTypeIdentifier)};
}

// No scene and a scene without a local picture give the same answer, so callers handle both in one
// branch: a still falls back to the photo without scene, a movie gets its "-template" name.
std::optional<QUrl> localSceneFile(const std::optional<DudidEzorurScene>& scene) {
    if (!scene) return std::nullopt;
    return LocalAssetSeam::localUrl(scene->storagePath);
}

// Renders, encodes (quality 1.0, alpha kept) and writes in one step; false
// when any of these fails, and then nothing is left at url.
bool writeStill(const platform::Image& picture, const StillFormat& format, const QUrl& url) {
    const auto bitmap = picture.render();
    if (!bitmap || bitmap->isNull()) return false;
    const auto bytes = encodedData(*bitmap, format.identifier, std::nullopt, true, 1.0);
    if (!bytes) return false;
    // QSaveFile writes to a temporary file and moves it to url only in commit(). On a short write
    // the early return destroys it uncommitted, which discards the temporary, so a half-written
    // picture never appears under the variant's name.
    QSaveFile out(url.toLocalFile());
    if (!out.open(QIODevice::WriteOnly) || out.write(*bytes) != bytes->size()) return false;
    return out.commit();
}

std::optional<platform::Image> loadPicture(const QUrl& url) {
    QFile file(url.toLocalFile());
    if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
    const auto decoded = platform::decodeImage(file.readAll());
    if (!decoded || decoded->bitmap.isNull()) return std::nullopt;
    return platform::Image(decoded->bitmap);
}

// The scene variant's file name of a photo.
QString sceneVariantName(const GuestSessionFile::Ptr& file, const QUrl& sceneFile, const StillFormat& format) {
    // The scene file's own extension stays in the name: photo "a1" with scene file "beach.png"
    // gives "a1-scened-beach.png." plus the format's extension. The look is not part of the name,
    // which is why takeMadeAhead() compares it separately.
    return file->filename + QStringLiteral("-scened-") + sceneFile.fileName() + QLatin1Char('.') + description(format.type);
}

// The photo's cut-out over the scene picture written at url: the variant,
// or none when the photo has no cut-out or any step fails.
GuestSessionFile::Ptr writtenSceneVariant(const GuestSessionFile::Ptr& file, const DudidEzorurScene& scene,
                                          const platform::Image& scenePicture, const StillFormat& format,
                                          const QUrl& url) {
    // Made before the picture is written, so that the path already has a living holder and a
    // pending delayed deletion of the same name does not take the new file. On an early return the
    // object goes and its hold on the path with it.
    GuestSessionFile::Ptr v = file->variant(url);
    v->mimeType = format.type;
    v->scene = scene;
    if (!file->portraitUrl()) return nullptr;
    const auto portrait = loadPicture(*file->portraitUrl());
    if (!portrait) return nullptr;
    const auto composite = ImageProcessor::compositeOverScene(*portrait, scenePicture, sceneCrop(scene));
    if (!composite || !writeStill(*composite, format, url)) return nullptr;
    return v;
}

}  // namespace

// Renderings finish on different threads, hence the list's own lock instead of the session's. Null
// is dropped here because commitVariants() dereferences every entry. The order is that of arrival:
// stills append during the loop, movies when their export ends.
void GuestSessionVariants::VariantList::append(const GuestSessionFile::Ptr& file) {
    if (!file) return;
    std::lock_guard guard(lock);
    files.push_back(file);
}

std::vector<GuestSessionFile::Ptr> GuestSessionVariants::VariantList::snapshot() {
    std::lock_guard guard(lock);
    return files;
}

// Null when no variant was committed under this url; commitVariants() enters them. Takes the
// session lock for the lookup alone, so the slow rendering that follows a miss runs without it.
GuestSessionFile::Ptr GuestSessionVariants::knownVariant(const QUrl& url) {
    auto held = session_.hold();
    GuestSessionFile::Ptr known = session_.fileVariants.value(url);
    held.unlock();
    return known;
}

// All or nothing: with three files and two hits it returns false, and the partial result in found
// must not be used. An empty snapshot counts as a hit (0 == 0), so callers then go on with an
// empty list and render nothing. Both callers hold the session lock, as the session's variants are
// read here.
bool GuestSessionVariants::lookupAll(const std::vector<GuestSessionFile::Ptr>& snapshot,
                             const std::optional<QString>& templateId, const std::optional<DudidEzorurScene>& scene,
                             const std::optional<ImageFilter::FilterType>& filter,
                             std::vector<GuestSessionFile::Ptr>& found) const {
    found.clear();
    for (const auto& file : snapshot)
        if (auto hit = session_.variant(file, templateId, scene, filter)) found.push_back(hit);
    return found.size() == snapshot.size();
}

void GuestSessionVariants::applyScene(std::optional<DudidEzorurScene> scene, std::function<void()> completion) {
    // Set on the caller's thread before the work is queued, so the background block does not start
    // from the previous scene.
    session_.video.setChoices(scene, true, std::nullopt, false);
    auto self = session_.shared_from_this();
    platform::DispatchQueue::global()->async([self, scene, completion] {
        // One hold covers the snapshot, the lookup and the replacement of filesToUpload; released
        // in between, another change of the list could be overwritten by variants of an older one.
        auto held = self->hold();
        const auto snapshot = self->filesToUpload;
        const std::optional<QString> templateId =
            self->sessionTemplate ? self->sessionTemplate->id : std::nullopt;
        std::vector<GuestSessionFile::Ptr> found;
        if (self->variants.lookupAll(snapshot, templateId, scene, self->imageFilter, found)) {
            WLog(QStringLiteral("GuestSession applyScene: cache hit, using variants"));
            self->filesToUpload = found;
            held.unlock();
            // Collages rendered so far show the former pictures, so the cache goes on a hit too,
            // and completion is handed on to run after that. The session lock is released first.
            self->collage.clearTemplateCache(completion);
            return;
        }
        held.unlock();
        WLog(QStringLiteral("GuestSession applyScene: cache miss, generating..."));
        // Every path through sceneVariant() enters this group once and leaves it once. A missing
        // leave would keep the notify block from running, and then neither the commit nor the
        // completion would happen. Stills are finished when the loop ends; movies leave later from
        // their export callback.
        auto group = std::make_shared<platform::DispatchGroup>();
        auto list = std::make_shared<VariantList>();
        for (const auto& file : snapshot) self->variants.sceneVariant(file, scene, group, list);
        group->notify(platform::DispatchQueue::global(), [self, list, completion] {
            self->variants.commitVariants(list, completion);
        });
    });
}

void GuestSessionVariants::sceneVariant(const GuestSessionFile::Ptr& file, const std::optional<DudidEzorurScene>& scene,
                                const std::shared_ptr<platform::DispatchGroup>& group,
                                const std::shared_ptr<VariantList>& list) {
    auto held = session_.hold();
    const auto look = session_.imageFilter;
    // The medium in the current look but without template or scene. Starting from it, a new scene
    // replaces the former one instead of being laid over it, and choosing no scene brings back the
    // plain photo.
    const GuestSessionFile::Ptr base = session_.variant(file, std::nullopt, std::nullopt, look);
    held.unlock();
    group->enter();
    const GuestSessionFile::Ptr fallback = base ? base : file;

    if (file->mimeType == MimeType::mp4) {
        if (session_.captureType == EventSettings::CaptureType::gif) {
            group->leave();
            return;
        }
        auto held = session_.hold();
        const GuestSessionVideo::VideoChoices choices = session_.video.videoChoicesLocked();
        // The in-flight test and the queuing of the waiter share one hold of the session lock, so
        // a thread that ends the preparation under that lock cannot slip in between and leave the
        // waiter uncalled. An unset usable flag counts as usable.
        if (session_._preparedPortraitVideoCanBeUsed.value_or(true) && session_._preparedPortraitVideoInFlight &&
            session_.preparePortraitVideoEditor) {
            session_.progress->setTotalUnitCount(session_.progress->totalUnitCount() + 10);
            WLog(QStringLiteral("GuestSession applyScene() - waiting on prepared portrait video"));
            // Weak because the waiter is stored in the session itself; a strong pointer would make
            // a cycle. If the session is gone, the group is still left so that it can finish.
            std::weak_ptr<GuestSession> weak = session_.weak_from_this();
            session_._preparedPortraitVideoWaiters.push_back([weak, base, scene, group, list, choices] {
                if (auto self = weak.lock()) self->variants.sceneVideoVariant(base, scene, group, list, choices);
                else group->leave();
            });
            held.unlock();
            return;
        }
        sceneVideoVariant(base, scene, group, list, choices);
        held.unlock();
        return;
    }

    const auto sceneFile = localSceneFile(scene);
    // Without a scene to show there is nothing to render: the photo in its current look is listed,
    // which takes a former scene off again.
    if (!scene || !sceneFile) {
        list->append(fallback);
        group->leave();
        return;
    }
    // The scene picture is made with the current look and at this photo's pixel size, so photos of
    // different sizes each need their own.
    const auto scenePicture =
        ImageProcessor::processScene(scene, look, QRectF(0, 0, double(file->width), double(file->height)));
    if (!scenePicture) {
        list->append(fallback);
        group->leave();
        return;
    }
    const StillFormat format = variantFormat();
    const QUrl url = session_.fileInFolder(sceneVariantName(file, *sceneFile, format));
    // Cheapest source first: a committed variant costs a lookup, one made ahead at most the wait
    // for its rendering, and only then is the picture composed here.
    if (const auto cached = knownVariant(url)) {
        list->append(cached);
        group->leave();
        return;
    }
    if (const auto made = takeMadeAhead(url, *scene, look)) {
        list->append(made);
        group->leave();
        return;
    }
    // Listed only once its picture is written; else the photo without scene.
    const GuestSessionFile::Ptr v = writtenSceneVariant(file, *scene, *scenePicture, format, url);
    list->append(v ? v : fallback);
    group->leave();
}

// Renders the still variants of the session's single scene before applyScene() asks for them.
// Nothing is listed or committed here: results wait in ahead_ until takeMadeAhead() collects them.
// Movies and photos without a cut-out are skipped, and without a usable single scene it does
// nothing.
void GuestSessionVariants::makeForcedSceneAhead() {
    auto held = session_.hold();
    const std::optional<DudidEzorurScene> scene = session_.canUsePortraitVideo() ? session_.singleScene() : std::nullopt;
    const auto files = session_.filesToUpload;
    const auto look = session_.imageFilter;
    held.unlock();
    const auto sceneFile = localSceneFile(scene);
    if (!scene || !sceneFile) return;
    const StillFormat format = variantFormat();
    auto self = session_.shared_from_this();
    for (const auto& file : files) {
        if (!file || file->mimeType == MimeType::mp4 || !file->portraitUrl()) continue;
        const QUrl url = session_.fileInFolder(sceneVariantName(file, *sceneFile, format));
        if (knownVariant(url)) continue;
        // Held through a shared pointer because a promise cannot be copied into the queued block.
        // Its shared future can be copied, which takeMadeAhead() relies on when it copies the
        // entry.
        auto made = std::make_shared<std::promise<GuestSessionFile::Ptr>>();
        {
            std::lock_guard guard(aheadLock_);
            // Test and insertion happen under one lock, so two overlapping calls cannot both start
            // writing the same file.
            if (std::any_of(ahead_.begin(), ahead_.end(), [&](const MadeAhead& a) { return a.url == url; })) continue;
            ahead_.push_back({url, *scene, look, made->get_future().share()});
        }
        // Entered before the block is queued; entered inside it, the session's group could look
        // drained while the rendering had yet to start.
        session_.enterGroup(QStringLiteral("scene ahead"));
        platform::DispatchQueue::global()->async([self, file, scene = *scene, look, format, url, made] {
            GuestSessionFile::Ptr v;
            const auto picture = ImageProcessor::processScene(scene, look, QRectF(0, 0, double(file->width), double(file->height)));
            if (picture) v = writtenSceneVariant(file, scene, *picture, format, url);
            // Fulfilled with null on failure as well, since takeMadeAhead() blocks on this result;
            // null makes it fall through to rendering now.
            made->set_value(v);
            self->leaveGroup(QStringLiteral("scene ahead"));
        });
    }
}

// Hands out each entry once: it is erased when found, so a later request relies on the committed
// variants or renders again. Blocks until a rendering under way has ended.
GuestSessionFile::Ptr GuestSessionVariants::takeMadeAhead(const QUrl& url, const DudidEzorurScene& scene,
                                                          const std::optional<ImageFilter::FilterType>& look) {
    std::unique_lock guard(aheadLock_);
    const auto it = std::find_if(ahead_.begin(), ahead_.end(), [&](const MadeAhead& a) { return a.url == url; });
    if (it == ahead_.end()) return nullptr;
    const MadeAhead made = *it;
    ahead_.erase(it);
    // Released before the wait, otherwise one slow rendering would block every other use of
    // ahead_.
    guard.unlock();
    // Waited for even when it no longer fits: its file is not written over
    // the one made now.
    const GuestSessionFile::Ptr v = made.variant.get();
    // The url alone does not prove a match: a picture made ahead with no look has the same name as
    // one wanted in a filter, and is refused here so the caller renders anew.
    return made.scene == scene && made.look == look ? v : nullptr;
}

// Renders the movie from its base with the given choices. The caller has already entered the
// group; this method leaves it, at once without a base, else when the export answers. Unlike a
// still, a movie is rendered even without a scene.
void GuestSessionVariants::sceneVideoVariant(const GuestSessionFile::Ptr& base, const std::optional<DudidEzorurScene>& scene,
                                     const std::shared_ptr<platform::DispatchGroup>& group,
                                     const std::shared_ptr<VariantList>& list, const GuestSessionVideo::VideoChoices& choices) {
    if (!base) {
        group->leave();
        return;
    }
    const auto sceneFile = localSceneFile(scene);
    // Base "m1" with scene file "beach.png" becomes "m1-scened-beach.png." plus the extension,
    // without a scene "m1-template." plus the extension, so the two renderings do not share a
    // file.
    const QString name = scene && sceneFile
                             ? base->filename + QStringLiteral("-scened-") + sceneFile->fileName() +
                                   QLatin1Char('.') + description(base->mimeType)
                             : base->filename + QStringLiteral("-template.") + description(base->mimeType);
    GuestSessionFile::Ptr v = base->variant(session_.fileInFolder(name));
    v->mimeType = base->mimeType;
    v->templateId = session_.sessionTemplate ? session_.sessionTemplate->id : std::nullopt;
    v->scene = scene;
    // Taken from the choices passed to the export, not from the session's present look, which may
    // have changed while the movie waited.
    v->filter = choices.filter;
    session_.video.editVideo(base, v, nullptr, true, nullptr,
              [group, list, v, base](std::optional<QUrl> written) {
                  // A movie that could not be rendered leaves its source listed.
                  list->append(written ? v : base);
                  group->leave();
              },
              choices);
}

void GuestSessionVariants::applyImageFilter(ImageFilter::FilterType filter, std::function<void()> completion) {
    // "No filter" is kept as an absent value, the form in which variants are looked up.
    const std::optional<ImageFilter::FilterType> look =
        filter == ImageFilter::FilterType::none ? std::nullopt : std::optional(filter);
    session_.video.setChoices(std::nullopt, false, look, true);
    auto self = session_.shared_from_this();
    platform::DispatchQueue::global()->async([self, look, completion] {
        auto group = std::make_shared<platform::DispatchGroup>();
        auto held = self->hold();
        const auto snapshot = self->filesToUpload;
        // Scenes count only where portrait video can be used; there the session's single scene
        // wins over the guest's selection. The lookup thus asks for the new look together with the
        // scene now in force.
        std::optional<DudidEzorurScene> lookupScene;
        if (self->canUsePortraitVideo()) {
            lookupScene = self->singleScene();
            if (!lookupScene) lookupScene = self->selectedScene;
        }
        const std::optional<QString> templateId =
            self->sessionTemplate ? self->sessionTemplate->id : std::nullopt;
        std::vector<GuestSessionFile::Ptr> found;
        if (self->variants.lookupAll(snapshot, templateId, lookupScene, look, found)) {
            WLog(QStringLiteral("GuestSession applyImageFilter: cache hit, using variants"));
            self->filesToUpload = found;
            held.unlock();
            self->collage.clearTemplateCache(completion);
            return;
        }
        held.unlock();
        // Without a look there is no filter to render, so the working list stays as it is and only
        // the collage cache is emptied.
        if (!look) {
            self->collage.clearTemplateCache(completion);
            return;
        }
        WLog(QStringLiteral("GuestSession applyImageFilter: cache miss, generating..."));
        auto list = std::make_shared<VariantList>();
        for (const auto& file : snapshot) self->variants.lookVariant(file, *look, group, list);
        group->notify(platform::DispatchQueue::global(), [self, list, completion] {
            self->variants.commitVariants(list, completion);
        });
    });
}

// Filters the unfiltered source rather than the file as shown, so looks do not pile up: going from
// one filter to another gives the second alone. Enters the group itself and leaves it once on each
// path; a failed rendering lists the file unchanged.
void GuestSessionVariants::lookVariant(const GuestSessionFile::Ptr& file, ImageFilter::FilterType filter,
                               const std::shared_ptr<platform::DispatchGroup>& group,
                               const std::shared_ptr<VariantList>& list) {
    group->enter();
    if (file->mimeType == MimeType::mp4) {
        if (session_.captureType == EventSettings::CaptureType::gif) {
            group->leave();
            return;
        }
        auto held = session_.hold();
        // The movie without template, scene or filter, since the export applies the choices anew.
        // The still branch below instead keeps template and scene and drops only the filter,
        // because its picture is filtered as it stands.
        const GuestSessionFile::Ptr source = session_.variant(file, std::nullopt, std::nullopt, std::nullopt);
        GuestSessionVideo::VideoChoices choices = session_.video.videoChoicesLocked();
        held.unlock();
        if (!source) {
            group->leave();
            return;
        }
        const QUrl url = session_.fileInFolder(source->filename + QStringLiteral("-filtered-") + rawValue(filter) +
                                      QLatin1Char('.') + description(source->mimeType));
        GuestSessionFile::Ptr v = source->variant(url);
        v->mimeType = source->mimeType;
        v->templateId = file->templateId;
        v->scene = file->scene;
        v->filter = filter;
        // The requested filter overrides the one just read from the session, which a later call
        // may have changed; the variant's name, its filter field and its pixels then agree.
        choices.filter = filter;
        session_.video.editVideo(source, v, nullptr, false, nullptr,
                  [group, list, v, file](std::optional<QUrl> written) {
                      list->append(written ? v : file);
                      group->leave();
                  },
                  choices);
        return;
    }

    auto held = session_.hold();
    const GuestSessionFile::Ptr source = session_.variant(file, file->templateId, file->scene, std::nullopt);
    held.unlock();
    if (!source) {
        group->leave();
        return;
    }
    const StillFormat format = variantFormat();
    const QUrl url = session_.fileInFolder(source->filename + QStringLiteral("-filtered-") + rawValue(filter) + QLatin1Char('.') +
                                   description(format.type));
    // The name holds source and filter, so returning to an earlier look reuses its committed file
    // instead of decoding and filtering again.
    if (const auto cached = knownVariant(url)) {
        list->append(cached);
        group->leave();
        return;
    }
    GuestSessionFile::Ptr v = source->variant(url);
    v->mimeType = format.type;
    v->filter = filter;
    bool written = false;
    if (const auto picture = loadPicture(source->url))
        if (const auto filtered = ImageFilter::apply(filter, *picture)) written = writeStill(*filtered, format, url);
    // Listed only once its picture is written; else the file as it was.
    list->append(written ? v : file);
    group->leave();
}

// Replaces the working list as a whole: a medium that was not appended is no longer in it. Every
// entry, fallbacks included, is also kept by url in fileVariants, which lets later choices hit the
// cache and, by holding the objects, keeps their files on disk. The lock is released before the
// collage cache is cleared.
void GuestSessionVariants::commitVariants(const std::shared_ptr<VariantList>& list, std::function<void()> completion) {
    const auto files = list->snapshot();
    auto held = session_.hold();
    session_.filesToUpload = files;
    for (const auto& f : files) session_.fileVariants.insert(f->url, f);
    held.unlock();
    session_.collage.clearTemplateCache(std::move(completion));
}

}  // namespace tolva
