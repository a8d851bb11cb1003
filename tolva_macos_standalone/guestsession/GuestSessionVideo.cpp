// A guest's movies rendered again: through the frame-by-frame editor into a
// variant (template, scene, look), the portrait movie prepared ahead of the
// guest's choice, and the trim of a recording with its sound.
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

QString orNil(const std::optional<QString>& text) { return text ? *text : QStringLiteral("nil"); }

QString sizeText(const std::optional<Template>& t) {
    if (!t) return QStringLiteral("nil");
    return QStringLiteral("(%1, %2)").arg(t->sizePixels.width()).arg(t->sizePixels.height());
}

bool offersScenes(const std::optional<Template>& t) { return t && !t->scenes().empty(); }

}  // namespace

void GuestSession::setChoices(std::optional<DudidEzorurScene> scene, bool setScene,
                              std::optional<ImageFilter::FilterType> filter, bool setFilter) {
    auto held = hold();
    if (setScene) selectedScene = std::move(scene);
    if (setFilter) imageFilter = filter;
}

GuestSession::VideoChoices GuestSession::videoChoicesLocked() const { return {selectedScene, imageFilter}; }

GuestSession::VideoChoices GuestSession::videoChoices() {
    auto held = hold();
    const VideoChoices choices = videoChoicesLocked();
    held.unlock();
    return choices;
}

std::optional<Template> GuestSession::renderTemplate() const { return singlePhotoTemplate(); }

void GuestSession::editVideo(const GuestSessionFile::Ptr& source, const GuestSessionFile::Ptr& target,
                             std::shared_ptr<platform::DispatchGroup> group, bool useScene,
                             std::shared_ptr<platform::Progress> parentProgress,
                             std::function<void(std::optional<QUrl>)> completion) {
    editVideo(source, target, std::move(group), useScene, std::move(parentProgress), std::move(completion),
              videoChoices());
}

void GuestSession::editVideo(const GuestSessionFile::Ptr& source, const GuestSessionFile::Ptr& target,
                             std::shared_ptr<platform::DispatchGroup> group, bool useScene,
                             std::shared_ptr<platform::Progress> parentProgress,
                             std::function<void(std::optional<QUrl>)> completion, const VideoChoices& choices) {
    if (!parentProgress) progress->setTotalUnitCount(progress->totalUnitCount() + 1);
    QFile::remove(target->url.toLocalFile());

    std::optional<DudidEzorurScene> scene = singleScene();
    if (!scene) scene = choices.scene;
    if (captureType == EventSettings::CaptureType::gif) scene.reset();

    const QString tail = target->url.fileName() + QStringLiteral(", templateSize=") + sizeText(sessionTemplate) +
                         QStringLiteral(", template=") +
                         orNil(sessionTemplate ? sessionTemplate->id : std::nullopt) +
                         QStringLiteral(", imageFilter=") +
                         orNil(choices.filter ? std::optional<QString>(rawValue(*choices.filter)) : std::nullopt);
    MovieAssetPtr asset;
    if (source->portraitUrl() && scene && sessionTemplate) {
        auto portrait = MovieAsset::url(*source->portraitUrl());
        auto composition = portrait->createCompositionWithAudio(source->url);
        asset = composition ? composition : portrait;
        WLog(QStringLiteral("GuestSession editVideo(): using portraitUrl, outputting to ") + tail);
    } else {
        asset = MovieAsset::url(source->url);
        WLog(QStringLiteral("GuestSession editVideo(): full monty, outputting to ") + tail);
    }

    auto editorProgress = parentProgress ? parentProgress : progress;
    auto editor = std::make_shared<VideoBlockEditor>(
        editorProgress.get(), asset, target->url, nullptr,
        VideoBlockEditor::WriteSize::longest(MontageMaker::sessionLongestSide(mp4Builder)), false, false,
        mp4Builder ? mp4Builder->dropToFrameRate() : std::nullopt);
    editorsInProgressSemaphore.wait();
    editorsInProgress.push_back(editor);
    editorsInProgressSemaphore.signal();

    const bool sceneFlag = useScene && (scene.has_value() || offersScenes(sessionTemplate));
    const Template tmpl = sessionTemplate ? *sessionTemplate
                                          : Template::blankOneShot(std::nullopt, asset->naturalSize().toSizeF());
    auto block = editor->makeProcessingBlock(
        sceneFlag, choices.filter ? std::optional<QString>(rawValue(*choices.filter)) : std::nullopt, scene, tmpl,
        false);
    std::weak_ptr<GuestSession> weak = weak_from_this();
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
                    target->setSize(MovieAsset::url(output->urlMain)->sizeWithAccountingForTransform(true));
                    if (output->urlPortrait) {
                        WLog(QStringLiteral("GuestSession editVideo: file ") + source->url.fileName() +
                             QStringLiteral(" has urlPortrait set"));
                        source->setPortraitUrl(output->urlPortrait);
                        target->setPortraitUrl(output->urlPortrait);
                    }
                }
                const auto editor = weakEditor.lock();
                self->editorsInProgressSemaphore.wait();
                auto& list = self->editorsInProgress;
                list.erase(std::remove(list.begin(), list.end(), editor), list.end());
                self->editorsInProgressSemaphore.signal();
            }
            // A session that is gone still releases its waiters: nothing hangs on it.
            if (group) group->leave();
            if (completion) completion(self && output ? std::optional<QUrl>(output->urlMain) : std::nullopt);
        });
}

