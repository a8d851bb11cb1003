#pragma once
// What the current-event coordinator calls in services above it: the
// upload-token cache, the asset downloader, the photo library's event
// albums, the DSLR bridge and the root screen's role. The composition root
// fills them; each unfilled one logs (or answers "nothing there"). Without
// the DSLR bridge the dedicated camera is never ready. One set per context.

#include "model/AppRole.h"
#include "model/Event.h"
#include "model/EventSettings.h"

#include <QString>
#include <functional>
#include <optional>

namespace tolva {

struct CurrentEventSeams {
    static CurrentEventSeams& shared();
    CurrentEventSeams();

    // Upload-token checker: drops the cached token of a gallery.
    std::function<void(const QString& galleryId)> removeUploadToken;
    // Asset download manager: the event's assets must be downloaded.
    std::function<void(const QString& eventId)> setEventShouldDownload;
    // Finds or makes the event's two photo-library albums and stores them in
    // Current (at once or later).
    std::function<void(const Event& event)> createLocalAlbum;
    // The role of the root screen of the program's window; none without one.
    std::function<std::optional<AppRole>()> rootAppRole;

    // DSLR bridge. Whether it holds a camera wrapper; ending the wrapper's
    // live stream; preparing the camera for a capture (the answer may come
    // on any thread); starting its live view (none: no high frame rate);
    // whether its live view runs at a high frame rate now (none: unknown).
    std::function<bool()> tarnwellHasCamera;
    std::function<void()> tarnwellEndLiveViewStream;
    std::function<void(EventSettings::CaptureType type, std::function<void(bool success)> result)> tarnwellPrepForCaptureType;
    std::function<void(std::optional<bool> highFrameRate)> tarnwellStartLiveView;
    std::function<std::optional<bool>()> tarnwellCurrentLiveviewIsHighFrameRate;
};

}  // namespace tolva
