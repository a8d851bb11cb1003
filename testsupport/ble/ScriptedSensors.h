#pragma once
// Motion sensors for tests: QtSensors backends registered for the given
// sensor types (QAccelerometer::sensorType, ...) and made their defaults,
// unregistered again when this object goes. A test hands each started
// sensor readings in QtSensors' own units (m/s², deg/s, tesla) with
// timestamps in microseconds, or an error. Main thread only.

#include <QByteArray>
#include <QList>

namespace testsupport {

class ScriptedSensors {
public:
    explicit ScriptedSensors(QList<QByteArray> types);
    ~ScriptedSensors();
    ScriptedSensors(const ScriptedSensors&) = delete;
    ScriptedSensors& operator=(const ScriptedSensors&) = delete;

    // False when no sensor of the type is started.
    bool deliver(const QByteArray& type, double x, double y, double z, quint64 timestampMicroseconds);
    bool fail(const QByteArray& type, int code);
    bool isStarted(const QByteArray& type) const;
    // The rate the started sensor was asked for (Hz); 0 when none is started.
    int dataRate(const QByteArray& type) const;

private:
    QList<QByteArray> types_;
};

}  // namespace testsupport
