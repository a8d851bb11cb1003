// Taking media out of a guest session: one file for a reshoot, the guest's
// scene and look choices before shooting again, the whole session on abort,
// and the caches on a memory warning.

#include "guestsession/GuestSession.h"

#include "capture/CurrentCamera.h"
#include "imaging/LayerRenderer.h"
#include "support/WLog.h"
#include "video/VideoBlockEditor.h"

namespace tolva {

void GuestSession::removeFile(const GuestSessionFile::Ptr& file) {
    if (!file) return;
    auto held = hold();
    // The produced file and every variant made from it.
    for (auto it = fileVariants.begin(); it != fileVariants.end();) {
        if (it.value() && it.value()->variantOfUrl == file->url)
            it = fileVariants.erase(it);
        else
            ++it;
    }
    lastRemovalIndex.reset();
    for (size_t i = filesToUpload.size(); i-- > 0;) {
        if (filesToUpload[i] && *filesToUpload[i] == *file) {
            lastRemovalIndex = qint64(i);
            break;
        }
    }
    if (!lastRemovalIndex) {
        held.unlock();
        return;
    }
    filesToUpload.erase(filesToUpload.begin() + *lastRemovalIndex);
    previews.removeIf([&](const std::pair<QImage, std::optional<QUrl>>& preview) { return preview.second == file->url; });
    clearTemplateCache();
    if (filesToUpload.empty()) state = State::virginal;
}

void GuestSession::prepareForReshoot() {
    // The guest's look choice goes: back to the event's look.
    imageFilter.reset();
    const auto& events = Event::cache();
    if (const auto e = events.constFind(eventId); e != events.cend() && e->settings.imageFilterType)
        imageFilter = platform::fromRawValue<ImageFilter::FilterType>(*e->settings.imageFilterType);

    auto self = shared_from_this();
    platform::DispatchQueue::global()->async([self] { self->cancelPortraitVideoPreparation(); });

    auto held = hold();
    if (!filesToUpload.empty()) {
        const std::optional<QString> templateId = sessionTemplate ? sessionTemplate->id : std::nullopt;
        std::vector<GuestSessionFile::Ptr> plain;
        for (const GuestSessionFile::Ptr& file : filesToUpload)
            if (GuestSessionFile::Ptr v = variant(file, templateId, std::nullopt, imageFilter)) plain.push_back(std::move(v));
        filesToUpload = std::move(plain);
    }
}

void GuestSession::cancelPortraitVideoPreparation() {
    auto held = hold();
    _preparedPortraitVideoCanBeUsed = false;
    std::shared_ptr<VideoBlockEditor> editor = std::move(preparePortraitVideoEditor);
    preparePortraitVideoEditor.reset();
    held.unlock();
    if (editor) editor->cancel();
}

void GuestSession::abort() {
    CurrentCamera::remakeCameraIfPortraitEffectEnabled();
    enterGroup(QStringLiteral("2"));
    auto held = hold();
    if (state == State::allMediaFinalized)
        WLog(QStringLiteral("GuestSession abort(): ERROR, not expected while in state of ") + rawValue(state));
    filesToUpload.clear();
    fileVariants.clear();
    previews.clear();
    templateImages.clear();
    state = State::done;
    held.unlock();
    leaveGroup(QStringLiteral("2"));
}

void GuestSession::memoryWarning() {
    clearTemplateCache();
    LayerRenderer::shared().clearCache();
    // The CPU image contexts of the camera code and the renderer keep no
    // caches of their own.
}

}  // namespace tolva
