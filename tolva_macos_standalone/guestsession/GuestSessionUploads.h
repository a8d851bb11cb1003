#pragma once
// A guest session's uploads and sends: the upload of every prepared file, the
// camera-roll copies, the sends of the session's link (held back until the
// uploads exist) and the share-sheet items. Part of its session; reaches the
// session's state under the session lock.

#include "guestsession/DataItemSource.h"
#include "guestsession/GuestSessionActions.h"
#include "guestsession/GuestSessionFile.h"
#include "model/Event.h"
#include "model/SMSFailureReason.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace Actions {
class Action;
class ActionProcessor;
}  // namespace Actions

namespace tolva {

class GuestSession;

class GuestSessionUploads {
public:
    explicit GuestSessionUploads(GuestSession& session) : session_(session) {}
    GuestSessionUploads(const GuestSessionUploads&) = delete;
    GuestSessionUploads& operator=(const GuestSessionUploads&) = delete;

    // Prepares every file for upload, saves the copies to the photo library,
    // queues one upload per file, then leaves the finalisation's span and
    // releases the sends that waited. Returns at once.
    void saveAndUpload();
    // Queues the upload action of one prepared file, unless a gate says no.
    void uploadFile(const GuestSessionFile::Ptr& file);
    // The upload's record of one file from the session's fields.
    UploadRequest uploadRequest(const GuestSessionFile& file, qint64 deviceIdCount) const;
    // Queues a send of the session's link after its uploads, or keeps it
    // pending until saveAndUpload() has created them.
    void sendToGuest(QStringList email, std::optional<QString> phoneNumber,
                     std::function<void(SMSFailureReason, QString)> showAlertBlock);
    // Sends the link once per session to the address or number the guest
    // typed into the data-collection form, when the event offers the channel.
    void dataCollectionAutoSend(const Event& event);
    // Where the current guest session's guest wants results delivered.
    static std::optional<QString> currentSendTarget();
    // Saves the prepared upload copies (never the originals) to the event's
    // albums and sets their assetId, under the lock of `owner` when one is
    // given. The completion runs once, after the change or at once when
    // saving is disabled.
    static void saveFilesToCameraRoll(std::vector<GuestSessionFile::Ptr> files, std::shared_ptr<GuestSession> owner,
                                      std::function<void()> completion);
    // The share-sheet items of the guest's media (carried takes first),
    // delivered on the main queue.
    void shareItems(std::function<void(std::vector<std::shared_ptr<DataItemSource>>)> completion);
    // Whether a file leaves the kiosk (gallery, share sheet): every movie and
    // collage; single photos only when the event wants originals.
    bool offersFile(const GuestSessionFile& file) const;

private:
    void releaseAfterUploads();
    void runKept(const std::shared_ptr<Actions::ActionProcessor>& processor, const std::shared_ptr<Actions::Action>& action);

    GuestSession& session_;
};

}  // namespace tolva
