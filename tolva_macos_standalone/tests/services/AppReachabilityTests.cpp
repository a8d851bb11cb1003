// The online state against a real HTTP server on loopback answering
// "/online.txt". Network paths come from a path source the test drives;
// time is the manual Clock.
#include "Actions/Core/ActionProcessor.h"
#include "tests/support/AppTestSupport.h"
#include "services/AppContext.h"
#include "services/GalleryServiceFlags.h"
#include "services/Reachability.h"
#include "platform/foundation/Defaults.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/WLog.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"

#include "testsupport/http/LoopbackHttpServer.h"


#include <QThread>
#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

using namespace tolva;
using platform::Clock;
using Status = NetworkPathMonitor::Status;

namespace {

// A Reachability is driven here from two sides: path reports pushed in by the test, and probes
// answered by a loopback server whose status, body and delay the test sets. The server's handler
// runs on another thread, so its settings and arrival times are shared under one mutex. Delays and
// time-outs follow the manual clock, while the HTTP exchange takes real time; tests therefore
// advance the clock for the former and spin the main loop for the latter. State changes are
// counted through notifications, and a main queue drain is needed before results can be checked.
class ProbeServer {
public:
    ProbeServer() {
        http_.server().Get("/online.txt", [this](const httplib::Request&, httplib::Response& res) {
            std::unique_lock lock(mutex_);
            // The arrival is noted before the wait, so a test can see a request that is still held
            // without an answer.
            arrivals_.push_back(Clock::shared().now());
            // Waiting releases the mutex, which lets answer() and arrivals() in meanwhile. Status
            // and body are read afterwards, so a held request gets the newest answer. The ten
            // seconds are real time and bound a forgotten hang.
            cv_.wait_for(lock, std::chrono::seconds(10), [this] { return !hang_; });
            res.status = status_;
            res.set_content(body_, "text/plain");
        });
        http_.server().set_keep_alive_max_count(1);  // no idle connection delays stop()
        EXPECT_TRUE(http_.start()) << "the probe server did not start";
    }
    ~ProbeServer() {
        // Frees a handler that is still held, so that stop() need not wait out its ten seconds.
        answer(200, "1", false);
        http_.stop();
    }
    void answer(int status, std::string body, bool hang = false) {
        std::lock_guard lock(mutex_);
        status_ = status;
        body_ = std::move(body);
        hang_ = hang;
        cv_.notify_all();
    }
    QUrl url() const { return QUrl(http_.base() + "/online.txt"); }
    std::vector<Clock::TimePoint> arrivals() {
        std::lock_guard lock(mutex_);
        return arrivals_;
    }

private:
    // Declared first and so destroyed last, after the mutex and condition its handler uses; that
    // is why the destructor stops the server before members are destroyed.
    testsupport::LoopbackHttpServer http_;
    std::mutex mutex_;
    std::condition_variable cv_;
    int status_ = 200;
    std::string body_ = "1";
    bool hang_ = false;
    std::vector<Clock::TimePoint> arrivals_;
};

// The path source the test drives; reports on the main queue like the system one.
class DrivenPath : public NetworkPathMonitor {
public:
    // Nothing is reported on start, so the state stays unknown until a test calls update(). A
    // later start replaces the handler, which moves the reports over to the newest Reachability.
    void start(Handler handler) override { handler_ = std::move(handler); }
    void update(Status s) { handler_(s); }

private:
    Handler handler_;
};

class OnlineState : public ::testing::Test {
protected:
    void SetUp() override {
        path = std::make_shared<DrivenPath>();
        reachability = Reachability::create(server.url(), path);
        apptest::drainMain();
        auto& center = platform::NotificationCenter::defaultCenter();
        tokens.push_back(center.addObserver(Reachability::wentOfflineToOnline, nullptr, nullptr,
                                            [this](const platform::Notification&) { ++toOnline; }));
        tokens.push_back(center.addObserver(Reachability::wentOnlineToOffline, nullptr, nullptr,
                                            [this](const platform::Notification&) { ++toOffline; }));
    }
    void TearDown() override {
        // The observers capture the fixture, and the notification centre outlives it, so they have
        // to be removed before the fixture is destroyed.
        for (auto& t : tokens) platform::NotificationCenter::defaultCenter().removeObserver(t);
    }

