/*
 * Completes a pending capture at most once, whichever thread gets there first. The result is
 * either handed over directly or held back until the camera's simulation values have been applied.
 */
#include "dslr/TarnwellSession.h"

#include "dslr/TarnwellCameraSettings.h"
#include "session/Current.h"

namespace tolva {

TarnwellSession::TarnwellSession(CompletionBlock completion)
    : id(QUuid::createUuid()), completionBlock(std::move(completion)) {}

void TarnwellSession::complete(std::optional<Output> output) {
    // exchange returns the earlier value, so if a time-out and a download race, just one of them
    // sees false and goes on.
    if (completed_.exchange(true)) return;
    const auto camera = TarnwellManager::shared().tarnwellCamera();
    const auto settings = camera ? TarnwellCameraSettings::forModel(camera->model) : std::nullopt;
    if (!settings || Current::tarnwellSoftExposureSimulationMode() != Current::TarnwellSoftExposureSimulationMode::on) {
        if (completionBlock) completionBlock(std::move(output));
        return;
    }
    auto record = *settings;
    // The block and the output are captured by value, so the callback does not need this session
    // to be alive.
    record.applyExposureSimulationSettings(*camera, Current::TarnwellSoftExposureSimulationMode::on,
                                           [block = completionBlock, output = std::move(output)] {
                                               platform::DispatchQueue::global()->async([block, output] {
                                                   if (block) block(output);
                                               });
                                           });
}

}  // namespace tolva
