#pragma once
// The motion recording of the kiosk as the guest screens reach it: a start
// makes a recording unless one exists, a stop finishes it (dropped or kept
// for upload). While motion reporting is off both only log. One manager per
// context.

#include <functional>
#include <mutex>
#include <optional>

namespace tolva {

class TolvaMotionManager {
public:
    static TolvaMotionManager& shared();

    void start(bool isPositiveCase, std::optional<double> rollingWindowSeconds);
    void stop(bool discard);

    bool enabled() const;
    void setEnabled(bool enabled);
    bool isRecording() const;
    // Recordings finished and kept for upload.
    int keptRecordings() const;
    // Told of every stop of an enabled manager (main queue or caller's).
    std::function<void(bool discard)> didStop;

private:
    mutable std::mutex m_;
    bool enabled_ = false;
    bool recording_ = false;
    int kept_ = 0;
};

}  // namespace tolva
