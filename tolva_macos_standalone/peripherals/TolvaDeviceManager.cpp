/*
 * Finds Bluetooth accessories that fit a profile, connects to them and writes the commands mapped
 * to the kiosk's states. A profile sets the wanted_ entries; scanning reports peripherals, and
 * those that fit pass through connection, service discovery and characteristic discovery to
 * initialConnectionWork(). State changes go through setAppState(), which looks up the stored
 * mapping and writes to the wanted characteristics of the connected peripherals. The profile and
 * mappings are read back from the device settings at each use, while wanted_, the peripheral lists
 * and the cached blacklist live in the manager.
 */
#include "peripherals/TolvaDeviceManager.h"

#include "capture/CameraSelection.h"
#include "model/DeviceSettings.h"
#include "model/FirebaseBackedObject.h"
#include "peripherals/TolvaCommandTemplate.h"
#include "platform/cloud/Database.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/DispatchQueue.h"
#include "services/MyApplication.h"
#include "session/Current.h"
#include "support/BundleInfo.h"
#include "support/ContextSlots.h"
#include "support/WLog.h"
#include "support/WeakAsync.h"

#include <chrono>

namespace tolva {

using platform::BleCentral;
using platform::BlePeripheralPtr;

namespace {

QString nameOf(const BlePeripheralPtr& p) { return p->name().value_or(QStringLiteral("n/a")); }
QString optionalText(const std::optional<QString>& s) { return s ? QStringLiteral("Optional(\"%1\")").arg(*s) : QStringLiteral("nil"); }

// The exact name is tried before the prefix. A peripheral without a name fits no profile, and a
// profile with neither name nor prefix fits no peripheral.
bool nameFits(const std::optional<QString>& name, const TolvaDeviceProfileDoc& profile) {
    if (!name) return false;
    if (profile.peripheralName && *name == *profile.peripheralName) return true;
    return profile.peripheralNamePrefix && name->startsWith(*profile.peripheralNamePrefix);
}

TolvaDeviceManager::ServiceCharacteristicName wantedEntry(const TolvaDeviceProfileDoc& p) {
    return {p.peripheralService, p.peripheralServiceCharacteristic, p.peripheralName, p.peripheralNamePrefix};
}

bool tooNew(const TolvaDeviceProfileDoc& doc) {
    // An unknown build number lets every profile through. Otherwise the build must reach minBuild:
    // with minBuild 42, build 41 is turned away and 42 is accepted.
    const std::optional<qint64> build = appBuildNumber();
    if (!build || *build >= doc.minBuild) return false;
    WLog("TolvaDeviceManager: ignoring doc.id=" + doc.documentId + " bc my build " + QString::number(*build) +
         " is not new enough (" + QString::number(doc.minBuild) + ")");
    return true;
}

// The profile collections, the operator's own first.
QStringList profileCollections() {
    QStringList out;
    if (const auto account = Current::userAccount()) {
        const QString uid = account->value(QStringLiteral("uid")).toString();
        // An empty uid would leave a hole in the path, so such an account gets the shared
        // collection only.
        if (!uid.isEmpty()) out << QStringLiteral("users-v1/%1/bluetooth-profiles").arg(uid);
    }
    out << QStringLiteral("config/bluetooth/profiles");
    return out;
}

// Tries the collections one after another, dropping the first at each step, until one holds the
// document. A failed read counts like a missing document and moves on to the next. The callback
// runs in a later main-queue block even when there is nothing to search, so callers see the same
// timing in each case.
void lookUpProfile(QStringList collections, const QString& id,
                   std::function<void(std::optional<platform::cloud::DocumentSnapshot>)> done) {
    const auto database = platform::cloud::Database::database();
    if (collections.isEmpty() || !database) {
        platform::DispatchQueue::main()->async([done] { done(std::nullopt); });
        return;
    }
    const QString collection = collections.takeFirst();
    database->collection(collection).document(id).getDocument(
        [collections, id, done](const std::optional<platform::cloud::DocumentSnapshot>& snapshot, const auto&) {
            platform::DispatchQueue::main()->async([collections, id, done, snapshot] {
                if (snapshot && snapshot->exists()) done(snapshot);
                else lookUpProfile(collections, id, done);
            });
        });
}

// Works through the collections in order and carries the documents found so far along in "found".
// A collection that can't be read adds nothing but doesn't end the run. Because the order is kept,
// the operator's own profiles come before the shared ones in the result.
void readAllProfiles(QStringList collections, QList<platform::cloud::DocumentSnapshot> found,
                     std::function<void(QList<platform::cloud::DocumentSnapshot>)> done) {
    const auto database = platform::cloud::Database::database();
    if (collections.isEmpty() || !database) {
        platform::DispatchQueue::main()->async([done, found] { done(found); });
        return;
    }
    const QString collection = collections.takeFirst();
    database->collection(collection).getDocuments([collections, found, done](const auto& snapshot, const auto&) {
        QList<platform::cloud::DocumentSnapshot> all = found;
        if (snapshot) all += snapshot->documents();
        platform::DispatchQueue::main()->async([collections, all, done] { readAllProfiles(collections, all, done); });
    });
}

}  // namespace

// Decodes the profile anew from the device settings at each call. Missing settings, no stored
// profile and a profile that no longer decodes look the same to the caller: none.
std::optional<TolvaDeviceProfileDoc> storedTolvaProfile() {
    const auto settings = Current::deviceSettings();
    if (!settings || !settings->tolvaDeviceCurrentProfile) return std::nullopt;
    try {
        return TolvaDeviceProfileDoc::decode(*settings->tolvaDeviceCurrentProfile);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

std::optional<TolvaDeviceMappings> storedTolvaMappings() {
    const auto settings = Current::deviceSettings();
    if (!settings || !settings->tolvaDeviceMappings) return std::nullopt;
    try {
        return decodeMappings(*settings->tolvaDeviceMappings);
    } catch (const DecodingError&) {
        return std::nullopt;
    }
}

void storeTolvaMappings(const std::optional<TolvaDeviceMappings>& mappings) {
    std::optional<DeviceSettings> settings = Current::deviceSettings();
    if (!settings) return;
    if (mappings) settings->tolvaDeviceMappings = encodeMappings(*mappings);
    Current::setDeviceSettings(settings);
    persistChanges(*settings, true);
}

TolvaDeviceManager& TolvaDeviceManager::shared() { return contextSlot<TolvaDeviceManager>(); }

TolvaDeviceManager::TolvaDeviceManager() {
    auto& center = platform::NotificationCenter::defaultCenter();
    tokens_ << center.addObserver(CameraSelection::tarnwellCameraConnectedNotification, nullptr, nullptr,
                                  [this](const platform::Notification&) {
                                      // The state is changed in a main-queue block of its own;
                                      // life_ ties that block to the manager's lifetime, as it may
                                      // run after the notification has returned.
                                      asyncIfAlive(platform::DispatchQueue::main(), life_, [this] {
                                          setAppState(TolvaState::externalCameraConnected, false);
                                      });
                                  });
    tokens_ << center.addObserver(MyApplication::noTouchFor180SecNotification, nullptr, nullptr,
                                  [this](const platform::Notification&) { setAppState(TolvaState::noTouches, false); });
}

TolvaDeviceManager::~TolvaDeviceManager() {
    auto& center = platform::NotificationCenter::defaultCenter();
    // The observer blocks hold a bare this, so they have to be gone before the manager is.
    for (const auto& token : tokens_) center.removeObserver(token);
}

BleCentral& TolvaDeviceManager::central() {
    // The central is made at first use, not in the constructor. Code that only stops or cancels
    // tests central_ directly, so that it doesn't create one just to tell it to do nothing.
    if (!central_) {
        BleCentral::Delegate d;
        d.didUpdateState = [this](BleCentral::State s) { didUpdateState(s); };
        d.didDiscover = [this](const BlePeripheralPtr& p, int rssi) {
            if (logDiscoveries)
                WLog("TolvaDeviceManagerDelegate: found peripheral=" + nameOf(p) + " id=" + p->identifier() +
                     " rssi=" + QString::number(rssi));
            peripheralDiscovered(p, rssi);
        };
        d.didConnect = [this](const BlePeripheralPtr& p) {
            WLog("TolvaDeviceManagerDelegate didConnect() " + optionalText(p->name()));
            peripheralConnected(p);
        };
        d.didFailToConnect = [this](const BlePeripheralPtr& p, const QString& error) {
            WLog("TolvaDeviceManagerDelegate didFailToConnect() " + optionalText(p->name()) + ", error=" + error);
            // Only the pending entry goes; the peripheral isn't blacklisted, so a later discovery
            // may try it again.
            connectingPeripherals_.removeAll(p);
        };
        d.didDisconnect = [this](const BlePeripheralPtr& p) {
            WLog("TolvaDeviceManagerDelegate didDisconnectPeripheral() " + optionalText(p->name()));
            peripheralDidDisconnect(p);
        };
        d.didDiscoverServices = [this](const BlePeripheralPtr& p, const std::optional<QString>& error) {
            if (error) {
                WLog("TolvaDeviceManagerDelegate didDiscoverServices " + optionalText(p->name()) + " ERROR: " + *error);
                // Leaving here skips servicesDiscovered(), so a failed discovery doesn't blacklist
                // the peripheral for lacking the wanted service.
                return;
            }
            QStringList uuids;
            for (const auto& s : p->services()) uuids << s.uuid;
            WLog("TolvaDeviceManagerDelegate didDiscoverServices " + optionalText(p->name()) + ", count=" +
                 QString::number(uuids.size()) + ", services: [" + uuids.join(", ") + "]");
            servicesDiscovered(p);
        };
        d.didDiscoverCharacteristics = [this](const BlePeripheralPtr& p, const QString& service, const std::optional<QString>& error) {
            if (error) {
                WLog("TolvaDeviceManagerDelegate didDiscoverCharacteristicsFor ERROR: " + *error);
                return;
            }
            // Gathered for the log line alone; the choice of characteristic is made later.
            QString first = QStringLiteral("nil");
            for (const auto& s : p->services())
                if (s.uuid == service && !s.characteristics.isEmpty()) first = s.characteristics.first().uuid;
            WLog("TolvaDeviceManagerDelegate didDiscoverCharacteristics " + optionalText(p->name()) + ", for service = " +
                 service + ": " + first);
            characteristicsDiscovered(p, service);
        };
        d.didReadRssi = [this](const BlePeripheralPtr& p, int rssi) { rssiRead(rssi, p->identifier()); };
        central_ = std::make_unique<BleCentral>(std::move(d));
    }
    return *central_;
}

void TolvaDeviceManager::postBluetoothChanged() {
    platform::NotificationCenter::defaultCenter().post(bluetoothChangedNotification);
}

// MARK: profiles

void TolvaDeviceManager::loadSetScanBluetoothProfileDoc(const std::optional<QString>& id,
                                                        const std::optional<TolvaDeviceProfileDoc>& doc, bool overwrite,
                                                        std::function<void()> completion) {
    // The completion may be empty, so each exit below goes through this wrapper. It runs just as
    // well when the profile is missing, too new or undecodable, and therefore says nothing about
    // success.
    auto complete = [completion] {
        if (completion) completion();
    };
    if (!id && !doc) return complete();
    WLog("TolvaDeviceManager loadSetScanBluetoothProfileDoc(" + (doc ? doc->documentId : *id) + ")");
    // The profile is in hand before scanning and connections are touched, so
    // a failed lookup leaves Bluetooth as it was.
    auto use = [this, overwrite, complete](TolvaDeviceProfileDoc profile) {
        if (tooNew(profile)) return complete();
        stopScanning();
        // Adding the two lists makes a temporary copy, so the loop is unaffected if a disconnect
        // callback changes the members meanwhile.
        for (const auto& p : connectingPeripherals_ + connectedPeripherals_) cancelConnection(p);
        connectingPeripherals_.clear();
        connectedPeripherals_.clear();
        // Has to come before startScanning(), which looks for what wanted_ holds at that moment
        // and does nothing when it is empty.
        setBluetoothProfileDoc(profile, overwrite);
        startScanning();
        complete();
    };
    // A document passed in takes precedence over the id and is used at once, without a lookup.
    if (doc) return use(*doc);
    lookUpProfile(profileCollections(), *id, ifAlive(life_, [id, use, complete](std::optional<platform::cloud::DocumentSnapshot> snapshot) {
        if (!snapshot) return complete();
        try {
            TolvaDeviceProfileDoc profile = TolvaDeviceProfileDoc::decode(snapshot->data());
            // The id is set from the one looked up, not from the document's data; it has to be
            // there before use() logs and stores the profile.
            profile.documentId = *id;
            use(profile);
        } catch (const DecodingError& error) {
            WLog("TolvaDeviceManager ERROR in loadBluetoothProfileDoc " + error.description());
            complete();
        }
    }));
}

void TolvaDeviceManager::setBluetoothProfileDoc(const TolvaDeviceProfileDoc& doc, bool overwrite) {
    WLog("TolvaDeviceManager setBluetoothProfileDoc(" + doc.documentId + ")");
    // Done first and without regard to the settings, so scanning works with the new profile even
    // when there are no settings to store it in.
    useBluetoothProfileDoc(doc);
    std::optional<DeviceSettings> settings = Current::deviceSettings();
    const std::optional<TolvaDeviceMappings> stored = storedTolvaMappings();
    // The operator's mappings survive only if no overwrite is asked for and there are some to
    // keep.
    bool keep = !overwrite && settings && stored && !stored->isEmpty();
    // Kept mappings must name commands of the new profile.
    if (keep)
        for (const auto& mapping : *stored)
            if (!doc.commands.contains(mapping.commandId)) keep = false;
    if (!settings) {
        WLog(QStringLiteral("TolvaDeviceManager loadBluetoothProfileDoc - no mappings / overwrite case, calling makeMappings()"));
        return;
    }
    settings->tolvaDeviceCurrentProfile = doc.encode();
    if (!keep) {
        WLog(QStringLiteral("TolvaDeviceManager loadBluetoothProfileDoc - no mappings / overwrite case, calling makeMappings()"));
        // Mappings that come with the profile win over generated ones.
        settings->tolvaDeviceMappings = encodeMappings(doc.mappings ? *doc.mappings : doc.makeMappings());
    }
    Current::setDeviceSettings(settings);
    persistChanges(*settings, true);
}

void TolvaDeviceManager::useBluetoothProfileDoc(const TolvaDeviceProfileDoc& doc) {
    WLog("TolvaDeviceManager useBluetoothProfileDoc(" + doc.documentId + ")");
    // Decides how startScanInternal() filters: true scans without a service filter, because such
    // an accessory shows its services only after connecting.
    serviceDiscoveryRequiresConnect_ = doc.serviceDiscoveryRequiresConnect;
    wanted_ = {wantedEntry(doc)};
}

void TolvaDeviceManager::scanForProfiles(const QList<TolvaDeviceProfileDoc>& profiles) {
    wanted_.clear();
    for (const auto& p : profiles)
        if (!wanted_.contains(wantedEntry(p))) wanted_.append(wantedEntry(p));
    // A scan already running would make startScanInternal() return early, so it is stopped before
    // the new one starts.
    stopScanning();
    // With many profiles in play the scan is left unfiltered, and names and discovered services do
    // the sorting.
    serviceDiscoveryRequiresConnect_ = true;
    startScanning();
}

void TolvaDeviceManager::loadAllBluetoothProfileDocs(std::function<void(QList<TolvaDeviceProfileDoc>)> callback) {
    readAllProfiles(profileCollections(), {}, [callback](const QList<platform::cloud::DocumentSnapshot>& documents) {
        QList<TolvaDeviceProfileDoc> out;
        for (const auto& d : documents) {
            try {
                TolvaDeviceProfileDoc profile = TolvaDeviceProfileDoc::decode(d.data());
                profile.documentId = d.documentID();
                // Left out here, a profile meant for newer builds can't be picked by
                // auto-detection either. One that fails to decode is logged and skipped without
                // losing the rest.
                if (!tooNew(profile)) out.append(profile);
            } catch (const DecodingError& error) {
                WLog("TolvaDeviceManager: ERROR decoding profile doc.id=" + d.documentID() + " " + error.description());
            }
        }
        callback(out);
    });
}

// Three sources in falling priority: the profile stored on this device, then the one the account
// names, then auto-detection over all profiles. The stored one needs no lookup, so scanning is
// asked for at once.
void TolvaDeviceManager::startWithAccount(const std::optional<QString>& accountProfileId) {
    if (const auto profile = storedTolvaProfile()) {
        useBluetoothProfileDoc(*profile);
        startScanning();
    } else if (accountProfileId) {
        loadSetScanBluetoothProfileDoc(accountProfileId, std::nullopt, false, {});
    } else {
        WLog(QStringLiteral("TolvaDeviceManager autodetect()"));
        loadAllBluetoothProfileDocs(
            ifAlive(life_, [this](const QList<TolvaDeviceProfileDoc>& all) { scanForProfiles(all); }));
    }
}

// MARK: scanning and connection

void TolvaDeviceManager::startScanning() {
    WLog(QStringLiteral("TolvaDeviceManager startScanning()"));
    // Remembers the request even if scanning can't begin yet. When Bluetooth is powered on later,
    // didUpdateState() calls startScanInternal() and the scan starts then.
    scanningStarted_ = true;
    // Set once and kept over restarts, so the time limit in shouldStopScanning() counts from the
    // very first scan.
    if (!firstScanStarted_) firstScanStarted_ = platform::Clock::shared().now();
    startScanInternal();
}

// Safe to call repeatedly: it starts a scan only if one was requested, none is running, Bluetooth
// is on and something is wanted. Power-on and the loss of the last peripheral both come through
// here.
void TolvaDeviceManager::startScanInternal() {
    if (!scanningStarted_) return WLog(QStringLiteral("TolvaDeviceManager startScanInternal: !scanningStarted, no-op"));
    BleCentral& c = central();
    if (c.isScanning()) return WLog(QStringLiteral("TolvaDeviceManager startScanInternal: isScanning, no-op"));
    if (c.state() != BleCentral::State::poweredOn)
        return WLog(QStringLiteral("TolvaDeviceManager startScanInternal: state != .poweredOn, no-op"));
    if (wanted_.isEmpty()) return WLog(QStringLiteral("TolvaDeviceManager startScanInternal: 0 wanted, no-op."));
    QStringList uuids;
    for (const auto& w : wanted_)
        if (!uuids.contains(BleCentral::canonicalUuid(w.serviceUuid))) uuids << BleCentral::canonicalUuid(w.serviceUuid);
    WLog("TolvaDeviceManager startScanInternal(), starting scanning for " +
         (serviceDiscoveryRequiresConnect_ ? QStringLiteral("(all services)") : "[" + uuids.join(',') + "]"));
    // No list means peripherals with any service are reported, and peripheralDiscovered() then
    // sorts them by name.
    c.scanForPeripherals(serviceDiscoveryRequiresConnect_ ? std::nullopt : std::optional<QStringList>(uuids));
}

void TolvaDeviceManager::stopScanning() {
    WLog(QStringLiteral("TolvaDeviceManager stopScanning()"));
    // Clearing the request keeps a later power-on or disconnect from starting the scan again. This
    // differs from the plain stopScan() calls elsewhere, which leave the request standing.
    scanningStarted_ = false;
    if (central_) central_->stopScan();
    discoveredPeripherals_.clear();
}

bool TolvaDeviceManager::shouldStopScanning() {
    if (wanted_.isEmpty()) return true;
    // The time limit applies only until a wanted characteristic has been found on a connected
    // peripheral; after that, scanning may go on for as long as a service is missing.
    if (!everSawWantedConnectedPeripheral_ && firstScanStarted_) {
        const auto elapsed = platform::Clock::shared().now() - *firstScanStarted_;
        // The absolute value makes a clock set far back count as elapsed too, instead of putting
        // off the limit.
        if (std::chrono::abs(elapsed) > std::chrono::duration<double>(scanTimeoutSeconds)) {
            WLog(QStringLiteral("TolvaDeviceManager shouldStopScanning() timing out: stopping scanning as it doesn't look like "
                                "there's compatible hardware available"));
            return true;
        }
    }
    // Scanning is finished once the connected peripherals together offer each wanted service. With
    // services A and B wanted and only A connected, B remains and the scan goes on.
    QSet<QString> left;
    for (const auto& w : wanted_) left.insert(BleCentral::canonicalUuid(w.serviceUuid));
    for (const auto& p : connectedPeripherals_)
        for (const auto& s : p->services()) left.remove(s.uuid);
    return left.isEmpty();
}

void TolvaDeviceManager::didUpdateState(BleCentral::State state) {
    WLog("TolvaDeviceManagerDelegate: state=" + BleCentral::stateName(state));
    if (state == BleCentral::State::poweredOn) startScanInternal();
}

void TolvaDeviceManager::peripheralDiscovered(const BlePeripheralPtr& peripheral, int rssi) {
    rssiRead(rssi, peripheral->identifier());
    // Stopping doesn't end the method: the peripheral just reported is still matched and may be
    // connected.
    if (shouldStopScanning()) {
        WLog(QStringLiteral("TolvaDeviceManager: calling stopScan()"));
        central().stopScan();
    }
    const std::optional<QString> name = peripheral->name();
    if (!name) return;
    bool match = false;
    bool anyPrefix = false;
    for (const auto& w : wanted_) {
        match |= w.name && *w.name == *name;
        anyPrefix |= w.namePrefix.has_value();
    }
    // Prefixes are tried only when no exact name matched and at least one entry has a prefix.
    if (!match && anyPrefix)
        for (const auto& w : wanted_) match |= w.namePrefix && name->startsWith(*w.namePrefix);
    if (!match) return;
    // The same peripheral can be reported many times during a scan, so it is listed once.
    if (!discoveredPeripherals_.contains(peripheral)) discoveredPeripherals_.append(peripheral);
    postBluetoothChanged();
    // The check comes after listing, so an ignored peripheral stays visible to the operator but
    // isn't connected by itself.
    if (blacklistedPeripheralIdentifiers().contains(peripheral->identifier())) return;
    const auto settings = Current::deviceSettings();
    // Without device settings, connecting automatically is the default.
    if (!settings || settings->tolvaDeviceAutoConnect) connectPeripheral(peripheral);
}

void TolvaDeviceManager::connectPeripheral(const BlePeripheralPtr& peripheral) {
    auto& defaults = platform::Defaults::standard();
    // Connecting lifts an earlier ignore, both in the stored list and in the cached one. The
    // automatic path has already turned blacklisted peripherals away, so this matters for a direct
    // request.
    QStringList stored = defaults.value(blacklistedKey).toStringList();
    if (stored.removeAll(peripheral->identifier()) > 0) defaults.setValue(blacklistedKey, stored);
    // Called for its side effect: it fills blacklisted_, which the next line dereferences.
    blacklistedPeripheralIdentifiers();
    blacklisted_->removeAll(peripheral->identifier());
    connectingPeripherals_.append(peripheral);
    central().connect(peripheral);
}

void TolvaDeviceManager::peripheralConnected(const BlePeripheralPtr& peripheral) {
    connectingPeripherals_.removeAll(peripheral);
    if (wanted_.isEmpty()) return;
    connectedPeripherals_.append(peripheral);
    QStringList uuids;
    // Discovery is limited to the wanted services, so services() need not show all that the
    // peripheral has.
    for (const auto& w : wanted_) uuids << w.serviceUuid;
    central().discoverServices(peripheral, uuids);
}

void TolvaDeviceManager::servicesDiscovered(const BlePeripheralPtr& peripheral) {
    if (shouldStopScanning()) {
        WLog(QStringLiteral("TolvaDeviceManager: calling stopScan()"));
        central().stopScan();
    }
    if (wanted_.isEmpty()) return;
    QStringList matched;
    for (const auto& w : wanted_)
        for (const auto& s : peripheral->services())
            if (s.uuid == BleCentral::canonicalUuid(w.serviceUuid) && !matched.contains(s.uuid)) matched << s.uuid;
    // The name fitted but the service didn't, so this is a different device. Blacklisting it stops
    // the scan from connecting to it again and again.
    if (matched.isEmpty()) return rejectPeripheral(peripheral);
    for (const QString& uuid : matched) central().discoverCharacteristics(peripheral, uuid);
}

void TolvaDeviceManager::rejectPeripheral(const BlePeripheralPtr& peripheral) {
    WLog("TolvaDeviceManager didDiscoverServices: " + nameOf(peripheral) +
         " is not a peripheral we are looking for so disconnecting + blacklisting it");
    blacklistedPeripheralIdentifiers();
    // Only the cached list is extended, not the stored one, so this rejection doesn't outlast the
    // process. removeAndIgnore() writes both.
    blacklisted_->append(peripheral->identifier());
    cancelConnection(peripheral);
}

void TolvaDeviceManager::characteristicsDiscovered(const BlePeripheralPtr& peripheral, const QString& serviceUuid) {
    central().readRssi(peripheral);
    // When the stored profile fits the name there is nothing to detect, and the work for the new
    // connection starts at once.
    if (const auto profile = storedTolvaProfile(); profile && nameFits(peripheral->name(), *profile))
        return initialConnectionWork(*profile, peripheral, serviceUuid);
    // The lookup may take a while; a weak pointer avoids keeping the peripheral alive for it, and
    // the callback gives up if it is gone.
    const std::weak_ptr<platform::BlePeripheral> weak = peripheral;
    loadAllBluetoothProfileDocs(ifAlive(life_, [this, weak, serviceUuid](const QList<TolvaDeviceProfileDoc>& all) {
        const auto p = weak.lock();
        if (!p) return;
        for (const auto& candidate : all) {
            // The first fitting profile wins, and as the operator's own collection is read first,
            // its profiles go before shared ones with the same name.
            if (!nameFits(p->name(), candidate)) continue;
            WLog("TolvaDeviceManager didDiscoverCharacteristics: auto-detect case - using profile " + candidate.name);
            // Overwriting is wanted here: mappings kept from another profile wouldn't belong to
            // the accessory just detected. It also narrows wanted_ to this one profile.
            setBluetoothProfileDoc(candidate, true);
            return initialConnectionWork(candidate, p, serviceUuid);
        }
        cancelConnection(p);
    }));
}

void TolvaDeviceManager::peripheralDidDisconnect(const BlePeripheralPtr& peripheral) {
    const auto profile = storedTolvaProfile();
    const bool active = profile && nameFits(peripheral->name(), *profile);
    connectedPeripherals_.removeAll(peripheral);
    if (connectedPeripherals_.isEmpty()) {
        WLog(QStringLiteral("TolvaDeviceManager peripheralDidDisconnect: that was the last connected one so calling startScanInternal()"));
        // Takes up the search again only if scanning is still requested; after stopScanning() this
        // does nothing.
        startScanInternal();
    }
    // Losing a peripheral that doesn't fit the stored profile goes unannounced.
    if (active) postBluetoothChanged();
}

void TolvaDeviceManager::rssiRead(int rssi, const QString& identifier) {
    rssi_.insert(identifier, rssi);
    platform::NotificationCenter::defaultCenter().post(rssiChangedNotification, nullptr,
                                                       {{QStringLiteral("identifier"), identifier}, {QStringLiteral("rssi"), rssi}});
}

const QStringList& TolvaDeviceManager::blacklistedPeripheralIdentifiers() {
    if (!blacklisted_) {
        const QVariant stored = platform::Defaults::standard().value(blacklistedKey);
        // A QVariant holding a single string also converts to a list, so that type is ruled out;
        // only a real list is accepted and anything else reads as empty.
        blacklisted_ = stored.canConvert<QStringList>() && stored.typeId() != QMetaType::QString ? stored.toStringList() : QStringList{};
    }
    return *blacklisted_;
}

void TolvaDeviceManager::removeAndIgnore(const BlePeripheralPtr& peripheral) {
    WLog("TolvaDeviceManager removeAndIgnore() " + peripheral->identifier() + ", name=" + nameOf(peripheral));
    auto& defaults = platform::Defaults::standard();
    // The stored list is read afresh instead of being written from the cache, since the cache may
    // also hold peripherals rejected only for this run.
    QStringList stored = defaults.value(blacklistedKey).toStringList();
    stored.append(peripheral->identifier());
    defaults.setValue(blacklistedKey, stored);
    blacklistedPeripheralIdentifiers();
    blacklisted_->append(peripheral->identifier());
    cancelConnection(peripheral);
}

void TolvaDeviceManager::unignoreAll() {
    WLog(QStringLiteral("TolvaDeviceManager unignoreAll"));
    platform::Defaults::standard().setValue(blacklistedKey, QStringList{});
    // An empty list, not a reset: the cache counts as loaded and isn't read again.
    blacklisted_ = QStringList{};
    discoveredPeripherals_.clear();
}

void TolvaDeviceManager::cancelConnection(const BlePeripheralPtr& peripheral) {
    if (central_) central_->cancelPeripheralConnection(peripheral);
}

// MARK: kiosk states

void TolvaDeviceManager::setAppState(TolvaState state, bool force) {
    appState_ = state;
    // Posted before the debounce check, so observers hear of each call, even one that writes
    // nothing.
    platform::NotificationCenter::defaultCenter().post(appStateChangedNotification);
    if (!isEphemeral(state)) {
        // Setting the same lasting state again writes nothing, unless forced or the state is
        // appStart. Ephemeral states skip this check and don't replace the remembered lasting
        // state.
        if (lastNonEphemeralAppState_ == state && state != TolvaState::appStart && !force) {
            WLog("TolvaDeviceManager setAppState: debounce - not writing state of " + label(appState_));
            return;
        }
        lastNonEphemeralAppState_ = state;
    }
    writeMapped(state);
    if (!isEphemeral(state) || !lastNonEphemeralAppState_) return;
    // Fixed now, so the return goes to the state that was lasting when the ephemeral one began.
    const TolvaState back = *lastNonEphemeralAppState_;
    asyncAfterIfAlive(platform::DispatchQueue::main(), ephemeralSeconds, life_, [this, state, back] {
        // If another state was set during the wait, the return is dropped so that it can't
        // overwrite the newer state.
        if (appState_ != state) return;
        appState_ = back;
        platform::NotificationCenter::defaultCenter().post(appStateChangedNotification);
        // Written directly, because setAppState() would see the same lasting state as before and
        // debounce it.
        writeMapped(back);
    });
}

void TolvaDeviceManager::popAppState() {
    if (appStateStack_.isEmpty()) return;
    // Goes through the normal path, so the debounce and the return from ephemeral states apply
    // here too.
    setAppState(appStateStack_.takeLast(), false);
}

void TolvaDeviceManager::writeMapped(TolvaState state) {
    const auto mappings = storedTolvaMappings();
    if (!mappings) return;
    const auto it = mappings->constFind(rawValue(state));
    // A state without a mapping leaves the accessory as it is.
    if (it != mappings->cend()) writeCommand(it->commandId, it->commandValues);
}

void TolvaDeviceManager::writeCommand(const QString& commandId, const std::optional<QStringList>& commandValues) {
    const auto profile = storedTolvaProfile();
    if (!profile) return;
    // Mappings hold only a command id, so the template comes from the stored profile; an id it
    // doesn't know writes nothing.
    const auto command = profile->commands.constFind(commandId);
    if (command == profile->commands.cend()) return;
    const QList<QByteArray> data = makeCommandData(commandValues, *profile, command->command);
    if (data.isEmpty()) return;
    // Each target gets the whole sequence in order before the next target starts.
    for (const auto& target : wantedCharacteristicsOfConnectedPeripherals())
        for (const QByteArray& bytes : data) write(target, bytes);
}

void TolvaDeviceManager::write(const PeripheralServiceCharacteristic& target, const QByteArray& bytes) {
    // Bit 0x04 of a characteristic's properties marks write without response. With 0x0C it is set
    // and no response is asked for; with 0x08 it is clear and the write waits for one.
    const bool withResponse = (target.characteristic.properties & 0x04) == 0;
    central().writeValue(target.peripheral, target.service.uuid, target.characteristic.uuid, bytes, withResponse);
}

QList<TolvaDeviceManager::PeripheralServiceCharacteristic> TolvaDeviceManager::wantedCharacteristicsOfConnectedPeripherals() {
    QList<PeripheralServiceCharacteristic> out;
    for (const auto& p : connectedPeripherals_) {
        for (const auto& w : wanted_) {
            for (const auto& s : p->services()) {
                if (s.uuid != BleCentral::canonicalUuid(w.serviceUuid)) continue;
                const auto name = p->name();
                const bool fits = name == w.name || (name && name->startsWith(w.namePrefix.value_or(QStringLiteral("notAPrefix"))));
                if (!fits) continue;
                if (!w.characteristicUuid) {
                    // When the profile names no characteristic, the service's last one is taken,
                    // the same default as in initialConnectionWork().
                    if (!s.characteristics.isEmpty()) out.append({p, s, s.characteristics.last()});
                    continue;
                }
                for (const auto& c : s.characteristics)
                    if (c.uuid == BleCentral::canonicalUuid(*w.characteristicUuid)) out.append({p, s, c});
            }
        }
    }
    // From here on the time limit in shouldStopScanning() no longer applies.
    if (!out.isEmpty()) everSawWantedConnectedPeripheral_ = true;
    return out;
}

void TolvaDeviceManager::initialConnectionWork(const TolvaDeviceProfileDoc& profile, const BlePeripheralPtr& peripheral,
                                               const QString& serviceUuid) {
    WLog("TolvaDeviceManager initialConnectionWork for " + nameOf(peripheral) + ", profile=" + profile.name +
         ", onConnectCommand=" + profile.onConnectCommand.value_or(QStringLiteral("none")));
    const platform::BleService* service = nullptr;
    for (const auto& s : peripheral->services())
        if (s.uuid == serviceUuid) service = &s;
    if (profile.onConnectCommand && service && !service->characteristics.isEmpty()) {
        platform::BleCharacteristic target = service->characteristics.last();
        // Starts from the last characteristic and switches to the one the profile names if the
        // service has it. With a single characteristic there is nothing to choose, and a name that
        // isn't found leaves the last one in place.
        if (service->characteristics.size() >= 2 && profile.peripheralServiceCharacteristic) {
            const QString wantedUuid = BleCentral::canonicalUuid(*profile.peripheralServiceCharacteristic);
            if (wantedUuid != target.uuid)
                for (const auto& c : service->characteristics)
                    if (c.uuid == wantedUuid) {
                        target = c;
                        break;
                    }
        }
        // Only the escapes are resolved here; placeholders are not expanded. It is written ahead
        // of setAppState(), so it goes out before any command of a state.
        write({peripheral, *service, target}, unescapeTemplateText(*profile.onConnectCommand).toUtf8());
    }
    setAppState(appState_, false);
    postBluetoothChanged();
}

}  // namespace tolva
