#pragma once
// The dedicated camera's timing: the time-out of a photo's or movie's file,
// and the settle and busy-retry pauses by the device's timing setting, read
// afresh at every use. One per context, made on first use.

#include "platform/foundation/RawValue.h"

#include <QString>
#include <optional>

namespace tolva {

class TarnwellDelays {
public:
    enum class Timing { regular, slow, verySlow };

    // Logs "TarnwellDelays: INIT, timing=" and the current timing (or "NIL!").
    TarnwellDelays();
    static TarnwellDelays& shared();

    const double TIMEOUT_PHOTO_VIDEO = 30.0;
    // 1.0, 3.0, 5.0 s by timing; 1.0 s without device settings.
    double settleDelay() const;
    // 0.7, 1.5, 3.0 s by timing; 0.7 s without device settings.
    double busyRetryDelay() const;

    // The loaded device settings' timing; none without device settings.
    static std::optional<Timing> currentTiming();
};

QString rawValue(TarnwellDelays::Timing timing);
std::optional<TarnwellDelays::Timing> fromRawValue(platform::RawTag<TarnwellDelays::Timing>, const QString& raw);

}  // namespace tolva
