/*
 * Fills a camera folder with two HTTP requests chained by callbacks: the first reply gives the
 * object count, which sets how many the second asks for, and the groups of the second become file
 * items. Folder and storage are held only weakly while a request is out, and a reply that finds
 * what it needs gone ends in an error. Both replies run on the main queue. Each path ends by
 * calling the completion with an error or with a list, which may be empty.
 */
#include "TarnwellCore/Canon/PowerShot/LegacyPowerShotFolderListing.h"

#include "TarnwellCore/Canon/PowerShot/LegacyPowerShotFileSystemItem.h"
#include "TarnwellCore/Canon/PowerShot/LegacyPowerShotObjectProtocol.h"
#include "TarnwellCore/Core/RVEOSService.h"
#include "TarnwellCore/Core/TWLCamera.h"
#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/UtilityHelpers/LegacyPowerShotFileStorage.h"

#include <QNetworkRequest>

namespace TarnwellCore {

namespace {
using Protocol = LegacyPowerShotObjectProtocol;
using Items = LegacyPowerShotFolderListing::Items;
platform::Error error(TWLErrorCode code) { return TWLError::errorWithTWLErrorCode(code); }

// Identity is object id plus type. The group id is not compared, so an item that moved to another
// group still counts as the same. Null or an item of another class matches nothing.
bool sameItem(const std::shared_ptr<TWLFileSystemItem>& a, const std::shared_ptr<TWLFileSystemItem>& b) {
    auto x = std::dynamic_pointer_cast<LegacyPowerShotFileSystemItem>(a);
    auto y = std::dynamic_pointer_cast<LegacyPowerShotFileSystemItem>(b);
    return x && y && x->isEqual(*y);
}
}  // namespace

Items LegacyPowerShotFolderListing::makeFileItems(const std::shared_ptr<LegacyPowerShotFolderItem>& folder,
                                                  const QString& objectId, const QString& types, const QString& groupId) {
    Items items;
    // The match is exact and case-sensitive: "JPG+CR2" gives one item, "CR2" gives an empty list.
    for (const QString& type : types.split(QLatin1Char('+')))
        if (type == QLatin1String("JPG")) items.append(LegacyPowerShotFileSystemItem::create(folder, objectId, type, groupId));
    return items;
}

Items LegacyPowerShotFolderListing::merge(const Items& old, const Items& listed) {
    Items merged;
    // Order and membership come from the new listing. With old A, B and listed B, C the result is
    // the old B object, then the new C, and A is dropped. Reusing the old object keeps metadata
    // already loaded into it.
    for (const auto& item : listed) {
        auto kept = std::find_if(old.begin(), old.end(), [&](const auto& o) { return sameItem(o, item); });
        merged.append(kept != old.end() ? *kept : item);
    }
    return merged;
}

void LegacyPowerShotFolderListing::install(const std::shared_ptr<LegacyPowerShotFolderItem>& folder) {
    // The loader is handed to the folder itself, so a strong capture could keep the folder alive
    // through its own loader.
    std::weak_ptr<LegacyPowerShotFolderItem> weak = folder;
    folder->setListLoader([weak](LegacyPowerShotFolderItem::ListCompletion completion) {
        auto folder = weak.lock();
        auto storage = folder ? std::dynamic_pointer_cast<LegacyPowerShotFileStorage>(folder->storage()) : nullptr;
        auto camera = storage ? storage->camera() : nullptr;
        // A null camera also covers a folder that is gone and a storage of another class, so these
        // report the same error.
        if (!camera || !camera->currentCommandCategoriesContainsCategory(TWLCameraAvailableCommandCategory::FilesystemAccess))
            return completion(error(TWLErrorCode::IncorrectCommandCategory), {});
        auto service = std::dynamic_pointer_cast<RVEOSService>(camera->service());
        const auto host = service ? service->ipv4Address() : std::nullopt;
        if (!host || host->isEmpty()) return completion(error(TWLErrorCode::GenericProtocolFailure), {});
        const auto main = platform::DispatchQueue::main();
        std::weak_ptr<LegacyPowerShotFileStorage> weakStorage = storage;
        storage->httpSession().get(
            QNetworkRequest(Protocol::objectCountURL(*host)),
            [weak, weakStorage, host, completion, main](const TWLPerHostHTTPSession::Response& response) {
                if (response.error) return completion(response.error, {});
                const auto count = Protocol::parseObjectCount(response.body);
                if (!count) return completion(error(TWLErrorCode::GenericProtocolFailure), {});
                auto storage = weakStorage.lock();
                if (!weak.lock() || !storage) return completion(error(TWLErrorCode::GenericProtocolFailure), {});
                // An empty card is a success without items. Stopping here matters, because
                // parseGroupedListing takes a count below 1 as a failure.
                if (count->totalNum < 1 || count->listCount < 1) return completion(std::nullopt, {});
                storage->httpSession().get(
                    QNetworkRequest(Protocol::groupedListingURL(*host, count->totalNum)),
                    [weak, completion](const TWLPerHostHTTPSession::Response& answer) {
                        if (answer.error) return completion(answer.error, {});
                        const auto groups = Protocol::parseGroupedListing(answer.body);
                        auto folder = weak.lock();
                        if (!groups || !folder) return completion(error(TWLErrorCode::GenericProtocolFailure), {});
                        Items listed;
                        for (const auto& g : *groups) listed += makeFileItems(folder, g.objectId, g.types, g.groupId);
                        // The children are read when the answer arrives, not when loading began,
                        // so the merge sees the folder's current items. A folder without a list
                        // yet counts as empty, and every item is then new.
                        const Items old = folder->children().value_or(Items());
                        completion(std::nullopt, merge(old, listed));
                    },
                    main);
            },
            main);
    });
}

}  // namespace TarnwellCore
