#pragma once
// The kiosk states that the Bluetooth devices are told about.

#include "platform/foundation/RawValue.h"

#include <QString>
#include <optional>

namespace tolva {

enum class TolvaState {
    experienceSelection,
    showingAttractScreen,
    shutterScreenPhoto,
    shutterScreenBoomerang,
    shutterScreenSlowMo,
    shutterScreenAiPhoto,
    shutterButtonPressed,
    waitAfterCapture,
    countdownToPhoto,
    countdownToPhoto2,
    countdownToAiPhoto,
    countdownToAiPhoto2,
    countdownBeforeRecordVideo,
    recordingBoomerang,
    recordingSlowMo,
    recordingDidEnd,
    showingPreview,
    actionsScreen,
};

QString rawValue(TolvaState state);
std::optional<TolvaState> fromRawValue(platform::RawTag<TolvaState>, const QString& raw);

}  // namespace tolva
