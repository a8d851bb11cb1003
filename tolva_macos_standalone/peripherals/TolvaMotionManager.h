#pragma once
// The motion recorder as the guest screens call it. Motion reporting is not
// built here: while no recorder is plugged in, each call logs
// "TolvaMotionManager - not enabled" and does nothing.

#include <QString>
#include <functional>
#include <optional>

namespace tolva {

class TolvaMotionManager {
public:
    // The current program context's manager.
    static TolvaMotionManager& shared();

    // Starts a recording (rolling window in seconds, or none).
    void start(bool isPositiveCase, std::optional<double> rollingWindow);
    // Finishes the current recording; discard drops it.
    void stop(bool discard);

    // The recorder behind the calls; none: motion reporting is off.
    struct Recorder {
        std::function<void(bool isPositiveCase, std::optional<double> rollingWindow)> start;
        std::function<void(bool discard)> stop;
    };
    void setRecorder(std::optional<Recorder> recorder) { recorder_ = std::move(recorder); }

private:
    std::optional<Recorder> recorder_;
};

}  // namespace tolva
