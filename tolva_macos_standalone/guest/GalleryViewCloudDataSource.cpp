/*
 * Finds gallery items by position in a backend list that grows page by page, then shows or opens
 * each from the local photo library or from a download. A request enters through item(), which
 * looks in the pages already held and otherwise asks for pages until the position is covered, the
 * list ends or a fetch fails. The list, the in-flight flag and the waiting completions are shared
 * state, touched only on the serial queue, so fetch replies hop back to it. Previews and sessions
 * reach the caller on the main queue.
 */
#include "guest/GalleryViewCloudDataSource.h"

#include "assets/PhotoMediaStore.h"
#include "assets/RemoteMediaDownloadManager.h"
#include "backend/APIBrismere.h"
#include "backend/Database.h"
#include "guest/GalleryAssetItems.h"
#include "guestsession/GalleryPrintCounts.h"
#include "model/DecodingError.h"
#include "model/Gallery.h"
#include "model/MediaCount.h"
#include "model/SessionsListResponse.h"
#include "support/AssetImages.h"
#include "support/WLog.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPainter>

namespace tolva {

namespace {

// A backend reply read as the record R.
template <class R>
struct Reply {
    R value;
    // Adapts a model record to the fetcher: a reply that is not a JSON object, or that the record
    // refuses with a DecodingError, becomes none instead of an exception. Only the second case
    // fills in `why`.
    static std::optional<Reply> decode(const QJsonDocument& doc, QString* why) {
        if (!doc.isObject()) return std::nullopt;
        try {
            return Reply{R::decode(doc.object().toVariantMap())};
        } catch (const DecodingError& error) {
            if (why) *why = QString::fromUtf8(error.what());
            return std::nullopt;
        }
    }
    static QString typeName() { return QStringLiteral("GalleryViewCloudDataSource reply"); }
};

void onMain(std::function<void()> block) { platform::DispatchQueue::main()->async(std::move(block)); }

// The local record of a medium whose photo-library asset still exists.
std::optional<std::pair<PhotoMediaStore::PhotoMedia, platform::PhotoAsset>> cacheHit(const MediaFromSession& item) {
    // The session id is compared once more on the record found, so a record that belongs to
    // another session, or has none, counts as a miss. A record alone is not enough either: its
    // asset must still be in the library.
    const auto record = PhotoMediaStore::shared().photoMedia(item.session.id, item.media.id);
    if (!record || record->sessionId != item.session.id) return std::nullopt;
    const auto asset = platform::PhotoLibrary::shared().asset(record->assetId);
    if (!asset) return std::nullopt;
    return std::pair{*record, *asset};
}

}  // namespace

std::shared_ptr<GalleryViewCloudDataSource> GalleryViewCloudDataSource::make(const Event& event, bool openedInGuestContext) {
    // Both ids go into the count and the list request, so a missing or empty one is refused here.
    // The constructor itself does not check and would fall back to empty strings.
    if (!event.tenantId || !event.galleryId || event.tenantId->isEmpty() || event.galleryId->isEmpty()) {
        WLog("GalleryViewCloudDataSource: ERROR the event has no tenant or gallery");
        return nullptr;
    }
    return std::make_shared<GalleryViewCloudDataSource>(event, openedInGuestContext);
}

// The ids are read from `event` before it is moved. Members are initialised in the order they are
// declared, so `tenantId` and `galleryId` must stay declared ahead of `event` in the class.
GalleryViewCloudDataSource::GalleryViewCloudDataSource(Event event, bool openedInGuestContext)
    : tenantId(event.tenantId.value_or(QString())),
      galleryId(event.galleryId.value_or(QString())),
      event(std::move(event)),
      queue(platform::DispatchQueue::serial(QStringLiteral("gallery-view-cloud-data-source"))),
      openedInGuestContext_(openedInGuestContext) {}

void GalleryViewCloudDataSource::numberOfItems(std::function<void(std::optional<int>)> completion) {
    APIBrismere::shared().fetch<Reply<MediaCount>>(
        APIBrismere::Endpoint::countMedia(tenantId, galleryId),
        [completion = std::move(completion)](const std::optional<Reply<MediaCount>>& reply, const auto&) {
            // A failed fetch answers none, logged as -1, and not 0. The count is a request of its
            // own and does not touch the paged list.
            const std::optional<int> count = reply ? std::optional<int>(int(reply->value.count)) : std::nullopt;
            WLog("GalleryViewCloudDataSource numberOfItems: " + QString::number(count.value_or(-1)));
            onMain([completion, count] { completion(count); });
        });
}

// The source must be owned by a shared pointer, since the queued work holds it weakly; once it is
// released, the pending block returns without calling the completion. The completion otherwise
// runs on the serial queue, so callers that need the main queue have to switch themselves.
void GalleryViewCloudDataSource::item(int index, ItemCompletion completion) {
    std::weak_ptr<GalleryViewDataSource> weak = weak_from_this();
    queue->async([weak, index, completion = std::move(completion)] {
        const auto self = std::static_pointer_cast<GalleryViewCloudDataSource>(weak.lock());
        if (!self) return;
        if (const auto reply = self->replyOfList()) {
            if (index >= 0 && size_t(index) < reply->items.size()) return completion(reply->items[size_t(index)]);
            // Pages already held answer at once, even when the list is complete; only a position
            // beyond them with more to come leads to a fetch.
            if (!reply->more) {
                WLog("GalleryViewCloudDataSource: list exhausted, item not found! indexPath=" + QString::number(index));
                return completion(std::nullopt);
            }
        }
        self->requestList([weak, index, completion](std::optional<ListReply> reply) {
            if (const auto s = std::static_pointer_cast<GalleryViewCloudDataSource>(weak.lock()))
                s->retryStep(index, completion, std::move(reply));
        });
    });
}

// Repeats one page at a time until the position is covered. Each reply holds all media so far, not
// just the new page, so the index needs no adjusting: with pages of 10 media, index 25 fails on 10
// and 20 items and is found when the third page makes it 30. A failed page ends the search with
// none rather than trying again.
void GalleryViewCloudDataSource::retryStep(int index, ItemCompletion completion, std::optional<ListReply> reply) {
    if (!reply) {
        WLog("GalleryViewCloudDataSource: no list retrieved, item not found, indexPath=" + QString::number(index));
        return completion(std::nullopt);
    }
    if (index >= 0 && size_t(index) < reply->items.size()) return completion(reply->items[size_t(index)]);
    if (reply->more) {
        std::weak_ptr<GalleryViewDataSource> weak = weak_from_this();
        return requestList([weak, index, completion](std::optional<ListReply> next) {
            if (const auto s = std::static_pointer_cast<GalleryViewCloudDataSource>(weak.lock()))
                s->retryStep(index, completion, std::move(next));
        });
    }
    WLog("GalleryViewCloudDataSource: list exhausted, item not found! indexPath=" + QString::number(index));
    completion(std::nullopt);
}

void GalleryViewCloudDataSource::requestList(ListCompletion completion) {
    std::weak_ptr<GalleryViewDataSource> weak = weak_from_this();
    // Queued even when the caller is already on the serial queue, so updateList() starts only
    // after the running block, such as handleReply(), has finished with the shared state.
    queue->async([weak, completion = std::move(completion)] {
        if (const auto s = std::static_pointer_cast<GalleryViewCloudDataSource>(weak.lock())) s->updateList(completion);
    });
}

std::optional<GalleryViewCloudDataSource::ListReply> GalleryViewCloudDataSource::replyOfList() const {
    if (!list_) return std::nullopt;
    // Flattens all sessions held so far on each call, which is what keeps item positions stable
    // while later pages are appended.
    return ListReply{MediaFromSession::flatten(list_->sessions), !list_->complete};
}

void GalleryViewCloudDataSource::updateList(ListCompletion completion) {
    // Callers that arrive during a fetch share its result. If nine tiles ask before the first page
    // is there, the first sends the request and the other eight wait; those whose item is not in
    // that page ask again through retryStep().
    if (gettingNextList_) {
        waitingCompletionBlocks_.push_back(std::move(completion));
        return;
    }
    gettingNextList_ = true;
    WLog("GalleryViewCloudDataSource: updateList()");
    API::QueryItems query{{QStringLiteral("direction"), QStringLiteral("desc")}};
    // None before the first page, which makes the backend start at the beginning. The value is
    // also passed on to handleReply(), which compares it with the cursor that comes back.
    const std::optional<QString> cursor = list_ ? list_->startAfter : std::nullopt;
    if (cursor) query.append({QStringLiteral("startAfter"), *cursor});
    WLog("GalleryViewCloudDataSource startAfter=" + cursor.value_or(QStringLiteral("nil")));
    const auto input = API::EndpointInput::make(std::nullopt, query);
    std::weak_ptr<GalleryViewDataSource> weak = weak_from_this();
    auto q = queue;
    APIBrismere::shared().fetch<Reply<SessionsListResponse>>(
        APIBrismere::Endpoint::listSessions(tenantId, galleryId, input.value_or(API::EndpointInput{})),
        [weak, q, cursor, completion](const std::optional<Reply<SessionsListResponse>>& reply, const std::optional<API::FetcherError>& error) {
            if (!reply) WLog("GalleryViewCloudDataSource: ERROR getting session list: " + (error ? description(*error) : QStringLiteral("none")));
            std::optional<std::vector<SessionWithMedia>> sessions;
            std::optional<QString> startAfter;
            if (reply) sessions = reply->value.sessions, startAfter = reply->value.startAfter;
            // The reply is copied out and carried to the serial queue, because the list and the
            // flag may not be touched from the fetcher's callback. The queue is captured on its
            // own, so this hop works even if the source is gone.
            q->async([weak, sessions, startAfter, cursor, completion] {
                // A source released meanwhile drops its waiting completions.
                if (const auto s = std::static_pointer_cast<GalleryViewCloudDataSource>(weak.lock()))
                    s->handleReply(sessions, startAfter, cursor, completion);
            });
        });
}

void GalleryViewCloudDataSource::handleReply(std::optional<std::vector<SessionWithMedia>> sessions, std::optional<QString> startAfter,
                                             std::optional<QString> sentCursor, ListCompletion completion) {
    std::optional<ListReply> reply;
    // After a failure the list and its cursor stay as they were, so the next request asks for the
    // same page again, and the completions get none.
    if (sessions) {
        List next = list_.value_or(List{});
        next.sessions.insert(next.sessions.end(), sessions->begin(), sessions->end());
        next.startAfter = startAfter;
        // Without a cursor, or with the one just sent, there is nothing after it.
        next.complete = !startAfter || startAfter == sentCursor;
        if (startAfter && startAfter == sentCursor) WLog("GalleryViewCloudDataSource: the cursor repeated, the list ends here");
        list_ = std::move(next);
        WLog("GalleryViewCloudDataSource list size now " + QString::number(list_->sessions.size()) +
             ", startAfter=" + (startAfter ? *startAfter : QStringLiteral("NIL/END")));
        // Taken after the list is stored, so it includes the new page.
        reply = replyOfList();
    }
    // Cleared on success and on failure alike; left set, later requests would only join the
    // waiting list and nothing would be fetched. The waiting completions are moved out before they
    // run, so the member is already empty for the next round, and they are called ahead of the one
    // that started the fetch.
    gettingNextList_ = false;
    for (const ListCompletion& waiting : std::exchange(waitingCompletionBlocks_, {})) waiting(reply);
    completion(reply);
}

QImage GalleryViewCloudDataSource::squareThumbnail(const QImage& image, bool isVideo) {
    const int w = image.width(), h = image.height();
    // Landscape images keep their middle and others their top: 640x480 is cut from x 80 to a 480
    // square, 480x640 keeps its first 480 rows. This differs from squareCropRect(), which takes
    // the right-hand side of a landscape photo.
    QImage square = w > h ? image.copy(QRect((w - h) / 2, 0, h, h)) : image.copy(QRect(0, 0, w, w));
    if (!isVideo) return square;
    QImage marked(square.size(), QImage::Format_RGB32);
    QPainter p(&marked);
    p.setRenderHint(QPainter::Antialiasing, false);
    p.setRenderHint(QPainter::SmoothPixmapTransform, false);
    p.drawImage(marked.rect(), square);
    // The mark takes a third of the side and is centred: on a 300 pixel square it is 100 pixels
    // wide and starts at 150 - 50 = 100.
    const QSize markSize(square.width() / 3, square.height() / 3);
    QImage mark = assetImage(QStringLiteral("play-circle"))
                      .scaled(markSize, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                      .convertToFormat(QImage::Format_ARGB32_Premultiplied);
    {
        // SourceIn keeps the mark's transparency and replaces its colour with white, which is why
        // it was converted to a format with alpha. The inner scope ends this painter before the
        // mark is drawn onto the still.
        QPainter tint(&mark);
        tint.setCompositionMode(QPainter::CompositionMode_SourceIn);
        tint.fillRect(mark.rect(), Qt::white);
    }
    p.drawImage(QPoint(square.width() / 2 - markSize.width() / 2, square.height() / 2 - markSize.height() / 2), mark);
    return marked;
}

void GalleryViewCloudDataSource::image(const IndexPath& indexPath, QSize size,
                                       std::function<void(std::optional<GalleryItemPreview>)> completion) {
    const int index = indexPath.value(1, indexPath.value(0));
    item(index, [index, size, completion](std::optional<MediaFromSession> found) {
        if (!found) return onMain([completion] { completion(std::nullopt); });
        // A local hit avoids the download. A video is then previewed by its file, while a
        // downloaded one is shown as a still with the play mark.
        if (const auto hit = cacheHit(*found)) {
            WLog("GalleryViewCloudDataSource cache HIT: using camera roll");
            return requestPreviewImage(hit->second, size, completion);
        }
        WLog("GalleryViewCloudDataSource cache MISS: downloading " + found->media.id + " for indexPath=" + QString::number(index));
        const MediaFromSession medium = *found;
        onMain([medium, completion] {
            RemoteMediaDownloadManager::shared().download(
                medium.media, medium.session.galleryId, true, [medium, completion](std::optional<QUrl> file) {
                    // Decoding and cropping are moved to a global queue so that they hold up
                    // neither the main queue nor the download manager's callback.
                    platform::DispatchQueue::global()->async([medium, file, completion] {
                        const QImage image = file ? QImage(file->toLocalFile()) : QImage();
                        // Covers both a failed download and a file that cannot be decoded.
                        if (image.isNull()) return onMain([completion] { completion(std::nullopt); });
                        const QImage square = squareThumbnail(image, medium.media.contentType == MimeType::mp4);
                        onMain([completion, square] { completion(GalleryItemPreview{square, std::nullopt}); });
                    });
                });
        });
    });
}

void GalleryViewCloudDataSource::mediaProducer(const IndexPath& indexPath,
                                               std::function<void(std::shared_ptr<GuestMediaProducer>)> completion) {
    const int index = indexPath.value(1, indexPath.value(0));
    // The values needed later are copied, so once the item is found the rest of the work does not
    // depend on this source staying alive.
    const Event ev = event;
    const bool guest = openedInGuestContext_;
    const QString tenant = tenantId;
    item(index, [index, ev, guest, tenant, completion](std::optional<MediaFromSession> found) {
        onMain([index, ev, guest, tenant, completion, found] {
            // A medium without a template id cannot be opened. An id whose template is not cached
            // is let through with no template, unlike in the camera roll source, which answers
            // null.
            if (!found || !found->media.templateId) return completion(nullptr);
            const std::optional<Template> t = Template::cache().contains(*found->media.templateId)
                                                  ? std::optional<Template>(Template::cache().value(*found->media.templateId))
                                                  : std::nullopt;
            if (const auto hit = cacheHit(*found)) {
                WLog("GalleryViewCloudDataSource cache HIT: using camera roll");
                const auto& record = hit->first;
                // Passing the media id lets the session's starting count include prints made
                // earlier from a downloaded copy, which are stored under that id below.
                return makePickerSession(AssetPickInput{hit->second, ev, found->media.id, t, found->media.contentType, record.isCollage,
                                                        record.guestSessionUuid, record.sessionId, record.sessionUrl, guest},
                                         [completion](std::shared_ptr<PickerSession> s) { completion(s); });
            }
            WLog("GalleryViewCloudDataSource cache miss: downloading " + found->media.id + " for indexPath=" + QString::number(index));
            const MediaFromSession medium = *found;
            RemoteMediaDownloadManager::shared().download(medium.media, medium.session.galleryId, false, [=](std::optional<QUrl> file) {
                if (!file) return onMain([completion] { completion(nullptr); });
                std::optional<QByteArray> data;
                std::optional<QUrl> url;
                // A video is handed over as the downloaded file's URL, anything else as bytes. If
                // the file cannot be opened, both stay unset and the session is still made.
                if (medium.media.contentType == MimeType::mp4) {
                    url = file;
                } else if (QFile f(file->toLocalFile()); f.open(QIODevice::ReadOnly)) {
                    data = f.readAll();
                }
                // The gallery id stands in for the slug in the web address when the gallery is not
                // cached or has no slug.
                QString slug = medium.session.galleryId;
                const auto gallery = Gallery::cache().constFind(medium.session.galleryId);
                if (gallery != Gallery::cache().constEnd() && gallery->slug) {
                    slug = *gallery->slug;
                    WLog("GalleryViewCloudDataSource: using gallery slug: " + slug + " for tenant=" + tenant);
                } else {
                    WLog("GalleryViewCloudDataSource: using gallery ID as slug isn't available: " + slug + ", for tenant=" + tenant);
                }
                const QString sessionUrl = Database::Brismere::sessionWebAddress(tenant, slug, medium.session.id);
                auto session = std::make_shared<PickerSession>(ev, t, medium.media.contentType, medium.media.isCollage,
                                                               medium.session.guestSessionUuid, data, url, medium.session.id,
                                                               sessionUrl, guest);
                const QString mediaId = medium.media.id;
                // With no local asset, the count is read from and added to the media id alone. It
                // is set before the callback is attached, so restoring it cannot be added again as
                // new prints.
                session->setPrintCount(printCountsByMediaId().value(mediaId));
                session->printCountDidIncrement = [mediaId](qint64 increment) { printCountsByMediaId().add(mediaId, increment); };
                onMain([completion, session] { completion(session); });
            });
        });
    });
}

}  // namespace tolva
