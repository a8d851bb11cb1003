#pragma once
// The photo-library side of the event gallery, shared by both data sources:
// a tile's square preview of an asset, and a picked session made from an
// asset with the print counts that follow it from one pick to the next.

#include "guest/GalleryViewDataSource.h"
#include "guest/PickerSession.h"
#include "platform/devices/PhotoLibrary.h"

#include <QRectF>

namespace tolva {

// The normalised square a photo's tile shows: the right-hand square of a
// landscape photo, the top square otherwise.
QRectF squareCropRect(QSize pixels);
// The asset's exported video in the temporary folder: its local identifier's
// letters and digits, with the extension "mp4".
QString temporaryVideoFileName(const QString& localIdentifier);

// A video's file, or a square image of `size` pixels; none for anything
// else. Read on a global queue, answered on the main queue.
void requestPreviewImage(const platform::PhotoAsset& asset, QSize size,
                         std::function<void(std::optional<GalleryItemPreview>)> completion);

struct AssetPickInput {
    platform::PhotoAsset asset;
    Event event;
    std::optional<QString> mediaId;
    std::optional<Template> itemTemplate;
    MimeType mimeType = MimeType::jpg;
    bool isCollage = false;
    QString guestSessionUuid;
    std::optional<QString> sessionId;
    std::optional<QString> sessionUrl;
    bool openedInGuestContext = false;
};

// Prepared on a global queue; the session (or none) comes on the main queue.
// A photo's session starts from its media's and its asset's print counts and
// adds its prints to the asset's; a video is exported once per run.
void makePickerSession(AssetPickInput input, std::function<void(std::shared_ptr<PickerSession>)> completion);

}  // namespace tolva
