/*
 * Lists the card by a chain of requests and keeps the result as one flat folder. Loading asks for
 * the scheme, the source and the count, then gathers the entries page by page, and finishListing
 * merges them into the children it already has. The listing is replaced only when the whole chain
 * succeeds, so an error leaves the old one in place. Observers are told through the storage, and
 * only if the load was asked to notify. Fetches and streams on the folder itself have nothing to
 * deliver and end in errors.
 */
#include "TarnwellCore/Sony/Filesystem/TWLSonyRootDirectory.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Sony/Filesystem/TWLSonyFileStorage.h"
#include "TarnwellCore/Sony/Filesystem/TWLSonyFileSystemItem.h"
#include "TarnwellCore/Sony/TWLSonyAPI.h"
#include "TarnwellCore/Sony/TWLSonyCamera.h"
#include "TarnwellCore/Sony/TWLSonyDiscoveredDeviceInfo.h"
#include "TarnwellCore/Sony/TWLSonyJSONRequestBuilder.h"
#include "TarnwellCore/UtilityHelpers/TWLSerialHTTPFileStreamer.h"
#include "platform/foundation/AssertOn.h"

#include <QJsonArray>

namespace TarnwellCore {

namespace {

platform::Error error(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

// Reads one element of the answer's "result" array, or an element of an array inside it when
// second is given. For a result of [[{"scheme": "x"}]] the indexes 0, 0 give the inner object; for
// [{"count": 3}] index 0 alone does. Missing parts give an empty value instead of failing, so
// callers can chain toObject and check only the final field.
QJsonValue resultAt(const std::optional<QJsonObject>& response, int first, int second = -1) {
    const QJsonValue v = response ? response->value(QStringLiteral("result")).toArray().at(first) : QJsonValue();
    return second < 0 ? v : v.toArray().at(second);
}

}  // namespace

std::shared_ptr<TWLSonyRootDirectory> TWLSonyRootDirectory::create(const std::shared_ptr<TWLSonyFileStorage>& storage) {
    return std::shared_ptr<TWLSonyRootDirectory>(new TWLSonyRootDirectory(storage));
}

std::optional<QList<std::shared_ptr<TWLFileSystemItem>>> TWLSonyRootDirectory::children() const {
    // No value means the card was never listed, while an empty list means it was listed and holds
    // nothing.
    if (!childrenLoaded_) return std::nullopt;
    QList<std::shared_ptr<TWLFileSystemItem>> out;
    for (const auto& c : children_) out.append(c);
    return out;
}

QString TWLSonyRootDirectory::name() const {
    // The folder has no name of its own and shows the storage's label, or nothing once the storage
    // is gone.
    auto s = storage_.lock();
    return s ? s->label() : QString();
}

std::shared_ptr<TWLFileStorage> TWLSonyRootDirectory::storage() const { return storage_.lock(); }

// Gives the function that the whole chain sends its requests through. It looks up the device once
// but holds it weakly, so a running listing does not keep a disconnected camera alive.
TWLSonyRootDirectory::Request TWLSonyRootDirectory::requester() const {
    auto storage = storage_.lock();
    auto camera = storage ? storage->sonyCamera() : nullptr;
    std::weak_ptr<TWLSonyDiscoveredDeviceInfo> device = camera ? camera->sonyDeviceInfo() : nullptr;
    return [device](const QJsonObject& request, auto callback) {
        if (auto d = device.lock()) return d->sendRequest(request, QString::fromLatin1(TWLSonyAPIServiceAVContent), std::move(callback));
        // The callback is answered even without a device, so a chain cut off by a disconnect still
        // ends in NotConnected and the loading flag is cleared.
        TWLCameraBase::deliver(nullptr, [callback] { callback(error(TWLErrorCode::NotConnected), std::nullopt); });
    };
}

void TWLSonyRootDirectory::loadChildren(TWLErrorCompletion completionHandler) {
    // The caller gets the result through its completion, so observers are not told about changes
    // found this way.
    loadChildrenAndNotify(false, std::move(completionHandler));
}

// Each step starts in the previous one's answer because it needs a value from it. Every way out of
// the chain goes through done, which resets childrenLoading_ and answers the caller; a new step
// must keep to that.
void TWLSonyRootDirectory::loadChildrenAndNotify(bool notify, TWLErrorCompletion callback) {
    platform::assertOnMain();
    childrenLoading_ = true;
    // The steps hold the folder weakly, so it may go away while requests are under way.
    auto weak = std::weak_ptr<TWLSonyRootDirectory>(shared_from_this());
    const auto done = [weak, callback](const std::optional<platform::Error>& e) {
        if (auto self = weak.lock()) self->childrenLoading_ = false;
        if (callback) callback(e);
    };
    const Request send = requester();
    const auto malformed = [done] { done(error(TWLErrorCode::GenericProtocolFailure)); };
    send(TWLSonyJSONRequestBuilder::buildGetSchemeListRequest(), [weak, send, done, malformed, notify](const auto& e, const auto& r) {
        if (e) return done(e);
        // Only the first scheme is used, and below only the first source of that scheme.
        const QString scheme = resultAt(r, 0, 0).toObject().value(QStringLiteral("scheme")).toString();
        if (scheme.isEmpty()) return malformed();
        send(TWLSonyJSONRequestBuilder::buildGetSourceListRequestWithScheme(scheme),
             [weak, send, done, malformed, notify](const auto& e, const auto& r) {
                 if (e) return done(e);
                 const QString source = resultAt(r, 0, 0).toObject().value(QStringLiteral("source")).toString();
                 if (source.isEmpty()) return malformed();
                 send(TWLSonyJSONRequestBuilder::buildGetFlatContentCountRequestForSource(source),
                      [weak, send, done, malformed, notify, source](const auto& e, const auto& r) {
                          if (e) return done(e);
                          const QJsonValue count = resultAt(r, 0).toObject().value(QStringLiteral("count"));
                          // An answer without a number is a protocol failure. Reading it as 0
                          // would empty the listing by mistake.
                          if (!count.isDouble()) return malformed();
                          auto self = weak.lock();
                          if (!self) return done(error(TWLErrorCode::NotConnected));
                          // Caps the count the camera claims, which bounds both the number of
                          // requests and the size of the list.
                          const qint64 total = std::min(count.toInteger(), maximumContentCount);
                          if (total <= 0) {
                              // An empty card empties the listing.
                              self->finishListing({}, notify);
                              // The listing is finished before done runs, so the completion
                              // already sees the new children.
                              return done(std::nullopt);
                          }
                          self->requestContentItems(send, source, total, {},
                                                    [weak, done, notify](const auto& e, const QList<QJsonObject>& entries) {
                                                        // Leaves without touching the children, so entries
                                                        // from pages that did arrive are not shown as if
                                                        // they were the whole card.
                                                        if (e) return done(e);
                                                        if (auto self = weak.lock()) self->finishListing(entries, notify);
                                                        done(std::nullopt);
                                                    });
                      });
             });
    });
}

// Fetches one page and calls itself from the answer until total entries are there. The entries
// gathered so far travel along as an argument, so nothing is stored in the folder while the
// listing is incomplete.
void TWLSonyRootDirectory::requestContentItems(const Request& send, const QString& source, qint64 total, QList<QJsonObject> items,
                                               std::function<void(const std::optional<platform::Error>&, const QList<QJsonObject>&)> then) {
    if (items.size() >= total) return then(std::nullopt, items);
    // The next page starts after what really arrived, so a page shorter than requested leaves no
    // gap.
    const qint64 start = items.size();
    auto weak = std::weak_ptr<TWLSonyRootDirectory>(shared_from_this());
    // The last request asks only for the rest. If pageSize were 100 and total 250, full pages
    // would be asked for as 100 from 0, 100 from 100 and 50 from 200.
    send(TWLSonyJSONRequestBuilder::buildGetFlatContentListRequestForSource(source, start, std::min(total - start, pageSize)),
         [weak, send, source, total, items, then](const auto& e, const auto& r) mutable {
             if (e) return then(e, {});
             const QJsonValue page = resultAt(r, 0);
             if (!page.isArray()) return then(error(TWLErrorCode::GenericProtocolFailure), {});
             // An empty page ends the listing with what came so far.
             if (page.toArray().isEmpty()) return then(std::nullopt, items);
             // An element that is not an object becomes an empty one. It still counts towards the
             // position of the next page but later yields no item.
             for (const QJsonValue& entry : page.toArray()) items.append(entry.toObject());
             auto self = weak.lock();
             // Without the folder there is nothing to carry on with, so the entries are dropped.
             if (!self) return then(error(TWLErrorCode::NotConnected), {});
             self->requestContentItems(send, source, total, items, then);
         });
}

// Compares the new entries with the current children by download address. With A and B known and B
// and C listed, the children become B and C, added holds C, and remaining is left with A. The
// order follows the camera's listing.
void TWLSonyRootDirectory::finishListing(const QList<QJsonObject>& entries, bool notify) {
    auto self = shared_from_this();
    QList<std::shared_ptr<TWLSonyFileSystemItem>> listing;
    QList<std::shared_ptr<TWLFileSystemItem>> added;
    // Starts with all old children and loses each one that is found again; what is left at the end
    // has vanished from the card.
    QList<std::shared_ptr<TWLSonyFileSystemItem>> remaining = children_;
    for (const QJsonObject& entry : entries) {
        for (auto item : TWLSonyFileSystemItem::itemsFromContentItem(entry, self)) {
            const auto old = std::find_if(children_.begin(), children_.end(), [&](const auto& c) { return c->isEqual(*item); });
            if (old != children_.end()) {
                // The known object is kept and the newly built one dropped, so pointers held
                // elsewhere stay valid and a size learned from a download is not lost.
                item = *old;
            } else {
                added.append(item);
            }
            remaining.removeIf([&](const auto& c) { return c->isEqual(*item); });
            listing.append(item);
        }
    }
    // Replaced before observers are called, so one that asks for the children sees the new
    // listing.
    children_ = listing;
    // Set for an empty listing too, which is what lets children tell an empty card from an
    // unlisted one.
    childrenLoaded_ = true;
    if (!notify) return;
    auto storage = storage_.lock();
    if (!storage) return;
    // Additions are reported before removals, and an empty change is not reported at all.
    if (!added.isEmpty()) storage->notifyObservers(self, TWLFileSystemModificationOperation::Added, added);
    if (!remaining.isEmpty()) {
        QList<std::shared_ptr<TWLFileSystemItem>> removed;
        // Copied one by one because observers take lists of the base type.
        for (const auto& r : remaining) removed.append(r);
        storage->notifyObservers(self, TWLFileSystemModificationOperation::Removed, removed);
    }
}

// Called by an item after the camera has confirmed its deletion. The child is dropped at once,
// while the storage tells the observers later from the main queue, so they find it already gone.
void TWLSonyRootDirectory::noteItemDeleted(const std::shared_ptr<TWLSonyFileSystemItem>& item) {
    children_.removeIf([&](const auto& c) { return c->isEqual(*item); });
    if (auto storage = storage_.lock()) storage->noteItemRemovedFromParent(item, shared_from_this());
}

void TWLSonyRootDirectory::updateRatingTo(int64_t, TWLErrorCompletion completionHandler) {
    TWLCameraBase::deliverError(nullptr, completionHandler, error(TWLErrorCode::NotAvailable));
}

void TWLSonyRootDirectory::removeFromDevice(TWLErrorCompletion completionHandler) {
    // The folder itself cannot be deleted; no request is sent to the camera.
    TWLCameraBase::deliverError(nullptr, completionHandler, error(TWLErrorCode::WriteProtected));
}

void TWLSonyRootDirectory::loadMetadata(TWLErrorCompletion completionHandler) {
    TWLCameraBase::deliverError(nullptr, completionHandler, std::nullopt);
}

// Common ending for requests the folder cannot serve. The preflight is still asked, so a caller
// that declines gets CancelledByUser and any other gets whenWanted. A null queue means the main
// queue.
void TWLSonyRootDirectory::failFetch(Preflight preflight, std::function<void(const std::optional<platform::Error>&)> deliver,
                                     TWLErrorCode whenWanted, const platform::DispatchQueuePtr& queue) {
    auto self = shared_from_this();
    (queue ? queue : platform::DispatchQueue::main())->async([self, preflight, deliver, whenWanted] {
        const bool wanted = preflight ? preflight(*self) : true;
        deliver(error(wanted ? whenWanted : TWLErrorCode::CancelledByUser));
    });
}

void TWLSonyRootDirectory::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchThumbnailWithPreflightBlock(std::move(preflight), std::move(delivery), nullptr);
}

void TWLSonyRootDirectory::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                            const platform::DispatchQueuePtr& queue) {
    auto self = shared_from_this();
    // The wrapper supplies the empty data that the delivery expects and tolerates a missing
    // callback, which failFetch itself does not check.
    failFetch(preflight, [self, delivery](const auto& e) { if (delivery) delivery(*self, e, {}); }, TWLErrorCode::NoThumbnail, queue);
}

