/*
 * Adds a session's own files and actions to what it carried from earlier takes. make() starts from
 * the carried values, appends the session's and passes the sums to the constructor.
 */
#include "guestsession/TakeMoreData.h"

#include "guestsession/GuestSession.h"
#include "support/WLog.h"

namespace tolva {

TakeMoreData::TakeMoreData(qint64 photoCount, qint64 videoCount, std::vector<GuestActionCompleted> completedActions,
                           std::vector<GuestSessionFile::Ptr> filesToUpload, qint64 printCount)
    : createdDate(QDateTime::currentDateTime()),
      photoCount(photoCount),
      videoCount(videoCount),
      completedActions(std::move(completedActions)),
      filesToUpload(std::move(filesToUpload)),
      printCount(printCount) {
    WLog("TakeMoreData init: " + QString::number(photoCount) + " photos, " + QString::number(videoCount) +
         " videos, printCount=" + QString::number(printCount));
}

std::optional<TakeMoreData> TakeMoreData::make(const std::shared_ptr<GuestSession>& session) {
    if (!session) return std::nullopt;
    const std::optional<TakeMoreData>& prior = session->takeMoreData;
    qint64 photos = prior ? prior->photoCount : 0;
    qint64 videos = prior ? prior->videoCount : 0;
    // The lock covers just the two copies, so the counting below works on lists that no longer
    // change.
    auto held = session->hold();
    const std::vector<GuestSessionFile::Ptr> own = session->filesToUpload;
    const std::vector<GuestActionCompleted> ownActions = session->completedActions;
    held.unlock();
    for (const GuestSessionFile::Ptr& file : own) {
        // Null entries and collages are not counted but stay in the file list: 2 carried photos
        // plus an own image, a collage and a movie give 3 photos, 1 video and three more files.
        if (!file || file->isCollage) continue;
        if (imageMimeTypes.contains(file->mimeType)) ++photos;
        else ++videos;
    }
    std::vector<GuestActionCompleted> actions = prior ? prior->completedActions : std::vector<GuestActionCompleted>{};
    actions.insert(actions.end(), ownActions.begin(), ownActions.end());
    std::vector<GuestSessionFile::Ptr> files = prior ? prior->filesToUpload : std::vector<GuestSessionFile::Ptr>{};
    files.insert(files.end(), own.begin(), own.end());
    // The print count is taken from the session as it is, not added to the carried one.
    return TakeMoreData(photos, videos, std::move(actions), std::move(files), session->printCount);
}

}  // namespace tolva
