/*
 * Multicasts one M-SEARCH per search term from a single UDP socket and collects the answers that
 * come back to that socket. beginSearchWithTerms arms the timer and then sends; readyRead drains
 * the datagrams into receiveData, which drops repeated USNs and tells the delegate. The timer and
 * cancelSearch both end a search through finish. timerValid_ says whether a search runs, and
 * generation_ lets a late timer call see that its search is over.
 */
#include "TarnwellCore/Discovery/TWLSSDPRequest.h"

#include "TarnwellCore/Core/TWLLog.h"
#include "TarnwellCore/Discovery/TWLNetworkConfigurationHelper.h"
#include "TarnwellCore/Discovery/TWLSSDPService.h"
#include "TarnwellCore/UtilityHelpers/MainQueueTimer.h"
#include "platform/foundation/AssertOn.h"

#include <QNetworkDatagram>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace TarnwellCore {

namespace {

// A datagram socket larger than this is not an SSDP answer.
constexpr qint64 kMaxDatagram = 65507;

}  // namespace

TWLSSDPRequest::TWLSSDPRequest(QString interfaceName) : interface_(std::move(interfaceName)) {}

TWLSSDPRequest::~TWLSSDPRequest() {
    cancelTimer(searchTimer_);
    releaseSockets();
}

// For the term "ssdp:all" the last header is "ST:ssdp:all"; the empty line after it ends the
// message, as HTTP framing demands.
QByteArray TWLSSDPRequest::searchMessage(const QString& term) {
    const QStringList lines{QStringLiteral("M-SEARCH * HTTP/1.1"),
                            QStringLiteral("HOST:%1:%2").arg(QLatin1String(SSDP::multicastGroup)).arg(SSDP::port),
                            QStringLiteral("MAN:\"ssdp:discover\""), QStringLiteral("MX:%1").arg(SSDP::maxWait),
                            QStringLiteral("ST:") + term};
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n\r\n")).toUtf8();
}

void TWLSSDPRequest::beginSearchWithTerms(const QStringList& terms) {
    platform::assertOnMain();
    if (timerValid_) {
        // The running search is abandoned silently.
        releaseSockets();
        cancelTimer(searchTimer_);
        timerValid_ = false;
    }
    searchTerms_ = terms;
    deviceUUIDs_.clear();
    timerValid_ = true;
    // The timer call carries the number of its own search. If search 1 is replaced by search 2, a
    // call still carrying 1 no longer equals generation_ and is ignored.
    const quint64 generation = ++generation_;
    // Held weakly, so the timer does not keep the request alive. The object must be owned by a
    // shared_ptr, or the lock fails and the search never times out.
    std::weak_ptr<TWLSSDPRequest> weak = weak_from_this();
    searchTimer_ = afterOnMain(SSDP::searchTimeout, [weak, generation] {
        if (auto self = weak.lock()) self->timerFired(generation);
    });
    sendRequestAndListen();
}

void TWLSSDPRequest::sendRequestAndListen() {
    auto* socket = new QUdpSocket;
    // Port 0 lets the system pick a free port; devices answer a search to the port it came from,
    // so 1900 is not needed. If the bind fails, the search still counts as running until the timer
    // ends it.
    if (!socket->bind(QHostAddress::AnyIPv4, 0)) {
        TWL_LOG_ERROR(QStringLiteral("UDP socket for sending could not be created"));
        delete socket;
        return;
    }
    const int fd = int(socket->socketDescriptor());
    // Keeps the outgoing searches from being delivered back to this host.
    const unsigned char loop = 0;
    ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_LOOP, &loop, sizeof loop);

    const QString name =
        interface_.isEmpty() ? TWLNetworkConfigurationHelper::suggestedInterfaceForCameraCommunication() : interface_;
    const QString address = TWLNetworkConfigurationHelper::ipAddressOfInterface(name).value_or(QStringLiteral("0.0.0.0"));
    in_addr local{};
    ::inet_pton(AF_INET, address.toLatin1().constData(), &local);
    ip_mreq membership{};
    ::inet_pton(AF_INET, SSDP::multicastGroup, &membership.imr_multiaddr);
    membership.imr_interface = local;
    if (::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &local, sizeof local) != 0 ||
        ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof membership) != 0)
        TWL_LOG_ERROR(QStringLiteral("Binding to interface for sending got error"));

    sendSocket_ = socket;
    QObject::connect(socket, &QUdpSocket::readyRead, socket, [this] { receivePending(); });
    const QHostAddress group{QString::fromLatin1(SSDP::multicastGroup)};
    for (const QString& term : searchTerms_) socket->writeDatagram(searchMessage(term), group, SSDP::port);
}

void TWLSSDPRequest::receivePending() {
    // The socket is tested again on each turn because receiveData calls the delegate, which may
    // cancel the search and so set sendSocket_ to null.
    while (sendSocket_ && sendSocket_->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = sendSocket_->receiveDatagram(kMaxDatagram);
        receiveData(datagram.data());
    }
}

void TWLSSDPRequest::receiveData(const QByteArray& data) {
    if (data.isEmpty()) return;
    const auto location = SSDP::valueForKey(QStringLiteral("Location:"), data);
    const auto usn = SSDP::valueForKey(QStringLiteral("USN:"), data);
    if (!location || !usn) {
        TWL_LOG_ERROR(QStringLiteral("CFSocket receiveData ddUrl or uuid is nil."));
        return;
    }
    // USNs are compared as exact text, and the list is emptied only when a new search begins.
    if (deviceUUIDs_.contains(*usn)) return;
    deviceUUIDs_.append(*usn);
    if (!timerValid_) return;
    auto service = std::make_shared<TWLSSDPService>(data);
    if (auto delegate = delegate_.lock()) delegate->ssdpRequestDidFindService(*this, service);
}

void TWLSSDPRequest::timerFired(quint64 generation) {
    if (generation != generation_ || !timerValid_) return;
    finish();
}

void TWLSSDPRequest::cancelSearch() {
    platform::assertOnMain();
    finish();
}

void TWLSSDPRequest::finish() {
    releaseSockets();
    cancelTimer(searchTimer_);
    timerValid_ = false;
    ++generation_;
    // The delegate is told last, when the state is already reset, so it can start a new search
    // from inside this call. cancelSearch gets here even when no search runs, and the delegate is
    // told then too.
    if (auto delegate = delegate_.lock()) delegate->ssdpRequestDidFinish(*this);
}

void TWLSSDPRequest::releaseSockets() {
    if (!sendSocket_) return;
    sendSocket_->disconnect();
    sendSocket_->close();
    // Deleted later, not at once, because this may run inside the socket's own readyRead signal.
    sendSocket_->deleteLater();
    sendSocket_ = nullptr;
}

}  // namespace TarnwellCore
