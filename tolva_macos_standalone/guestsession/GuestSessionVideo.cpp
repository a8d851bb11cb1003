// A guest's movies rendered again: through the frame-by-frame editor into a
// variant (template, scene, look), the portrait movie prepared ahead of the
// guest's choice, the trim of a recording with its sound, and a gif session's
// animation.
#include "guestsession/GuestSessionVideo.h"

#include "guestsession/GifFrames.h"
#include "guestsession/GuestSession.h"
#include "guestsession/MontageMaker.h"
#include "platform/foundation/DispatchQueue.h"
#include "support/WLog.h"
#include "video/MP4Builder.h"
#include "video/MP4BuilderVideoWriter.h"
#include "video/MovieAsset.h"
#include "video/VideoBlockEditor.h"
#include "video/VideoUtils.h"

#include <QFile>
#include <QSet>
#include <algorithm>
#include <utility>

namespace tolva {
namespace {

// For log lines only: an absent text is written as "nil" instead of an empty stretch that would be
// easy to miss.
QString orNil(const std::optional<QString>& text) { return text ? *text : QStringLiteral("nil"); }

// For log lines: a template of 1200 by 1800 pixels gives "(1200, 1800)", no template gives "nil".
QString sizeText(const std::optional<Template>& t) {
    if (!t) return QStringLiteral("nil");
    return QStringLiteral("(%1, %2)").arg(t->sizePixels.width()).arg(t->sizePixels.height());
}

// False both without a template and for a template whose scene list is empty, so callers need no
// separate null check.
bool offersScenes(const std::optional<Template>& t) { return t && !t->scenes().empty(); }

}  // namespace

// An empty scene or filter is itself a choice (none), so the two flags say which value to write; a
// value whose flag is false is ignored. Both are written in one hold of the session lock, so
// videoChoices() cannot see one new value beside an old one.
void GuestSessionVideo::setChoices(std::optional<DudidEzorurScene> scene, bool setScene,
                              std::optional<ImageFilter::FilterType> filter, bool setFilter) {
    auto held = session_.hold();
    if (setScene) session_.selectedScene = std::move(scene);
    if (setFilter) session_.imageFilter = filter;
}

// Takes no lock: the caller must already hold the session lock.
GuestSessionVideo::VideoChoices GuestSessionVideo::videoChoicesLocked() const { return {session_.selectedScene, session_.imageFilter}; }

// Copies scene and look together under the session lock, so a render can go on with one consistent
// pair while the guest chooses again.
GuestSessionVideo::VideoChoices GuestSessionVideo::videoChoices() {
    auto held = session_.hold();
    const VideoChoices choices = videoChoicesLocked();
    held.unlock();
    return choices;
}

std::optional<Template> GuestSessionVideo::renderTemplate() const { return session_.singlePhotoTemplate(); }

// Renders with the choices as they stand at this call. A caller that settled them earlier passes
// them to the other overload.
void GuestSessionVideo::editVideo(const GuestSessionFile::Ptr& source, const GuestSessionFile::Ptr& target,
                             std::shared_ptr<platform::DispatchGroup> group, bool useScene,
                             std::shared_ptr<platform::Progress> parentProgress,
                             std::function<void(std::optional<QUrl>)> completion) {
    editVideo(source, target, std::move(group), useScene, std::move(parentProgress), std::move(completion),
              videoChoices());
}

// Renders source into target->url. A caller that passes a group must have entered it beforehand,
// since the render's callback leaves it once. Completion gets the written url, or none when the
// render failed or the session is gone by then. Source and target must be different files, because
// the target is deleted before the source is opened.
void GuestSessionVideo::editVideo(const GuestSessionFile::Ptr& source, const GuestSessionFile::Ptr& target,
                             std::shared_ptr<platform::DispatchGroup> group, bool useScene,
                             std::shared_ptr<platform::Progress> parentProgress,
                             std::function<void(std::optional<QUrl>)> completion, const VideoChoices& choices) {
    // Without a parent's progress the render reports to the session's own, which first grows by
    // one unit, for example from 3 to 4, to make room for it.
    if (!parentProgress) session_.progress->setTotalUnitCount(session_.progress->totalUnitCount() + 1);
    // Clears what an earlier render left at this path; after a failed render the old movie is
    // therefore gone too.
    QFile::remove(target->url.toLocalFile());

    // The session's single scene wins over the guest's choice, and a gif session renders its
    // movies with neither.
    std::optional<DudidEzorurScene> scene = session_.singleScene();
    if (!scene) scene = choices.scene;
    if (session_.captureType == EventSettings::CaptureType::gif) scene.reset();

    const QString tail = target->url.fileName() + QStringLiteral(", templateSize=") + sizeText(session_.sessionTemplate) +
                         QStringLiteral(", template=") +
                         orNil(session_.sessionTemplate ? session_.sessionTemplate->id : std::nullopt) +
                         QStringLiteral(", imageFilter=") +
                         orNil(choices.filter ? std::optional<QString>(rawValue(*choices.filter)) : std::nullopt);
    MovieAssetPtr asset;
    // The portrait movie can stand in for the recording only when there is a scene to put behind
    // it and a template to draw with. Its sound is taken from the recording; if the two cannot be
    // joined, the portrait movie is used by itself.
    if (source->portraitUrl() && scene && session_.sessionTemplate) {
        auto portrait = MovieAsset::url(*source->portraitUrl());
        auto composition = portrait->createCompositionWithAudio(source->url);
        asset = composition ? composition : portrait;
        WLog(QStringLiteral("GuestSession editVideo(): using portraitUrl, outputting to ") + tail);
    } else {
        asset = MovieAsset::url(source->url);
        WLog(QStringLiteral("GuestSession editVideo(): full monty, outputting to ") + tail);
    }

    // The editor gets a bare pointer to this progress, so the callback below captures the shared
    // pointer to keep it alive until the render is over.
    auto editorProgress = parentProgress ? parentProgress : session_.progress;
    auto editor = std::make_shared<VideoBlockEditor>(
        editorProgress.get(), asset, target->url, nullptr,
        VideoBlockEditor::WriteSize::longest(MontageMaker::sessionLongestSide(session_.mp4Builder)), false, false,
        session_.mp4Builder ? session_.mp4Builder->dropToFrameRate() : std::nullopt);
    {
        // The list holds the editor strongly while the callback holds it weakly, so the editor
        // does not keep itself alive through its own callback. The callback takes it off the list
        // again.
        std::lock_guard guard(editorsLock_);
        editorsInProgress_.push_back(editor);
    }

    // With useScene off, scene handling stays off whatever was chosen. With it on, a template that
    // offers scenes is enough, even if no scene is chosen yet.
    const bool sceneFlag = useScene && (scene.has_value() || offersScenes(session_.sessionTemplate));
    // The processing block needs a template in every case; without one, a blank template of the
    // movie's natural size takes its place.
    const Template tmpl = session_.sessionTemplate ? *session_.sessionTemplate
                                          : Template::blankOneShot(std::nullopt, asset->naturalSize().toSizeF());
    auto block = editor->makeProcessingBlock(
        sceneFlag, choices.filter ? std::optional<QString>(rawValue(*choices.filter)) : std::nullopt, scene, tmpl,
        false);
    // Held weakly, so a long render does not keep a finished session alive through this callback.
    std::weak_ptr<GuestSession> weak = session_.weak_from_this();
    std::weak_ptr<VideoBlockEditor> weakEditor = editor;
    editor->process(
        std::nullopt, std::move(block), std::nullopt,
        [weak, weakEditor, editorProgress, source, target, group,
         completion](std::optional<VideoBlockEditor::ProcessOutput> output) {
            auto self = weak.lock();
            if (self) {
                if (!output) {
                    WLog(QStringLiteral("GuestSession editVideo: VideoBlockEditor not successful"));
                } else {
                    // The size comes from the movie just written, not from the source, since
                    // template and longest side can change it.
                    target->setSize(MovieAsset::url(output->urlMain)->sizeWithAccountingForTransform(true));
                    if (output->urlPortrait) {
                        WLog(QStringLiteral("GuestSession editVideo: file ") + source->url.fileName() +
                             QStringLiteral(" has urlPortrait set"));
                        // Kept on both files, so a later render of either one with a scene and a
                        // template can start from the portrait movie.
                        source->setPortraitUrl(output->urlPortrait);
                        target->setPortraitUrl(output->urlPortrait);
                    }
                }
                // Declared before the guard and so destroyed after it: if this is the last
                // reference, the editor goes away with editorsLock_ already released. The guard
                // also ends before completion runs, which may start another editVideo() that takes
                // the same lock.
                const auto editor = weakEditor.lock();
                auto& video = self->video;
                std::lock_guard guard(video.editorsLock_);
                auto& list = video.editorsInProgress_;
                list.erase(std::remove(list.begin(), list.end(), editor), list.end());
            }
            // A session that is gone still releases its waiters: nothing hangs on it.
            if (group) group->leave();
            // The url is withheld when the session is gone, even if the movie was written. The
            // group has been left by now, so work waiting on the group does not wait for this
            // completion.
            if (completion) completion(self && output ? std::optional<QUrl>(output->urlMain) : std::nullopt);
        });
}

// Renders file through the session's template, without a scene, and puts the result in its place
// in the working list. The work starts on a global queue. Completion is called on each path: at
// once without a file or template, and after a failed render with the list unchanged.
void GuestSessionVideo::makeTemplateVariant(GuestSessionFile::Ptr file, GuestSessionFile::Ptr existingTarget,
                                       std::shared_ptr<platform::Progress> parentProgress,
                                       std::function<void()> completion) {
    auto self = session_.shared_from_this();
    platform::DispatchQueue::global()->async([self, file, existingTarget, parentProgress, completion] {
        if (!file || !self->sessionTemplate) {
            if (completion) completion();
            return;
        }
        GuestSessionFile::Ptr target;
        // The target may not be the file itself, because editVideo() deletes the target first. If
        // both are the same, a new variant is made beside it: a file named "a" gets a name
        // starting with "a-template.".
        if (existingTarget && !(*existingTarget == *file)) {
            target = existingTarget;
        } else {
            const QUrl url =
                self->fileInFolder(file->filename + QStringLiteral("-template.") + description(file->mimeType));
            target = file->variant(url);
            target->mimeType = file->mimeType;
            // Set just for a new variant; a reused target keeps the template id it already has.
            target->templateId = self->sessionTemplate->id;
        }
        self->video.editVideo(file, target, nullptr, false, parentProgress,
                        [weak = std::weak_ptr<GuestSession>(self), file, target,
                         completion](std::optional<QUrl> written) {
                            // The swap happens only once a movie exists, so a failed render never
                            // lists a missing file. The lock ends with this block, which leaves
                            // completion free to take it.
                            if (auto s = weak.lock(); s && written) {
                                auto held = s->hold();
                                for (auto& f : s->filesToUpload)
                                    if (f && *f == *file) {
                                        f = target;
                                        break;
                                    }
                                // Recorded under its url even if no list entry matched, as when
                                // the target is already listed instead of the file.
                                s->fileVariants.insert(target->url, target);
                            }
                            if (completion) completion();
                        });
    });
}

// ---- the portrait movie prepared ahead

void GuestSessionVideo::preparePortraitVideo() {
    // Checked first because the portrait movie needs HEVC with alpha to keep its transparency, and
    // a template to be drawn with.
    if (!MP4BuilderVideoWriter::hevcWithAlphaAvailable() || !session_.sessionTemplate) return;
    auto held = session_.hold();
    // The permission has three states: yes, no and undecided. Undecided counts as yes here, so the
    // render can start before the guest has decided; only an explicit no stops it.
    const bool canPrepare = session_.captureType != EventSettings::CaptureType::gif && offersScenes(session_.sessionTemplate) &&
                            session_._preparedPortraitVideoCanBeUsed.value_or(true);
    WLog(QStringLiteral("GuestSession preparePortraitVideo(), canPrepare=") +
         (canPrepare ? QStringLiteral("true") : QStringLiteral("false")));
    // Just one listed file is supported; with none or with several, nothing is started and the
    // in-flight flag is not touched.
    if (!canPrepare || session_.filesToUpload.size() != 1) {
        held.unlock();
        return;
    }
    // Looks the file up with the current look alone. If there is no such variant, nothing starts.
    const GuestSessionFile::Ptr base = session_.variant(session_.filesToUpload.front(), std::nullopt, std::nullopt, session_.imageFilter);
    if (!base) {
        held.unlock();
        return;
    }
    // Raised in the same hold as the checks and before the render begins.
    // usePreparedPortraitVideo() and releasePortraitWaiters() lower it again, in the same hold in
    // which they take the waiters.
    session_._preparedPortraitVideoInFlight = true;
    const QUrl output = MP4BuilderVideoWriter::newTempMP4URL();
    // A progress of its own, so this background render does not move the session's progress.
    auto editorProgress = std::make_shared<platform::Progress>();
    editorProgress->setTotalUnitCount(1);
    auto editor = std::make_shared<VideoBlockEditor>(
        editorProgress.get(), MovieAsset::url(base->url), output, nullptr,
        VideoBlockEditor::WriteSize::longest(MontageMaker::sessionLongestSide(session_.mp4Builder)), false, false,
        session_.mp4Builder ? session_.mp4Builder->dropToFrameRate() : std::nullopt);
    // Kept on the session so that a refusal or a cancellation can stop the render midway.
    session_.preparePortraitVideoEditor = editor;
    // Look and template are copied under the lock, because the processing block is built after it
    // is released.
    const auto filter = session_.imageFilter;
    const Template tmpl = *session_.sessionTemplate;
    held.unlock();

    // The scene flag is on although no scene is given. The callback uses only the portrait movie
    // from the output.
    auto block = editor->makeProcessingBlock(
        true, filter ? std::optional<QString>(rawValue(*filter)) : std::nullopt, std::nullopt, tmpl, false);
    std::weak_ptr<GuestSession> weak = session_.weak_from_this();
    editor->process(std::nullopt, std::move(block), std::nullopt,
                    [weak, editorProgress, base](std::optional<VideoBlockEditor::ProcessOutput> out) {
                        auto self = weak.lock();
                        if (!self) return;
                        if (!out || !out->urlPortrait) {
                            // Scene steps waiting for the movie render the full way instead.
                            self->video.releasePortraitWaiters();
                            return;
                        }
                        auto held = self->hold();
                        self->preparePortraitVideoEditor.reset();
                        // The movie and the guest's decision can arrive in either order. Each side
                        // stores its part under the lock and then calls
                        // usePreparedPortraitVideo(), so whichever comes second finds both.
                        self->_preparedPortraitVideoFileAndUrl = std::make_pair(base, *out->urlPortrait);
                        held.unlock();
                        self->video.usePreparedPortraitVideo();
                    });
}

// Records whether the prepared movie may be used. A yes applies it if it is finished, or leaves
// that to the render's callback. A no cancels the render, deletes a finished movie and lets the
// waiters go on.
void GuestSessionVideo::resolvePreparedPortraitVideo(bool canBeUsed) {
    auto self = session_.shared_from_this();
    platform::DispatchQueue::global()->async([self, canBeUsed] {
        auto held = self->hold();
        self->_preparedPortraitVideoCanBeUsed = canBeUsed;
        std::shared_ptr<VideoBlockEditor> editor;
        // Taken out under the lock but cancelled after it is released, since the render's callback
        // takes the session lock itself.
        if (!canBeUsed) editor = std::exchange(self->preparePortraitVideoEditor, nullptr);
        held.unlock();
        if (canBeUsed) {
            self->video.usePreparedPortraitVideo();
            return;
        }
        if (editor) editor->cancel();
        // With a refusal this call deletes a finished movie and returns before it reaches the
        // waiters, so they have to be released separately below.
        self->video.usePreparedPortraitVideo();
        self->video.releasePortraitWaiters();
    });
}

// Does nothing until both the decision and the finished movie are there. Then it either deletes
// the movie or hands its url to the base file and its variants and runs the waiters.
void GuestSessionVideo::usePreparedPortraitVideo() {
    auto held = session_.hold();
    if (!session_._preparedPortraitVideoCanBeUsed || !session_._preparedPortraitVideoFileAndUrl) {
        held.unlock();
        return;
    }
    const GuestSessionFile::Ptr file = session_._preparedPortraitVideoFileAndUrl->first;
    const QUrl url = session_._preparedPortraitVideoFileAndUrl->second;
    if (!*session_._preparedPortraitVideoCanBeUsed) {
        // The pair is cleared before the lock is released, so a second call finds nothing left to
        // delete.
        session_._preparedPortraitVideoFileAndUrl.reset();
        held.unlock();
        WLog(QStringLiteral("GuestSession usePreparedPortraitVideo() - cannot use, deleting"));
        QFile::remove(url.toLocalFile());
        return;
    }
    held.unlock();
    WLog(QStringLiteral("GuestSession usePreparedPortraitVideo() - CAN use, updating files"));
    held.lock();
    std::vector<GuestSessionFile::Ptr> gathered;
    // A file can be both in the working list and among the variants; tracking by pointer gathers
    // it once.
    QSet<const GuestSessionFile*> seen;
    const auto gather = [&](const GuestSessionFile::Ptr& f) {
        if (!f || seen.contains(f.get())) return;
        // Takes the file the movie was made from and the variants that name its url as their
        // origin; other files keep what they have.
        if (!(*f == *file) && f->variantOfUrl != file->url) return;
        seen.insert(f.get());
        gathered.push_back(f);
    };
    for (const auto& f : session_.filesToUpload) gather(f);
    for (auto it = session_.fileVariants.cbegin(); it != session_.fileVariants.cend(); ++it) gather(it.value());
    // A file that already has a portrait movie keeps it.
    for (const auto& f : gathered)
        if (!f->portraitUrl()) f->setPortraitUrl(url);
    // The flag is lowered and the waiters are taken in the same hold that set the urls, so a
    // waiter finds the portrait movie in place. The waiters run after the unlock and may take the
    // session lock themselves.
    session_._preparedPortraitVideoInFlight = false;
    auto waiters = std::exchange(session_._preparedPortraitVideoWaiters, {});
    held.unlock();
    WLog(QStringLiteral("GuestSession usePreparedPortraitVideo() - updated ") + QString::number(gathered.size()) +
         QStringLiteral(" files"));
    for (auto& waiter : waiters)
        if (waiter) waiter();
}

// Works on the caller's thread. The refusal is stored before the editor is cancelled, so a render
// that still finishes is deleted by usePreparedPortraitVideo(), and a later preparePortraitVideo()
// does not start.
void GuestSessionVideo::cancelPortraitVideoPreparation() {
    auto held = session_.hold();
    session_._preparedPortraitVideoCanBeUsed = false;
    std::shared_ptr<VideoBlockEditor> editor = std::move(session_.preparePortraitVideoEditor);
    session_.preparePortraitVideoEditor.reset();
    held.unlock();
    if (editor) editor->cancel();
}

// Lets waiting steps go on without a portrait movie. The list is emptied under the lock before the
// first waiter runs, so a second call cannot run the same waiter again.
void GuestSessionVideo::releasePortraitWaiters() {
    auto held = session_.hold();
    session_._preparedPortraitVideoInFlight = false;
    auto waiters = std::exchange(session_._preparedPortraitVideoWaiters, {});
    held.unlock();
    for (auto& waiter : waiters)
        if (waiter) waiter();
}

// ---- trimming a recording

void GuestSessionVideo::trimVideo(const GuestSessionFile::Ptr& recorded, const GuestSessionFile::Ptr& templateFile,
                             platform::TimeRange timeRange, std::optional<QUrl> audioUrl,
                             std::function<void()> completion) {
    auto self = session_.shared_from_this();
    // Counts the jobs behind completion: one for the recording, plus one if there is a portrait
    // movie. Each job must leave exactly once on every path, failures included, or completion
    // would never come on the main queue.
    auto group = std::make_shared<platform::DispatchGroup>();
    group->enter();
    const auto portrait = recorded->portraitUrl();
    if (portrait) group->enter();
    group->notify(platform::DispatchQueue::main(), [completion] {
        if (completion) completion();
    });

    platform::DispatchQueue::global()->async([self, recorded, templateFile, timeRange, audioUrl, group] {
        auto utils = std::make_shared<VideoUtils>();
        auto cutProgress = std::make_shared<platform::Progress>();
        cutProgress->setTotalUnitCount(1);
        std::optional<QList<QUrl>> parts;
        // The callback fills a local by reference and the result is read on the next line, so this
        // relies on splitVideo() calling back before it returns.
        utils->splitVideo(cutProgress.get(), MovieAsset::url(recorded->url), {timeRange},
                          QStringLiteral("trimmer"), true, QStringLiteral("trimmer"), false,
                          [&parts](std::optional<QList<QUrl>> p) { parts = std::move(p); });
        // The recording stays untrimmed, and the group is left so that completion still comes.
        if (!parts || parts->isEmpty()) {
            WLog(QStringLiteral("ERROR: splitVideo failed in GuestExperienceReviewOnlyCard"));
            group->leave();
            return;
        }
        const QUrl part = parts->first();
        // Puts the chosen movie in place of the recording (the recording
        // stays when that fails), then renders the template variant again.
        auto replace = [self, recorded, templateFile, group, part](const QUrl& chosen) {
            if (!VideoUtils::replaceFile(chosen.toLocalFile(), recorded->url.toLocalFile()))
                WLog(QStringLiteral("ERROR: could not replace the recording in GuestExperienceReviewOnlyCard, "
                                    "keeping ") + recorded->url.fileName());
            // If the movie with sound was chosen, the cut part was just an intermediate file and
            // is deleted.
            if (chosen != part) QFile::remove(part.toLocalFile());
            // The template file is rendered again under its old url. The group is left only after
            // that, so completion does not come while the variant still shows the untrimmed movie.
            self->video.makeTemplateVariant(recorded, templateFile, nullptr, [group] { group->leave(); });
        };
        // Without a sound url, or when picture and sound cannot be joined, the cut part itself
        // replaces the recording.
        auto composition = audioUrl ? MovieAsset::url(part)->createCompositionWithAudio(audioUrl) : nullptr;
        if (!composition) {
            replace(part);
            return;
        }
        const QUrl muxed = MP4BuilderVideoWriter::newTempMP4URL(QStringLiteral("split-audio"));
        auto muxProgress = std::make_shared<platform::Progress>();
        muxProgress->setTotalUnitCount(1);
        // No processing block and the original size: this pass joins sound and picture and applies
        // no template, scene or look.
        auto editor = std::make_shared<VideoBlockEditor>(
            muxProgress.get(), composition, muxed, nullptr, VideoBlockEditor::WriteSize::original(), false, false,
            self->mp4Builder ? self->mp4Builder->dropToFrameRate() : std::nullopt);
        editor->process(std::nullopt, nullptr, std::nullopt,
                        [replace, part, muxProgress](std::optional<VideoBlockEditor::ProcessOutput> out) {
                            // A failed mux still leaves the trimmed part, so the trim is kept
                            // without the added sound.
                            if (!out) {
                                WLog(QStringLiteral("ERROR: audio mux failed in GuestExperienceReviewOnlyCard"));
                                replace(part);
                                return;
                            }
                            replace(out->urlMain);
                        });
    });

    if (!portrait) return;
    // Cuts the portrait movie to the same range, so that it stays in step with the recording in a
    // later scene render. It is replaced in place, so files that hold its url need no update.
    platform::DispatchQueue::global()->async([recorded, portrait, timeRange, group] {
        auto utils = std::make_shared<VideoUtils>();
        auto cutProgress = std::make_shared<platform::Progress>();
        cutProgress->setTotalUnitCount(1);
        std::optional<QList<QUrl>> parts;
        utils->splitVideo(cutProgress.get(), MovieAsset::url(*portrait), {timeRange},
                          QStringLiteral("trimmer-portrait"), false, QStringLiteral("trimmer-portrait"), false,
                          [&parts](std::optional<QList<QUrl>> p) { parts = std::move(p); });
        // The order matters: first() may be called only once the list is known to exist and not be
        // empty. A failure is logged and the group is left all the same.
        if (!parts || parts->isEmpty() ||
            !VideoUtils::replaceFile(parts->first().toLocalFile(), portrait->toLocalFile()))
            WLog(QStringLiteral("ERROR: splitVideo-portrait failed in GuestExperienceReviewOnlyCard"));
        group->leave();
    });
}

// ---- a gif session's animation

void GuestSessionVideo::prepareGif(bool reuse, std::optional<DudidEzorurScene> scene, std::function<void()> completion) {
    // Makes an mp4 from the session's photos and lists it in place of an earlier movie. Completion
    // comes on the caller's thread when there is nothing to make, otherwise on the main queue.
    WLog(QStringLiteral("GuestSession prepareGif()"));
    auto held = session_.hold();
    std::vector<GuestSessionFile::Ptr> photos;
    for (const auto& f : session_.filesToUpload)
        if (f && imageMimeTypes.contains(f->mimeType)) photos.push_back(f);
    GuestSessionFile::Ptr existing;
    // Reuse does not skip the render: the first mp4 found among the variants lends the new movie
    // its scene, if none was given, and its origin url.
    if (reuse)
        for (auto it = session_.fileVariants.cbegin(); it != session_.fileVariants.cend(); ++it)
            if (it.value() && it.value()->mimeType == MimeType::mp4) {
                existing = it.value();
                break;
            }
    held.unlock();
    // One photo makes no animation, so fewer than two leave the files as they are.
    if (session_.captureType != EventSettings::CaptureType::gif || photos.size() < 2) {
        if (completion) completion();
        return;
    }
    std::optional<Event> found;
    if (platform::DispatchQueue::main()->isCurrent()) {
        const auto& cache = Event::cache();
        if (const auto it = cache.find(session_.eventId); it != cache.end()) found = it.value();
    } else {
        found = session_.event();
    }
    // The event holds the playback speed and the boomerang setting; without it no frame sequence
    // can be built.
    if (!found) {
        if (completion) completion();
        return;
    }
    // A scene given by the caller wins over the earlier movie's.
    if (!scene && existing) scene = existing->scene;

    held.lock();
    // Read and raised under the lock, so two calls get different names: at 7 this movie's name
    // ends in "_7" and the next number is 8. The template id and look are read in the same hold.
    const qint64 number = session_.filenameCounter++;
    const std::optional<QString> templateId =
        session_.sessionTemplate ? session_.sessionTemplate->id : std::nullopt;
    const auto look = session_.imageFilter;
    held.unlock();
    const QString name = session_.guestSessionUuid + QLatin1Char('_') + QString::number(number);
    auto movie = GuestSessionFile::make(session_.fileInFolder(name + QStringLiteral(".mp4")), name, false, std::nullopt,
                                        MimeType::mp4, std::nullopt, templateId, scene, look);
    if (existing) movie->variantOfUrl = existing->variantOfUrl;

    // Each step of the sequence names a photo by its index in photos and says how long it is
    // shown, so the order gathered above is the playing order.
    std::vector<MontageMaker::Item> frames;
    for (const auto& frame : GifFrames::sequence(int(photos.size()), found->settings.gifPlaybackSpeed,
                                                 found->settings.gifBoomerang))
        frames.emplace_back(photos[size_t(frame.photo)], frame.duration);

    std::weak_ptr<GuestSession> weak = session_.weak_from_this();
    MontageMaker().makeMontage(session_.progress, movie, renderTemplate(), std::move(frames), std::nullopt, session_.shared_from_this(),
                               false, false, false, [weak, movie, completion](bool made) {
                                   if (auto self = weak.lock()) {
                                       if (made) {
                                           auto held = self->hold();
                                           // Filtered from the list as it is now, not from the
                                           // photos taken before the render, since it may have
                                           // changed meanwhile. Three photos and an earlier mp4
                                           // become the three photos and the new movie.
                                           std::vector<GuestSessionFile::Ptr> kept;
                                           for (const auto& f : self->filesToUpload)
                                               if (f && imageMimeTypes.contains(f->mimeType)) kept.push_back(f);
                                           kept.push_back(movie);
                                           self->filesToUpload = std::move(kept);
                                           self->fileVariants.insert(movie->url, movie);
                                       } else {
                                           // The earlier movie stays listed.
                                           WLog(QStringLiteral("GuestSession prepareGif(): ERROR, no movie made, "
                                                               "keeping the files as they were"));
                                       }
                                   }
                                   // Reached whether the movie was made or not, and also when the
                                   // session is gone, so the caller is not left waiting.
                                   platform::DispatchQueue::main()->async([completion] {
                                       if (completion) completion();
                                   });
                               });
}

}  // namespace tolva
