// Taking media out of a guest session: one file for a reshoot, the guest's
// look before shooting again, and the whole session on abort.

#include "guestsession/GuestSessionRemoval.h"

#include "capture/CurrentCamera.h"
#include "guestsession/GuestSession.h"
#include "support/WLog.h"

namespace tolva {

// Variants are dropped first, even when the file itself turns out not to be listed. Then one list
// entry goes and its index is kept in lastRemovalIndex, all under one hold of the lock.
void GuestSessionRemoval::removeFile(const GuestSessionFile::Ptr& file) {
    if (!file) return;
    auto held = session_.hold();
    // The produced file and every variant made from it.
    for (auto it = session_.fileVariants.begin(); it != session_.fileVariants.end();) {
        if (it.value() && it.value()->variantOfUrl == file->url)
            it = session_.fileVariants.erase(it);
        else
            ++it;
    }
    session_.lastRemovalIndex.reset();
    // Searches from the end and compares by value, so of two equal entries the later one goes:
    // removing a from [a, b, a] gives index 2. The test before the decrement keeps the unsigned
    // index from wrapping, also for an empty list.
    for (size_t i = session_.filesToUpload.size(); i-- > 0;) {
        if (session_.filesToUpload[i] && *session_.filesToUpload[i] == *file) {
            session_.lastRemovalIndex = qint64(i);
            break;
        }
    }
    // For a file that is not listed, the index stays empty and previews, collage cache and state
    // are left alone.
    if (!session_.lastRemovalIndex) {
        held.unlock();
        return;
    }
    session_.filesToUpload.erase(session_.filesToUpload.begin() + *session_.lastRemovalIndex);
    session_.previews.removeIf([&](const std::pair<QImage, std::optional<QUrl>>& preview) { return preview.second == file->url; });
    session_.collage.clearTemplateCache();
    // Removing the last file puts the session back into its starting state.
    if (session_.filesToUpload.empty()) session_.state = GuestSession::State::virginal;
}

void GuestSessionRemoval::prepareForReshoot() {
    // The guest's look choice goes: back to the event's look.
    std::optional<ImageFilter::FilterType> eventLook;
    // An event that is not cached, or has no filter set, leaves eventLook empty, which clears the
    // session's filter below.
    const auto& events = Event::cache();
    if (const auto e = events.constFind(session_.eventId); e != events.cend() && e->settings.imageFilterType)
        eventLook = platform::fromRawValue<ImageFilter::FilterType>(*e->settings.imageFilterType);

    // The shared pointer keeps the session alive until the queued cancellation has run.
    auto self = session_.shared_from_this();
    platform::DispatchQueue::global()->async([self] { self->video.cancelPortraitVideoPreparation(); });

    auto held = session_.hold();
    session_.imageFilter = eventLook;
    if (!session_.filesToUpload.empty()) {
        const std::optional<QString> templateId = session_.sessionTemplate ? session_.sessionTemplate->id : std::nullopt;
        // Each file is swapped for its variant in the event's look; a file for which variant()
        // returns null drops out of the list.
        std::vector<GuestSessionFile::Ptr> plain;
        for (const GuestSessionFile::Ptr& file : session_.filesToUpload)
            if (GuestSessionFile::Ptr v = session_.variant(file, templateId, std::nullopt, session_.imageFilter)) plain.push_back(std::move(v));
        session_.filesToUpload = std::move(plain);
    }
}

// Group "2" spans the whole teardown. Media and state change under one hold of the lock, so others
// see both or neither; releaseAfterUploads() then finds the state done and sends nothing.
void GuestSessionRemoval::abort() {
    CurrentCamera::remakeCameraIfPortraitEffectEnabled();
    session_.enterGroup(QStringLiteral("2"));
    auto held = session_.hold();
    // This state is only logged; the abort goes ahead regardless.
    if (session_.state == GuestSession::State::allMediaFinalized)
        WLog(QStringLiteral("GuestSession abort(): ERROR, not expected while in state of ") + rawValue(session_.state));
    session_.filesToUpload.clear();
    session_.fileVariants.clear();
    session_.previews.clear();
    session_.templateImages.clear();
    session_.state = GuestSession::State::done;
    held.unlock();
    session_.leaveGroup(QStringLiteral("2"));
}

}  // namespace tolva
