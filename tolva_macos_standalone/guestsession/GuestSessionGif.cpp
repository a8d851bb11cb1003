// A gif session's animation: its photos as frames of a looping movie that
// takes the place of the previous one in the session's working list.
#include "guestsession/GuestSession.h"

#include "guestsession/GifFrames.h"
#include "guestsession/MontageMaker.h"
#include "platform/foundation/DispatchQueue.h"
#include "support/WLog.h"

#include <QDir>

namespace tolva {

// The name is joined to the session folder's local path, so it should carry its extension, as
// prepareGif() passes it.
QUrl GuestSession::fileInFolder(const QString& name) const {
    return QUrl::fromLocalFile(QDir(folderUrl().toLocalFile()).filePath(name));
}

// Works from copies: photos and an earlier movie are gathered under the lock, the montage is made
// without it, and its callback locks again to swap the movie in. The early returns run the
// completion at once on the caller's thread; after a montage attempt it runs on the main queue.
void GuestSession::prepareGif(bool reuse, std::optional<DudidEzorurScene> scene, std::function<void()> completion) {
    WLog(QStringLiteral("GuestSession prepareGif()"));
    auto held = hold();
    std::vector<GuestSessionFile::Ptr> photos;
    // Keeping just image types leaves an earlier movie in the list out of the new movie's frames.
    for (const auto& f : filesToUpload)
        if (f && imageMimeTypes.contains(f->mimeType)) photos.push_back(f);
    GuestSessionFile::Ptr existing;
    if (reuse)
        for (auto it = fileVariants.cbegin(); it != fileVariants.cend(); ++it)
            if (it.value() && it.value()->mimeType == MimeType::mp4) {
                existing = it.value();
                break;
            }
    held.unlock();
    if (captureType != EventSettings::CaptureType::gif || photos.size() < 2) {
        if (completion) completion();
        return;
    }
    // The event cache is read directly only on the main queue; other threads go through event().
    // Without an event there are no playback settings, so no movie is made.
    std::optional<Event> found;
    if (platform::DispatchQueue::main()->isCurrent()) {
        const auto& cache = Event::cache();
        if (const auto it = cache.find(eventId); it != cache.end()) found = it.value();
    } else {
        found = event();
    }
    if (!found) {
        if (completion) completion();
        return;
    }
    // A scene given by the caller wins over the earlier movie's.
    if (!scene && existing) scene = existing->scene;

    // With the counter at 3 the movie is named "<uuid>_3" and its file "<uuid>_3.mp4", and the
    // counter moves on to 4.
    const qint64 number = filenameCounter++;
    const QString name = guestSessionUuid + QLatin1Char('_') + QString::number(number);
    const std::optional<QString> templateId =
        sessionTemplate ? sessionTemplate->id : std::nullopt;
    auto movie = GuestSessionFile::make(fileInFolder(name + QStringLiteral(".mp4")), name, false, std::nullopt,
                                        MimeType::mp4, std::nullopt, templateId, scene, imageFilter);
    // GuestSessionRemoval::removeFile() finds variants by this URL, so the new movie goes along
    // with the same file as the earlier one did.
    if (existing) movie->variantOfUrl = existing->variantOfUrl;

    std::vector<MontageMaker::Item> frames;
    // Each frame refers to its photo by index, so the count passed in has to be that of photos.
    for (const auto& frame : GifFrames::sequence(int(photos.size()), found->settings.gifPlaybackSpeed,
                                                 found->settings.gifBoomerang))
        frames.emplace_back(photos[size_t(frame.photo)], frame.duration);

    // The callback holds the session weakly: if it is gone by then, nothing is listed, but the
    // completion still runs.
    std::weak_ptr<GuestSession> weak = weak_from_this();
    MontageMaker().makeMontage(progress, movie, renderTemplate(), std::move(frames), std::nullopt, shared_from_this(),
                               false, false, false, [weak, movie, completion](bool made) {
                                   if (auto self = weak.lock()) {
                                       if (made) {
                                           // The list is filtered as it stands now, not taken from
                                           // the earlier copy, so photos added meanwhile stay. For
                                           // example, [photo, photo, old movie] becomes [photo,
                                           // photo, new movie].
                                           auto held = self->hold();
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
                                   platform::DispatchQueue::main()->async([completion] {
                                       if (completion) completion();
                                   });
                               });
}

}  // namespace tolva
