#pragma once
// The program's default backend: the event backend service on loopback over
// the event app's own store, with the event backend client pointed at it
// for both environments. The defaults key "EmbeddedBackend.address" names a
// service that already runs (e.g. "http://127.0.0.1:8615"); so does an event
// app configured with a service on the network: then none is started here. The online check's "Reachability.onlineTxtURL" is pointed at
// the service. Made on the main thread after the cloud apps are configured.
// Guests are offered session links only when the service has a network
// address.

#include <QString>
#include <memory>

namespace platform::cloud {
class BackendService;
}

namespace tolva {

class EmbeddedBackend {
public:
    static constexpr const char* addressKey = "EmbeddedBackend.address";
    static constexpr const char* portKey = "EmbeddedBackend.port";
    // The address the started service listens on (default: loopback only).
    static constexpr const char* hostKey = "EmbeddedBackend.host";

    // Fills the program's seams with the account session: start-up starts
    // it, the root screen reads its fetch time and moves on after a fetch.
    static void installAccountSession();

    // Null (with a log line) when the event app is not configured or the
    // service cannot be served.
    static std::unique_ptr<EmbeddedBackend> start();
    ~EmbeddedBackend();

    const QString& address() const { return address_; }

private:
    EmbeddedBackend() = default;
    std::unique_ptr<platform::cloud::BackendService> service_;
    QString address_;
};

}  // namespace tolva
