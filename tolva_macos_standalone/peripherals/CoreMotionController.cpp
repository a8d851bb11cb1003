/*
 * Collects samples from the accelerometer, device motion, gyro and magnetometer into one buffer,
 * optionally limited to a rolling window. Sensor handlers run one at a time on operationQueue and
 * pass each sample to the serial dataQueue, where the buffer lives; readers reach it by a
 * synchronous call on that queue. start() empties the buffer and opens a new generation, while
 * pause() and resume() stop and restart the sensors and keep what was collected.
 */
#include "peripherals/CoreMotionController.h"

#include "platform/devices/MotionManager.h"
#include "support/WLog.h"

#include <cmath>

namespace tolva {

// Everything here but `generation` is touched on dataQueue only.
struct CoreMotionController::Samples {
    std::shared_ptr<MotionSettings> settings;
    std::deque<MotionDatum> data;
    std::optional<double> rollingWindowSec;
    // Counts the starts. It is atomic because handler() reads it on the thread that calls
    // resume(), outside dataQueue.
    std::atomic<quint64> generation = 0;

    // The window is a number of samples, shared by all enabled sensors. At 100 samples a second, 2
    // seconds and 3 sensors, the capacity is 3 * 200 = 600, and sample 601 pushes out the oldest
    // one, whichever sensor it came from. Without a window, or with a capacity that is negative or
    // not finite, nothing is removed.
    void add(MotionDatum datum) {
        if (rollingWindowSec) {
            const double perSensor = std::round(double(settings->samplesPerSecond()) * *rollingWindowSec);
            const double capacity = double(settings->enabledSensorCount()) * perSensor;
            if (std::isfinite(capacity) && capacity >= 0) {
                while (!data.empty() && double(data.size()) >= capacity) data.pop_front();
                // A window that rounds to no samples stores nothing: 0.004 seconds at 100 a second
                // is 0.4, rounded to 0. Without this return the buffer would still hold one
                // sample.
                if (capacity < 1) return;
            }
        }
        data.push_back(std::move(datum));
    }
};

namespace {

// A handler for one sensor: samples go onto dataQueue, an error stops that
// sensor only.
template <class Data>
platform::MotionManager::Handler<Data> handler(const std::shared_ptr<CoreMotionController::Samples>& samples,
                                               const platform::DispatchQueuePtr& dataQueue,
                                               const std::shared_ptr<platform::MotionManager>& manager,
                                               void (platform::MotionManager::*stop)()) {
    // Weak pointers, because the sensor manager is given this closure: a strong one back to the
    // manager could keep it alive through its own handler.
    const std::weak_ptr<CoreMotionController::Samples> weakSamples = samples;
    const std::weak_ptr<platform::MotionManager> weakManager = manager;
    const quint64 generation = samples->generation;
    return [weakSamples, dataQueue, weakManager, stop, generation](std::optional<Data> sample,
                                                                    std::optional<platform::Error> error) {
        if (sample) {
            dataQueue->async([weakSamples, generation, datum = *sample] {
                const auto s = weakSamples.lock();
                // A sample still queued from before a start() carries the older number and is
                // dropped, so it cannot slip into the emptied buffer.
                if (s && s->generation == generation) s->add(MotionDatum(datum));
            });
        }
        if (error) {
            WLog(QStringLiteral("CoreMotionController dataProcGen ERROR: ") + error->localizedDescription());
            if (const auto m = weakManager.lock()) ((*m).*stop)();
        }
    };
}

}  // namespace

CoreMotionController::CoreMotionController(std::shared_ptr<MotionSettings> settings_,
                                           std::shared_ptr<platform::MotionManager> sensorManager_)
    : settings(std::move(settings_)),
      sensorManager(std::move(sensorManager_)),
      operationQueue(std::make_shared<platform::OperationQueue>(QStringLiteral("CoreMotionController"))),
      dataQueue(platform::DispatchQueue::serial(QStringLiteral("dataQueue"))),
      samples_(std::make_shared<Samples>()) {
    samples_->settings = settings;
    // One handler at a time: samples reach dataQueue in the order the
    // sensors delivered them.
    operationQueue->setMaxConcurrentOperationCount(1);
    setUpdateIntervals();
}

CoreMotionController::~CoreMotionController() {
    // Sensors stop first, so that no new handlers are queued after the cancel. Blocks already on
    // dataQueue find the samples gone and do nothing.
    pause();
    operationQueue->cancelAllOperations();
}

void CoreMotionController::start(std::optional<double> rollingWindowSec) {
    if (running_) {
        WLog(QStringLiteral("CoreMotionController start(): already running!"));
        return;
    }
    // The generation must go up before resume(), whose handlers capture it; the other way round,
    // their samples would all be dropped as old. Must not be called from dataQueue, which would
    // wait for itself.
    dataQueue->sync([&] {
        samples_->rollingWindowSec = rollingWindowSec;
        samples_->data.clear();
        ++samples_->generation;
    });
    WLog(QStringLiteral("CoreMotionController start()"));
    setUpdateIntervals();
    resume();
    running_ = true;
}

// 50 samples a second give an interval of 0.02 seconds. start() calls this again, so a rate
// changed since construction takes effect.
void CoreMotionController::setUpdateIntervals() {
    WLog(QStringLiteral("CoreMotionController setUpdateIntervals()"));
    const double interval = 1.0 / double(settings->samplesPerSecond());
    platform::MotionManager& m = *sensorManager;
    if (m.isAccelerometerAvailable()) m.setAccelerometerUpdateInterval(interval);
    if (m.isDeviceMotionAvailable()) m.setDeviceMotionUpdateInterval(interval);
    if (m.isGyroAvailable()) m.setGyroUpdateInterval(interval);
    if (m.isMagnetometerAvailable()) m.setMagnetometerUpdateInterval(interval);
}

// A sensor starts only if the settings ask for it and the device has it. The generation stays as
// it is, so after a pause() new samples join those already in the buffer.
void CoreMotionController::resume() {
    WLog(QStringLiteral("CoreMotionController resume()"));
    platform::MotionManager& m = *sensorManager;
    const MotionSettings& s = *settings;
    using M = platform::MotionManager;
    if (s._useAccelerometer && s.hasAccelerometer())
        m.startAccelerometerUpdates(operationQueue, handler<platform::AccelerometerData>(samples_, dataQueue, sensorManager, &M::stopAccelerometerUpdates));
    if (s._useDeviceMotion && s.hasDeviceMotion())
        m.startDeviceMotionUpdates(operationQueue, handler<platform::DeviceMotion>(samples_, dataQueue, sensorManager, &M::stopDeviceMotionUpdates));
    if (s._useGyro && s.hasGyro())
        m.startGyroUpdates(operationQueue, handler<platform::GyroData>(samples_, dataQueue, sensorManager, &M::stopGyroUpdates));
    if (s._useMagnetometer && s.hasMagnetometer())
        m.startMagnetometerUpdates(operationQueue, handler<platform::MagnetometerData>(samples_, dataQueue, sensorManager, &M::stopMagnetometerUpdates));
}

void CoreMotionController::pause() {
    WLog(QStringLiteral("CoreMotionController pause()"));
    platform::MotionManager& m = *sensorManager;
    if (m.isAccelerometerActive()) m.stopAccelerometerUpdates();
    if (m.isDeviceMotionActive()) m.stopDeviceMotionUpdates();
    if (m.isGyroActive()) m.stopGyroUpdates();
    if (m.isMagnetometerActive()) m.stopMagnetometerUpdates();
}

std::optional<double> CoreMotionController::rollingWindowSec() const {
    return dataQueue->syncResult([&] { return samples_->rollingWindowSec; });
}

// The call waits its turn on the serial queue, so samples handed over before it are included. The
// copy runs from oldest to newest with the sensors mixed, and later samples do not change it.
std::vector<MotionDatum> CoreMotionController::data() const {
    std::vector<MotionDatum> copy;
    dataQueue->sync([&] { copy.assign(samples_->data.begin(), samples_->data.end()); });
    return copy;
}

// Gives the size without copying the buffer; more samples may have arrived by the time the caller
// uses it.
std::size_t CoreMotionController::dataCount() const {
    std::size_t count = 0;
    dataQueue->sync([&] { count = samples_->data.size(); });
    return count;
}

}  // namespace tolva
