/*
 * Drives Bluetooth Low Energy as a central on top of QtBluetooth and reports results through the
 * delegate's callbacks. The agent's finds pass the scan filter and become one shared peripheral
 * per address, and a Link beside it holds the controller and service objects. Calls build on each
 * other: connect, then discoverServices, then discoverCharacteristics, then writeValue, each using
 * what the one before left in the Link. A call whose groundwork is missing mostly returns without
 * a callback. UUIDs are compared as text, so they go through one canonical spelling first.
 */
#include "platform/devices/BleCentral.h"

#include <QBluetoothDeviceDiscoveryAgent>
#include <QBluetoothDeviceInfo>
#include <QBluetoothLocalDevice>
#include <QBluetoothUuid>
#include <QHash>
#include <QLowEnergyController>
#include <QLowEnergyService>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QUuid>

namespace platform {

namespace {

// Gives the shortest upper-case spelling, padded to a fixed width: 0x180D becomes "180D" and 0x2A
// becomes "002A". A UUID outside the Bluetooth base range fails both conversions and keeps its
// full text.
QString uuidText(const QBluetoothUuid& uuid) {
    bool ok = false;
    const quint16 short16 = uuid.toUInt16(&ok);
    if (ok) return QStringLiteral("%1").arg(short16, 4, 16, QLatin1Char('0')).toUpper();
    const quint32 short32 = uuid.toUInt32(&ok);
    if (ok) return QStringLiteral("%1").arg(short32, 8, 16, QLatin1Char('0')).toUpper();
    return uuid.toString(QUuid::WithoutBraces).toUpper();
}

// The length picks the short form: "180d" is read as a 16-bit UUID, eight hex digits as a 32-bit
// one. Other text must parse as a full UUID; a null result counts as a failure.
std::optional<QBluetoothUuid> parseUuid(const QString& text) {
    bool ok = false;
    if (text.size() == 4) {
        const uint v = text.toUInt(&ok, 16);
        if (ok) return QBluetoothUuid(quint16(v));
    } else if (text.size() == 8) {
        const uint v = text.toUInt(&ok, 16);
        if (ok) return QBluetoothUuid(quint32(v));
    }
    const QBluetoothUuid full(text);
    if (full.isNull()) return std::nullopt;
    return full;
}

}  // namespace

struct BleCentral::Impl {
    struct Link {
        QBluetoothDeviceInfo info;
        // QPointer turns null when its object is deleted elsewhere, so a later check or delete
        // does not touch freed memory.
        QPointer<QLowEnergyController> controller;
        QHash<QString, QPointer<QLowEnergyService>> services;
        bool connected = false;
    };

    Delegate delegate;
    // Parent of the agent, controllers and services, and receiver of their signals, so pending
    // timers and connections end with it.
    QObject context;
    std::unique_ptr<QBluetoothLocalDevice> local;
    QBluetoothDeviceDiscoveryAgent* agent = nullptr;
    // None lets each low-energy device through; otherwise one advertised service in the set is
    // enough.
    std::optional<QSet<QString>> filter;
    bool scanning = false;
    // Empty until the first report, so the first state goes out whatever it is.
    std::optional<State> reportedState;

    // Reports the state when it changed (QtBluetooth repeats its host mode).
    void reportState(State state) {
        if (reportedState == state) return;
        reportedState = state;
        if (delegate.didUpdateState) delegate.didUpdateState(state);
    }
    // Addresses already reported in the current scan; a new scan clears it, so known devices are
    // reported again.
    QSet<QString> reported;
    QHash<QString, BlePeripheralPtr> peripherals;  // by address
    QHash<QString, Link> links;

    BlePeripheralPtr peripheralFor(const QBluetoothDeviceInfo& info) {
        const QString address = info.address().toString();
        // The reference inserts an empty entry for a new address, filled below. A known address
        // keeps its object, so pointers held by callers stay current.
        BlePeripheralPtr& p = peripherals[address];
        if (!p) {
            p = std::make_shared<BlePeripheral>();
            p->address_ = address;
            p->identifier_ = identifierForAddress(address);
        }
        p->name_ = info.name().isEmpty() ? std::nullopt : std::optional<QString>(info.name());
        // An RSSI of 0 means no measurement, so the last real one is kept.
        if (info.rssi() != 0) p->lastRssi_ = info.rssi();
        links[address].info = info;
        return p;
    }

