#pragma once
// A Panasonic camera's event push: one TCP connection from the camera's
// address to the listener's port 8000, an HTTP request written in pieces.

#include <QByteArray>
#include <QList>
#include <QString>

namespace panasonicsim {

// The body the camera pushes for an event word.
QByteArray eventBody(const QString& word);
// A whole push: request line, the header lines given, blank line and body.
QByteArray eventPush(const QByteArray& body, const QByteArray& headerLines);

class EventPusher {
public:
    // Connects from `from` to to:port; isConnected() tells whether it worked.
    EventPusher(const QString& from, const QString& to, quint16 port = 8000, int timeoutMs = 5000);
    ~EventPusher();
    bool isConnected() const { return socket_ >= 0; }
    bool write(const QByteArray& bytes);
    // Reads until the peer closes or `timeoutMs` passes; at most 64 KiB.
    QByteArray readUntilClosed(int timeoutMs = 10000);
    // True when the peer has closed the connection within `timeoutMs`.
    bool waitForClose(int timeoutMs = 10000);
    // Without waiting: true once the peer has closed; bytes read meanwhile are kept.
    bool isClosed();
    const QByteArray& receivedSoFar() const { return received_; }

private:
    int socket_ = -1;
    QByteArray received_;
    bool closed_ = false;
};

}  // namespace panasonicsim
