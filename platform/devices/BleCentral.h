#pragma once
// The Bluetooth LE central role over QtBluetooth (BlueZ), shaped as the
// kiosk's accessory code expects: scan with or without a service filter
// (matched on advertised services), connect and cancel, discover services
// and characteristics, signal strength (the last advertised one, 127 when
// none is known), write with or without response. Peripherals keep one
// object per address for the central's life; their identifier is a stable
// UUID derived from the address. UUID texts are canonical: upper case, 16-
// and 32-bit UUIDs on the Bluetooth base in their short form. Every
// callback runs on the main thread.

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace platform {

struct BleCharacteristic {
    QString uuid;
    int properties = 0;  // 0x04 write without response, 0x08 write
};

struct BleService {
    QString uuid;
    QList<BleCharacteristic> characteristics;
};

class BlePeripheral {
public:
    QString identifier() const { return identifier_; }
    QString address() const { return address_; }
    std::optional<QString> name() const { return name_; }
    // Discovered services, in discovery order.
    const QList<BleService>& services() const { return services_; }

private:
    friend class BleCentral;
    QString identifier_;
    QString address_;
    std::optional<QString> name_;
    QList<BleService> services_;
    int lastRssi_ = 127;
};
using BlePeripheralPtr = std::shared_ptr<BlePeripheral>;

class BleCentral {
public:
    enum class State { unknown, resetting, unsupported, unauthorized, poweredOff, poweredOn };

    struct Delegate {
        std::function<void(State)> didUpdateState;
        std::function<void(const BlePeripheralPtr&, int rssi)> didDiscover;
        std::function<void(const BlePeripheralPtr&)> didConnect;
        std::function<void(const BlePeripheralPtr&, const QString& error)> didFailToConnect;
        std::function<void(const BlePeripheralPtr&)> didDisconnect;
        std::function<void(const BlePeripheralPtr&, const std::optional<QString>& error)> didDiscoverServices;
        std::function<void(const BlePeripheralPtr&, const QString& serviceUuid, const std::optional<QString>& error)>
            didDiscoverCharacteristics;
        std::function<void(const BlePeripheralPtr&, int rssi)> didReadRssi;
    };

    explicit BleCentral(Delegate delegate);
    ~BleCentral();
    BleCentral(const BleCentral&) = delete;
    BleCentral& operator=(const BleCentral&) = delete;

    State state() const;
    bool isScanning() const;
    // No filter: every peripheral; else only those advertising one of the services.
    void scanForPeripherals(const std::optional<QStringList>& serviceUuids);
    void stopScan();
    void connect(const BlePeripheralPtr& peripheral);
    void cancelPeripheralConnection(const BlePeripheralPtr& peripheral);
    void discoverServices(const BlePeripheralPtr& peripheral, const QStringList& serviceUuids);
    void discoverCharacteristics(const BlePeripheralPtr& peripheral, const QString& serviceUuid);
    void readRssi(const BlePeripheralPtr& peripheral);
    void writeValue(const BlePeripheralPtr& peripheral, const QString& serviceUuid, const QString& characteristicUuid,
                    const QByteArray& bytes, bool withResponse);

    static QString stateName(State state);
    // Canonical text of a UUID text, or the text itself when it reads as none.
    static QString canonicalUuid(const QString& text);
    // The identifier of the peripheral at a Bluetooth address.
    static QString identifierForAddress(const QString& address);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace platform
