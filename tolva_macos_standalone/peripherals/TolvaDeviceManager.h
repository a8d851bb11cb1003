#pragma once
// The kiosk's Bluetooth central: scans for the accessories of the active
// profile, connects the matching ones that are not ignored, and writes the
// command mapped to every kiosk state to each connected accessory. Profiles
// come from the operator's and the shared cloud collections; the active one
// and its state mappings live in the device settings. Main thread only; the
// central is made on first Bluetooth use. One manager per context.

#include "peripherals/TolvaDeviceProfileDoc.h"
#include "peripherals/TolvaState.h"
#include "platform/devices/BleCentral.h"
#include "platform/foundation/Clock.h"
#include "platform/foundation/NotificationCenter.h"

#include <QHash>
#include <QList>
#include <QSet>
#include <functional>
#include <memory>
#include <optional>

namespace tolva {

class TolvaDeviceManager {
public:
    static TolvaDeviceManager& shared();
    TolvaDeviceManager();
    ~TolvaDeviceManager();
    TolvaDeviceManager(const TolvaDeviceManager&) = delete;
    TolvaDeviceManager& operator=(const TolvaDeviceManager&) = delete;

    static inline const QString bluetoothChangedNotification = QStringLiteral("vozBluetoothChanged");
    static inline const QString appStateChangedNotification = QStringLiteral("vozAppStateChanged");
    static inline const QString rssiChangedNotification = QStringLiteral("vozRSSIChanged");
    static inline const QString blacklistedKey = QStringLiteral("TolvaDeviceManager.blacklisted");
    static constexpr double scanTimeoutSeconds = 300.0;
    static constexpr double ephemeralSeconds = 2.0;

    struct ServiceCharacteristicName {
        QString serviceUuid;
        std::optional<QString> characteristicUuid;
        std::optional<QString> name;
        std::optional<QString> namePrefix;
        bool operator==(const ServiceCharacteristicName&) const = default;
    };
    struct PeripheralServiceCharacteristic {
        platform::BlePeripheralPtr peripheral;
        platform::BleService service;
        platform::BleCharacteristic characteristic;
    };

    // Profiles.
    void loadSetScanBluetoothProfileDoc(const std::optional<QString>& id, const std::optional<TolvaDeviceProfileDoc>& doc,
                                        bool overwrite, std::function<void()> completion);
    void setBluetoothProfileDoc(const TolvaDeviceProfileDoc& doc, bool overwrite);
    void useBluetoothProfileDoc(const TolvaDeviceProfileDoc& doc);
    void scanForProfiles(const QList<TolvaDeviceProfileDoc>& profiles);
    void loadAllBluetoothProfileDocs(std::function<void(QList<TolvaDeviceProfileDoc>)> callback);
    // The account's start-up choice once the signed-in user is known.
    void startWithAccount(const std::optional<QString>& accountProfileId);

    // Scanning and connection.
    void startScanning();
    void stopScanning();
    void startScanInternal();
    bool shouldStopScanning();
    void connectPeripheral(const platform::BlePeripheralPtr& peripheral);
    void rejectPeripheral(const platform::BlePeripheralPtr& peripheral);
    void removeAndIgnore(const platform::BlePeripheralPtr& peripheral);
    void unignoreAll();
    void rssiRead(int rssi, const QString& identifier);
    void cancelConnection(const platform::BlePeripheralPtr& peripheral);

    // Kiosk states.
    void setAppState(TolvaState state, bool force);
    void writeCommand(const QString& commandId, const std::optional<QStringList>& commandValues);
    QList<PeripheralServiceCharacteristic> wantedCharacteristicsOfConnectedPeripherals();
    void initialConnectionWork(const TolvaDeviceProfileDoc& profile, const platform::BlePeripheralPtr& peripheral,
                               const QString& serviceUuid);
    // Sets the state saved last on the stack again, when there is one.
    void popAppState();

    TolvaState appState() const { return appState_; }
    std::optional<TolvaState> lastNonEphemeralAppState() const { return lastNonEphemeralAppState_; }
    QList<TolvaState>& appStateStack() { return appStateStack_; }
    const QList<platform::BlePeripheralPtr>& discoveredPeripherals() const { return discoveredPeripherals_; }
    const QList<platform::BlePeripheralPtr>& connectedPeripherals() const { return connectedPeripherals_; }
    const QList<platform::BlePeripheralPtr>& connectingPeripherals() const { return connectingPeripherals_; }
    const QHash<QString, int>& rssi() const { return rssi_; }
    const QStringList& blacklistedPeripheralIdentifiers();
    bool scanningStarted() const { return scanningStarted_; }
    std::optional<platform::Clock::TimePoint> firstScanStarted() const { return firstScanStarted_; }
    void clearFirstScanStarted() { firstScanStarted_.reset(); }
    const QList<ServiceCharacteristicName>& wanted() const { return wanted_; }
    bool serviceDiscoveryRequiresConnect() const { return serviceDiscoveryRequiresConnect_; }
    // The delegate's discovery log lines.
    bool logDiscoveries = false;

    // The central, made on first use.
    platform::BleCentral& central();

private:
    void didUpdateState(platform::BleCentral::State state);
    void peripheralDiscovered(const platform::BlePeripheralPtr& peripheral, int rssi);
    void peripheralConnected(const platform::BlePeripheralPtr& peripheral);
    void servicesDiscovered(const platform::BlePeripheralPtr& peripheral);
    void characteristicsDiscovered(const platform::BlePeripheralPtr& peripheral, const QString& serviceUuid);
    void peripheralDidDisconnect(const platform::BlePeripheralPtr& peripheral);
    void writeMapped(TolvaState state);
    void write(const PeripheralServiceCharacteristic& target, const QByteArray& bytes);
    void postBluetoothChanged();

    std::unique_ptr<platform::BleCentral> central_;
    QList<platform::BlePeripheralPtr> connectingPeripherals_;
    QList<platform::BlePeripheralPtr> connectedPeripherals_;
    std::optional<QStringList> blacklisted_;
    QList<ServiceCharacteristicName> wanted_;
    bool serviceDiscoveryRequiresConnect_ = true;
    std::optional<TolvaState> lastNonEphemeralAppState_;
    QList<TolvaState> appStateStack_;
    bool everSawWantedConnectedPeripheral_ = false;
    std::optional<platform::Clock::TimePoint> firstScanStarted_;
    QHash<QString, int> rssi_;
    bool scanningStarted_ = false;
    TolvaState appState_ = TolvaState::appStart;
    QList<platform::BlePeripheralPtr> discoveredPeripherals_;
    QList<platform::NotificationCenter::Token> tokens_;
    // Queued work and late answers run only while the manager lives.
    std::shared_ptr<int> life_ = std::make_shared<int>(0);
};

// The device settings' current profile and mappings, decoded; none when
// absent or unreadable.
std::optional<TolvaDeviceProfileDoc> storedTolvaProfile();
std::optional<TolvaDeviceMappings> storedTolvaMappings();
// Stores the mappings in the loaded device settings and persists them.
void storeTolvaMappings(const std::optional<TolvaDeviceMappings>& mappings);

}  // namespace tolva
