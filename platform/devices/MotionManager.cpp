/*
 * Delivers accelerometer, gyroscope and magnetometer readings from Qt sensors to handlers on
 * queues chosen by the caller. Each sensor has a Channel: starting it stores the handler under a
 * lock, then sends a step to the main thread, where the QSensor is made, set up and started.
 * Readings are converted there to g, radians per second or microtesla and go on as operations on
 * the caller's queue. Starting and stopping may come from any thread, because the steps that touch
 * the sensor run on the main thread and outdated ones are dropped.
 */
#include "platform/devices/MotionManager.h"

#include "platform/foundation/DispatchQueue.h"

#include <QAccelerometer>
#include <QGyroscope>
#include <QMagnetometer>
#include <QPointer>
#include <QSensor>
#include <numbers>

namespace platform {

namespace {

constexpr double standardGravity = 9.80665;  // m/s² in one g
constexpr double radiansPerDegree = std::numbers::pi / 180.0;
constexpr double microteslaPerTesla = 1e6;

// 1500000 microseconds give 1.5.
double seconds(quint64 microseconds) { return double(microseconds) / 1e6; }

// On the main thread the block runs before this returns, so a caller must not hold a lock that the
// block takes.
void onMain(std::function<void()> block) {
    const auto main = DispatchQueue::main();
    if (main->isCurrent()) block();
    else main->async(std::move(block));
}

}  // namespace

// One sensor: the handler of the current start (guarded), the QSensor
// (main thread only), and a generation that tells a late main-thread step
// or reading of an earlier start from the current one.
struct MotionManager::Channel : std::enable_shared_from_this<MotionManager::Channel> {
    QByteArray type;
    std::function<QSensor*()> make;

    std::mutex m;
    double interval = 0.01;
    quint64 generation = 0;
    bool active = false;
    std::function<void(QSensorReading*)> deliverReading;
    std::function<void(const Error&)> deliverError;

    QPointer<QSensor> sensor;  // main thread

    // The QSensor lives on the main thread. From any other thread deleteLater() leaves the
    // deletion to the main event loop.
    ~Channel() {
        if (!sensor) return;
        if (DispatchQueue::main()->isCurrent()) delete sensor.data();
        else sensor->deleteLater();
    }

    bool available() const { return !QSensor::sensorsForType(type).isEmpty(); }

    bool isActive() {
        std::lock_guard lock(m);
        return active;
    }

    double updateInterval() {
        std::lock_guard lock(m);
        return interval;
    }

    // Only stores the value: startSensor() reads it, so a sensor already running is not changed by
    // this call.
    void setUpdateInterval(double seconds) {
        std::lock_guard lock(m);
        interval = seconds;
    }

    quint64 currentGeneration() {
        std::lock_guard lock(m);
        return generation;
    }

    // Starting while active replaces queue and handler, and the new generation voids any step
    // still waiting. A null queue or an empty handler changes nothing. Whether such a sensor
    // exists is not checked.
    template <class Data, class Convert>
    static void start(const std::shared_ptr<Channel>& c, QueuePtr queue, Handler<Data> handler, Convert convert) {
        if (!queue || !handler) return;
        quint64 gen = 0;
        {
            std::lock_guard lock(c->m);
            gen = ++c->generation;
            c->active = true;
            // The sensor reuses its reading object for the next reading, so the values are copied
            // into Data before the operation is queued.
            c->deliverReading = [queue, handler, convert](QSensorReading* reading) {
                Data data = convert(reading);
                queue->addOperation([handler, data] { handler(data, std::nullopt); });
            };
            // An error comes without data, and the channel stays active after it.
            c->deliverError = [queue, handler](const Error& error) {
                queue->addOperation([handler, error] { handler(std::nullopt, error); });
            };
        }
        // The lock is released by now, as it must be: on the main thread the step runs at once and
        // takes m in currentGeneration(). The weak pointer keeps a waiting step from holding the
        // channel alive.
        std::weak_ptr<Channel> weak = c;
        onMain([weak, gen] {
            const auto c = weak.lock();
            if (!c || c->currentGeneration() != gen) return;
            c->startSensor();
        });
    }

    // Start, stop and start again from another thread may give generations 1, 2 and 3. If the main
    // thread gets to the steps only then, just the third matches and the first two do nothing.
    // Operations already on the caller's queue still run after a stop.
    static void stop(const std::shared_ptr<Channel>& c) {
        quint64 gen = 0;
        {
            std::lock_guard lock(c->m);
            if (!c->active) return;
            gen = ++c->generation;
            c->active = false;
            c->deliverReading = nullptr;
            c->deliverError = nullptr;
        }
        std::weak_ptr<Channel> weak = c;
        onMain([weak, gen] {
            const auto c = weak.lock();
            if (!c || c->currentGeneration() != gen) return;
            // The QSensor is kept, stopped, for the next start.
            if (c->sensor) c->sensor->stop();
        });
    }