void TWLSonyRootDirectory::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchPreviewWithPreflightBlock(std::move(preflight), std::move(delivery), nullptr);
}

void TWLSonyRootDirectory::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                          const platform::DispatchQueuePtr& queue) {
    // The root has no preview either.
    fetchThumbnailWithPreflightBlock(std::move(preflight), std::move(delivery), queue);
}

void TWLSonyRootDirectory::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery) {
    fetchEXIFMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), nullptr);
}

void TWLSonyRootDirectory::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery,
                                                               const platform::DispatchQueuePtr& queue) {
    auto self = shared_from_this();
    (queue ? queue : platform::DispatchQueue::main())->async([self, preflight, delivery] {
        // The preflight is called, but its answer does not matter here: the result is NotAvailable
        // either way, which is why failFetch is not used.
        if (preflight) preflight(*self);
        if (delivery) delivery(*self, error(TWLErrorCode::NotAvailable), {});
    });
}

void TWLSonyRootDirectory::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery) {
    fetchVideoMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), nullptr);
}

void TWLSonyRootDirectory::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery,
                                                                const platform::DispatchQueuePtr& queue) {
    auto self = shared_from_this();
    // Same path as the thumbnail, with a null result in place of the data.
    failFetch(preflight, [self, delivery](const auto& e) { if (delivery) delivery(*self, e, nullptr); }, TWLErrorCode::NoMetadata, queue);
}