    // Probes at once and waits for its answer; returns the completion's flag.
    bool probe(int status, std::string body) {
        server.answer(status, std::move(body));
        std::optional<bool> answered;
        // The completion writes to a local variable, so the spin below must see the answer before
        // this function returns.
        reachability->forceCheckAndNotify([&](bool online) { answered = online; });
        EXPECT_TRUE(testsupport::spinUntil([&] { return answered.has_value(); }));
        return answered.value_or(false);
    }

    // Declared ahead of the server and the reachability, so it is set up before them and torn down
    // after them.
    testsupport::TestEnvironment environment;
    ProbeServer server;
    std::shared_ptr<DrivenPath> path;
    std::shared_ptr<Reachability> reachability;
    std::vector<platform::NotificationCenter::Token> tokens;
    int toOnline = 0, toOffline = 0;
};

// The first state counts as a change from unknown, so a lone "-" posts one offline notice. Repeats
// post nothing: "0", "1", "1", "-" goes offline, online, unchanged, offline, which makes one
// notice to online and two to offline.
TEST_F(OnlineState, TransitionTable) {
    // A step is an unsatisfied path ("-") or a probe answered with a body.
    struct Case {
        std::vector<const char*> steps;
        bool online;
        int toOnline, toOffline;
    };
    const Case cases[] = {
        {{"-"}, false, 0, 1},          {{"1"}, true, 1, 0},           {{"0"}, false, 0, 1},
        {{"-", "1"}, true, 1, 1},      {{"1", "-"}, false, 1, 1},     {{"1", "1"}, true, 1, 0},
        {{"-", "-"}, false, 0, 1},     {{"-", "0"}, false, 0, 1},     {{"0", "1", "1", "-"}, false, 1, 2},
    };
    for (const auto& c : cases) {
        // A new instance brings the state back to unknown for each row. The counters are cleared
        // after the drain so that they cover this row's steps alone.
        reachability = Reachability::create(server.url(), path);
        apptest::drainMain();
        toOnline = toOffline = 0;
        EXPECT_FALSE(reachability->state().has_value());
        std::vector<bool> waited;
        reachability->checkOnline([&](bool online) { waited.push_back(online); });
        apptest::drainMain();
        EXPECT_TRUE(waited.empty()) << "answered before the first state";
        for (const char* step : c.steps) {
            if (std::string(step) == "-") {
                path->update(Status::unsatisfied);
            } else {
                probe(200, step);
            }
            apptest::drainMain();
        }
        const std::string name = ::testing::PrintToString(c.steps);
        EXPECT_EQ(reachability->state(), c.online) << name;
        EXPECT_EQ(toOnline, c.toOnline) << name;
        EXPECT_EQ(toOffline, c.toOffline) << name;
        ASSERT_EQ(waited.size(), 1u) << name << ": the waiting block runs once";
        // The waiting block gets the first state and not the last: for "1", "-" it is told true
        // although the row ends offline.
        EXPECT_EQ(waited[0], std::string(c.steps[0]) == "1") << name;
    }
}

TEST_F(OnlineState, OnlyTheFirstCharacterOfTheBodyCounts) {
    struct Case {
        int status;
        std::string body;
        bool online;
    };
    // The status code is ignored, so 500 with "1" is online. The last row joins the 1 with a
    // combining keycap into a single different character. The literal "\xff" "1" is split because
    // the digit would otherwise be read as part of the hex escape.
    const Case cases[] = {
        {200, "1", true},          {200, "1\n", true},   {200, "10", true},       {500, "1", true},
        {200, "1 online", true},   {200, "0", false},    {200, "", false},        {200, " 1", false},
        {200, "\xff" "1", false},  {404, "<html>", false}, {200, "1\xe2\x83\xa3", false},  // keycap 1: another character
    };
    for (const auto& c : cases) {
        EXPECT_EQ(probe(c.status, c.body), c.online) << c.status << " " << c.body;
        EXPECT_EQ(reachability->state(), c.online);
    }
}

TEST_F(OnlineState, ABurstOfSatisfiedPathsMakesOneProbeAfterTheLast) {
    const auto start = Clock::shared().now();
    path->update(Status::satisfied);
    apptest::advanceAndDrain(0.1);
    path->update(Status::satisfied);
    apptest::advanceAndDrain(0.1);
    path->update(Status::satisfied);
    apptest::advanceAndDrain(0.4);  // now 0.6 s: the throttled probe has started
    ASSERT_TRUE(testsupport::spinUntil([&] { return reachability->state().has_value(); }));
    const auto arrivals = server.arrivals();
    ASSERT_EQ(arrivals.size(), 1u);
    // Arrivals are stamped in manual time, so the expected value is the sum of the advances, 0.1 +
    // 0.1 + 0.4 = 0.6 s, however long the request takes in real time.
    EXPECT_NEAR(platform::toSeconds(arrivals[0] - start), 0.6, 0.011);
    EXPECT_EQ(reachability->state(), true);
    EXPECT_EQ(toOnline, 1);
    // Two more seconds of clock time show that the first two reports left no probes of their own
    // waiting.
    apptest::advanceAndDrain(2.0, 0.1);
    EXPECT_EQ(server.arrivals().size(), 1u);
}

TEST_F(OnlineState, UnsatisfiedPathWhileAProbeIsPendingGoesOfflineAtOnce) {
    path->update(Status::satisfied);
    apptest::advanceAndDrain(0.1);
    path->update(Status::unsatisfied);
    apptest::drainMain();
    EXPECT_EQ(reachability->state(), false);
    EXPECT_EQ(toOffline, 1);
    // Going offline does not cancel the probe asked for by the earlier report. Its answer "1" then
    // turns the state back to online, though the last path report was unsatisfied.
    apptest::advanceAndDrain(0.3);  // the pending probe still runs
    ASSERT_TRUE(testsupport::spinUntil([&] { return reachability->state() == true; }));
    EXPECT_EQ(toOnline, 1);
}

TEST_F(OnlineState, AProbeWithoutAnswerEndsOfflineAfterItsTimeOut) {
    server.answer(200, "1", /*hang=*/true);
    std::optional<bool> answered;
    reachability->forceCheckAndNotify([&](bool online) { answered = online; });
    // The request must have reached the server before time moves on, so that the time-out is
    // measured on a probe under way.
    ASSERT_TRUE(testsupport::spinUntil([&] { return server.arrivals().size() == 1; }));
    apptest::advanceAndDrain(14.9, 0.5);
    EXPECT_FALSE(answered.has_value());
    // At 14.9 s there is no answer yet, and this step reaches 15.1 s, so the time-out lies between
    // the two.
    apptest::advanceAndDrain(0.2);
    ASSERT_TRUE(testsupport::spinUntil([&] { return answered.has_value(); }));
    EXPECT_EQ(answered, false);
    EXPECT_EQ(reachability->state(), false);
    EXPECT_EQ(toOffline, 1);
}

TEST_F(OnlineState, AnswersAreAlwaysDeliveredOnTheMainQueue) {
    reachability->checkOnline({});  // no block: no effect
    EXPECT_FALSE(reachability->isOnline()) << "unknown reads as offline";

    std::vector<std::pair<bool, bool>> answers;  // (online, on main thread)
    const auto record = [&](bool online) { answers.emplace_back(online, QThread::currentThread() == qApp->thread()); };
    // Joining the thread makes sure the block is registered before the path reports, and the
    // answer still comes on the main thread.
    std::thread([&] { reachability->checkOnline(record); }).join();  // waits for the first state
    path->update(Status::unsatisfied);
    apptest::drainMain();
    ASSERT_EQ(answers.size(), 1u);

    reachability->checkOnline(record);
    // The state is already known here, yet the block runs only once the main queue is drained, so
    // callers need not expect to be re-entered.
    EXPECT_EQ(answers.size(), 1u) << "never inside the call";
    std::thread([&] { reachability->checkOnlineForActionQueue([&](bool online, bool second) {
                          EXPECT_FALSE(second);
                          record(online);
                      }); }).join();
    apptest::drainMain();
    // One answer came from the block that waited for the first state, one from the call on this
    // thread and one from the worker's action queue check.
    ASSERT_EQ(answers.size(), 3u);
    for (const auto& [online, onMain] : answers) {
        EXPECT_FALSE(online);
        EXPECT_TRUE(onMain);
    }
}

TEST_F(OnlineState, PokesTheActionQueueOnlyAfterTheGalleryClientFlag) {
    auto processor = Actions::ActionProcessor::makeStandard();
    // Kept past static destruction: a serial queue torn down after the Qt
    // application object waits for ever for its thread. (Volatile, so that the
    // pointer is stored and the leak checker sees it held.)
    static auto* volatile keep = new std::shared_ptr<Actions::ActionProcessor>(processor);
    (void)keep;
    {
        // The context fills the process-wide slot and empties it at its end.
        AppContext::Options options;
        options.actionProcessor = processor;
        AppContext owner(std::move(options));
        // Poking goes through this process-wide slot, so the context must be alive for the checks
        // below to count anything.
        ASSERT_EQ(Actions::ActionProcessor::shared(), processor);
        int asked = 0;
        processor->setPaused(true);  // nothing of the queue's own runs
        processor->setReachability([&](Actions::ActionProcessor::ReachabilityReply reply) {
            ++asked;
            reply(false, false);
        });
        asked = 0;  // setting the provider asks it once
        // This sets the first state and posts the offline notice, but the gallery flag is not yet
        // set and the queue is not asked.
        reachability->notifyOfNewStateAndSet(false);
        EXPECT_EQ(asked, 0);
        GalleryServiceFlags::didCallReachabilityChanged() = true;
        platform::Defaults::standard().setValue(loggingEnabledKey, true);
        testing::internal::CaptureStdout();
        reachability->notifyOfNewStateAndSet(false);  // no change: still poked
        const std::string log = testing::internal::GetCapturedStdout();
        platform::Defaults::standard().setValue(loggingEnabledKey, false);
        EXPECT_NE(log.find(" - Reachability notifyOfNewStateAndSet: offline - no change\n"), std::string::npos) << log;
        EXPECT_EQ(toOffline, 1) << "nothing posted for an unchanged state";
        // An unchanged state still pokes the queue once the flag is set. The probe that follows
        // changes the state to online and makes it two.
        EXPECT_EQ(asked, 1);
        EXPECT_TRUE(probe(200, "1"));
        EXPECT_EQ(asked, 2);
        // The provider refers to the local counter, while the processor lives on through the kept
        // pointer, so it is taken out before the counter goes.
        processor->setReachability({});
    }
    EXPECT_FALSE(Actions::ActionProcessor::shared());
}

TEST(OnlineStateFallback, TheSharedInstanceProbesTheConfiguredAddressAndAlwaysReachesAState) {
    // Whatever this machine offers (a network-information backend or only its
    // interfaces), the first state is determined: a satisfied path probes the
    // address from the defaults and is online by its answer, any other path
    // is offline without a probe.
    std::optional<Status> path;
    auto monitor = NetworkPathMonitor::system();
    monitor->start([&](Status status) {
        // Later reports are ignored, as the comparison below is with the first path seen.
        if (!path) path = status;
    });
    ASSERT_TRUE(testsupport::spinUntil([&] { return path.has_value(); }));
    const bool satisfied = *path == Status::satisfied;

    ProbeServer server;
    // The address is stored before shared() is called, and the check on onlineTxtURL confirms that
    // the instance took it from there.
    platform::Defaults::standard().setValue(Reachability::onlineTxtURLKey, server.url().toString());
    Reachability& reachability = Reachability::shared();
    EXPECT_EQ(reachability.onlineTxtURL(), server.url());
    std::optional<bool> first;
    reachability.checkOnline([&](bool online) { first = online; });
    ASSERT_TRUE(testsupport::spinUntil([&] { return first.has_value(); }));
    EXPECT_EQ(reachability.state(), first);
    // The server answers "1" unless told otherwise, so a satisfied path ends online after one
    // request, and any other path ends offline with none.
    EXPECT_EQ(*first, satisfied);
    EXPECT_EQ(server.arrivals().size(), satisfied ? 1u : 0u);
}

}  // namespace
