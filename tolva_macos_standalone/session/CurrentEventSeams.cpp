/*
 * Gives each hook of the current-event coordinator a stand-by function, so calling one before it
 * is assigned does not throw as an empty std::function would. shared() yields the context's set,
 * and assigning a member replaces its stand-by.
 */
#include "session/CurrentEventSeams.h"

#include "support/ContextSlots.h"
#include "support/UnfilledHook.h"

namespace tolva {

namespace {

// Prefixes the hook's name with its owner, giving for example "CurrentEventSeams:
// createLocalAlbum".
QString named(const char* name) { return QStringLiteral("CurrentEventSeams: ") + QLatin1String(name); }

}  // namespace

CurrentEventSeams& CurrentEventSeams::shared() { return contextSlot<CurrentEventSeams>(); }

CurrentEventSeams::CurrentEventSeams()
    : removeUploadToken(unfilledHook<void(const QString&)>(named("removeUploadToken"))),
      setEventShouldDownload(unfilledHook<void(const QString&)>(named("setEventShouldDownload"))),
      createLocalAlbum(unfilledHook<void(const Event&)>(named("createLocalAlbum"))),
      rootAppRole(quietUnfilledHook<std::optional<AppRole>()>(named("rootAppRole"))),
      tarnwellHasCamera(quietUnfilledHook<bool()>(named("tarnwellHasCamera"))),
      tarnwellEndLiveViewStream(quietUnfilledHook<void()>(named("tarnwellEndLiveViewStream"))),
      tarnwellPrepForCaptureType(unfilledHook<void(EventSettings::CaptureType, std::function<void(bool)>)>(
          named("tarnwellPrepForCaptureType"), [](EventSettings::CaptureType, std::function<void(bool)> result) {
              // The caller waits for an answer through `result`, so the stand-by must still give
              // one: false, the camera is not ready. An empty callback is tolerated.
              if (result) result(false);
          })),
      tarnwellStartLiveView(unfilledHook<void(std::optional<bool>)>(named("tarnwellStartLiveView"))),
      tarnwellCurrentLiveviewIsHighFrameRate(quietUnfilledHook<std::optional<bool>()>(named("tarnwellCurrentLiveviewIsHighFrameRate"))) {}

}  // namespace tolva
