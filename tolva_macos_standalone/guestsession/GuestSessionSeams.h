#pragma once
// What a guest session calls in services beside it: the montage maker (the
// default), the AI style job, the Bluetooth device manager's kiosk state and
// the print counts by photo-library asset, filled at start. One set per
// context.

#include "guestsession/GuestSessionActions.h"
#include "guestsession/GuestSessionFile.h"
#include "model/Template.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tolva {

class GuestSession;
class VivrelProcessor;

struct GuestSessionSeams {
    static GuestSessionSeams& shared();
    GuestSessionSeams();

    // Makes the montage movie of the stills (each with its display time),
    // saves it to the photo library and, with an upload record, queues its
    // upload (the montage maker).
    using MontageMedia = std::vector<std::pair<GuestSessionFile::Ptr, double>>;
    std::function<void(const std::shared_ptr<GuestSession>& session, const GuestSessionFile::Ptr& montageFile,
                       const std::optional<Template>& t, const MontageMedia& media,
                       const std::optional<UploadRequest>& upload)>
        makeMontage;
    // Asks the backend to style and deliver the guest's portrait.
    std::function<void(const std::shared_ptr<VivrelProcessor>& processor)> vivrelAllMediaIsFinal;
    // Applies again the kiosk state last pushed on the Bluetooth manager.
    std::function<void()> reapplyBluetoothState;
    // Records the prints made of a photo-library asset.
    std::function<void(const QString& assetId, qint64 printCount)> recordPrintCount;
};

}  // namespace tolva
