#pragma once
// The machine's motion sensors over QtSensors, in the units the motion
// recording writes: acceleration in g, rotation rate in rad/s, magnetic
// field in microtesla, timestamps in seconds. Accelerometer, gyroscope and
// magnetometer come from QtSensors' default backend of each type; device
// motion (attitude, user acceleration) has no source here and is never
// available. Handlers run on the operation queue handed with the start.
// Start and stop may be called from any thread; the sensor objects live on
// the main thread. After a stop no further sample of that start is handed
// on.

#include "platform/foundation/Error.h"
#include "platform/foundation/OperationQueue.h"

#include <functional>
#include <memory>
#include <optional>

namespace platform {

struct MotionVector {
    double x = 0, y = 0, z = 0;
};

struct MotionAttitude {
    double pitch = 0, roll = 0, yaw = 0;
};

struct AccelerometerData {
    double timestamp = 0;
    MotionVector acceleration;  // g
};

struct GyroData {
    double timestamp = 0;
    MotionVector rotationRate;  // rad/s
};

struct MagnetometerData {
    double timestamp = 0;
    MotionVector magneticField;  // microtesla
};

struct DeviceMotion {
    double timestamp = 0;
    MotionAttitude attitude;      // radians
    MotionVector rotationRate;    // rad/s
    MotionVector userAcceleration;  // g
};

inline constexpr const char* MotionErrorDomain = "platform.motion";

class MotionManager {
public:
    template <class Data>
    using Handler = std::function<void(std::optional<Data>, std::optional<Error>)>;
    using QueuePtr = std::shared_ptr<OperationQueue>;

    MotionManager();
    ~MotionManager();
    MotionManager(const MotionManager&) = delete;
    MotionManager& operator=(const MotionManager&) = delete;

    bool isAccelerometerAvailable() const;
    bool isAccelerometerActive() const;
    double accelerometerUpdateInterval() const;
    void setAccelerometerUpdateInterval(double seconds);
    void startAccelerometerUpdates(QueuePtr queue, Handler<AccelerometerData> handler);
    void stopAccelerometerUpdates();

    bool isDeviceMotionAvailable() const;
    bool isDeviceMotionActive() const;
    double deviceMotionUpdateInterval() const;
    void setDeviceMotionUpdateInterval(double seconds);
    void startDeviceMotionUpdates(QueuePtr queue, Handler<DeviceMotion> handler);
    void stopDeviceMotionUpdates();

    bool isGyroAvailable() const;
    bool isGyroActive() const;
    double gyroUpdateInterval() const;
    void setGyroUpdateInterval(double seconds);
    void startGyroUpdates(QueuePtr queue, Handler<GyroData> handler);
    void stopGyroUpdates();

    bool isMagnetometerAvailable() const;
    bool isMagnetometerActive() const;
    double magnetometerUpdateInterval() const;
    void setMagnetometerUpdateInterval(double seconds);
    void startMagnetometerUpdates(QueuePtr queue, Handler<MagnetometerData> handler);
    void stopMagnetometerUpdates();

    struct Channel;

private:
    std::shared_ptr<Channel> accelerometer_, gyro_, magnetometer_;
    double deviceMotionInterval_ = 0.01;
};

}  // namespace platform