    void startSensor() {
        // Made and connected once: connecting at every start would deliver each reading several
        // times. The handler is looked up per reading, so a restart needs no new connection.
        if (!sensor) {
            sensor = make();
            const std::weak_ptr<Channel> weak = weak_from_this();
            QObject::connect(sensor, &QSensor::readingChanged, sensor, [weak] {
                const auto c = weak.lock();
                if (!c || !c->sensor) return;
                std::function<void(QSensorReading*)> deliver;
                {
                    std::lock_guard lock(c->m);
                    // Copied so that it is called without the lock, and what it runs may take m
                    // again. After a stop it is empty and the reading is dropped.
                    deliver = c->deliverReading;
                }
                if (deliver && c->sensor->reading()) deliver(c->sensor->reading());
            });
            QObject::connect(sensor, &QSensor::sensorError, sensor, [weak](int code) {
                const auto c = weak.lock();
                if (!c) return;
                std::function<void(const Error&)> deliver;
                {
                    std::lock_guard lock(c->m);
                    deliver = c->deliverError;
                }
                if (deliver)
                    deliver(Error(QString::fromLatin1(MotionErrorDomain), code,
                                  QStringLiteral("%1 sensor error %2").arg(QString::fromLatin1(c->type)).arg(code)));
            });
        }
        // An interval of 0.01 s asks for 100 Hz and 0.2 s for 5 Hz. 5 s would round to 0 and is
        // raised to 1 Hz. Zero or less leaves the sensor's own rate.
        const double seconds = updateInterval();
        if (seconds > 0) sensor->setDataRate(qMax(1, qRound(1.0 / seconds)));
        if (!sensor->isActive()) sensor->start();
    }
};

namespace {

template <class S>
std::shared_ptr<MotionManager::Channel> channel() {
    // The sensor is not made here but through make at the first start, which puts it on the main
    // thread wherever the manager was constructed.
    auto c = std::make_shared<MotionManager::Channel>();
    c->type = S::sensorType;
    c->make = [] { return new S; };
    return c;
}

MotionVector vector(double x, double y, double z, double scale) { return {x * scale, y * scale, z * scale}; }

}  // namespace

MotionManager::MotionManager()
    : accelerometer_(channel<QAccelerometer>()), gyro_(channel<QGyroscope>()), magnetometer_(channel<QMagnetometer>()) {}

// Clears the handlers, so later readings are not queued. Off the main thread the stop steps may
// find their channel gone; ~Channel() then has the sensor deleted.
MotionManager::~MotionManager() {
    Channel::stop(accelerometer_);
    Channel::stop(gyro_);
    Channel::stop(magnetometer_);
}

bool MotionManager::isAccelerometerAvailable() const { return accelerometer_->available(); }
bool MotionManager::isAccelerometerActive() const { return accelerometer_->isActive(); }
double MotionManager::accelerometerUpdateInterval() const { return accelerometer_->updateInterval(); }
void MotionManager::setAccelerometerUpdateInterval(double seconds) { accelerometer_->setUpdateInterval(seconds); }
void MotionManager::startAccelerometerUpdates(QueuePtr queue, Handler<AccelerometerData> handler) {
    // Qt gives m/s², so 19.6133 becomes 2 g. The cast holds because this channel makes a
    // QAccelerometer.
    Channel::start(accelerometer_, std::move(queue), std::move(handler), [](QSensorReading* r) {
        const auto* a = static_cast<QAccelerometerReading*>(r);
        return AccelerometerData{seconds(a->timestamp()), vector(a->x(), a->y(), a->z(), 1.0 / standardGravity)};
    });
}
void MotionManager::stopAccelerometerUpdates() { Channel::stop(accelerometer_); }

bool MotionManager::isDeviceMotionAvailable() const { return false; }
bool MotionManager::isDeviceMotionActive() const { return false; }
double MotionManager::deviceMotionUpdateInterval() const { return deviceMotionInterval_; }
void MotionManager::setDeviceMotionUpdateInterval(double seconds) { deviceMotionInterval_ = seconds; }
void MotionManager::startDeviceMotionUpdates(QueuePtr, Handler<DeviceMotion>) {}
void MotionManager::stopDeviceMotionUpdates() {}

bool MotionManager::isGyroAvailable() const { return gyro_->available(); }
bool MotionManager::isGyroActive() const { return gyro_->isActive(); }
double MotionManager::gyroUpdateInterval() const { return gyro_->updateInterval(); }
void MotionManager::setGyroUpdateInterval(double seconds) { gyro_->setUpdateInterval(seconds); }
void MotionManager::startGyroUpdates(QueuePtr queue, Handler<GyroData> handler) {
    // Qt gives degrees per second, so 180 becomes about 3.14 radians per second.
    Channel::start(gyro_, std::move(queue), std::move(handler), [](QSensorReading* r) {
        const auto* g = static_cast<QGyroscopeReading*>(r);
        return GyroData{seconds(g->timestamp()), vector(g->x(), g->y(), g->z(), radiansPerDegree)};
    });
}
void MotionManager::stopGyroUpdates() { Channel::stop(gyro_); }

bool MotionManager::isMagnetometerAvailable() const { return magnetometer_->available(); }
bool MotionManager::isMagnetometerActive() const { return magnetometer_->isActive(); }
double MotionManager::magnetometerUpdateInterval() const { return magnetometer_->updateInterval(); }
void MotionManager::setMagnetometerUpdateInterval(double seconds) { magnetometer_->setUpdateInterval(seconds); }
void MotionManager::startMagnetometerUpdates(QueuePtr queue, Handler<MagnetometerData> handler) {
    // Qt gives tesla, so 0.00005 becomes 50 microtesla.
    Channel::start(magnetometer_, std::move(queue), std::move(handler), [](QSensorReading* r) {
        const auto* m = static_cast<QMagnetometerReading*>(r);
        return MagnetometerData{seconds(m->timestamp()), vector(m->x(), m->y(), m->z(), microteslaPerTesla)};
    });
}
void MotionManager::stopMagnetometerUpdates() { Channel::stop(magnetometer_); }

}  // namespace platform
