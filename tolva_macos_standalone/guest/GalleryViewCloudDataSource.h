#pragma once
// The event's cloud gallery as the gallery's items: the backend's media
// count, and its sessions listed newest first, one page at a time, flattened
// into media. A medium this machine took and still has in the photo library
// is shown and opened from there; any other is downloaded. The list fields
// live on the source's serial queue; one page request is in flight at a
// time, and the list ends at a page without a cursor or with the cursor it
// was asked with.

#include "guest/GalleryViewDataSource.h"
#include "model/Event.h"
#include "model/MediaFromSession.h"
#include "platform/foundation/DispatchQueue.h"

#include <vector>

namespace tolva {

class GalleryViewCloudDataSource : public GalleryViewDataSource {
public:
    // None for an event without a tenant or gallery (logged).
    static std::shared_ptr<GalleryViewCloudDataSource> make(const Event& event, bool openedInGuestContext);
    GalleryViewCloudDataSource(Event event, bool openedInGuestContext);

    // The media fetched so far and whether more pages may follow.
    struct ListReply {
        std::vector<MediaFromSession> items;
        bool more = false;
    };
    using ItemCompletion = std::function<void(std::optional<MediaFromSession>)>;
    using ListCompletion = std::function<void(std::optional<ListReply>)>;

    void numberOfItems(std::function<void(std::optional<int>)> completion) override;
    void image(const IndexPath& indexPath, QSize size, std::function<void(std::optional<GalleryItemPreview>)> completion) override;
    void mediaProducer(const IndexPath& indexPath, std::function<void(std::shared_ptr<GuestMediaProducer>)> completion) override;
    bool openedInGuestContext() const override { return openedInGuestContext_; }
    Kind kind() const override { return Kind::cloud; }

    // The item at the index, answered on the source's queue.
    void item(int index, ItemCompletion completion);
    // The square still of a downloaded thumbnail; a video's carries a play
    // mark.
    static QImage squareThumbnail(const QImage& image, bool isVideo);

    const QString tenantId;
    const QString galleryId;
    const Event event;
    const std::shared_ptr<platform::DispatchQueue> queue;

private:
    struct List {
        std::vector<SessionWithMedia> sessions;
        std::optional<QString> startAfter;
        bool complete = false;
    };
    void requestList(ListCompletion completion);
    void updateList(ListCompletion completion);
    void handleReply(std::optional<std::vector<SessionWithMedia>> sessions, std::optional<QString> startAfter,
                     std::optional<QString> sentCursor, ListCompletion completion);
    std::optional<ListReply> replyOfList() const;
    void retryStep(int index, ItemCompletion completion, std::optional<ListReply> reply);

    const bool openedInGuestContext_;
    std::optional<List> list_;
    bool gettingNextList_ = false;
    std::vector<ListCompletion> waitingCompletionBlocks_;
};

}  // namespace tolva