void GuestSession::makeTemplateVariant(GuestSessionFile::Ptr file, GuestSessionFile::Ptr existingTarget,
                                       std::shared_ptr<platform::Progress> parentProgress,
                                       std::function<void()> completion) {
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self, file, existingTarget, parentProgress, completion] {
        if (!file || !self->sessionTemplate) {
            if (completion) completion();
            return;
        }
        GuestSessionFile::Ptr target;
        if (existingTarget && !(*existingTarget == *file)) {
            target = existingTarget;
        } else {
            const QUrl url =
                self->fileInFolder(file->filename + QStringLiteral("-template.") + description(file->mimeType));
            target = file->variant(url);
            target->mimeType = file->mimeType;
            target->templateId = self->sessionTemplate->id;
        }
        self->editVideo(file, target, nullptr, false, parentProgress,
                        [weak = std::weak_ptr<GuestSession>(self), file, target,
                         completion](std::optional<QUrl> written) {
                            if (auto s = weak.lock(); s && written) {
                                auto held = s->hold();
                                for (auto& f : s->filesToUpload)
                                    if (f && *f == *file) {
                                        f = target;
                                        break;
                                    }
                                s->fileVariants.insert(target->url, target);
                            }
                            if (completion) completion();
                        });
    });
}

// ---- the portrait movie prepared ahead

void GuestSession::preparePortraitVideo() {
    if (!MP4BuilderVideoWriter::hevcWithAlphaAvailable() || !sessionTemplate) return;
    auto held = hold();
    const bool canPrepare = captureType != EventSettings::CaptureType::gif && offersScenes(sessionTemplate) &&
                            _preparedPortraitVideoCanBeUsed.value_or(true);
    WLog(QStringLiteral("GuestSession preparePortraitVideo(), canPrepare=") +
         (canPrepare ? QStringLiteral("true") : QStringLiteral("false")));
    if (!canPrepare || filesToUpload.size() != 1) {
        held.unlock();
        return;
    }
    const GuestSessionFile::Ptr base = variant(filesToUpload.front(), std::nullopt, std::nullopt, imageFilter);
    if (!base) {
        held.unlock();
        return;
    }
    _preparedPortraitVideoInFlight = true;
    const QUrl output = MP4BuilderVideoWriter::newTempMP4URL();
    auto editorProgress = std::make_shared<platform::Progress>();
    editorProgress->setTotalUnitCount(1);
    auto editor = std::make_shared<VideoBlockEditor>(
        editorProgress.get(), MovieAsset::url(base->url), output, nullptr,
        VideoBlockEditor::WriteSize::longest(MontageMaker::sessionLongestSide(mp4Builder)), false, false,
        mp4Builder ? mp4Builder->dropToFrameRate() : std::nullopt);
    preparePortraitVideoEditor = editor;
    const auto filter = imageFilter;
    const Template tmpl = *sessionTemplate;
    held.unlock();

    auto block = editor->makeProcessingBlock(
        true, filter ? std::optional<QString>(rawValue(*filter)) : std::nullopt, std::nullopt, tmpl, false);
    std::weak_ptr<GuestSession> weak = weak_from_this();
    editor->process(std::nullopt, std::move(block), std::nullopt,
                    [weak, editorProgress, base](std::optional<VideoBlockEditor::ProcessOutput> out) {
                        auto self = weak.lock();
                        if (!self) return;
                        if (!out || !out->urlPortrait) {
                            // Scene steps waiting for the movie render the full way instead.
                            self->releasePortraitWaiters();
                            return;
                        }
                        auto held = self->hold();
                        self->preparePortraitVideoEditor.reset();
                        self->_preparedPortraitVideoFileAndUrl = std::make_pair(base, *out->urlPortrait);
                        held.unlock();
                        self->usePreparedPortraitVideo();
                    });
}

void GuestSession::resolvePreparedPortraitVideo(bool canBeUsed) {
    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self, canBeUsed] {
        auto held = self->hold();
        self->_preparedPortraitVideoCanBeUsed = canBeUsed;
        std::shared_ptr<VideoBlockEditor> editor;
        if (!canBeUsed) editor = std::exchange(self->preparePortraitVideoEditor, nullptr);
        held.unlock();
        if (canBeUsed) {
            self->usePreparedPortraitVideo();
            return;
        }
        if (editor) editor->cancel();
        self->usePreparedPortraitVideo();
        self->releasePortraitWaiters();
    });
}

