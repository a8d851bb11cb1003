/*
 * Runs tests of the event client against a live HTTP service on loopback. BackendFixture starts
 * the service on the database store of the current AppContext and points the client at its
 * address; a test then signs up a user, prepares a request and sends it. Replies arrive through
 * callbacks, so the helpers spin the main loop until a flag or an optional is filled.
 * RecordingServer can take the service's place through pointAt when a test scripts the reply or
 * inspects the request. Its handler shares state with the test thread under one mutex.
 */
#pragma once
// The event backend on loopback for the client tests: the real backend
// service over the context's event store, an operator signed up through
// the embedded sign-in, and a client pointed at the service. Also a small
// recording server that answers what a test scripts.

#include "Actions/Core/ActionProcessor.h"
#include "Actions/Core/TestAction.h"
#include "services/AppContext.h"
#include "backend/APITolvaEvents.h"
#include "platform/cloud/Auth.h"
#include "platform/cloud/BackendService.h"
#include "platform/cloud/CloudApp.h"
#include "platform/cloud/Database.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/DispatchQueue.h"
#include "support/WLog.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/http/LoopbackHttpServer.h"

#include <QUrlQuery>
#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace backendtest {

using namespace tolva;
using platform::cloud::Auth;
using platform::cloud::BackendService;

// What one request brought.
struct Recorded {
    std::string method;
    std::string path;
    std::string query;  // as sent, "a=1&b=2"
    std::string authorization;
    std::string contentType;
    std::string accept;
    std::string body;
};

// Answers every request with the scripted status and body; a request to a
// path under "/hold" waits (at most 10 s) until release().
class RecordingServer {
public:
    RecordingServer() {
        auto handler = [this](const httplib::Request& req, httplib::Response& res) {
            // Held through the whole handler except inside wait_for, which gives the mutex up.
            // Held requests can therefore overlap while the recording stays serial.
            std::unique_lock lock(mutex_);
            std::string query;
            // The path comes without the query, so it is cut from the raw target: "/a?x=1&y=2"
            // gives "x=1&y=2", and a target without '?' leaves it empty.
            const auto q = req.target.find('?');
            if (q != std::string::npos) query = req.target.substr(q + 1);
            recorded_.push_back({req.method, req.path, query, req.get_header_value("Authorization"), req.get_header_value("Content-Type"),
                                 req.get_header_value("Accept"), req.body});
            // Searching backwards from position 0 tests the start only: "/hold/1" matches,
            // "/a/hold" does not.
            if (req.path.rfind("/hold", 0) == 0) {
                ++running_;
                maxRunning_ = std::max(maxRunning_, running_);
                // Wakes awaitHeld, which waits on the same condition variable as the held
                // handlers.
                changed_.notify_all();
                changed_.wait_for(lock, std::chrono::seconds(10), [this] { return released_; });
                --running_;
            }
            // Read after the wait, so an answer() made while a request is held still decides its
            // reply.
            res.status = status_;
            res.set_content(body_, "application/json");
            // No idle connection keeps the server's end waiting.
            res.set_header("Connection", "close");
        };
        // Only these registrations record: a DELETE, for instance, neither shows up in recorded()
        // nor gets the scripted reply.
        for (auto method : {&httplib::Server::Get, &httplib::Server::Post, &httplib::Server::Put})
            (http_.server().*method)(".*", handler);
        if (!http_.start()) ADD_FAILURE() << "the recording server did not start";
    }
    // Releasing first keeps held handlers from sitting out their 10 s. The stop must happen here,
    // because http_ is the first member and so destroyed last, after the mutex and the state its
    // handler uses.
    ~RecordingServer() {
        release();
        http_.stop();
    }
    QString base() const { return http_.base(); }
    void answer(int status, std::string body) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
    }
    void release() {
        std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }
    // Waits (at most 10 s) until n requests are held.
    bool awaitHeld(int n) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(10), [&] { return running_ >= n; });
    }
    // The highest number of requests held at the same moment; requests to other paths don't count.
    int maxRunning() const {
        std::lock_guard lock(mutex_);
        return maxRunning_;
    }
    // Returns a copy taken under the lock, so a test can go through it while more requests arrive.
    std::vector<Recorded> recorded() const {
        std::lock_guard lock(mutex_);
        return recorded_;
    }

private:
    testsupport::LoopbackHttpServer http_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Recorded> recorded_;
    int status_ = 200;
    std::string body_ = "{}";
    // Stays true once set: later "/hold" requests pass without waiting.
    bool released_ = false;
    int running_ = 0;
    int maxRunning_ = 0;
};

template <class T>
struct Answer {
    // A flag of its own, because value and error are both optional and can't show by themselves
    // whether the callback ran.
    bool done = false;
    std::optional<T> value;
    std::optional<API::FetcherError> error;
};

