#pragma once
// The motion recording of the kiosk: a start makes a recording unless one
// exists and samples the sensors, a stop finishes it (dropped, or written
// and uploaded). Both only log while the signed-in account's motion
// reporting is off. A positive recording ends by itself once the slow-motion
// capture it leads into must have ended, and any recording
// ends when the guest session does, so a missed stop cannot block the next
// recordings. Main thread; one manager per context.

#include "peripherals/CoreMotionController.h"
#include "peripherals/MotionRecordingInfo.h"
#include "peripherals/MotionSettings.h"
#include "platform/devices/MotionManager.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/Observable.h"

#include <functional>
#include <memory>
#include <optional>

namespace tolva {

class TolvaMotionManager {
public:
    static TolvaMotionManager& shared();
    TolvaMotionManager();
    ~TolvaMotionManager();

    void start(bool isPositiveCase, std::optional<double> rollingWindowSec);
    void stop(bool discard);

    // A signed-in account whose configuration has motionReportingEnabled true.
    static bool enabled();
    // Seconds after which a positive recording stops if nothing stopped it:
    // the longest wait for the shutter press, the event's countdown, the
    // account's stop-after time and the slow-motion length.
    static double positiveRecordingLimitSeconds();
    // How long the guest's shutter button waits for a press (the home
    // screen's shutter-button mode ends then).
    static constexpr double shutterWaitSeconds = 120;
    // Deletes recordings that an earlier run left in the motion folder.
    static void sweepMotionFolder();

    // The id of this installation's device record (filled by the shell).
    std::function<std::optional<QString>()> deviceId;

    const std::shared_ptr<platform::MotionManager> cmm;
    MotionSettings& settings();
    CoreMotionController& coreMotionController();
    // The recording under way, if any.
    std::shared_ptr<MotionRecordingInfo> recording() const { return recording_; }
    bool isRecording() const { return recording_ != nullptr; }

private:
    void finishRecording(std::vector<MotionDatum> data, bool discard);
    static void recordingWritten(const std::shared_ptr<MotionRecordingInfo>& recording, const std::optional<QString>& url);
    void observeGuestSession();

    std::shared_ptr<MotionSettings> settings_;
    std::unique_ptr<CoreMotionController> controller_;
    std::shared_ptr<MotionRecordingInfo> recording_;
    platform::Observable::Token guestSessionToken_;
    std::optional<platform::Clock::TimerId> limitTimer_;
};

}  // namespace tolva