void GuestSession::usePreparedPortraitVideo() {
    auto held = hold();
    if (!_preparedPortraitVideoCanBeUsed || !_preparedPortraitVideoFileAndUrl) {
        held.unlock();
        return;
    }
    const GuestSessionFile::Ptr file = _preparedPortraitVideoFileAndUrl->first;
    const QUrl url = _preparedPortraitVideoFileAndUrl->second;
    if (!*_preparedPortraitVideoCanBeUsed) {
        _preparedPortraitVideoFileAndUrl.reset();
        held.unlock();
        WLog(QStringLiteral("GuestSession usePreparedPortraitVideo() - cannot use, deleting"));
        QFile::remove(url.toLocalFile());
        return;
    }
    held.unlock();
    WLog(QStringLiteral("GuestSession usePreparedPortraitVideo() - CAN use, updating files"));
    held.lock();
    std::vector<GuestSessionFile::Ptr> gathered;
    QSet<const GuestSessionFile*> seen;
    const auto gather = [&](const GuestSessionFile::Ptr& f) {
        if (!f || seen.contains(f.get())) return;
        if (!(*f == *file) && f->variantOfUrl != file->url) return;
        seen.insert(f.get());
        gathered.push_back(f);
    };
    for (const auto& f : filesToUpload) gather(f);
    for (auto it = fileVariants.cbegin(); it != fileVariants.cend(); ++it) gather(it.value());
    for (const auto& f : gathered)
        if (!f->portraitUrl()) f->setPortraitUrl(url);
    _preparedPortraitVideoInFlight = false;
    auto waiters = std::exchange(_preparedPortraitVideoWaiters, {});
    held.unlock();
    WLog(QStringLiteral("GuestSession usePreparedPortraitVideo() - updated ") + QString::number(gathered.size()) +
         QStringLiteral(" files"));
    for (auto& waiter : waiters)
        if (waiter) waiter();
}

void GuestSession::releasePortraitWaiters() {
    auto held = hold();
    _preparedPortraitVideoInFlight = false;
    auto waiters = std::exchange(_preparedPortraitVideoWaiters, {});
    held.unlock();
    for (auto& waiter : waiters)
        if (waiter) waiter();
}

// ---- trimming a recording

void GuestSession::trimVideo(const GuestSessionFile::Ptr& recorded, const GuestSessionFile::Ptr& templateFile,
                             platform::TimeRange timeRange, std::optional<QUrl> audioUrl,
                             std::function<void()> completion) {
    auto self = shared_from_this();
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
        utils->splitVideo(cutProgress.get(), MovieAsset::url(recorded->url), {timeRange},
                          QStringLiteral("trimmer"), true, QStringLiteral("trimmer"), false,
                          [&parts](std::optional<QList<QUrl>> p) { parts = std::move(p); });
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
            if (chosen != part) QFile::remove(part.toLocalFile());
            self->makeTemplateVariant(recorded, templateFile, nullptr, [group] { group->leave(); });
        };
        auto composition = audioUrl ? MovieAsset::url(part)->createCompositionWithAudio(audioUrl) : nullptr;
        if (!composition) {
            replace(part);
            return;
        }
        const QUrl muxed = MP4BuilderVideoWriter::newTempMP4URL(QStringLiteral("split-audio"));
        auto muxProgress = std::make_shared<platform::Progress>();
        muxProgress->setTotalUnitCount(1);
        auto editor = std::make_shared<VideoBlockEditor>(
            muxProgress.get(), composition, muxed, nullptr, VideoBlockEditor::WriteSize::original(), false, false,
            self->mp4Builder ? self->mp4Builder->dropToFrameRate() : std::nullopt);
        editor->process(std::nullopt, nullptr, std::nullopt,
                        [replace, part, muxProgress](std::optional<VideoBlockEditor::ProcessOutput> out) {
                            if (!out) {
                                WLog(QStringLiteral("ERROR: audio mux failed in GuestExperienceReviewOnlyCard"));
                                replace(part);
                                return;
                            }
                            replace(out->urlMain);
                        });
    });

    if (!portrait) return;
    platform::DispatchQueue::global()->async([recorded, portrait, timeRange, group] {
        auto utils = std::make_shared<VideoUtils>();
        auto cutProgress = std::make_shared<platform::Progress>();
        cutProgress->setTotalUnitCount(1);
        std::optional<QList<QUrl>> parts;
        utils->splitVideo(cutProgress.get(), MovieAsset::url(*portrait), {timeRange},
                          QStringLiteral("trimmer-portrait"), false, QStringLiteral("trimmer-portrait"), false,
                          [&parts](std::optional<QList<QUrl>> p) { parts = std::move(p); });
        if (!parts || parts->isEmpty() ||
            !VideoUtils::replaceFile(parts->first().toLocalFile(), portrait->toLocalFile()))
            WLog(QStringLiteral("ERROR: splitVideo-portrait failed in GuestExperienceReviewOnlyCard"));
        group->leave();
    });
}

}  // namespace tolva
