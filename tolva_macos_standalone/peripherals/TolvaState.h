#pragma once
// The moments of the kiosk's life that Bluetooth accessories react to, keyed
// everywhere by their raw names (the case names, compared exactly).

#include "platform/foundation/RawValue.h"

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

namespace tolva {

enum class TolvaState : std::uint8_t {
    appStart,
    externalCameraConnected,
    serverResponseReceived,
    experienceSelection,
    shutterScreenPhoto,
    shutterScreenBoomerang,
    shutterScreenSlowMo,
    shutterScreenAiPhoto,
    waitAfterCapture,
    countdownToPhoto,
    countdownToPhoto2,
    countdownToAiPhoto,
    countdownToAiPhoto2,
    countdownBeforeRecordVideo,
    recordingBoomerang,
    recordingSlowMo,
    showingPreview,
    actionsScreen,
    shutterButtonPressed,
    recordingDidEnd,
    showingAttractScreen,
    appBackgrounded,
    appForegrounded,
    noTouches,
    cameraSettings,
};

inline constexpr std::size_t tolvaStateCount = 25;

QString rawValue(TolvaState state);
std::optional<TolvaState> fromRawValue(platform::RawTag<TolvaState>, const QString& raw);

// Every state in declaration order.
const std::array<TolvaState, tolvaStateCount>& allTolvaStates();
// The English label through the program's text overrides.
QString label(TolvaState state);
// Marks an event rather than a lasting condition: written once, then the
// lasting state comes back.
bool isEphemeral(TolvaState state);

}  // namespace tolva
