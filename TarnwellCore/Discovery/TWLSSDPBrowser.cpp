/*
 * Listens for SSDP packets on a shared multicast UDP socket and keeps a cache of the services
 * heard, keyed by USN. Each datagram runs from receivePending() to handleDatagram(), which adds or
 * removes a cache entry and then tells the observer and the delegate, in that order. A socket
 * error ends the search through the same path as stopSearching(), and then reaches the delegate.
 * Searching, stopping and packet handling belong on the main thread.
 */
#include "TarnwellCore/Discovery/TWLSSDPBrowser.h"

#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Discovery/TWLSSDPService.h"
#include "platform/foundation/AssertOn.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

namespace TarnwellCore {

namespace {

constexpr qint64 kMaxDatagram = 65507;

platform::Error socketError(const QUdpSocket& socket) {
    return platform::Error(QStringLiteral("QAbstractSocket"), int(socket.error()),
                           {{QStringLiteral("NSLocalizedDescription"), socket.errorString()}});
}

}  // namespace

TWLSSDPBrowser::TWLSSDPBrowser(quint16 port) : port_(port) {}

TWLSSDPBrowser::~TWLSSDPBrowser() {
    tearDownSockets();
}

bool TWLSSDPBrowser::beginSearchingForServices(std::optional<platform::Error>* error) {
    platform::assertOnMain();
    // A second start while the socket is open succeeds and changes nothing.
    if (socket_) return true;
    auto* socket = new QUdpSocket;
    // Sharing the address lets this socket bind beside other SSDP listeners on the same machine
    // that share the port too.
    const bool ok = socket->bind(QHostAddress::AnyIPv4, port_,
                                 QAbstractSocket::ShareAddress | QAbstractSocket::ReuseAddressHint) &&
                    socket->joinMulticastGroup(QHostAddress(QString::fromLatin1(SSDP::multicastGroup)));
    if (!ok) {
        if (error) *error = socketError(*socket);
        delete socket;
        return false;
    }
    socket_ = socket;
    QObject::connect(socket, &QUdpSocket::readyRead, socket, [this] { receivePending(); });
    QObject::connect(socket, &QAbstractSocket::errorOccurred, socket, [this](QAbstractSocket::SocketError e) {
        // A datagram that cannot be read is dropped; a closed socket stops the browser.
        if (e != QAbstractSocket::DatagramTooLargeError && e != QAbstractSocket::TemporaryError) socketFailed();
    });
    return true;
}

void TWLSSDPBrowser::socketFailed() {
    // The error is taken first because stopSearching() sets socket_ to null.
    const platform::Error error = socketError(*socket_);
    TWL_LOG_ERROR(QStringLiteral("Socket closed with error %1").arg(socket_->errorString()));
    stopSearching();
    if (auto delegate = delegate_.lock()) delegate->ssdpBrowserDidStopWithError(*this, error);
}

void TWLSSDPBrowser::stopSearching() {
    platform::assertOnMain();
    tearDownSockets();
    cache_.clear();
    // Called even when no search was running, and after the cache is emptied, so the observer sees
    // no services.
    if (observer_) observer_();
}

void TWLSSDPBrowser::tearDownSockets() {
    if (!socket_) return;
    // Signals are cut before closing so that none reaches this object any more. Deletion is
    // deferred because this can run inside one of the socket's own signals, as it does after an
    // error.
    socket_->disconnect();
    socket_->close();
    socket_->deleteLater();
    socket_ = nullptr;
}

// The socket is tested again before each datagram because a delegate or observer may stop the
// search while one is handled.
void TWLSSDPBrowser::receivePending() {
    while (socket_ && socket_->hasPendingDatagrams()) handleDatagram(socket_->receiveDatagram(kMaxDatagram).data());
}

void TWLSSDPBrowser::handleDatagram(const QByteArray& data) {
    platform::assertOnMain();
    if (data.isEmpty()) return;
    const auto location = SSDP::valueForKey(QStringLiteral("Location:"), data);
    const auto usn = SSDP::valueForKey(QStringLiteral("USN:"), data);
    const SSDP::PacketKind kind = SSDP::kindOfPacket(data);
    if (kind == SSDP::PacketKind::SearchRequest) return;
    bool byebye = false;
    if (kind == SSDP::PacketKind::Announcement)
        if (const auto nts = SSDP::valueForKey(QStringLiteral("NTS:"), data))
            byebye = nts->compare(QLatin1String("ssdp:byebye"), Qt::CaseInsensitive) == 0;
    // A byebye needs only the USN to find its cache entry; any other packet must also say where
    // the service is.
    if (!usn || (!byebye && !location)) {
        TWL_LOG_DEBUG(QStringLiteral("Got service with missing location or UUID!: %1").arg(QString::fromUtf8(data)));
        return;
    }
    // Only changes are reported: a repeated announcement of a cached USN, or a byebye for an
    // unknown one, does nothing. A cached service therefore keeps the data of its first packet
    // until a byebye or a stop.
    const auto cached = cache_.constFind(*usn);
    if (cached != cache_.cend() && byebye) {
        // The pointer is copied before the removal, which invalidates the iterator and could free
        // the service the delegate is about to receive.
        const auto service = *cached;
        cache_.remove(*usn);
        if (observer_) observer_();
        if (auto delegate = delegate_.lock()) delegate->ssdpBrowserDidLoseSightOfService(*this, service);
    } else if (cached == cache_.cend() && !byebye) {
        auto service = std::make_shared<TWLSSDPService>(data);
        cache_.insert(*usn, service);
        if (observer_) observer_();
        if (auto delegate = delegate_.lock()) delegate->ssdpBrowserDidDiscoverService(*this, service);
    }
}

}  // namespace TarnwellCore
