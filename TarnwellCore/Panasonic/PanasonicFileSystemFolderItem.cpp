/*
 * Fills a folder with the files a camera lists and answers the remaining file operations with
 * fixed results. A load fetches page after page on the camera's queue, parses each into file
 * items, then hops to the main queue, where the new listing is merged with the current children
 * and observers are told. The camera is reached by climbing the parent links to the root's
 * storage, so a folder cut off from its root fails to load. Callbacks of a load hold the folder
 * weakly and report NotAvailable if it has gone.
 */
#include "TarnwellCore/Panasonic/PanasonicFileSystemFolderItem.h"

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Panasonic/PanasonicCamera.h"
#include "TarnwellCore/Panasonic/PanasonicContentRequests.h"
#include "TarnwellCore/Panasonic/PanasonicDIDLItem.h"
#include "TarnwellCore/Panasonic/PanasonicFileSystemItem.h"
#include "TarnwellCore/Panasonic/PanasonicService.h"
#include "TarnwellCore/Panasonic/PanasonicStorage.h"
#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"

namespace TarnwellCore {

namespace {

platform::Error failure(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }
// A null queue stands for the main queue.
platform::DispatchQueuePtr orMain(const platform::DispatchQueuePtr& queue) {
    return queue ? queue : platform::DispatchQueue::main();
}

// Surrounding white space is allowed, so " 12 " gives 12; a missing element, empty text or other
// text gives nothing rather than 0.
std::optional<int> integer(const TWLXMLElement& element) {
    if (!element) return std::nullopt;
    bool ok = false;
    const int value = element.text().trimmed().toInt(&ok);
    return ok ? std::optional(value) : std::nullopt;
}

}  // namespace

PanasonicFileSystemFolderItem::PanasonicFileSystemFolderItem(std::weak_ptr<PanasonicFileSystemFolderItem> parent, QString name)
    : name_(std::move(name)), parent_(std::move(parent)) {}

// Uses new because the constructor is protected and out of reach of make_shared. The result must
// be shared from the start: loading calls weak_from_this and the fetches call shared_from_this.
std::shared_ptr<PanasonicFileSystemFolderItem> PanasonicFileSystemFolderItem::create(
    const std::shared_ptr<PanasonicFileSystemFolderItem>& parent, const QString& name) {
    return std::shared_ptr<PanasonicFileSystemFolderItem>(new PanasonicFileSystemFolderItem(parent, name));
}

// Only a null name counts as unknown; an empty one yields "Folder " with nothing after it.
QString PanasonicFileSystemFolderItem::description() const {
    return QStringLiteral("Folder ") + (name_.isNull() ? QStringLiteral("[unknown name]") : name_);
}

// Climbs one parent at a time until the root's override returns the storage it was given. Null as
// soon as one parent on the way has been released.
std::shared_ptr<TWLFileStorage> PanasonicFileSystemFolderItem::storage() const {
    const auto parent = parent_.lock();
    return parent ? parent->storage() : nullptr;
}

std::shared_ptr<PanasonicFileStorage> PanasonicFileSystemFolderItem::panasonicStorage() const {
    return std::dynamic_pointer_cast<PanasonicFileStorage>(storage());
}

// Null when the storage or its camera is missing or of another class; callers treat each case
// alike, as no camera.
std::shared_ptr<PanasonicCamera> PanasonicFileSystemFolderItem::panasonicCamera() const {
    const auto storage = panasonicStorage();
    return storage ? std::dynamic_pointer_cast<PanasonicCamera>(storage->camera()) : nullptr;
}

std::optional<QList<std::shared_ptr<TWLFileSystemItem>>> PanasonicFileSystemFolderItem::children() const { return children_; }

// ---- Loading

void PanasonicFileSystemFolderItem::loadChildren(TWLErrorCompletion completion) {
    // Observers are not told here; the caller hears of the new children through its completion.
    load(false, [completion](const auto& error) {
        if (completion) completion(error);
    });
}

void PanasonicFileSystemFolderItem::refreshChildren() {
    // A folder that was never listed stays unlisted, and a load already running is not doubled.
    if (!childrenLoaded_ || childrenLoading_) return;
    std::weak_ptr<PanasonicFileSystemFolderItem> weak = weak_from_this();
    // Runs after a failed load too. The error is ignored and the walk goes on over the children
    // still held from before.
    load(true, [weak](const auto&) {
        const auto self = weak.lock();
        if (!self || !self->children_) return;
        for (const auto& child : *self->children_)
            if (auto folder = std::dynamic_pointer_cast<PanasonicFileSystemFolderItem>(child);
                folder && folder->childrenLoaded() && !folder->childrenLoading())
                folder->refreshChildren();
    });
}

// Raises the loading flag before the first request; finishLoad lowers it on failure at once and on
// success when the list is stored.
void PanasonicFileSystemFolderItem::load(bool notify, std::function<void(const std::optional<platform::Error>&)> completion) {
    childrenLoading_ = true;
    std::weak_ptr<PanasonicFileSystemFolderItem> weak = weak_from_this();
    // The listing can also fail before any request is sent, and then this callback runs inside
    // load itself. The hop to the main queue gives both cases the same asynchronous ending.
    recursivelyLoadItems({}, 0, [weak, notify, completion](std::optional<Items> loaded) {
        // On the camera's queue: the rest on the main queue.
        platform::DispatchQueue::main()->async([weak, notify, completion, loaded] {
            if (const auto self = weak.lock()) return self->finishLoad(loaded, notify, completion);
            // The folder was released meanwhile; the caller still gets its one answer.
            if (completion) completion(failure(TWLErrorCode::NotAvailable));
        });
    });
}

// Asks for one page and calls itself for the next, carrying the items gathered so far. With 1200
// files in pages of 500 the requests start at 0, 500 and 1000; the last returns 200, next becomes
// 1200 and the listing ends.
void PanasonicFileSystemFolderItem::recursivelyLoadItems(Items loaded, int startingIndex, ItemsCompletion completion) {
    const auto request = browseRequest(startingIndex);
    const auto camera = panasonicCamera();
    if (!request || !camera) return completion(std::nullopt);
    std::weak_ptr<PanasonicFileSystemFolderItem> weak = weak_from_this();
    camera->requestHandler().performRawRequest(
        request->request, QByteArrayLiteral("POST"), request->body, camera->cameraQueue(),
        [weak, loaded, startingIndex, completion](const std::optional<platform::Error>& error, const auto&,
                                                  const std::optional<QByteArray>& body) mutable {
            const auto self = weak.lock();
            // One failed page discards the pages before it, so a partial listing never replaces
            // the children after an error.
            if (!self || error || !body) return completion(std::nullopt);
            const auto page = self->parseBrowseResponse(*body);
            if (!page) return completion(std::nullopt);
            if (page->inaccessible) {
                // This callback is on the camera's queue, so the storage is changed from the main
                // queue. The flag is only raised here, never lowered.
                platform::DispatchQueue::main()->async([weak] {
                    if (const auto self = weak.lock())
                        if (const auto storage = self->panasonicStorage()) storage->setHasInaccessibleImages(true);
                });
            }
            TWLLog::log(TWLLogFlag::Verbose, __FILE__,
                        QStringLiteral("Got %1 of %2 available").arg(page->numberReturned).arg(page->totalMatches));
            loaded.append(page->items);
            // Advances by the camera's own count, not by the number of items kept: parsing may
            // drop entries, and counting the kept ones would request some entries twice.
            const int next = startingIndex + page->numberReturned;
            // A page that returns nothing ends the listing: asking again would ask for the same page.
            if (page->numberReturned > 0 && next < page->totalMatches)
                return self->recursivelyLoadItems(std::move(loaded), next, std::move(completion));
            // Also reached when a page returns nothing before the total is met; what was gathered
            // then counts as the whole listing.
            completion(std::move(loaded));
        });
}

// On failure the old children and the loaded flag stay as they were. On success the folder remains
// marked as loading until the delayed merge has stored the list.
void PanasonicFileSystemFolderItem::finishLoad(const std::optional<Items>& loaded, bool notify,
                                               std::function<void(const std::optional<platform::Error>&)> completion) {
    if (!loaded) {
        childrenLoading_ = false;
        if (completion) completion(failure(TWLErrorCode::NotAvailable));
        return;
    }
    std::weak_ptr<PanasonicFileSystemFolderItem> weak = weak_from_this();
    // The merge runs with the store, on the main queue, against the children of that moment.
    platform::DispatchQueue::main()->asyncAfter(listingDelay, [weak, loaded, notify, completion] {
        // The folder can be released during the delay, so it is locked again here.
        const auto self = weak.lock();
        if (!self) {
            if (completion) completion(failure(TWLErrorCode::NotAvailable));
            return;
        }
        Items existing;
        // Old objects are reused only if every child is a file. A single child of another kind
        // empties the list, and the whole listing then counts as added with nothing removed.
        for (const auto& child : self->children_.value_or(QList<std::shared_ptr<TWLFileSystemItem>>())) {
            auto file = std::dynamic_pointer_cast<PanasonicFileSystemItem>(child);
            if (!file) {
                existing.clear();
                break;
            }
            existing.append(file);
        }
        // Everything starts as removed and is struck off when seen again. With children [C, B, A]
        // and a listing of A, B, D, the old A and B are kept, D is added, C stays in removed, and
        // the stored list becomes [D, B, A].
        Items removed = existing, added, result;
        // Compares with isEqual because each listing builds new objects, so pointers would never
        // match. The search is linear, which makes the merge cost grow with the product of both
        // list sizes.
        const auto indexOf = [](const Items& list, const PanasonicFileSystemItem& item) -> qsizetype {
            for (qsizetype i = 0; i < list.size(); ++i)
                if (list[i]->isEqual(item)) return i;
            return -1;
        };
        for (const auto& item : *loaded) {
            const qsizetype found = indexOf(existing, *item);
            // Takes the old object, not the new one, so code holding a pointer to the file still
            // holds the one in the list.
            if (found >= 0) result.append(existing[found]);
            else {
                result.append(item);
                added.append(item);
            }
            // Strikes off one entry per listed file. A file listed twice may find nothing left the
            // second time, hence the check on the index.
            if (const qsizetype gone = indexOf(removed, *item); gone >= 0) removed.removeAt(gone);
        }
        QList<std::shared_ptr<TWLFileSystemItem>> children;
        for (auto it = result.rbegin(); it != result.rend(); ++it) children.append(*it);
        // List and flags are set before anyone is called, so an observer or completion that reads
        // the folder sees the new children and an idle state.
        self->children_ = children;
        self->childrenLoaded_ = true;
        self->childrenLoading_ = false;
        if (notify) self->notifyObservers(added, removed);
        if (completion) completion(std::nullopt);
    });
}

// Without a storage there are no observers to reach and the call does nothing.
void PanasonicFileSystemFolderItem::notifyObservers(const Items& added, const Items& removed) {
    const auto storage = panasonicStorage();
    if (!storage) return;
    // A QList of file pointers does not convert to a QList of base pointers, so the list is
    // rebuilt.
    const auto list = [](const Items& items) {
        QList<std::shared_ptr<TWLFileSystemItem>> result;
        for (const auto& item : items) result.append(item);
        return result;
    };
    const auto self = shared_from_this();
    for (const auto& [token, observer] : storage->observers()) {
        // Calling an empty function object would throw.
        if (!observer) continue;
        // Each observer hears of additions before removals, and an empty list is not sent.
        if (!added.isEmpty()) observer(*storage, self, TWLFileSystemModificationOperation::Added, list(added));
        if (!removed.isEmpty()) observer(*storage, self, TWLFileSystemModificationOperation::Removed, list(removed));
    }
}

// Takes out every file that shares the item's originalImageId, the item itself included. With ids
// 7, 7 and 8, removing a file with id 7 leaves only the one with id 8 and reports two files.
void PanasonicFileSystemFolderItem::childWasRemoved(const PanasonicFileSystemItem& item) {
    if (!children_) return;
    Items files;
    for (const auto& child : *children_) {
        auto file = std::dynamic_pointer_cast<PanasonicFileSystemItem>(child);
        // Changes nothing if any child is not a file; the static casts below rely on this check.
        if (!file) return;
        files.append(file);
    }
    QList<std::shared_ptr<TWLFileSystemItem>> paired;
    for (const auto& file : files)
        if (file->originalImageId() == item.originalImageId()) paired.append(file);
    auto remaining = *children_;
    for (const auto& gone : paired) {
        const auto& goneFile = static_cast<const PanasonicFileSystemItem&>(*std::dynamic_pointer_cast<PanasonicFileSystemItem>(gone));
        // Removes one match per paired file and stops there, since removeAt shifts the entries
        // behind it.
        for (qsizetype i = 0; i < remaining.size(); ++i)
            if (std::static_pointer_cast<PanasonicFileSystemItem>(remaining[i])->isEqual(goneFile)) {
                remaining.removeAt(i);
                break;
            }
    }
    // Stored before the observers are told, so they find the files already gone. The list passed
    // on is empty if no id matched.
    children_ = remaining;
    if (const auto storage = panasonicStorage()) storage->notifyObserversOfRemovedItems(paired, shared_from_this());
}

// ---- Browse

QByteArray PanasonicFileSystemFolderItem::browseBody(int startingIndex) {
    // Only StartingIndex varies between pages. A RequestedCount of 0 asks for all entries in
    // ContentDirectory terms; the camera may still return fewer, which is why the caller pages.
    return PanasonicContent::soapEnvelope({
        QStringLiteral("  <u:Browse xmlns:u=\"urn:schemas-upnp-org:service:ContentDirectory:1\" xmlns:pana=\"%1\">")
            .arg(QLatin1String(PanasonicContent::panaNamespace)),
        QStringLiteral("   <ObjectID>0</ObjectID>"),
        QStringLiteral("   <BrowseFlag>BrowseDirectChildren</BrowseFlag>"),
        QStringLiteral("   <Filter>*</Filter>"),
        QStringLiteral("   <StartingIndex>%1</StartingIndex>").arg(startingIndex),
        QStringLiteral("   <RequestedCount>0</RequestedCount>"),
        QStringLiteral("   <SortCriteria></SortCriteria>"),
        QStringLiteral("   <pana:X_FromCP>LumixLink2.0</pana:X_FromCP>"),
        QStringLiteral("  </u:Browse>"),
    });
}

// Empty without a camera, a service or a control address; recursivelyLoadItems then ends the
// listing as failed.
std::optional<PanasonicFileSystemFolderItem::BrowseRequest> PanasonicFileSystemFolderItem::browseRequest(int startingIndex) const {
    const auto camera = panasonicCamera();
    const auto& service = camera ? camera->panasonicService() : nullptr;
    const auto control = service ? service->contentControlUrl() : std::nullopt;
    if (!control) return std::nullopt;
    return BrowseRequest{PanasonicContent::soapRequest(*control, "Browse", browseTimeout), browseBody(startingIndex)};
}

// Unpacks two nested XML documents: the SOAP envelope, and the listing carried as text in its
// Result element. Gives nothing if either fails to parse or a count is missing or not a number,
// which fails the whole load.
std::optional<PanasonicFileSystemFolderItem::Page> PanasonicFileSystemFolderItem::parseBrowseResponse(const QByteArray& data) {
    const auto envelope = TWLXMLDocument::parse(data);
    if (!envelope) return std::nullopt;
    const TWLXMLElement response = envelope->root().firstChild("Body").firstChild("BrowseResponse");
    if (!response) return std::nullopt;
    const TWLXMLElement result = response.firstChild("Result");
    const auto returned = integer(response.firstChild("NumberReturned"));
    const auto total = integer(response.firstChild("TotalMatches"));
    if (!result || !returned || !total) return std::nullopt;
    // The XML parser has already un-escaped the text once; a second pass
    // would turn escaped text inside the listing into markup.
    const auto didl = TWLXMLDocument::parse(result.text().toUtf8());
    if (!didl || !didl->root()) return std::nullopt;
    const auto camera = panasonicCamera();
    // Without a control address onCamera refuses every file, so the page keeps its counts but has
    // no items.
    const auto control = camera && camera->panasonicService() ? camera->panasonicService()->contentControlUrl() : std::nullopt;
    // Only addresses on the camera itself are ever fetched; their ports may differ.
    const auto onCamera = [&](const QUrl& url) { return control && url.host().compare(control->host(), Qt::CaseInsensitive) == 0; };
    Page page{*returned, *total, {}, false};
    const auto parent = std::const_pointer_cast<PanasonicFileSystemFolderItem>(shared_from_this());
    for (const TWLXMLElement& element : didl->root().children("item")) {
        const auto parsed = PanasonicFileSystemItem::items(element, parent);
        // One inaccessible image marks the whole page, even if the items of that element are
        // dropped below.
        page.inaccessible = page.inaccessible || parsed.hasInaccessibleImage;
        // All three addresses must be on the camera's host; one on another host drops the item.
        for (const auto& item : parsed.items)
            if (onCamera(item->originalUrl()) && onCamera(item->thumbnailUrl()) && onCamera(item->previewUrl()))
                page.items.append(item);
    }
    return page;
}

// ---- Not files

void PanasonicFileSystemFolderItem::updateRatingTo(int64_t, TWLErrorCompletion completion) {
    // Answers directly on the caller's thread, unlike the fetches below, which go through a queue.
    if (completion) completion(failure(TWLErrorCode::NotAvailable));
}

void PanasonicFileSystemFolderItem::removeFromDevice(TWLErrorCompletion completion) {
    if (completion) completion(failure(TWLErrorCode::NotAvailable));
}

void PanasonicFileSystemFolderItem::loadMetadata(TWLErrorCompletion completion) {
    // Succeeds at once, in keeping with metadataLoaded, which is true for a folder.
    if (completion) completion(std::nullopt);
}

// Shared by thumbnail and preview. The preflight is called but its answer changes nothing:
// delivery follows with NotAvailable and no data. Capturing self strongly keeps the reference
// handed to both callbacks valid until the block has run.
void PanasonicFileSystemFolderItem::fetchImage(Preflight preflight, DataDelivery delivery, const platform::DispatchQueuePtr& queue) {
    auto self = shared_from_this();
    orMain(queue)->async([self, preflight, delivery] {
        if (preflight) preflight(*self);
        if (delivery) delivery(*self, failure(TWLErrorCode::NotAvailable), {});
    });
}

void PanasonicFileSystemFolderItem::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchImage(std::move(preflight), std::move(delivery), nullptr);
}
void PanasonicFileSystemFolderItem::fetchThumbnailWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                                     const platform::DispatchQueuePtr& queue) {
    fetchImage(std::move(preflight), std::move(delivery), queue);
}
void PanasonicFileSystemFolderItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery) {
    fetchImage(std::move(preflight), std::move(delivery), nullptr);
}
void PanasonicFileSystemFolderItem::fetchPreviewWithPreflightBlock(Preflight preflight, DataDelivery delivery,
                                                                   const platform::DispatchQueuePtr& queue) {
    fetchImage(std::move(preflight), std::move(delivery), queue);
}

void PanasonicFileSystemFolderItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery) {
    fetchEXIFMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), nullptr);
}
void PanasonicFileSystemFolderItem::fetchEXIFMetadataWithPreflightBlock(Preflight preflight, MetadataDelivery delivery,
                                                                        const platform::DispatchQueuePtr& queue) {
    // Same course as fetchImage, written out again because the delivery has another type.
    auto self = shared_from_this();
    orMain(queue)->async([self, preflight, delivery] {
        if (preflight) preflight(*self);
        if (delivery) delivery(*self, failure(TWLErrorCode::NotAvailable), {});
    });
}

void PanasonicFileSystemFolderItem::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery) {
    fetchVideoMetadataWithPreflightBlock(std::move(preflight), std::move(delivery), nullptr);
}
void PanasonicFileSystemFolderItem::fetchVideoMetadataWithPreflightBlock(Preflight preflight, VideoMetadataDelivery delivery,
                                                                         const platform::DispatchQueuePtr& queue) {
    // The queue is passed on as given, null included.
    PanasonicContent::deliverNoVideoMetadata(shared_from_this(), std::move(preflight), std::move(delivery), queue);
}

std::shared_ptr<platform::Progress> PanasonicFileSystemFolderItem::streamItemWithPreflightBlock(StreamPreflight preflight,
                                                                                                ChunkDelivery chunkDelivery,
                                                                                                StreamCompletion completion) {
    const auto main = platform::DispatchQueue::main();
    return streamItemWithPreflightBlock(std::move(preflight), main, std::move(chunkDelivery), main, std::move(completion), main);
}

