/*
 * Accepts the camera's connections, gathers each request until it is whole, answers it and hands
 * its event to the delegate. acceptConnections opens a Session with a time-out and readFrom feeds
 * it; a full request, a refusal, excess length, a disconnect or the timer ends it. Handlers find
 * their session by socket pointer, so one that runs after the session is gone does nothing.
 */
#include "TarnwellCore/Panasonic/PanasonicEventListener.h"

#include "TarnwellCore/Discovery/TWLNetworkConfigurationHelper.h"
#include "platform/foundation/AssertOn.h"
#include "platform/foundation/DispatchQueue.h"

#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>

namespace TarnwellCore {

namespace {

void say(const QString& line) {
    std::fputs((line + QLatin1Char('\n')).toUtf8().constData(), stdout);
    std::fflush(stdout);
}

}  // namespace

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
    // Set after stopListening, which clears it, and before the steps that can fail, so
    // lastInterface names the wanted interface even when listening didn't start.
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
    delete server_;
    server_ = nullptr;
}

void PanasonicEventListener::acceptConnections() {
    // The server is tested on each round because readFrom can reach the delegate, which may call
    // stopListening.
    while (server_ && server_->hasPendingConnections()) {
        QTcpSocket* socket = server_->nextPendingConnection();
        // A pending connection is a child of the server and would be deleted with it; the new
        // parent lets accepted sessions outlive stopListening.
        socket->setParent(sockets_.get());
        // An address that can't be converted gives 0, so a null camera address could equal such a
        // peer's; the isNull test rules that out.
        if (socket->peerAddress().toIPv4Address() != cameraAddress_.toIPv4Address() || cameraAddress_.isNull()) {
            socket->abort();
            socket->deleteLater();
            continue;
        }
        std::weak_ptr<PanasonicEventListener*> weak = self_;
        Session session;
        session.socket = socket;
        session.timer = platform::Clock::shared().scheduleAfter(platform::seconds(sessionTimeout), [weak, socket] {
            // The work moves to the main thread, where sessions_ is used; the weak pointer is
            // checked there because the listener may be gone by then.
            platform::DispatchQueue::main()->async([weak, socket] {
                if (auto self = weak.lock(); self && *self) (*self)->timedOut(socket);
            });
        });
        sessions_.push_back(session);
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { readFrom(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, [this, socket] {
            if (auto it = find(socket); it != sessions_.end()) endSession(it);
        });
        // Bytes may have arrived before readyRead was connected, and no further signal need come
        // for them.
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
    // Signals are cut before abort, which would otherwise emit disconnected and run its handler in
    // the middle of this clean-up.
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
    // One byte over the limit is enough to tell that a request is too long, so a session never
    // holds more than that.
    it->received += socket->read(maximumRequestLength + 1 - it->received.size());
    const PanasonicEventRequest request = PanasonicEventRequest::read(it->received);
    switch (request.state) {
    case PanasonicEventRequest::State::incomplete:
        if (it->received.size() > maximumRequestLength) endSession(it);
        return;
    case PanasonicEventRequest::State::ignored:
        return;  // no reply; the time-out ends the session
    case PanasonicEventRequest::State::refused:
        return endSession(it);
    case PanasonicEventRequest::State::complete:
        break;
    }
    platform::Clock::shared().cancel(it->timer);
    sessions_.erase(it);
    socket->disconnect();
    socket->write("HTTP/1.1 200 OK\r\n\r\n");
    // Closes once the reply is written.
    QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    socket->disconnectFromHost();
    // If the socket is already closed by now, disconnected won't come any more, so it is released
    // here.
    if (socket->state() == QAbstractSocket::UnconnectedState) socket->deleteLater();
    // A complete request without an event is still answered, but not reported.
    if (!request.event) return;
    if (auto delegate = delegate_.lock()) delegate->eventListenerDidReceive(*this, *request.event);
}

}  // namespace TarnwellCore
