#pragma once
// What a guest who takes more carries into the next session: the photos and
// videos made so far (collages not counted), the guest actions done, the
// files of all takes and the print count of the last session.

#include "model/GuestActionCompleted.h"
#include "guestsession/GuestSessionFile.h"

#include <QDateTime>
#include <memory>
#include <optional>
#include <vector>

namespace tolva {

class GuestSession;

struct TakeMoreData {
    QDateTime createdDate;
    qint64 photoCount = 0;
    qint64 videoCount = 0;
    std::vector<GuestActionCompleted> completedActions;
    std::vector<GuestSessionFile::Ptr> filesToUpload;
    qint64 printCount = 0;

    // Stamps createdDate now and logs the counts.
    TakeMoreData(qint64 photoCount, qint64 videoCount, std::vector<GuestActionCompleted> completedActions,
                 std::vector<GuestSessionFile::Ptr> filesToUpload, qint64 printCount);

    // The session's takes added to those it carried; none without a session.
    static std::optional<TakeMoreData> make(const std::shared_ptr<GuestSession>& session);
};

}  // namespace tolva