// The chunk callback and its queue are unnamed because no chunk is ever delivered; the stream ends
// with NotAvailable after the preflight.
std::shared_ptr<platform::Progress> PanasonicFileSystemFolderItem::streamItemWithPreflightBlock(
    StreamPreflight preflight, const platform::DispatchQueuePtr& preflightQueue, ChunkDelivery,
    const platform::DispatchQueuePtr&, StreamCompletion completion, const platform::DispatchQueuePtr& completeQueue) {
    auto progress = PanasonicContent::fileProgress(0);
    auto self = shared_from_this();
    const auto done = orMain(completeQueue);
    orMain(preflightQueue)->async([self, preflight, completion, done] {
        if (preflight) preflight(*self);
        // Queued from inside the preflight block, so completion comes after the preflight even
        // when the two queues differ.
        done->async([self, completion] {
            if (completion) completion(*self, failure(TWLErrorCode::NotAvailable), QVariant());
        });
    });
    return progress;
}

// ---- Root

PanasonicFileSystemRootFolderItem::PanasonicFileSystemRootFolderItem(QString name)
    : PanasonicFileSystemFolderItem({}, std::move(name)) {}

// The child is added after construction because it needs a shared pointer to its parent. Until
// setStorage is called, loading "DCIM" fails, as the climb to the camera ends in null.
std::shared_ptr<PanasonicFileSystemRootFolderItem> PanasonicFileSystemRootFolderItem::create(const QString& name) {
    std::shared_ptr<PanasonicFileSystemRootFolderItem> root(new PanasonicFileSystemRootFolderItem(name));
    root->setChildren(QList<std::shared_ptr<TWLFileSystemItem>>{PanasonicFileSystemFolderItem::create(root, QStringLiteral("DCIM"))});
    return root;
}

// Ends the climb that storage() makes through the parents; null before setStorage or once the
// storage is released.
std::shared_ptr<TWLFileStorage> PanasonicFileSystemRootFolderItem::storage() const { return storage_.lock(); }

// The one child was set in create, so there is nothing to fetch.
void PanasonicFileSystemRootFolderItem::loadChildren(TWLErrorCompletion completion) {
    if (completion) completion(std::nullopt);
}

void PanasonicFileSystemRootFolderItem::refreshChildren() {
    const auto list = children().value_or(QList<std::shared_ptr<TWLFileSystemItem>>());
    QList<std::shared_ptr<PanasonicFileSystemFolderItem>> folders;
    for (const auto& child : list) {
        auto folder = std::dynamic_pointer_cast<PanasonicFileSystemFolderItem>(child);
        // Checks all children first: one that is not a folder means none is refreshed.
        if (!folder) return;
        folders.append(folder);
    }
    for (const auto& folder : folders) folder->refreshChildren();
}

}  // namespace TarnwellCore
