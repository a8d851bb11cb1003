/*
 * Answers GET requests on loopback from a table that tests can change while the server runs. A
 * request is counted and its Host header recorded before any waiting, and only then is its reply
 * looked up, so a held request is already in the counts. One mutex guards the tables, and one
 * condition variable works both ways: handlers announce that they are held, and a release wakes
 * them. To catch a request in flight, hold its path before it is sent, wait with awaitHolding,
 * then release.
 */
#pragma once
// A media host on loopback for the download tests: serves scripted bodies
// and statuses by path, counts requests, and holds requests to chosen paths
// (at most 20 s) until released.

#include "testsupport/MainLoop.h"
#include "testsupport/http/LoopbackHttpServer.h"

#include <QByteArray>
#include <QString>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace assettest {

class MediaHost {
public:
    struct Reply {
        int status = 200;
        std::string body;
    };

    explicit MediaHost(const std::string& address = "127.0.0.1") : http_(address) {
        http_.server().Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            ++requests_[req.path];
            hosts_.push_back(req.get_header_value("Host"));
            if (held_.count(req.path)) {
                ++holding_;
                changed_.notify_all();
                // The wait gives up the mutex, so serve, release and other requests go on while
                // this one is held.
                changed_.wait_for(lock, std::chrono::seconds(20), [&] { return !held_.count(req.path); });
                --holding_;
            }
            // Looked up after the wait, so a reply set while the request was held is the one sent.
            const auto it = replies_.find(req.path);
            const Reply reply = it == replies_.end() ? Reply{404, "<html>no such object</html>"} : it->second;
            res.status = reply.status;
            res.set_content(reply.body, "application/octet-stream");
            res.set_header("Connection", "close");
        });
        if (!http_.start()) ADD_FAILURE() << "the media host did not start";
    }
    ~MediaHost() {
        {
            std::lock_guard lock(mutex_);
            // Emptying the set lets waiting handlers finish at once, not after 20 s. The lock must
            // be given up before the server stops, because those handlers need it to go on.
            held_.clear();
            changed_.notify_all();
        }
        http_.stop();
    }
    int port() const { return http_.port(); }
    void serve(const std::string& path, std::string body, int status = 200) {
        std::lock_guard lock(mutex_);
        replies_[path] = {status, std::move(body)};
    }
    void hold(const std::string& path) {
        std::lock_guard lock(mutex_);
        held_.insert(path);
    }
    void release(const std::string& path) {
        std::lock_guard lock(mutex_);
        held_.erase(path);
        changed_.notify_all();
    }
    // Waits (at most 20 s) until n requests are held.
    bool awaitHolding(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(20), [&] { return holding_ >= n; });
    }
    int holding() const {
        std::lock_guard lock(mutex_);
        return holding_;
    }
    int requests(const std::string& path) const {
        std::lock_guard lock(mutex_);
        const auto it = requests_.find(path);
        return it == requests_.end() ? 0 : it->second;
    }
    int totalRequests() const {
        std::lock_guard lock(mutex_);
        int n = 0;
        for (const auto& [path, count] : requests_) n += count;
        return n;
    }
    std::vector<std::string> hosts() const {
        std::lock_guard lock(mutex_);
        return hosts_;
    }

private:
    testsupport::LoopbackHttpServer http_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::map<std::string, Reply> replies_;
    std::map<std::string, int> requests_;
    std::set<std::string> held_;
    std::vector<std::string> hosts_;
    int holding_ = 0;
};

}  // namespace assettest
