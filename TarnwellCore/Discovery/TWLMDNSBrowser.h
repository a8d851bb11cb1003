#pragma once
// Browsing and resolving mDNS services through the Avahi daemon's D-Bus
// interface on the system bus. Used on the main thread; handlers run there.

#include "TarnwellCore/Discovery/TWLMDNSService.h"

#include <QDBusMessage>
#include <QObject>
#include <functional>
#include <memory>

namespace TarnwellCore {

class TWLMDNSBrowser : public QObject {
    Q_OBJECT
public:
    // moreComing is false once the daemon has reported all it knows now.
    using FoundHandler = std::function<void(const std::shared_ptr<TWLMDNSService>& service, bool moreComing)>;
    using FailureHandler = std::function<void()>;
    using ResolveHandler = std::function<void(bool resolved)>;

    TWLMDNSBrowser();
    ~TWLMDNSBrowser() override;

    // Browses for services of the type ("_ptp._tcp") in the default domain;
    // didNotSearch when the daemon cannot be asked or reports a failure.
    void browse(const QString& type, FoundHandler found, FailureHandler didNotSearch);
    void stop();

    // Fills host name, address, port and TXT record; fails after timeoutMs.
    static void resolve(const std::shared_ptr<TWLMDNSService>& service, int timeoutMs, ResolveHandler handler);

private slots:
    void itemNew(const QDBusMessage& message);
    void allForNow(const QDBusMessage& message);
    void failure(const QDBusMessage& message);

private:
    QString browserPath_;
    FoundHandler found_;
    FailureHandler didNotSearch_;
    bool connected_ = false;
};

}  // namespace TarnwellCore
