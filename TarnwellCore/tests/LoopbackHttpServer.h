#pragma once
// A cpp-httplib server on a loopback address for tests: routes are added to
// server() before start(), which fails when the server is not running within
// 10 s; stopped with the object.

#include <httplib.h>

#include "testsupport/ServerReady.h"

#include <QString>
#include <QUrl>
#include <chrono>
#include <thread>

namespace testhttp {

class LoopbackHttpServer {
public:
    // Port 0 takes any free port.
    explicit LoopbackHttpServer(std::string address, int port = 0) : address_(std::move(address)), port_(port) {}
    ~LoopbackHttpServer() {
        server_.stop();
        if (thread_.joinable()) thread_.join();
    }
    httplib::Server& server() { return server_; }
    bool start() {
        if (port_ == 0)
            port_ = server_.bind_to_any_port(address_);
        else if (!server_.bind_to_port(address_, port_))
            return false;
        if (port_ <= 0) return false;
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        if (testsupport::waitUntilServerRuns(server_)) return true;
        server_.stop();
        thread_.join();
        return false;
    }
    QUrl url(const QString& path) const {
        return QUrl(QStringLiteral("http://%1:%2%3").arg(QString::fromStdString(address_)).arg(port_).arg(path));
    }

private:
    std::string address_;
    int port_;
    httplib::Server server_;
    std::thread thread_;
};

}  // namespace testhttp
