// Stills of a camera that takes stills shooting and file access only one at
// a time and pushes no shots: after the shot the camera switches to file
// access, its listing reports the new file to the storage observers, the
// download chain fetches it, and the camera returns to stills shooting.

#include "dslr/TarnwellManager.h"

#include "TarnwellCore/Core/TWLCamera.h"
#include "dslr/TarnwellSession.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/DispatchQueue.h"
#include "support/WeakAsync.h"
#include "support/WLog.h"

namespace tolva {

using namespace TarnwellCore;
using CC = TWLCameraAvailableCommandCategory;

bool TarnwellManager::browsesCardAfterStills(const TWLCamera& camera) {
    return camera.supportsCommandCategories(CC::StillsShooting) && camera.supportsCommandCategories(CC::FilesystemAccess) &&
           !camera.supportsCommandCategories(CC::StillsShooting | CC::FilesystemAccess) &&
           !camera.supportsFunctionality(TWLCameraSupportedFunctionality::CameraInitiatedTransfer);
}

void TarnwellManager::setCommandCategories(const std::shared_ptr<TWLCamera>& camera, CC categories, CommandCompletion completion) {
    std::weak_ptr<TWLCamera> weak = camera;
    retryOnBusy(
        [weak, categories](CommandCompletion answer) {
            // The library's camera is driven from main.
            platform::DispatchQueue::main()->async([weak, categories, answer] {
                if (const auto c = weak.lock())
                    c->setCurrentCommandCategories(categories, answer);
                else
                    answer(unknownError());
            });
        },
        0, false, false, std::move(completion));
}

void TarnwellManager::fetchStillFromCard(const QUuid& sessionId) {
    platform::assertOnMain();
    const auto wrapper = tarnwellCamera();
    const auto camera = wrapper ? wrapper->camera : nullptr;
    if (!camera || !camera->connected() || !wrapper->browsesCardAfterStills) return;
    // A still whose session already ended (its time-out, the next shot) is
    // not fetched.
    if (const auto pending = session(); !pending || pending->id != sessionId) return;
    if (stillOnCard_) returnToShootingAfterStill();
    stillOnCard_ = StillOnCard{sessionId, false};
    WLog(QStringLiteral("TarnwellManager takePhoto: setCurrentCommandCategories .filesystemAccess to fetch the still"));
    setCommandCategories(camera, CC::FilesystemAccess, [weak = weak_from_this(), sessionId](const std::optional<platform::Error>& error) {
        asyncIfAlive(platform::DispatchQueue::main(), weak, [sessionId, error](TarnwellManager& self) {
            if (!self.stillOnCard_ || self.stillOnCard_->sessionId != sessionId) return;
            if (!error) {
                // The listing tells the storage observers of the new file.
                self.stillOnCard_->inFileAccess = true;
                return;
            }
            WLog(QStringLiteral("TarnwellManager takePhoto: ERROR switching to .filesystemAccess, ") + error->localizedDescription());
            if (const auto ended = self.takeSession(sessionId)) ended->complete(std::nullopt);
            self.returnToShootingAfterStill();
        });
    });
}

void TarnwellManager::returnToShootingAfterStill(const std::optional<QUuid>& sessionId) {
    platform::assertOnMain();
    if (!stillOnCard_ || (sessionId && stillOnCard_->sessionId != *sessionId)) return;
    stillOnCard_.reset();
    const auto wrapper = tarnwellCamera();
    const auto camera = wrapper ? wrapper->camera : nullptr;
    if (!camera || !camera->connected()) return;
    WLog(QStringLiteral("TarnwellManager: setCurrentCommandCategories .stillsShooting after the still"));
    setCommandCategories(camera, CC::StillsShooting, [weak = weak_from_this()](const std::optional<platform::Error>& error) {
        asyncIfAlive(platform::DispatchQueue::main(), weak, [error](TarnwellManager& self) {
            if (error) WLog(QStringLiteral("TarnwellManager: ERROR setting command category back to shooting: ") + error->localizedDescription());
            self.startLiveView();
        });
    });
}

}  // namespace tolva
