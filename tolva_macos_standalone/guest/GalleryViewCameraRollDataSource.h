#pragma once
// The event's media that this machine saved to the photo library, as the
// gallery's items: the photo media store's records of the event's gallery,
// collages and videos only, newest first, fixed at creation. Records whose
// asset has left the library are dropped, so the count is the list's.
// Counting answers none while saving to the photo library is turned off.

#include "assets/PhotoMediaStore.h"
#include "guest/GalleryViewDataSource.h"
#include "model/Event.h"
#include "platform/devices/PhotoLibrary.h"

#include <vector>

namespace tolva {

class GalleryViewCameraRollDataSource : public GalleryViewDataSource {
public:
    // None for an event without a gallery (logged).
    static std::shared_ptr<GalleryViewCameraRollDataSource> make(const Event& event, bool openedInGuestContext);
    GalleryViewCameraRollDataSource(Event event, bool openedInGuestContext);

    // The records of the gallery the gallery lists (collages and videos), in
    // the store's order.
    static std::vector<PhotoMediaStore::PhotoMedia> listedGalleryRecords(const PhotoMediaStore::Objects& records,
                                                                         const QString& galleryId);
    // Whether saving to the photo library is off: this device's setting, else
    // the one of all devices, else no.
    static bool cameraRollDisabled();

    void numberOfItems(std::function<void(std::optional<int>)> completion) override;
    void image(const IndexPath& indexPath, QSize size, std::function<void(std::optional<GalleryItemPreview>)> completion) override;
    void mediaProducer(const IndexPath& indexPath, std::function<void(std::shared_ptr<GuestMediaProducer>)> completion) override;
    bool openedInGuestContext() const override { return openedInGuestContext_; }
    Kind kind() const override { return Kind::cameraRoll; }

    const Event event;
    const std::vector<PhotoMediaStore::PhotoMedia>& objects() const { return objects_; }

private:
    const PhotoMediaStore::PhotoMedia* record(const IndexPath& indexPath) const;

    const bool openedInGuestContext_;
    std::vector<PhotoMediaStore::PhotoMedia> objects_;
};

}  // namespace tolva
