#pragma once
// Keys of the flag and option dictionaries of the camera interface. Values
// are booleans; an absent key means false.

namespace TarnwellCore {

// Connection flags: set the camera's clock to the computer's after connecting.
inline constexpr const char* TWLConnectionFlagSyncCameraClockToSystemClock = "TWLConnectionFlagSyncCameraClockToSystemClock";
// Disconnection flags: switch the camera off while disconnecting.
inline constexpr const char* TWLDisconnectionFlagPowerOffCamera = "TWLDisconnectionFlagPowerOffCamera";
// Live-view options: frames carry their JPEG data but no decoded image.
inline constexpr const char* TWLLiveViewOptionSkipImageDecoding = "TWLLiveViewOptionSkipImageDecoding";
// Live-view options: prefer a higher frame rate to a larger frame.
inline constexpr const char* TWLLiveViewOptionFavorHighFrameRate = "TWLLiveViewOptionFavorHighFrameRate";

}  // namespace TarnwellCore
