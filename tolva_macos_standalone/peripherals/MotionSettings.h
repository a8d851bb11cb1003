#pragma once
// Which motion sensors exist and which are chosen, and the wanted rate of
// each. A choice of a sensor that is missing is kept but reads false. The
// fields may be read from the sample queue while the main thread sets them.

#include <QtGlobal>
#include <atomic>
#include <memory>

namespace platform {
class MotionManager;
}

namespace tolva {

// What an options screen reads and changes of the settings.
class OptionsViewState {
public:
    virtual ~OptionsViewState() = default;
    virtual bool hasAccelerometer() const = 0;
    virtual bool hasDeviceMotion() const = 0;
    virtual bool hasGyro() const = 0;
    virtual bool hasMagnetometer() const = 0;
    virtual qint64 samplesPerSecond() const = 0;
    virtual void setSamplesPerSecond(qint64 rate) = 0;
    virtual bool useAccelerometer() const = 0;
    virtual void setUseAccelerometer(bool use) = 0;
    virtual bool useDeviceMotion() const = 0;
    virtual void setUseDeviceMotion(bool use) = 0;
    virtual bool useGyro() const = 0;
    virtual void setUseGyro(bool use) = 0;
    virtual bool useMagnetometer() const = 0;
    virtual void setUseMagnetometer(bool use) = 0;
};

class MotionSettings : public OptionsViewState {
public:
    explicit MotionSettings(const platform::MotionManager& sensorManager);
    // With the given availability (accelerometer, device motion, gyro, magnetometer).
    MotionSettings(bool hasAccelerometer, bool hasDeviceMotion, bool hasGyro, bool hasMagnetometer);

    bool hasAccelerometer() const override { return hasAccelerometer_; }
    bool hasDeviceMotion() const override { return hasDeviceMotion_; }
    bool hasGyro() const override { return hasGyro_; }
    bool hasMagnetometer() const override { return hasMagnetometer_; }

    qint64 samplesPerSecond() const override { return samplesPerSecond_; }
    void setSamplesPerSecond(qint64 rate) override { samplesPerSecond_ = rate; }

    bool useAccelerometer() const override { return _useAccelerometer && hasAccelerometer_; }
    void setUseAccelerometer(bool use) override { _useAccelerometer = use; }
    bool useDeviceMotion() const override { return _useDeviceMotion && hasDeviceMotion_; }
    void setUseDeviceMotion(bool use) override { _useDeviceMotion = use; }
    bool useGyro() const override { return _useGyro && hasGyro_; }
    void setUseGyro(bool use) override { _useGyro = use; }
    bool useMagnetometer() const override { return _useMagnetometer && hasMagnetometer_; }
    void setUseMagnetometer(bool use) override { _useMagnetometer = use; }

    // Sensors chosen and available, 0 to 4.
    int enabledSensorCount() const;

    // The stored choices, whatever the sensor's availability.
    std::atomic<bool> _useAccelerometer = true;
    std::atomic<bool> _useDeviceMotion = true;
    std::atomic<bool> _useGyro = true;
    std::atomic<bool> _useMagnetometer = true;

private:
    const bool hasAccelerometer_;
    const bool hasDeviceMotion_;
    const bool hasGyro_;
    const bool hasMagnetometer_;
    std::atomic<qint64> samplesPerSecond_ = 50;
};

}  // namespace tolva
