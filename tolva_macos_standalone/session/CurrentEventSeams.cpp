#include "session/CurrentEventSeams.h"

#include "support/ContextSlots.h"
#include "support/WLog.h"

namespace tolva {

namespace {

void notBuilt(const char* name) {
    WLog(QStringLiteral("CurrentEventSeams: %1 is not built yet").arg(QLatin1String(name)));
}

}  // namespace

CurrentEventSeams& CurrentEventSeams::shared() { return contextSlot<CurrentEventSeams>(); }

CurrentEventSeams::CurrentEventSeams()
    : removeUploadToken([](const QString&) { notBuilt("removeUploadToken"); }),
      setEventShouldDownload([](const QString&) { notBuilt("setEventShouldDownload"); }),
      createLocalAlbum([](const Event&) { notBuilt("createLocalAlbum"); }),
      rootAppRole([]() -> std::optional<AppRole> { return std::nullopt; }),
      tarnwellHasCamera([] { return false; }),
      tarnwellEndLiveViewStream([] {}),
      tarnwellPrepForCaptureType([](EventSettings::CaptureType, std::function<void(bool)> result) {
          notBuilt("tarnwellPrepForCaptureType");
          if (result) result(false);
      }),
      tarnwellStartLiveView([](std::optional<bool>) { notBuilt("tarnwellStartLiveView"); }),
      tarnwellCurrentLiveviewIsHighFrameRate([]() -> std::optional<bool> { return std::nullopt; }) {}

}  // namespace tolva