std::shared_ptr<platform::Progress> TWLSonyRootDirectory::streamItemWithPreflightBlock(StreamPreflight preflight,
                                                                                       ChunkDelivery chunkDelivery,
                                                                                       StreamCompletion completion) {
    const auto main = platform::DispatchQueue::main();
    return streamItemWithPreflightBlock(std::move(preflight), main, std::move(chunkDelivery), main, std::move(completion), main);
}

// A folder has no bytes to stream, so the chunk callback and its queue are ignored. The caller
// still sees the usual order of preflight and then completion, which ends in a Generic error.
std::shared_ptr<platform::Progress> TWLSonyRootDirectory::streamItemWithPreflightBlock(
    StreamPreflight preflight, const platform::DispatchQueuePtr& preflightQueue, ChunkDelivery, const platform::DispatchQueuePtr&,
    StreamCompletion completion, const platform::DispatchQueuePtr& completeQueue) {
    auto progress = std::make_shared<platform::Progress>(nullptr, QVariantMap{{QStringLiteral("kind"), QStringLiteral("file")}});
    // Zero units, because no chunk will ever arrive to move the progress on.
    progress->setTotalUnitCount(0);
    progress->setCancellable(false);
    progress->setPausable(false);
    auto self = shared_from_this();
    // Settled before posting, so the inner block always has a queue to run on.
    const auto completeOn = completeQueue ? completeQueue : platform::DispatchQueue::main();
    (preflightQueue ? preflightQueue : platform::DispatchQueue::main())->async([self, preflight, completion, completeOn] {
        const QVariant context = preflight ? preflight(*self) : QVariant();
        // Posted from inside the preflight block, so the completion cannot run before the
        // preflight has returned, even on another queue, and gets its context.
        completeOn->async([self, completion, context] {
            if (completion) completion(*self, error(TWLErrorCode::Generic), context);
        });
    });
    return progress;
}

}  // namespace TarnwellCore
