#include "TarnwellCore/Panasonic/PanasonicEventListener.h"

#include "TarnwellCore/Discovery/TWLNetworkConfigurationHelper.h"
#include "TarnwellCore/UtilityHelpers/TWLXMLDocument.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/DispatchQueue.h"

#include <QStringList>
#include <QTcpServer>
#include <QTcpSocket>
#include <array>
#include <cstdio>

namespace TarnwellCore {

namespace {

constexpr std::array<const char*, 6> eventWords{"busy", "update", "lens_Update", "lens_Atta", "mod_Rec", "mod_Play"};

void say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

// An optional sign and digits only.
std::optional<qint64> contentLength(const QString& text) {
    const qsizetype start = (text.startsWith(QLatin1Char('+')) || text.startsWith(QLatin1Char('-'))) ? 1 : 0;
    if (start == text.size()) return std::nullopt;
    for (qsizetype i = start; i < text.size(); ++i)
        if (text.at(i) < QLatin1Char('0') || text.at(i) > QLatin1Char('9')) return std::nullopt;
    bool ok = false;
    const qint64 value = text.toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

}  // namespace

QString rawValue(PanasonicEvent event) { return QLatin1String(eventWords.at(size_t(event))); }

std::optional<PanasonicEvent> panasonicEventFromRawValue(const QString& word) {
    for (size_t i = 0; i < eventWords.size(); ++i)
        if (word == QLatin1String(eventWords[i])) return PanasonicEvent(i);
    return std::nullopt;
}

std::optional<PanasonicEvent> PanasonicEventListener::eventFromBody(const QByteArray& body) {
    const auto document = TWLXMLDocument::parse(body);
    if (!document) return std::nullopt;
    const TWLXMLElement sync = document->root().firstChild("property").firstChild("X_Panasonic_Cam_Sync");
    if (!sync) return std::nullopt;
    return panasonicEventFromRawValue(sync.text());
}

PanasonicEventListener::Request PanasonicEventListener::readRequest(const QByteArray& received) {
    using State = Request::State;
    const qsizetype end = received.indexOf("\r\n\r\n");
    if (end < 0) return {received.size() > maximumRequestLength ? State::refused : State::incomplete, std::nullopt};
    const QByteArray headerBlock = received.left(end);
    const QString header = QString::fromUtf8(headerBlock);
    if (header.toUtf8() != headerBlock) return {State::ignored, std::nullopt};  // not UTF-8
    std::optional<QString> lengthText;
    for (const QString& line : header.split(QStringLiteral("\r\n"))) {
        const qsizetype colon = line.indexOf(QLatin1Char(':'));
        if (colon < 0) continue;
        if (line.left(colon).toLower().trimmed() == QLatin1String("content-length")) lengthText = line.mid(colon + 1).trimmed();
    }
    const auto length = lengthText ? contentLength(*lengthText) : std::nullopt;
    if (!length) return {State::ignored, std::nullopt};
    if (*length < 0 || *length > maximumRequestLength) return {State::refused, std::nullopt};
    const QByteArray body = received.mid(end + 4);
    if (body.size() < *length) return {State::incomplete, std::nullopt};
    return {State::complete, eventFromBody(body)};
}

PanasonicEventListener::PanasonicEventListener()
    : sockets_(std::make_unique<QObject>()), self_(std::make_shared<PanasonicEventListener*>(this)) {}

PanasonicEventListener::~PanasonicEventListener() {
    *self_ = nullptr;
    stopListening();
    while (!sessions_.empty()) endSession(sessions_.begin());
    // Replies still being written end with their connections.
    sockets_.reset();
}

bool PanasonicEventListener::isListening() const { return server_ != nullptr; }

void PanasonicEventListener::startListening(const QString& interfaceName, const QString& cameraAddress) {
    platform::assertOnMain();
    if (server_) stopListening();
    lastInterface_ = interfaceName;
    cameraAddress_ = QHostAddress(cameraAddress);
    const auto address = TWLNetworkConfigurationHelper::ipAddressOfInterface(interfaceName);
    if (!address) return say(QStringLiteral("Can't get ip!!"));
    auto* server = new QTcpServer();
    if (!server->listen(QHostAddress(*address), port)) {
        say(QStringLiteral("Got error!! -1"));
        delete server;
        return;
    }
    QObject::connect(server, &QTcpServer::newConnection, server, [this] { acceptConnections(); });
    server_ = server;
}

void PanasonicEventListener::stopListening() {
    lastInterface_.reset();
    if (!server_) return;
    server_->disconnect();
    server_->close();
    server_->deleteLater();
    server_ = nullptr;
}

void PanasonicEventListener::acceptConnections() {
    while (server_ && server_->hasPendingConnections()) {
        QTcpSocket* socket = server_->nextPendingConnection();
        socket->setParent(sockets_.get());
        if (socket->peerAddress().toIPv4Address() != cameraAddress_.toIPv4Address() || cameraAddress_.isNull()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        std::weak_ptr<PanasonicEventListener*> weak = self_;
        Session session;
        session.socket = socket;
        session.timer = platform::Clock::shared().scheduleAfter(platform::seconds(sessionTimeout), [weak, socket] {
            platform::DispatchQueue::main()->async([weak, socket] {
                if (auto self = weak.lock(); self && *self) (*self)->timedOut(socket);
            });
        });
        sessions_.push_back(session);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { readFrom(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            if (auto it = find(socket); it != sessions_.end()) endSession(it);
        });
        readFrom(socket);
    }
}

PanasonicEventListener::SessionIterator PanasonicEventListener::find(QTcpSocket* socket) {
    for (auto it = sessions_.begin(); it != sessions_.end(); ++it)
        if (it->socket == socket) return it;
    return sessions_.end();
}

void PanasonicEventListener::endSession(SessionIterator session) {
    platform::Clock::shared().cancel(session->timer);
    QTcpSocket* socket = session->socket;
    sessions_.erase(session);
    socket->disconnect();
    socket->abort();
    socket->deleteLater();
}

void PanasonicEventListener::timedOut(QTcpSocket* socket) {
    if (auto it = find(socket); it != sessions_.end()) endSession(it);
}

void PanasonicEventListener::readFrom(QTcpSocket* socket) {
    auto it = find(socket);
    if (it == sessions_.end()) return;
    it->received += socket->read(maximumRequestLength + 1 - it->received.size());
    const Request request = readRequest(it->received);
    switch (request.state) {
    case Request::State::incomplete:
        if (it->received.size() > maximumRequestLength) endSession(it);
        return;
    case Request::State::ignored:
        return;  // no reply; the time-out ends the session
    case Request::State::refused:
        return endSession(it);
    case Request::State::complete:
        break;
    }
    platform::Clock::shared().cancel(it->timer);
    sessions_.erase(it);
    socket->disconnect();
    socket->write("HTTP/1.1 200 OK\r\n\r\n");
    // Closes once the reply is written.
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
    if (!request.event) return;
    if (auto delegate = delegate_.lock()) delegate->eventListenerDidReceive(*this, *request.event);
}

}  // namespace TarnwellCore