// Waits on the main loop (at most 15 s of real time) for an answer.
template <class T>
bool await(const Answer<T>& answer) {
    return testsupport::spinUntil([&] { return answer.done; }, 15000);
}

// Stores one action on `processor` that waits for a network it never gets.
inline void storeWaitingAction(const std::shared_ptr<Actions::ActionProcessor>& processor) {
    // Set before run() so the action meets an unreachable network. The override stays in force
    // after this helper returns.
    processor->setReachabilityOverridenToReachable(false);
    auto action = std::make_shared<Actions::TestAction>(
        Actions::ActionInput::TestAction(Actions::Action::ActionResult::success, Actions::Action::InternetRequirement::internetRequiredOfflineable, true, 0),
        QUuid::createUuid());
    bool stored = false;
    processor->run(action, [&](auto) { stored = true; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return stored && processor->processingRemaining() > 0; }));
}

class BackendFixture : public ::testing::Test {
protected:
    void SetUp() override {
        platform::Defaults::standard().setValue(loggingEnabledKey, true);
        auto app = platform::cloud::CloudApp::instance();
        ASSERT_TRUE(app);
        auth = Auth::auth(app);
        auth->signOut();
        BackendService::Options options;
        options.eventProjectID = app->options().projectID;
        // The gallery app is optional; without it galleryProjectID keeps its default.
        if (auto gallery = platform::cloud::CloudApp::instance(GoogleEnvSwitcher::galleryAppName))
            options.galleryProjectID = gallery->options().projectID;
        options.store = AppContext::current().database()->store();
        service = std::make_unique<BackendService>(options);
        ASSERT_TRUE(service->start());
        // The first closure reads online only when the main queue runs it, so a change made after
        // the question still counts. The second collects the addresses in opened, where a test can
        // check them.
        client = std::make_shared<APITolvaEvents>(
            [this](std::function<void(bool)> answer) { platform::DispatchQueue::main()->async([this, answer] { answer(online); }); },
            [this](const QUrl& url) { opened.push_back(url); });
        // Must be the environment that pointAt fills, or the client would not use the loopback
        // addresses.
        client->setEnvironment([] { return GoogleEnvSwitcher::Env::production; });
        pointAt(service->baseAddress());
    }
    void TearDown() override {
        auth->signOut();
        platform::Defaults::standard().setValue(loggingEnabledKey, false);
    }

    void pointAt(const QString& base) {
        client->setBaseAddresses(GoogleEnvSwitcher::Env::production, {base, base});
        client->setDashboardAddress(GoogleEnvSwitcher::Env::production, QUrl(base));
    }

    // A failed sign-up is recorded by EXPECT and yields a default User, so the test goes on.
    Auth::User signUp(const QString& email, const QString& password = QStringLiteral("pw-123456")) {
        bool done = false;
        std::optional<Auth::User> user;
        auth->createUser(email, password, [&](const std::optional<Auth::User>& u, const std::optional<platform::Error>&) {
            user = u;
            done = true;
        });
        EXPECT_TRUE(testsupport::spinUntil([&] { return done; }));
        EXPECT_TRUE(user);
        return user.value_or(Auth::User{});
    }

    // A missing token comes back as an empty string.
    QString idToken(bool force = false) {
        QString token;
        bool done = false;
        auth->getIDToken(force, [&](const std::optional<QString>& t, const std::optional<platform::Error>&) {
            token = t.value_or(QString());
            done = true;
        });
        EXPECT_TRUE(testsupport::spinUntil([&] { return done; }));
        return token;
    }

    APITolvaEvents::Preparation prepare(const APITolvaEvents::Endpoint& endpoint) {
        std::optional<APITolvaEvents::Preparation> prepared;
        client->fetch(endpoint, [&](const APITolvaEvents::Preparation& p) { prepared = p; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return prepared.has_value(); }));
        // If no preparation arrived, one built from an error is returned, so send() still has
        // something to pass on.
        return prepared.value_or(APITolvaEvents::Preparation(API::FetcherError()));
    }

    // Prepares and sends; the reply as bytes.
    Answer<QByteArray> send(const APITolvaEvents::Endpoint& endpoint) {
        Answer<QByteArray> answer;
        client->performFetch(prepare(endpoint), [&](const std::optional<QByteArray>& body, const std::optional<API::FetcherError>& error) {
            answer = {true, body, error};
        });
        EXPECT_TRUE(await(answer));
        return answer;
    }

    // Declared before the client and the service, hence destroyed after them; the client goes
    // before the service it talks to.
    testsupport::TestEnvironment environment;  // manual time, fresh context
    std::shared_ptr<Auth> auth;
    std::unique_ptr<BackendService> service;
    std::shared_ptr<APITolvaEvents> client;
    bool online = true;
    std::vector<QUrl> opened;
};

}  // namespace backendtest
