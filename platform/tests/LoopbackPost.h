#pragma once
// A POST over plain HTTP to the backend service on loopback from a given
// loopback address (127.x.y.z), for the service's per-address limits.
#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace cloudtest {

struct Answer {
    int status = 0;
    QJsonObject body;
    QByteArray head;
};

// A POST over plain HTTP from the given loopback address, answered whole.
inline Answer post(const char* from, int port, const QString& path, const QJsonObject& body) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Password hashing is slow under the sanitizers and load: a generous bound.
    const timeval timeout{60, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    sockaddr_in source{}, to{};
    source.sin_family = to.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    to.sin_port = htons(uint16_t(port));
    Answer answer;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) == 0 && ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0) {
        const QByteArray json = QJsonDocument(body).toJson(QJsonDocument::Compact);
        const QByteArray request = "POST " + path.toUtf8() + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\nContent-Type: application/json\r\n"
                                   "Content-Length: " + QByteArray::number(json.size()) + "\r\n\r\n" + json;
        ::send(fd, request.constData(), size_t(request.size()), MSG_NOSIGNAL);
        QByteArray received;
        char buf[4096];
        for (ssize_t n; (n = ::recv(fd, buf, sizeof buf, 0)) > 0 && received.size() < 1024 * 1024;) received.append(buf, n);
        const qsizetype end = received.indexOf("\r\n\r\n");
        if (received.startsWith("HTTP/1.1 ") && end > 0) {
            answer.status = received.mid(9, 3).toInt();
            answer.head = received.left(end);
            answer.body = QJsonDocument::fromJson(received.mid(end + 4)).object();
        }
    }
    ::close(fd);
    return answer;
}

}  // namespace cloudtest