    bool passesFilter(const QBluetoothDeviceInfo& info) const {
        if (!filter) return true;
        for (const QBluetoothUuid& uuid : info.serviceUuids())
            if (filter->contains(uuidText(uuid))) return true;
        return false;
    }

    void discovered(const QBluetoothDeviceInfo& info) {
        if (!(info.coreConfigurations() & QBluetoothDeviceInfo::LowEnergyCoreConfiguration)) return;
        if (!passesFilter(info)) return;
        const BlePeripheralPtr p = peripheralFor(info);
        if (reported.contains(p->address_)) return;
        // Marked before the callback, so a signal arriving from within it cannot report the device
        // twice.
        reported.insert(p->address_);
        if (delegate.didDiscover) delegate.didDiscover(p, p->lastRssi_);
    }

    void updated(const QBluetoothDeviceInfo& info) {
        const auto it = peripherals.constFind(info.address().toString());
        if (it == peripherals.cend()) return discovered(info);
        if (info.rssi() != 0) (*it)->lastRssi_ = info.rssi();
        // An update may bring a service the first advertisement lacked, so a known device not yet
        // reported in this scan gets another try at the filter.
        if (!reported.contains((*it)->address_)) discovered(info);
    }
};

BleCentral::BleCentral(Delegate delegate) : d_(std::make_unique<Impl>()) {
    d_->delegate = std::move(delegate);
    d_->local = std::make_unique<QBluetoothLocalDevice>();
    QObject::connect(d_->local.get(), &QBluetoothLocalDevice::hostModeStateChanged, &d_->context,
                     [this] { d_->reportState(state()); });
    if (d_->local->isValid()) {
        d_->agent = new QBluetoothDeviceDiscoveryAgent(d_->local->address(), &d_->context);
        // Zero switches the timeout off: the scan runs until stopScan() or an error.
        d_->agent->setLowEnergyDiscoveryTimeout(0);
        QObject::connect(d_->agent, &QBluetoothDeviceDiscoveryAgent::deviceDiscovered, &d_->context,
                         [this](const QBluetoothDeviceInfo& info) { d_->discovered(info); });
        for (auto end : {&QBluetoothDeviceDiscoveryAgent::finished, &QBluetoothDeviceDiscoveryAgent::canceled})
            QObject::connect(d_->agent, end, &d_->context, [this] { d_->scanning = false; });
        QObject::connect(d_->agent, &QBluetoothDeviceDiscoveryAgent::errorOccurred, &d_->context, [this] { d_->scanning = false; });
        QObject::connect(d_->agent, &QBluetoothDeviceDiscoveryAgent::deviceUpdated, &d_->context,
                         [this](const QBluetoothDeviceInfo& info, QBluetoothDeviceInfo::Fields) { d_->updated(info); });
    }
    // The first state report comes from the main loop, as a central's does.
    QTimer::singleShot(0, &d_->context, [this] { d_->reportState(state()); });
}

BleCentral::~BleCentral() {
    // Services go before the controller they came from. Cutting the controller's signals first
    // keeps its deletion from calling back into a delegate while this object is being torn down.
    for (auto& link : d_->links) {
        for (auto& service : link.services) delete service.data();
        if (link.controller) {
            link.controller->disconnect();
            delete link.controller.data();
        }
    }
    if (d_->agent) {
        // Without this, stop() could still reach the handlers above.
        d_->agent->disconnect();
        d_->agent->stop();
    }
}

BleCentral::State BleCentral::state() const {
    if (!d_->local->isValid()) return State::unsupported;
    return d_->local->hostMode() == QBluetoothLocalDevice::HostPoweredOff ? State::poweredOff : State::poweredOn;
}

bool BleCentral::isScanning() const { return d_->scanning; }

void BleCentral::scanForPeripherals(const std::optional<QStringList>& serviceUuids) {
    if (!d_->agent) return;
    d_->filter.reset();
    if (serviceUuids) {
        d_->filter.emplace();
        for (const QString& text : *serviceUuids) d_->filter->insert(canonicalUuid(text));
    }
    d_->reported.clear();
    // Set before start(), so that an error signalled from within it still ends with the flag
    // false.
    d_->scanning = true;
    d_->agent->start(QBluetoothDeviceDiscoveryAgent::LowEnergyMethod);
}

void BleCentral::stopScan() {
    d_->scanning = false;
    if (d_->agent && d_->agent->isActive()) d_->agent->stop();
}

void BleCentral::connect(const BlePeripheralPtr& peripheral) {
    Impl::Link& link = d_->links[peripheral->address_];
    // The controller is made once per address and reused by later connects, so its handlers are
    // attached just once and callbacks do not multiply.
    if (!link.controller) {
        link.controller = QLowEnergyController::createCentral(link.info, &d_->context);
        QLowEnergyController* c = link.controller;
        // The handlers hold the peripheral weakly, so a live controller does not prolong its life;
        // once it is gone they do nothing.
        const std::weak_ptr<BlePeripheral> weak = peripheral;
        QObject::connect(c, &QLowEnergyController::connected, &d_->context, [this, weak] {
            const auto p = weak.lock();
            if (!p) return;
            d_->links[p->address_].connected = true;
            if (d_->delegate.didConnect) d_->delegate.didConnect(p);
        });
        QObject::connect(c, &QLowEnergyController::disconnected, &d_->context, [this, weak] {
            const auto p = weak.lock();
            if (!p) return;
            Impl::Link& l = d_->links[p->address_];
            l.connected = false;
            // Service objects belong to the ended connection. After a reconnect, services and
            // characteristics must be discovered again before a write.
            for (auto& service : l.services) delete service.data();
            l.services.clear();
            p->services_.clear();
            if (d_->delegate.didDisconnect) d_->delegate.didDisconnect(p);
        });
        QObject::connect(c, &QLowEnergyController::errorOccurred, &d_->context, [this, weak, c](QLowEnergyController::Error) {
            const auto p = weak.lock();
            if (!p) return;
            // One signal covers both phases, so the connected flag decides: an error before the
            // connection stands is a failed connect, a later one is passed on as a service
            // discovery error.
            if (!d_->links[p->address_].connected && d_->delegate.didFailToConnect) d_->delegate.didFailToConnect(p, c->errorString());
            else if (d_->delegate.didDiscoverServices) d_->delegate.didDiscoverServices(p, c->errorString());
        });
        QObject::connect(c, &QLowEnergyController::discoveryFinished, &d_->context, [this, weak, c] {
            const auto p = weak.lock();
            if (!p) return;
            // Qt discovers all services, so the caller's choice is applied here. An empty list
            // keeps them all; with "180D" wanted, a found "180F" is dropped.
            const QStringList wanted = c->property("wantedServices").toStringList();
            p->services_.clear();
            for (const QBluetoothUuid& uuid : c->services()) {
                const QString text = uuidText(uuid);
                if (wanted.isEmpty() || wanted.contains(text)) p->services_.append(BleService{text, {}});
            }
            if (d_->delegate.didDiscoverServices) d_->delegate.didDiscoverServices(p, std::nullopt);
        });
    }
    link.controller->connectToDevice();
}

void BleCentral::cancelPeripheralConnection(const BlePeripheralPtr& peripheral) {
    const auto it = d_->links.find(peripheral->address_);
    if (it == d_->links.end() || !it->controller) return;
    // With no connection under way there is nothing to cancel, and no didDisconnect follows.
    if (it->controller->state() == QLowEnergyController::UnconnectedState) return;
    it->controller->disconnectFromDevice();
}

void BleCentral::discoverServices(const BlePeripheralPtr& peripheral, const QStringList& serviceUuids) {
    const auto it = d_->links.find(peripheral->address_);
    if (it == d_->links.end() || !it->controller) return;
    QStringList wanted;
    for (const QString& text : serviceUuids) wanted.append(canonicalUuid(text));
    // The list travels on the controller until discoveryFinished reads it, so a second call before
    // then replaces the first one's choice.
    it->controller->setProperty("wantedServices", wanted);
    it->controller->discoverServices();
}

void BleCentral::discoverCharacteristics(const BlePeripheralPtr& peripheral, const QString& serviceUuid) {
    const auto it = d_->links.find(peripheral->address_);
    const auto uuid = parseUuid(serviceUuid);
    if (it == d_->links.end() || !it->controller || !uuid) return;
    // Qt gives null for a service the controller has not found, so discoverServices() must have
    // finished first.
    QLowEnergyService* service = it->controller->createServiceObject(*uuid, &d_->context);
    if (!service) return;
    const QString key = uuidText(*uuid);
    // One object per service: a repeated discovery deletes the older one, and its signal
    // connections go with it. A first discovery deletes null, which does nothing.
    delete it->services.value(key).data();
    it->services.insert(key, service);
    const std::weak_ptr<BlePeripheral> weak = peripheral;
    QObject::connect(service, &QLowEnergyService::stateChanged, &d_->context, [this, weak, service, key](QLowEnergyService::ServiceState s) {
        const auto p = weak.lock();
        // The state also passes through intermediate steps; the characteristics are complete in
        // this one.
        if (!p || s != QLowEnergyService::RemoteServiceDiscovered) return;
        QList<BleCharacteristic> characteristics;
        for (const QLowEnergyCharacteristic& ch : service->characteristics())
            characteristics.append(BleCharacteristic{uuidText(ch.uuid()), int(ch.properties())});
        // Fills in the entry that service discovery made. A service left out by the wanted list
        // has no entry, though the delegate is still told.
        for (BleService& known : p->services_)
            if (known.uuid == key) known.characteristics = characteristics;
        if (d_->delegate.didDiscoverCharacteristics) d_->delegate.didDiscoverCharacteristics(p, key, std::nullopt);
    });
    QObject::connect(service, &QLowEnergyService::errorOccurred, &d_->context, [this, weak, key](QLowEnergyService::ServiceError e) {
        const auto p = weak.lock();
        if (!p || e == QLowEnergyService::NoError) return;
        if (d_->delegate.didDiscoverCharacteristics)
            d_->delegate.didDiscoverCharacteristics(p, key, QStringLiteral("service error %1").arg(int(e)));
    });
    // Started after both handlers are attached, so no state change is missed.
    service->discoverDetails();
}

// Answers with the strength last seen while scanning, not a new measurement. The timer delivers it
// from the event loop, so the callback does not run inside this call.
void BleCentral::readRssi(const BlePeripheralPtr& peripheral) {
    const std::weak_ptr<BlePeripheral> weak = peripheral;
    QTimer::singleShot(0, &d_->context, [this, weak] {
        if (const auto p = weak.lock(); p && d_->delegate.didReadRssi) d_->delegate.didReadRssi(p, p->lastRssi_);
    });
}

// Needs the service object made by discoverCharacteristics(). Without it, or with an unknown
// characteristic, nothing is written and no callback tells the caller.
void BleCentral::writeValue(const BlePeripheralPtr& peripheral, const QString& serviceUuid,
                            const QString& characteristicUuid, const QByteArray& bytes, bool withResponse) {
    const auto it = d_->links.find(peripheral->address_);
    if (it == d_->links.end()) return;
    // The table is keyed by canonical text, so "180d" finds the service stored as "180D".
    QLowEnergyService* service = it->services.value(canonicalUuid(serviceUuid));
    const auto uuid = parseUuid(characteristicUuid);
    if (!service || !uuid) return;
    const QLowEnergyCharacteristic ch = service->characteristic(*uuid);
    if (!ch.isValid()) return;
    service->writeCharacteristic(ch, bytes,
                                 withResponse ? QLowEnergyService::WriteWithResponse : QLowEnergyService::WriteWithoutResponse);
}

QString BleCentral::stateName(State state) {
    switch (state) {
    case State::unknown: return QStringLiteral("unknown");
    case State::resetting: return QStringLiteral("resetting");
    case State::unsupported: return QStringLiteral("unsupported");
    case State::unauthorized: return QStringLiteral("unauthorized");
    case State::poweredOff: return QStringLiteral("poweredOff");
    case State::poweredOn: return QStringLiteral("poweredOn");
    }
    // Reached by a value outside the enumerators; with no default case the compiler can warn about
    // a newly added state.
    return QStringLiteral("@unknown default");
}

// Brings long and short spellings together: 0000180d-0000-1000-8000-00805f9b34fb becomes "180D".
// Text that is no UUID comes back unchanged.
QString BleCentral::canonicalUuid(const QString& text) {
    const auto uuid = parseUuid(text);
    return uuid ? uuidText(*uuid) : text;
}

// A version 5 UUID is a hash of namespace and name, so an address gives the same identifier in
// each run. Upper-casing first makes letter case irrelevant; changing the namespace would change
// the identifiers.
QString BleCentral::identifierForAddress(const QString& address) {
    static const QUuid ns(QStringLiteral("{6ba7b812-9dad-11d1-80b4-00c04fd430c8}"));
    return QUuid::createUuidV5(ns, address.toUpper()).toString(QUuid::WithoutBraces).toUpper();
}

}  // namespace platform
