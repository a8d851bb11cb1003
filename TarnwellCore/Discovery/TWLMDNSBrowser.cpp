/*
 * Finds and resolves mDNS services through the Avahi daemon over D-Bus. browse() subscribes to the
 * signals and then asks the daemon for a browser; items arrive in itemNew(), the end of a batch in
 * allForNow(), and stop() unsubscribes and frees the browser. A found service has only name, type
 * and domain until resolve() fills in host, address, port and TXT data. The members describe one
 * current search, so a new browse() ends the one before.
 */
#include "TarnwellCore/Discovery/TWLMDNSBrowser.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>

namespace TarnwellCore {

namespace {

constexpr char kService[] = "org.freedesktop.Avahi";
constexpr char kServerInterface[] = "org.freedesktop.Avahi.Server";
constexpr char kBrowserInterface[] = "org.freedesktop.Avahi.ServiceBrowser";
constexpr int kInterfaceUnspecified = -1;
constexpr int kProtocolIPv4 = 0;
// A TXT record larger than this is not read.
constexpr int kMaxTXTRecord = 8192;

// A connection of its own to the system bus (at DBUS_SYSTEM_BUS_ADDRESS when
// set, read on every call), made again after a failure.
QDBusConnection bus() {
    const QString address = qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS");
    // Qt returns the existing connection for a known name, so repeated calls share one; the
    // address in the name gives a changed address its own.
    const QString name = QStringLiteral("TarnwellCore.mDNS.") + address;
    auto open = [&] {
        return address.isEmpty() ? QDBusConnection::connectToBus(QDBusConnection::SystemBus, name)
                                 : QDBusConnection::connectToBus(address, name);
    };
    QDBusConnection connection = open();
    if (!connection.isConnected()) {
        // Qt keeps a failed connection under its name too and would hand it back without a new
        // attempt.
        QDBusConnection::disconnectFromBus(name);
        connection = open();
    }
    return connection;
}

// aay → the DNS TXT wire form: each string with its length byte.
QByteArray txtWireForm(const QVariant& value) {
    QByteArray out;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        QByteArray item;
        argument >> item;
        // The item is already read at this point, so skipping it still advances, and a smaller
        // later one may fit. The extra 1 is the length byte, which caps an item at 255: "a=b"
        // becomes the byte 3 followed by its three characters.
        if (item.size() > 255 || out.size() + item.size() + 1 > kMaxTXTRecord) continue;
        out += char(item.size());
        out += item;
    }
    argument.endArray();
    return out;
}

}  // namespace

TWLMDNSBrowser::TWLMDNSBrowser() = default;

TWLMDNSBrowser::~TWLMDNSBrowser() {
    stop();
}

void TWLMDNSBrowser::browse(const QString& type, FoundHandler found, FailureHandler didNotSearch) {
    // Must come before the handlers are stored, since it clears them.
    stop();
    found_ = std::move(found);
    didNotSearch_ = std::move(didNotSearch);
    // Listen on every browser path first: the daemon may signal before the call returns.
    const QString iface = QString::fromLatin1(kBrowserInterface);
    connected_ = bus().isConnected() &&
                 bus().connect(QString(), QString(), iface, QStringLiteral("ItemNew"), this, SLOT(itemNew(QDBusMessage))) &&
                 bus().connect(QString(), QString(), iface, QStringLiteral("AllForNow"), this, SLOT(allForNow(QDBusMessage))) &&
                 bus().connect(QString(), QString(), iface, QStringLiteral("Failure"), this, SLOT(failure(QDBusMessage)));
    if (!connected_) {
        // Moved to a local first, so the handler can call browse() or stop() without destroying
        // itself while it runs.
        if (auto fail = std::move(didNotSearch_)) fail();
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QStringLiteral("/"),
                                                       QString::fromLatin1(kServerInterface),
                                                       QStringLiteral("ServiceBrowserNew"));
    // D-Bus matches calls by argument type: the flags are unsigned, hence 0u.
    call << kInterfaceUnspecified << kProtocolIPv4 << type << QString() << 0u;
    // Owned by the browser, so the reply lambda cannot run after the browser is gone.
    auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher] {
        watcher->deleteLater();
        QDBusPendingReply<QDBusObjectPath> reply = *watcher;
        if (reply.isError()) {
            if (auto fail = std::move(didNotSearch_)) fail();
            return;
        }
        browserPath_ = reply.value().path();
    });
}

