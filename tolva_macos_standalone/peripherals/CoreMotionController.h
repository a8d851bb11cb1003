#pragma once
// Starts and stops the motion sensors and keeps what they deliver, oldest
// first, optionally only the last rollingWindowSec seconds' worth. The
// samples are confined to the serial queue "dataQueue": clearing at a start
// and taking the list at a stop hop onto it, so a sample still queued when
// the list is taken goes into nothing that is read again. Samples of an
// earlier start that arrive after a later one are dropped. The handlers run
// one at a time, so samples are kept in the order they were delivered.
// start, pause, resume and the owner's stop run on one thread (the main
// thread).

#include "peripherals/MotionDatum.h"
#include "peripherals/MotionSettings.h"
#include "platform/foundation/DispatchQueue.h"
#include "platform/foundation/OperationQueue.h"

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

namespace tolva {

class CoreMotionController {
public:
    CoreMotionController(std::shared_ptr<MotionSettings> settings, std::shared_ptr<platform::MotionManager> sensorManager);
    ~CoreMotionController();

    const std::shared_ptr<MotionSettings> settings;
    const std::shared_ptr<platform::MotionManager> sensorManager;
    const std::shared_ptr<platform::OperationQueue> operationQueue;
    const platform::DispatchQueuePtr dataQueue;

    void start(std::optional<double> rollingWindowSec);
    void setUpdateIntervals();
    void pause();
    void resume();

    bool running() const { return running_; }
    void setRunning(bool running) { running_ = running; }
    std::optional<double> rollingWindowSec() const;
    // A copy of the samples kept, read on dataQueue.
    std::vector<MotionDatum> data() const;
    std::size_t dataCount() const;

    struct Samples;

private:
    std::shared_ptr<Samples> samples_;
    std::atomic<bool> running_ = false;
};

}  // namespace tolva
