/*
 * Keeps the last battery reading and posts a notification when its level or state changes. A
 * UPower signal or a scripted reading replaces the kept one under the lock, and the difference is
 * posted once the lock is released. Reading the battery therefore answers from memory, without a
 * bus call. While a script is set it hides the bus, and signals leave the kept reading alone.
 */
#include "platform/devices/Battery.h"

#include "platform/foundation/NotificationCenter.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QMutex>
#include <QObject>
#include <QVariantMap>

namespace platform {
namespace {

const QString service = QStringLiteral("org.freedesktop.UPower");
const QString displayDevice = QStringLiteral("/org/freedesktop/UPower/devices/DisplayDevice");
const QString deviceInterface = QStringLiteral("org.freedesktop.UPower.Device");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
// Bus calls block their thread, so this bounds the wait when UPower does not answer.
constexpr int callTimeoutMs = 1000;

void postChanges(const Battery::Reading& before, const Battery::Reading& after) {
    if (before.level != after.level) NotificationCenter::defaultCenter().post(Battery::levelDidChangeNotification);
    if (before.state != after.state) NotificationCenter::defaultCenter().post(Battery::stateDidChangeNotification);
}

}  // namespace

// Receives UPower's PropertiesChanged signals and posts the changes.
class BatteryWatcher : public QObject {
    Q_OBJECT
public:
    std::function<void()> changed;
public slots:
    // The arguments go unused because a signal may carry just the properties that changed; the
    // callback reads the full set again.
    void propertiesChanged(const QString&, const QVariantMap&, const QStringList&) {
        if (changed) changed();
    }
};

struct Battery::Impl {
    mutable QMutex lock;
    std::optional<Reading> scripted;
    Reading last;
    BatteryWatcher watcher;

    // A missing bus, a failed call or a reply without State gives the default reading: unknown
    // state, level -1.
    Reading readBus() const {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) return Reading{};
        QDBusMessage call = QDBusMessage::createMethodCall(service, displayDevice, propertiesInterface, QStringLiteral("GetAll"));
        call << deviceInterface;
        QDBusReply<QVariantMap> reply = bus.call(call, QDBus::Block, callTimeoutMs);
        if (!reply.isValid()) return Reading{};
        const QVariantMap props = reply.value();
        if (!props.contains(QStringLiteral("State"))) return Reading{};
        return fromUPower(props.value(QStringLiteral("State")).toUInt(), props.value(QStringLiteral("Percentage")).toDouble(),
                          props.value(QStringLiteral("IsPresent"), true).toBool());
    }
};

Battery& Battery::shared() {
    static Battery* battery = new Battery;  // process-wide, like the bus it watches
    return *battery;
}

Battery::Battery() : d(new Impl) {
    d->last = d->readBus();
    d->watcher.changed = [this] {
        // The bus is read before the lock is taken, so callers of reading() do not wait for it.
        Reading before, after = d->readBus();
        {
            QMutexLocker locker(&d->lock);
            if (d->scripted) return;
            before = d->last;
            d->last = after;
        }
        // Posted after unlocking: the mutex is not recursive, so an observer called straight from
        // the post would deadlock in reading().
        postChanges(before, after);
    };
    QDBusConnection bus = QDBusConnection::systemBus();
    if (bus.isConnected())
        bus.connect(service, displayDevice, propertiesInterface, QStringLiteral("PropertiesChanged"), &d->watcher,
                    SLOT(propertiesChanged(QString, QVariantMap, QStringList)));
}

Battery::~Battery() { delete d; }

Battery::Reading Battery::fromUPower(uint upowerState, double percentage, bool present) {
    if (!present) return Reading{};
    Reading r;
    switch (upowerState) {
    case 2:  // discharging
    case 3:  // empty
    case 6:  // pending discharge
        r.state = State::unplugged;
        break;
    case 1:  // charging
    case 5:  // pending charge
        r.state = State::charging;
        break;
    case 4: r.state = State::full; break;
    default: r.state = State::unknown; break;
    }
    // 55 percent becomes 0.55; a value outside 0 to 100, or NaN, counts as unknown.
    r.level = (percentage >= 0 && percentage <= 100) ? percentage / 100.0 : -1;
    return r;
}

Battery::Reading Battery::reading() const {
    QMutexLocker locker(&d->lock);
    if (d->scripted) return *d->scripted;
    return d->last;
}

void Battery::script(std::optional<Reading> reading) {
    Reading before, after;
    {
        QMutexLocker locker(&d->lock);
        // Both sides are what callers see, script first, so replacing one script with an equal one
        // posts nothing.
        before = d->scripted ? *d->scripted : d->last;
        d->scripted = reading;
        // Signals were ignored during the script, so the kept reading may be stale and is fetched
        // again.
        if (!reading) d->last = d->readBus();
        after = d->scripted ? *d->scripted : d->last;
    }
    postChanges(before, after);
}

}  // namespace platform

#include "Battery.moc"