void TWLMDNSBrowser::stop() {
    if (connected_) {
        const QString iface = QString::fromLatin1(kBrowserInterface);
        bus().disconnect(QString(), QString(), iface, QStringLiteral("ItemNew"), this, SLOT(itemNew(QDBusMessage)));
        bus().disconnect(QString(), QString(), iface, QStringLiteral("AllForNow"), this, SLOT(allForNow(QDBusMessage)));
        bus().disconnect(QString(), QString(), iface, QStringLiteral("Failure"), this, SLOT(failure(QDBusMessage)));
        connected_ = false;
    }
    if (!browserPath_.isEmpty()) {
        // Sent without waiting for an answer; clearing the path keeps a second stop() from freeing
        // it again.
        bus().asyncCall(QDBusMessage::createMethodCall(QString::fromLatin1(kService), browserPath_,
                                                       QString::fromLatin1(kBrowserInterface), QStringLiteral("Free")));
        browserPath_.clear();
    }
    found_ = nullptr;
    didNotSearch_ = nullptr;
}

void TWLMDNSBrowser::itemNew(const QDBusMessage& message) {
    // Signals of other browsers (or of ours before its path is known) are told apart by path once known.
    if (!browserPath_.isEmpty() && message.path() != browserPath_) return;
    const QVariantList args = message.arguments();
    // Arguments 0 and 1 are the interface and protocol, so the domain at index 4 is the last one
    // needed.
    if (args.size() < 5 || !found_) return;
    auto service = std::make_shared<TWLMDNSService>();
    service->name = args[2].toString();
    service->type = args[3].toString();
    service->domain = args[4].toString();
    found_(service, true);
}

void TWLMDNSBrowser::allForNow(const QDBusMessage& message) {
    if (!browserPath_.isEmpty() && message.path() != browserPath_) return;
    // A null service with false marks the end of the batch; found_ stays set, so later items are
    // still reported.
    if (found_) found_(nullptr, false);
}

void TWLMDNSBrowser::failure(const QDBusMessage& message) {
    if (!browserPath_.isEmpty() && message.path() != browserPath_) return;
    if (auto fail = std::move(didNotSearch_)) fail();
}

void TWLMDNSBrowser::resolve(const std::shared_ptr<TWLMDNSService>& service, int timeoutMs, ResolveHandler handler) {
    QDBusMessage call = QDBusMessage::createMethodCall(QString::fromLatin1(kService), QStringLiteral("/"),
                                                       QString::fromLatin1(kServerInterface),
                                                       QStringLiteral("ResolveService"));
    call << kInterfaceUnspecified << kProtocolIPv4 << service->name << service->type << service->domain << kProtocolIPv4
         << 0u;
    // Has no parent and captures the service and handler but not the browser, so neither stop()
    // nor the browser's destruction ends a running resolve; the watcher deletes itself when
    // finished.
    auto* watcher = new QDBusPendingCallWatcher(bus().asyncCall(call, timeoutMs));
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher, [watcher, service, handler] {
        watcher->deleteLater();
        const QDBusMessage reply = watcher->reply();
        const QVariantList args = reply.arguments();
        // An error reply or a timeout ends here with the service unchanged. Index 9, the TXT data,
        // is the last one read, hence at least ten arguments.
        if (reply.type() != QDBusMessage::ReplyMessage || args.size() < 10) return handler(false);
        service->hostName = args[5].toString();
        service->ipv4Address = args[7].toString();
        service->port = quint16(args[8].toUInt());
        service->txtRecordData = txtWireForm(args[9]);
        handler(!service->hostName.isEmpty());
    });
}

}  // namespace TarnwellCore
