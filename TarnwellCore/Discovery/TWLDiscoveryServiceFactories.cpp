#include "TarnwellCore/Discovery/TWLDiscoveryServiceFactories.h"

#include <QHash>
#include <mutex>

namespace TarnwellCore {

namespace {

struct Table {
    std::mutex lock;
    QHash<QString, TWLDiscoveryServiceFactories::SSDPFactory> ssdp;
    QHash<QString, TWLDiscoveryServiceFactories::MDNSFactory> mdns;
};

Table& table() {
    static Table t;
    return t;
}

template <class Map, class F>
void put(Map& map, const QString& name, F factory) {
    std::lock_guard guard(table().lock);
    if (factory)
        map.insert(name, std::move(factory));
    else
        map.remove(name);
}

template <class Map, class S>
TWLCameraDiscoveryServicePtr make(Map& map, const QString& name, const S& service, const QString& clientName) {
    typename Map::mapped_type factory;
    {
        std::lock_guard guard(table().lock);
        factory = map.value(name);
    }
    return factory ? factory(service, clientName) : nullptr;
}

}  // namespace

void TWLDiscoveryServiceFactories::registerSSDPFactory(const QString& className, SSDPFactory factory) {
    put(table().ssdp, className, std::move(factory));
}

void TWLDiscoveryServiceFactories::registerMDNSFactory(const QString& className, MDNSFactory factory) {
    put(table().mdns, className, std::move(factory));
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
