// The card-slot operation queue of a two-slot Olympus camera against the
// simulator's "set_playtargetslot.cgi".

#include "TarnwellCore/Core/TWLError.h"
#include "TarnwellCore/Olympus/TWLOlympusService.h"
#include "TarnwellCore/Olympus/TWLOlympusSlotOperationQueue.h"
#include "platform/foundation/Clock.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/olympus/OlympusCameraSimulator.h"

#include <gtest/gtest.h>

using namespace TarnwellCore;
using olympussim::OlympusCameraSimulator;
using Queue = TWLOlympusSlotOperationQueue;

namespace {

// Connects a queue to a simulated camera through a real service, so each slot switch becomes an
// HTTP request that switches() can list. The members are destroyed in reverse order, the queue
// first and the test environment last.
struct Fixture {
    explicit Fixture(const char* address) : camera(address) {
        EXPECT_TRUE(camera.start());
        service = TWLOlympusService::create(camera.host(), "kiosk");
        service->setPort(camera.port());
        // The switch block holds its own reference to the service instead of capturing the
        // fixture, so the service lives as long as the queue can still call it.
        auto s = service;
        queue = Queue::create([s](const QString& slot, Queue::SwitchAnswer answer) {
            // The request's error is passed straight on as the answer, and no error means that the
            // switch succeeded.
            s->requestHandler().performRequest("set_playtargetslot.cgi", *s, {{"targetslot", slot}},
                                               [answer](const auto& error, const auto&, const auto&) { answer(error); });
        });
    }
    std::vector<std::string> switches() const {
        std::vector<std::string> result;
        for (const auto& r : camera.requests())
            if (r.path == "/set_playtargetslot.cgi") result.push_back(r.query);
        return result;
    }
    testsupport::TestEnvironment env;
    OlympusCameraSimulator camera;
    std::shared_ptr<TWLOlympusService> service;
    std::shared_ptr<Queue> queue;
};

// An operation that records its error and completes at once.
Queue::Operation recording(std::vector<std::optional<int>>& errors) {
    // The vector is captured by reference and must outlive every operation queued with it. Calling
    // the completion is what lets the queue go on to the next operation.
    return [&errors](const std::optional<platform::Error>& error, Queue::Completion completion) {
        errors.push_back(error ? std::optional(error->code) : std::nullopt);
        completion();
    };
}

}  // namespace

TEST(OlympusSlotQueue, SwitchesOnlyWhenTheSlotChanges) {
    Fixture f("127.0.0.203");
    std::vector<std::optional<int>> errors;
    // Slot 1 needs a first switch, the first 2 another, the second 2 none, and the return to 1 a
    // third. Slot 0 asks for no particular slot, so it runs without a switch and leaves slot 1
    // locked.
    for (int64_t slot : {1, 2, 2, 1, 0}) f.queue->enqueueOperation(recording(errors), slot);
    ASSERT_TRUE(testsupport::spinUntil([&] { return errors.size() == 5; }, 15000));
    EXPECT_EQ(errors, (std::vector<std::optional<int>>(5)));
    EXPECT_EQ(f.switches(), (std::vector<std::string>{"targetslot=1", "targetslot=2", "targetslot=1"}));
    EXPECT_EQ(f.queue->lockedSlot(), 1);
    // A number that is no slot of the camera falls back to the word for slot 1.
    EXPECT_EQ(Queue::slotWord(7), "1");
}

TEST(OlympusSlotQueue, AFailedSwitchReachesTheOperationAndIsTriedAgain) {
    Fixture f("127.0.0.204");
    // Only the first switch fails. Its operation still runs, with the error, and slot 2 is not
    // noted as locked, so the second operation has to switch again. That gives two requests for
    // one slot.
    f.camera.scriptNext("set_playtargetslot.cgi", {.status = 503});
    std::vector<std::optional<int>> errors;
    f.queue->enqueueOperation(recording(errors), 2);
    f.queue->enqueueOperation(recording(errors), 2);
    ASSERT_TRUE(testsupport::spinUntil([&] { return errors.size() == 2; }, 15000));
    EXPECT_EQ(errors[0], rawValue(TWLErrorCode::GenericProtocolFailure));
    EXPECT_EQ(errors[1], std::nullopt);
    EXPECT_EQ(f.switches().size(), 2u);
    EXPECT_EQ(f.queue->lockedSlot(), 2);
}

TEST(OlympusSlotQueue, AResetFailsTheWaitingOperationsOldestFirst) {
    Fixture f("127.0.0.205");
    std::vector<std::optional<int>> errors;
    std::vector<int> order;
    Queue::Completion held;
    // Slot 0 needs no switch, so this operation starts inside the call. Keeping its completion
    // makes the queue stay busy and the next three wait.
    f.queue->enqueueOperation([&](const auto&, Queue::Completion completion) { held = completion; }, 0);
    for (int i = 0; i < 3; ++i)
        f.queue->enqueueOperation([&, i](const std::optional<platform::Error>& error, Queue::Completion completion) {
            order.push_back(i);
            errors.push_back(error ? std::optional(error->code) : std::nullopt);
            completion();
        }, 1);
    ASSERT_TRUE(held);
    // The running operation is not part of the waiting count.
    EXPECT_EQ(f.queue->waitingCount(), 3);
    // The waiting operations are failed inside this call, as the checks below do not wait. They
    // asked for slot 1, but no switch is sent for them.
    f.queue->reset();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(errors, (std::vector<std::optional<int>>(3, rawValue(TWLErrorCode::NotConnected))));
    EXPECT_FALSE(f.queue->isRunning());
    // The running operation's late completion starts nothing; the queue still works.
    held();
    std::vector<std::optional<int>> later;
    // With slot 0 and an idle queue the operation completes before the call returns, so one entry
    // is expected at once.
    f.queue->enqueueOperation(recording(later), 0);
    EXPECT_EQ(later.size(), 1u);
    EXPECT_TRUE(f.switches().empty());
}

TEST(OlympusSlotQueue, AnOperationThatNeverFinishesLetsTheNextRunAfterItsTimeOut) {
    Fixture f("127.0.0.206");
    std::vector<std::optional<int>> errors;
    bool started = false;
    // The completion is dropped unused, so nothing but the time-out can free the queue.
    f.queue->enqueueOperation([&](const auto&, Queue::Completion) { started = true; }, 0);
    f.queue->enqueueOperation(recording(errors), 0);
    ASSERT_TRUE(started);
    EXPECT_TRUE(errors.empty());
    // The shared clock is moved by hand, so no real time passes. One second before the limit the
    // second operation must still wait, and the next single second reaches the limit exactly.
    platform::Clock::shared().advance(platform::seconds(Queue::operationTimeout - 1));
    testsupport::drainMainQueue();
    EXPECT_TRUE(errors.empty());
    platform::Clock::shared().advance(platform::seconds(1));
    ASSERT_TRUE(testsupport::spinUntil([&] { return errors.size() == 1; }, 5000));
}
