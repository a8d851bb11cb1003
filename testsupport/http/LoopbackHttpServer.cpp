/*
 * Runs an httplib server on a thread of its own: start() binds before the thread exists, so port_
 * is known when it returns, and the destructor ends and joins the thread through stop().
 */
#include "testsupport/http/LoopbackHttpServer.h"

#include "testsupport/ServerReady.h"

namespace testsupport {

LoopbackHttpServer::LoopbackHttpServer(std::string address) : address_(std::move(address)) {}

LoopbackHttpServer::~LoopbackHttpServer() { stop(); }

bool LoopbackHttpServer::start() {
    port_ = server_.bind_to_any_port(address_);
    if (port_ <= 0) return false;
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    return waitUntilServerRuns(server_);
}

void LoopbackHttpServer::stop() {
    // No joinable thread means start() never got past binding, or stop() has already run.
    if (!thread_.joinable()) return;
    waitUntilServerRuns(server_);  // a stop() before it runs does nothing
    server_.stop();
    thread_.join();
}

QString LoopbackHttpServer::base() const {
    return QStringLiteral("http://%1:%2").arg(QString::fromStdString(address_)).arg(port_);
}

}  // namespace testsupport
