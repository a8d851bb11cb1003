/*
 * Takes each sensor's availability once at construction, from the sensor manager or from given
 * flags, and counts the sensors in use.
 */
#include "peripherals/MotionSettings.h"

#include "platform/devices/MotionManager.h"

namespace tolva {

MotionSettings::MotionSettings(const platform::MotionManager& sensorManager)
    : MotionSettings(sensorManager.isAccelerometerAvailable(), sensorManager.isDeviceMotionAvailable(),
                     sensorManager.isGyroAvailable(), sensorManager.isMagnetometerAvailable()) {}

MotionSettings::MotionSettings(bool hasAccelerometer, bool hasDeviceMotion, bool hasGyro, bool hasMagnetometer)
    : hasAccelerometer_(hasAccelerometer),
      hasDeviceMotion_(hasDeviceMotion),
      hasGyro_(hasGyro),
      hasMagnetometer_(hasMagnetometer) {}

int MotionSettings::enabledSensorCount() const {
    // Goes through the getters, which also check availability: with all four chosen but no
    // magnetometer present the result is 3.
    return int(useAccelerometer()) + int(useDeviceMotion()) + int(useGyro()) + int(useMagnetometer());
}

}  // namespace tolva
