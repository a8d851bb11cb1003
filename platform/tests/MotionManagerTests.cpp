// The motion sensors over QtSensors with scripted backends: availability,
// rates, the units handed on, errors, and nothing after a stop.

#include "platform/devices/MotionManager.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/ble/ScriptedSensors.h"

#include <QAccelerometer>
#include <QGyroscope>
#include <QMagnetometer>
#include <gtest/gtest.h>
#include <mutex>
#include <numbers>

using namespace platform;

namespace {

// Collects what a sensor handler is given. Handlers are passed to the manager together with a
// queue while the test polls from its own thread, so both vectors are changed and counted under
// the mutex.
template <class Data>
struct Received {
    std::mutex m;
    std::vector<Data> samples;
    std::vector<Error> errors;
    // The returned handler captures this, so the object has to stay in place and outlive each
    // delivery. A call may carry a reading, an error or both, and each is stored separately.
    MotionManager::Handler<Data> handler() {
        return [this](std::optional<Data> d, std::optional<Error> e) {
            std::lock_guard lock(m);
            if (d) samples.push_back(*d);
            if (e) errors.push_back(*e);
        };
    }
    // Readings and errors count together, so a wait on this also ends when an error comes in place
    // of a reading.
    std::size_t count() {
        std::lock_guard lock(m);
        return samples.size() + errors.size();
    }
};

class MotionManagerTest : public ::testing::Test {
protected:
    testsupport::TestEnvironment env;
    // Only these two sensor types are scripted for each test; the gyroscope test adds its own.
    // Declared after env, the sensors are destroyed before it.
    testsupport::ScriptedSensors sensors{{QAccelerometer::sensorType, QMagnetometer::sensorType}};
    std::shared_ptr<OperationQueue> queue = std::make_shared<OperationQueue>(QStringLiteral("motion"));
};

TEST_F(MotionManagerTest, ScriptedSensorsAreAvailableAndDeviceMotionNever) {
    MotionManager m;
    EXPECT_TRUE(m.isAccelerometerAvailable());
    EXPECT_TRUE(m.isMagnetometerAvailable());
    EXPECT_FALSE(m.isDeviceMotionAvailable());
    EXPECT_FALSE(m.isAccelerometerActive());
}

TEST_F(MotionManagerTest, ReadingsComeInTheRecordingsUnits) {
    MotionManager m;
    m.setAccelerometerUpdateInterval(0.02);
    m.setMagnetometerUpdateInterval(0.1);
    Received<AccelerometerData> acc;
    Received<MagnetometerData> mag;
    m.startAccelerometerUpdates(queue, acc.handler());
    m.startMagnetometerUpdates(queue, mag.handler());
    EXPECT_TRUE(m.isAccelerometerActive());
    ASSERT_TRUE(sensors.isStarted(QAccelerometer::sensorType));
    // The interval in seconds becomes a rate in hertz: 1 / 0.02 = 50 here and 1 / 0.1 = 10 for the
    // magnetometer.
    EXPECT_EQ(sensors.dataRate(QAccelerometer::sensorType), 50);
    EXPECT_EQ(sensors.dataRate(QMagnetometer::sensorType), 10);
    // The backend speaks m/s² and microseconds, while the handler gets multiples of standard
    // gravity and seconds: -9.80665 / 9.80665 = -1, 19.6133 / 9.80665 = 2, and 1'500'000 becomes
    // 1.5.
    ASSERT_TRUE(sensors.deliver(QAccelerometer::sensorType, 0, -9.80665, 19.6133, 1'500'000));
    // Tesla become microtesla, so 2e-5 arrives as 20 and -4.5e-5 as -45. The scaling may round,
    // hence the tolerance in the checks below.
    ASSERT_TRUE(sensors.deliver(QMagnetometer::sensorType, 2e-5, 0, -4.5e-5, 2'000'000));
    ASSERT_TRUE(testsupport::spinUntil([&] { return acc.count() == 1 && mag.count() == 1; }));
    EXPECT_DOUBLE_EQ(acc.samples[0].timestamp, 1.5);
    EXPECT_DOUBLE_EQ(acc.samples[0].acceleration.x, 0.0);
    EXPECT_DOUBLE_EQ(acc.samples[0].acceleration.y, -1.0);
    EXPECT_DOUBLE_EQ(acc.samples[0].acceleration.z, 2.0);
    EXPECT_DOUBLE_EQ(mag.samples[0].timestamp, 2.0);
    EXPECT_NEAR(mag.samples[0].magneticField.x, 20.0, 1e-9);
    EXPECT_NEAR(mag.samples[0].magneticField.z, -45.0, 1e-9);
    m.stopAccelerometerUpdates();
    m.stopMagnetometerUpdates();
    EXPECT_FALSE(m.isAccelerometerActive());
    EXPECT_FALSE(sensors.isStarted(QAccelerometer::sensorType));
}

TEST_F(MotionManagerTest, GyroscopeDegreesBecomeRadians) {
    testsupport::ScriptedSensors gyro{{QGyroscope::sensorType}};
    MotionManager m;
    ASSERT_TRUE(m.isGyroAvailable());
    Received<GyroData> got;
    m.startGyroUpdates(queue, got.handler());
    // Delivered through the fixture's object although the gyroscope type was set up by gyro. 180
    // degrees per second become pi, -90 become -pi / 2, and 10 microseconds become 1e-5 seconds.
    ASSERT_TRUE(sensors.deliver(QGyroscope::sensorType, 180, -90, 0, 10));
    ASSERT_TRUE(testsupport::spinUntil([&] { return got.count() == 1; }));
    EXPECT_DOUBLE_EQ(got.samples[0].rotationRate.x, std::numbers::pi);
    EXPECT_DOUBLE_EQ(got.samples[0].rotationRate.y, -std::numbers::pi / 2);
    EXPECT_DOUBLE_EQ(got.samples[0].timestamp, 1e-5);
    m.stopGyroUpdates();
}

TEST_F(MotionManagerTest, AnErrorIsHandedOnAndAStoppedSensorHandsNothingMore) {
    MotionManager m;
    Received<AccelerometerData> acc;
    m.startAccelerometerUpdates(queue, acc.handler());
    // The backend's number has to arrive unchanged as the error's code, without a reading beside
    // it.
    ASSERT_TRUE(sensors.fail(QAccelerometer::sensorType, 7));
    ASSERT_TRUE(testsupport::spinUntil([&] { return acc.count() == 1; }));
    ASSERT_EQ(acc.errors.size(), 1u);
    EXPECT_EQ(acc.errors[0].code, 7);
    m.stopAccelerometerUpdates();
    // A reading the backend still sends after the stop is not handed on;
    // a new start's reading is, and comes after it.
    Received<AccelerometerData> again;
    m.startAccelerometerUpdates(queue, again.handler());
    ASSERT_TRUE(sensors.deliver(QAccelerometer::sensorType, 1, 1, 1, 5));
    ASSERT_TRUE(testsupport::spinUntil([&] { return again.count() == 1; }));
    // Draining the queue first means a delivery still waiting for the old handler would be counted
    // before the next check, which expects just the earlier error.
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(acc.count(), 1u);
    m.stopAccelerometerUpdates();
}

}  // namespace
