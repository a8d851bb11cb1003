#pragma once
// Turns a guest's stills, each shown for its own time, into one short looping
// movie: the stills become frames of a movie builder (four loops, optional
// boomerang and music), the template is drawn over every frame when given,
// and the movie becomes a session file that is optionally saved to the photo
// library and queued for upload. Stateless; the outcome is reported once.

#include "guestsession/GuestSessionActions.h"
#include "guestsession/GuestSessionFile.h"
#include "model/Template.h"
#include "platform/foundation/Progress.h"
#include "video/MP4Builder.h"

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace tolva {

class GuestSession;

class MontageMaker {
public:
    using Item = std::pair<GuestSessionFile::Ptr, double>;  // still, seconds on screen
    // True when the montage's file exists (uploaded or not); false when it
    // could not be made or its upload could not be queued.
    using Completion = std::function<void(bool)>;

    void makeMontage(std::shared_ptr<platform::Progress> progress, GuestSessionFile::Ptr montageFile,
                     std::optional<Template> montageTemplate, std::vector<Item> items,
                     std::optional<UploadRequest> uploadInput, std::shared_ptr<GuestSession> session,
                     bool saveToCameraRoll, bool boomerang, bool addAudio, Completion completion);

    // Saving and upload of the finished file.
    static void montageCreated(const GuestSessionFile::Ptr& file, const std::optional<UploadRequest>& uploadInput,
                               const std::shared_ptr<GuestSession>& session, bool saveToCameraRoll,
                               const Completion& completion);

    // The longest side a session's movies are re-encoded at: 1440 for the
    // builder's preset mp4At1440, else 960; without a builder the device
    // settings' builder preset decides the same way, 1440 without settings.
    static int sessionLongestSide(const std::shared_ptr<MP4Builder>& builder);

private:
    // The builder's answer, with the state it reports.
    static void processed(const std::shared_ptr<MP4Builder>& builder, MP4Builder::State state,
                          const GuestSessionFile::Ptr& file, const std::optional<Template>& montageTemplate,
                          const std::optional<UploadRequest>& uploadInput, const std::shared_ptr<GuestSession>& session,
                          bool saveToCameraRoll, const Completion& completion);
    static void finished(const GuestSessionFile::Ptr& file, const std::optional<UploadRequest>& uploadInput,
                         const std::shared_ptr<GuestSession>& session, bool saveToCameraRoll,
                         const Completion& completion);
};

}  // namespace tolva
