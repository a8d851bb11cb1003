/*
 * Keeps one process-wide table of functions by class name and runs them on request. Registrations
 * go through put() and requests through lookUp(), under one mutex. The lock covers only the map
 * access: the function found is copied out and runs unlocked. A vendor's function must be
 * registered before a service of its class is asked for, or the result is null.
 */
#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"

#include "platform/foundation/DispatchQueue.h"

#include <QHash>
#include <mutex>

namespace TarnwellCore {

namespace {

// The four maps are separate, so one class name can stand in several of them; the one lock guards
// them all.
struct Table {
    std::mutex lock;
    QHash<QString, TWLDiscoveryServiceFactories::SSDPFactory> ssdp;
    QHash<QString, TWLDiscoveryServiceFactories::MDNSFactory> mdns;
    QHash<QString, TWLDiscoveryServiceFactories::HostFactory> host;
    QHash<QString, TWLDiscoveryServiceFactories::Probe> probe;
};

Table& table() {
    // Built on first use, so a registration made during static initialisation elsewhere finds a
    // ready table.
    static Table t;
    return t;
}

template <class Map, class F>
F put(Map& map, const QString& name, F factory) {
    std::lock_guard guard(table().lock);
    // take() yields an empty function for an unknown name. Registering A, then B, then an empty
    // function under one new name returns empty, A and B in turn, and leaves no entry.
    F previous = map.take(name);
    if (factory) map.insert(name, std::move(factory));
    return previous;
}

template <class Map>
typename Map::mapped_type lookUp(Map& map, const QString& name) {
    std::lock_guard guard(table().lock);
    // Returned as a copy, which stays callable if another thread replaces the entry meanwhile.
    return map.value(name);
}

template <class Map, class S>
TWLCameraDiscoveryServicePtr make(Map& map, const QString& name, const S& service, const QString& clientName) {
    const auto factory = lookUp(map, name);
    // The lock is already released here. The mutex is not recursive, so a factory that itself
    // registers or creates something would otherwise deadlock.
    return factory ? factory(service, clientName) : nullptr;
}

}  // namespace

TWLDiscoveryServiceFactories::SSDPFactory TWLDiscoveryServiceFactories::registerSSDPFactory(const QString& className, SSDPFactory factory) {
    return put(table().ssdp, className, std::move(factory));
}

TWLDiscoveryServiceFactories::MDNSFactory TWLDiscoveryServiceFactories::registerMDNSFactory(const QString& className, MDNSFactory factory) {
    return put(table().mdns, className, std::move(factory));
}

TWLDiscoveryServiceFactories::HostFactory TWLDiscoveryServiceFactories::registerHostFactory(const QString& className, HostFactory factory) {
    return put(table().host, className, std::move(factory));
}

TWLDiscoveryServiceFactories::Probe TWLDiscoveryServiceFactories::registerProbe(const QString& className, Probe probe) {
    return put(table().probe, className, std::move(probe));
}

TWLCameraDiscoveryServicePtr TWLDiscoveryServiceFactories::createForHost(const QString& className, const QString& host,
                                                                         const QString& clientName) {
    return make(table().host, className, host, clientName);
}

void TWLDiscoveryServiceFactories::probe(const QString& className, const std::optional<QString>& address,
                                         const std::optional<QString>& interfaceName, const QString& clientName,
                                         ProbeCompletion completion) {
    // Runs on the caller's thread; completing on the main queue is left to the probe.
    if (const auto run = lookUp(table().probe, className)) return run(address, interfaceName, clientName, std::move(completion));
    platform::DispatchQueue::main()->async([completion] { completion(nullptr); });
}

TWLCameraDiscoveryServicePtr TWLDiscoveryServiceFactories::createFromSSDP(const QString& className,
                                                                          const std::shared_ptr<TWLSSDPService>& service,
                                                                          const QString& clientName) {
    return make(table().ssdp, className, service, clientName);
}

TWLCameraDiscoveryServicePtr TWLDiscoveryServiceFactories::createFromMDNS(const QString& className,
                                                                          const std::shared_ptr<TWLMDNSService>& service,
                                                                          const QString& clientName) {
    return make(table().mdns, className, service, clientName);
}

}  // namespace TarnwellCore
