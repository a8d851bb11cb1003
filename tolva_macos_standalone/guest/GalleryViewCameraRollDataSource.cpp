/*
 * Serves gallery items from a list of local records that is filled once, in the constructor, and
 * not changed afterwards. Index paths are resolved against that list, but the asset behind a
 * record is looked up again on each request, because it can leave the library while the source is
 * alive. Previews and sessions are then produced by the shared asset functions, which answer later
 * on the main queue; counts and early failures are answered at once, on the caller's thread.
 */
#include "guest/GalleryViewCameraRollDataSource.h"

#include "guest/GalleryAssetItems.h"
#include "platform/foundation/DispatchQueue.h"
#include "session/Current.h"
#include "support/WLog.h"

#include <algorithm>

namespace tolva {

std::shared_ptr<GalleryViewCameraRollDataSource> GalleryViewCameraRollDataSource::make(const Event& event, bool openedInGuestContext) {
    if (!event.galleryId || event.galleryId->isEmpty()) {
        WLog("GalleryViewCameraRollDataSource: ERROR the event has no gallery");
        return nullptr;
    }
    return std::make_shared<GalleryViewCameraRollDataSource>(event, openedInGuestContext);
}

std::vector<PhotoMediaStore::PhotoMedia> GalleryViewCameraRollDataSource::listedGalleryRecords(const PhotoMediaStore::Objects& records,
                                                                                               const QString& galleryId) {
    std::vector<PhotoMediaStore::PhotoMedia> listed;
    for (const auto& [assetId, record] : records) {
        if (record.galleryId != galleryId) continue;
        // A record without a type counts as a JPEG, so it is listed only when it is a collage.
        const MimeType type = record.mimeType.value_or(MimeType::jpg);
        if (imageMimeTypes.contains(type) && !record.isCollage) continue;
        listed.push_back(record);
    }
    return listed;
}

GalleryViewCameraRollDataSource::GalleryViewCameraRollDataSource(Event event, bool openedInGuestContext)
    : event(std::move(event)), openedInGuestContext_(openedInGuestContext) {
    // `this->event` is needed here: the parameter of the same name has already been moved from.
    // Records without a library asset are left out before sorting, so positions in the list match
    // the count.
    for (const auto& record : listedGalleryRecords(PhotoMediaStore::shared().objects(), this->event.galleryId.value_or(QString())))
        if (platform::PhotoLibrary::shared().asset(record.assetId)) objects_.push_back(record);
    // Newest first; the stable sort keeps records with equal dates in the store's order.
    std::stable_sort(objects_.begin(), objects_.end(),
                     [](const PhotoMediaStore::PhotoMedia& a, const PhotoMediaStore::PhotoMedia& b) { return a.createdDate > b.createdDate; });
}

bool GalleryViewCameraRollDataSource::cameraRollDisabled() {
    // The test is whether the device has a value, not whether it is true: a device set to false
    // wins over a global true.
    if (const auto device = Current::deviceSettings(); device && device->cameraRollDisabled) return *device->cameraRollDisabled;
    if (const auto global = Current::deviceSettingsGlobal(); global && global->cameraRollDisabled) return *global->cameraRollDisabled;
    return false;
}

void GalleryViewCameraRollDataSource::numberOfItems(std::function<void(std::optional<int>)> completion) {
    // None means the source is switched off, which callers can tell apart from 0, an empty list.
    if (cameraRollDisabled()) return completion(std::nullopt);
    completion(int(objects_.size()));
}

const PhotoMediaStore::PhotoMedia* GalleryViewCameraRollDataSource::record(const IndexPath& indexPath) const {
    // The item is the second component of the path, or the first when there is just one: both {0,
    // 5} and {5} mean item 5. The pointer returned below points into the list, so it must not
    // outlive this source.
    const int index = indexPath.value(1, indexPath.value(0));
    if (index < 0 || size_t(index) >= objects_.size()) return nullptr;
    return &objects_[size_t(index)];
}

void GalleryViewCameraRollDataSource::image(const IndexPath& indexPath, QSize size,
                                            std::function<void(std::optional<GalleryItemPreview>)> completion) {
    const auto* found = record(indexPath);
    if (!found) return completion(std::nullopt);
    const auto asset = platform::PhotoLibrary::shared().asset(found->assetId);
    if (!asset) {
        WLog("GalleryViewCameraRollDataSource: no PHAsset found");
        return completion(std::nullopt);
    }
    requestPreviewImage(*asset, size, std::move(completion));
}

void GalleryViewCameraRollDataSource::mediaProducer(const IndexPath& indexPath,
                                                    std::function<void(std::shared_ptr<GuestMediaProducer>)> completion) {
    const auto* found = record(indexPath);
    // A record whose template is not in the cache cannot be opened, although it is still counted
    // and previewed.
    if (!found || !Template::cache().contains(found->templateId)) return completion(nullptr);
    const auto asset = platform::PhotoLibrary::shared().asset(found->assetId);
    if (!asset) return completion(nullptr);
    // The asset decides whether this is a video, whatever type the record carries; the record's
    // type matters for the rest, with JPEG as the default.
    const MimeType type = asset->mediaType == platform::AssetMediaType::video ? MimeType::mp4 : found->mimeType.value_or(MimeType::jpg);
    makePickerSession(AssetPickInput{*asset, event, found->mediaId, Template::cache().value(found->templateId), type, found->isCollage,
                                     found->guestSessionUuid, found->sessionId, found->sessionUrl, openedInGuestContext_},
                      [completion = std::move(completion)](std::shared_ptr<PickerSession> s) { completion(s); });
}

}  // namespace tolva
