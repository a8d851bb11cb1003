#pragma once
// An HTTP server on a loopback address at a free port. Handlers go on
// server() before start(); it listens on a thread of its own until stop()
// or its end. A test's server whose handlers read the test's state calls
// stop() first in its own destructor, before that state goes.

#include <QString>
#include <httplib.h>
#include <string>
#include <thread>

namespace testsupport {

class LoopbackHttpServer {
public:
    explicit LoopbackHttpServer(std::string address = "127.0.0.1");
    ~LoopbackHttpServer();
    LoopbackHttpServer(const LoopbackHttpServer&) = delete;
    LoopbackHttpServer& operator=(const LoopbackHttpServer&) = delete;

    httplib::Server& server() { return server_; }
    // Binds a free port and listens; true once the listener runs (at most
    // 10 s: a stop() before it runs would leave it in accept() for ever).
    bool start();
    // Stops listening and joins the thread; again, it does nothing.
    void stop();
    bool running() const { return server_.is_running(); }
    int port() const { return port_; }
    // "http://<address>:<port>"
    QString base() const;

private:
    std::string address_;
    httplib::Server server_;
    std::thread thread_;
    int port_ = 0;
};

}  // namespace testsupport
