#pragma once
// Receives a Panasonic camera's event pushes: HTTP requests on port 8000 of
// the interface that reaches the camera, each with an XML property set that
// names one event word. Each push is answered with a bare "200 OK" and
// reported once to the delegate. Runs on the main thread.
//
// Bounded against the network: connections from any host but the camera are
// closed at once; a request longer than 64 KiB, with a negative length, or
// still incomplete after 5 s is dropped; one listening socket serves every
// push.

#include "TarnwellCore/Panasonic/PanasonicEventRequest.h"
#include "platform/foundation/Clock.h"

#include <QByteArray>
#include <QHostAddress>
#include <QObject>
#include <QString>
#include <list>
#include <memory>
#include <optional>

class QTcpServer;
class QTcpSocket;

namespace TarnwellCore {

class PanasonicEventListener;

class PanasonicEventListenerDelegate {
public:
    virtual ~PanasonicEventListenerDelegate() = default;
    virtual void eventListenerDidReceive(PanasonicEventListener& listener, PanasonicEvent event) = 0;
};

class PanasonicEventListener {
public:
    static constexpr quint16 port = 8000;
    static constexpr qint64 maximumRequestLength = PanasonicEventRequest::maximumLength;
    static constexpr double sessionTimeout = 5.0;

    PanasonicEventListener();
    ~PanasonicEventListener();

    // Listens on port 8000 of the interface's IPv4 address for pushes from
    // `cameraAddress`; a running listener is stopped first.
    void startListening(const QString& interfaceName, const QString& cameraAddress);
    // Sessions already accepted go on.
    void stopListening();
    bool isListening() const;
    const std::optional<QString>& lastInterface() const { return lastInterface_; }
    int sessionCount() const { return int(sessions_.size()); }
    // Bytes held by the sessions that wait for the rest of their request.
    qint64 receivedByteCount() const {
        qint64 count = 0;
        for (const Session& session : sessions_) count += session.received.size();
        return count;
    }
    void setDelegate(std::weak_ptr<PanasonicEventListenerDelegate> delegate) { delegate_ = std::move(delegate); }

    PanasonicEventListener(const PanasonicEventListener&) = delete;
    PanasonicEventListener& operator=(const PanasonicEventListener&) = delete;

private:
    struct Session {
        QTcpSocket* socket = nullptr;
        QByteArray received;
        platform::Clock::TimerId timer = 0;
    };
    using SessionIterator = std::list<Session>::iterator;

    void acceptConnections();
    void readFrom(QTcpSocket* socket);
    void timedOut(QTcpSocket* socket);
    SessionIterator find(QTcpSocket* socket);
    void endSession(SessionIterator session);

    std::weak_ptr<PanasonicEventListenerDelegate> delegate_;
    QTcpServer* server_ = nullptr;
    QHostAddress cameraAddress_;
    std::optional<QString> lastInterface_;
    std::list<Session> sessions_;
    // Parent of every accepted connection.
    std::unique_ptr<QObject> sockets_;
    // Cleared at destruction, so that late time-outs find no listener.
    std::shared_ptr<PanasonicEventListener*> self_;
};

}  // namespace TarnwellCore
