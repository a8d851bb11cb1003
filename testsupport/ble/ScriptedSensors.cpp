/*
 * Puts a scripted backend behind Qt's sensor classes so that a test supplies the readings itself.
 * The constructor registers one shared factory as the default for each given type, and Qt asks it
 * for a backend when a sensor of that type connects. A backend enters itself in started() when its
 * sensor starts, and the public calls look it up there by type. They therefore reach a sensor
 * between its start and its stop.
 */
#include "ScriptedSensors.h"

#include <QAccelerometer>
#include <QGyroscope>
#include <QMagnetometer>
#include <QSensorBackend>
#include <QSensorManager>
#include <map>

namespace testsupport {

namespace {

QByteArray identifier(const QByteArray& type) { return "tolva.scripted." + type; }

class ScriptedBackend;
// Holds plain pointers it does not own, one per type: a second sensor of the same type takes the
// first one's place when it starts.
std::map<QByteArray, ScriptedBackend*>& started() {
    static std::map<QByteArray, ScriptedBackend*> backends;
    return backends;
}

class ScriptedBackend : public QSensorBackend {
public:
    ScriptedBackend(QSensor* sensor, QByteArray type) : QSensorBackend(sensor), type_(std::move(type)) {
        // Passing null makes the base class create the reading and return it. A type that is
        // neither accelerometer nor gyroscope gets a magnetometer reading.
        if (type_ == QAccelerometer::sensorType) reading_ = setReading<QAccelerometerReading>(nullptr);
        else if (type_ == QGyroscope::sensorType) reading_ = setReading<QGyroscopeReading>(nullptr);
        else reading_ = setReading<QMagnetometerReading>(nullptr);
        // Offers rates from 1 to 1000 Hz; Qt checks a requested rate against the ranges a backend
        // offers.
        addDataRate(1, 1000);
    }
    // Takes the pointer out of started(), which would otherwise dangle.
    ~ScriptedBackend() override { stop(); }
    void start() override { started()[type_] = this; }
    // Removes the entry just if it is this backend's own: if A starts, then B of the same type,
    // stopping A leaves B reachable.
    void stop() override {
        const auto it = started().find(type_);
        if (it != started().end() && it->second == this) started().erase(it);
    }
    // The casts that do not fit give null, so one line sets values. The timestamp has to be set
    // before newReadingAvailable(), which publishes the reading as it stands.
    void deliver(double x, double y, double z, quint64 timestamp) {
        if (auto* a = qobject_cast<QAccelerometerReading*>(reading_)) a->setX(x), a->setY(y), a->setZ(z);
        if (auto* g = qobject_cast<QGyroscopeReading*>(reading_)) g->setX(x), g->setY(y), g->setZ(z);
        if (auto* m = qobject_cast<QMagnetometerReading*>(reading_)) m->setX(x), m->setY(y), m->setZ(z);
        reading_->setTimestamp(timestamp);
        newReadingAvailable();
    }
    void fail(int code) { sensorError(code); }
    int rate() const { return sensor()->dataRate(); }

private:
    QByteArray type_;
    QSensorReading* reading_ = nullptr;
};

class Factory : public QSensorBackendFactory {
public:
    QSensorBackend* createBackend(QSensor* sensor) override { return new ScriptedBackend(sensor, sensor->type()); }
};

// Registrations keep a pointer to the factory, so it is static and outlives any ScriptedSensors
// object.
Factory& factory() {
    static Factory f;
    return f;
}

ScriptedBackend* find(const QByteArray& type) {
    const auto it = started().find(type);
    return it == started().end() ? nullptr : it->second;
}

}  // namespace

// Has to exist before the code under test connects its sensor, since that is when Qt picks the
// default backend.
ScriptedSensors::ScriptedSensors(QList<QByteArray> types) : types_(std::move(types)) {
    for (const QByteArray& type : types_) {
        QSensorManager::registerBackend(type, identifier(type), &factory());
        QSensorManager::setDefaultBackend(type, identifier(type));
    }
}

ScriptedSensors::~ScriptedSensors() {
    for (const QByteArray& type : types_) QSensorManager::unregisterBackend(type, identifier(type));
}

// False, with nothing delivered, while no sensor of the type is started.
bool ScriptedSensors::deliver(const QByteArray& type, double x, double y, double z, quint64 timestampMicroseconds) {
    ScriptedBackend* backend = find(type);
    if (!backend) return false;
    backend->deliver(x, y, z, timestampMicroseconds);
    return true;
}

bool ScriptedSensors::fail(const QByteArray& type, int code) {
    ScriptedBackend* backend = find(type);
    if (!backend) return false;
    backend->fail(code);
    return true;
}

bool ScriptedSensors::isStarted(const QByteArray& type) const { return find(type) != nullptr; }

// The rate set on the QSensor itself, or 0 if none of that type is started.
int ScriptedSensors::dataRate(const QByteArray& type) const {
    const ScriptedBackend* backend = find(type);
    return backend ? backend->rate() : 0;
}

}  // namespace testsupport
