// The USB camera-device model over the simulator pipe.

#include "platform/devices/CameraDevice.h"
#include "platform/devices/CameraDeviceBrowser.h"
#include "platform/foundation/NotificationCenter.h"
#include "testsupport/MainLoop.h"
#include "testsupport/TestEnvironment.h"
#include "testsupport/usbptp/SimulatedCatalog.h"
#include "testsupport/usbptp/USBPTPSimulatorPipe.h"

#include <QTemporaryDir>
#include <atomic>
#include <deque>
#include <mutex>
#include <thread>
#include <QtEndian>
#include <cerrno>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace platform;
using testsupport::PTPResponder;
using testsupport::spinUntil;
using testsupport::USBPTPSimulatorPipe;

namespace {

// Scripts an in-process PTP camera and checks how CameraDevice and CameraDeviceBrowser behave over
// it. A test sets replies on the responder by operation code, sends hand-built containers through
// the device, then spins the main loop until the shared Answer is filled, as completions come
// later. Time-outs and retries run on Clock::shared(), which moves when a test advances it, so a
// test first waits for the state it wants timed. FaultyPipe sits between device and simulator
// where a transfer has to fail. The browser is one shared object, so what a test sets on it has to
// be taken back before the test ends.
QByteArray command(quint16 code, quint32 id, QList<quint32> params = {}) {
    // The header takes 12 bytes and each parameter 4, and the length field counts both: one
    // parameter gives 16.
    QByteArray b(12 + 4 * params.size(), '\0');
    auto* p = reinterpret_cast<uchar*>(b.data());
    qToLittleEndian(quint32(b.size()), p);
    // Container type 1 is a command; event() builds on this layout and overwrites just these two
    // bytes.
    qToLittleEndian(quint16(1), p + 4);
    qToLittleEndian(code, p + 6);
    qToLittleEndian(id, p + 8);
    for (qsizetype i = 0; i < params.size(); ++i) qToLittleEndian(params[i], p + 12 + 4 * i);
    return b;
}

// The outcome of one command. The done flag tells an answer with no data from no answer yet; error
// stays empty on success.
struct Answer {
    bool done = false;
    QByteArray inData, response;
    std::optional<Error> error;
};

// Returns at once, with an Answer still to be filled. The completion shares its ownership, so an
// answer that comes after the test has given up still writes to live memory. Leaving out unset
// means no data-out phase, while an empty QByteArray asks for one without bytes.
std::shared_ptr<Answer> send(CameraDevice& device, QByteArray cmd, std::optional<QByteArray> out = std::nullopt) {
    auto a = std::make_shared<Answer>();
    device.requestSendPTPCommand(std::move(cmd), std::move(out), [a](const auto& in, const auto& resp, const auto& e) {
        // Every test that sends through here thereby also checks that a command is completed no
        // more than once.
        EXPECT_FALSE(a->done) << "answered twice";
        a->inData = in;
        a->response = resp;
        a->error = e;
        a->done = true;
    });
    return a;
}

// The order of the members matters: each initialiser uses the one before it, and members are
// initialised as declared.
struct Camera {
    std::shared_ptr<PTPResponder> responder = std::make_shared<PTPResponder>();
    std::shared_ptr<USBPTPSimulatorPipe> pipe = USBPTPSimulatorPipe::create(responder);
    CameraDevicePtr device = CameraDevice::create(QStringLiteral("Simulated"), pipe);
};

// Counts rather than flags, so that a removal reported twice would show.
struct Removal : CameraDeviceDelegate {
    void didRemoveDevice(CameraDevice&) override { ++removed; }
    int removed = 0;
};

// Both commands carry the same caller's id, 1000, so the ids 1 and 2 on the wire can only be the
// device's own numbering. The response must have the caller's id put back: 1000 is 0x3E8, or
// e8030000 in little-endian order.
TEST(CameraDevice, OwnTransactionIdsOnTheWireAndDataPhases) {
    testsupport::TestEnvironment env;
    Camera camera;
    // Echoes the data sent with a mark added, so one comparison covers both directions: "hello"
    // comes back as "hello!", an empty phase as "!".
    camera.responder->setHandler(0x9010, [](const PTPResponder::Request& r) {
        return PTPResponder::Reply::withData(r.dataOut + "!", 0x2001);
    });
    auto first = send(*camera.device, command(0x9010, 1000), QByteArray("hello"));
    auto second = send(*camera.device, command(0x9010, 1000), QByteArray());
    ASSERT_TRUE(spinUntil([&] { return first->done && second->done; }));
    EXPECT_FALSE(first->error);
    EXPECT_EQ(first->inData, QByteArray("hello!"));
    EXPECT_EQ(second->inData, QByteArray("!"));
    // The caller's id comes back in the response; the wire carried 1, 2.
    EXPECT_EQ(first->response.mid(8, 4), QByteArray::fromHex("e8030000"));
    EXPECT_EQ(camera.pipe->wireTransactionIds(), (QList<uint32_t>{1, 2}));
    const auto requests = camera.responder->requests();
    // Stops here on a wrong count, as the lines below index the list.
    ASSERT_EQ(requests.size(), 2);
    EXPECT_TRUE(requests[0].hasDataOut);
    EXPECT_EQ(requests[0].dataOut, QByteArray("hello"));
}

// Sends a command the camera answers badly and a good one queued behind it. The bad one must end
// with the row's errno, and the good one must still succeed, which shows that the pipe was left in
// step.
TEST(CameraDevice, MisbehavingCamerasEndEachCommandOnce) {
    struct Row {
        const char* what;
        PTPResponder::Reply reply;
        double advance;  // Clock seconds before the answer must be there
        int errnoValue;
        // Whether one Cancel request is expected on the control endpoint.
        bool cancelledOnWire;
    };
    // Makes a reply of n bytes and lets the row spoil it before it is stored.
    auto withData = [](qsizetype n, auto edit) {
        auto r = PTPResponder::Reply::withData(QByteArray(n, 'x'));
        edit(r);
        return r;
    };
    // The first two rows leave the device waiting for bytes, so only the clock can end them. The
    // other two are wrong in what has already arrived and must fail with the clock standing still.
    const Row rows[] = {
        {"silence", PTPResponder::Reply::silence(), 10.0, ETIMEDOUT, true},
        {"a short data phase", withData(3, [](auto& r) { r.shortDataBy = 4; }), 10.0, ETIMEDOUT, true},
        {"a data phase over the cap", withData(64, [](auto&) {}), 0.0, EPROTO, true},
        {"a container length below 12",
         [] {
             PTPResponder::Reply r;
             // Twelve bytes whose length field says 8, less than the header itself; the rest reads
             // as a response with code 0x2001 for transaction 1.
             r.raw = QByteArray::fromHex("08000000 0300 0120 01000000");
             return r;
         }(),
         0.0, EPROTO, true},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::TestEnvironment env;
        Camera camera;
        // The row with 64 bytes goes over this cap of 32, the one with 3 stays under it.
        camera.device->setMaxDataInLength(32);
        camera.responder->setHandler(0x9011, [&](const auto&) { return r.reply; });
        camera.responder->setHandler(0x9012, [](const auto&) { return PTPResponder::Reply::ok({7}); });
        auto bad = send(*camera.device, command(0x9011, 5));
        // Sent before the first has ended, so it has to wait for the recovery.
        auto next = send(*camera.device, command(0x9012, 6));
        ASSERT_TRUE(spinUntil([&] { return !camera.responder->requests().isEmpty(); }));
        if (r.advance > 0) {
            // The device has taken all there is and waits for more.
            ASSERT_TRUE(spinUntil([&] { return camera.pipe->hostIsWaitingForBulkIn(); }));
            // Runs whatever is already posted to the main queue, so that the next check would
            // catch an answer given too early.
            ASSERT_TRUE(testsupport::drainMainQueue());
            EXPECT_FALSE(bad->done);
            // Moved only now that the device is waiting: a time-out set after this step would not
            // be reached by it.
            Clock::shared().advance(seconds(r.advance));
        }
        ASSERT_TRUE(spinUntil([&] { return bad->done && next->done; }))
            << "bad " << bad->done << " next " << next->done << " cancels " << camera.pipe->classRequests().size()
            << " requests " << camera.responder->requests().size() << " waiting "
            << camera.pipe->hostIsWaitingForBulkIn();
        ASSERT_TRUE(bad->error);
        EXPECT_EQ(bad->error->code, r.errnoValue);
        EXPECT_FALSE(next->error);
        // Skips the 12-byte header; what is left is the handler's parameter, 7.
        EXPECT_EQ(next->response.mid(12), QByteArray::fromHex("07000000"));
        const auto requests = camera.pipe->classRequests();
        // Counts the Cancel requests alone, since recovery may send others, such as Get Device
        // Status.
        EXPECT_EQ(std::count_if(requests.begin(), requests.end(),
                                [](const auto& c) { return c.request == UsbPtpPipe::cancelRequest; }),
                  r.cancelledOnWire ? 1 : 0);
    }
}

// Covers three moments of an unplug: a command in the middle of its data, one still queued and one
// sent afterwards. All of them must be answered with ENODEV, with no move of the clock.
TEST(CameraDevice, UnplugMidTransferFailsPendingCommandsAtOnce) {
    testsupport::TestEnvironment env;
    Camera camera;
    auto removal = std::make_shared<Removal>();
    camera.device->setDelegate(removal);
    camera.responder->setHandler(0x9013, [](const auto&) {
        auto r = PTPResponder::Reply::withData(QByteArray(1 << 20, 'x'));
        // The camera goes away after 1000 of the 1048576 bytes, well inside the data phase.
        r.dropAfterDataBytes = 1000;
        return r;
    });
    auto cut = send(*camera.device, command(0x9013, 1));
    auto waiting = send(*camera.device, command(0x9013, 2));
    ASSERT_TRUE(spinUntil([&] { return cut->done && waiting->done && removal->removed == 1; }));
    EXPECT_EQ(cut->error->code, ENODEV);
    EXPECT_EQ(waiting->error->code, ENODEV);
    EXPECT_TRUE(camera.device->isRemoved());
    // A removed device still answers through the completion instead of dropping the command.
    auto later = send(*camera.device, command(0x9013, 3));
    ASSERT_TRUE(spinUntil([&] { return later->done; }));
    EXPECT_EQ(later->error->code, ENODEV);
    // Only the cut command reached the camera; the queued and the later one failed without being
    // sent.
    EXPECT_EQ(camera.responder->requests().size(), 1);
}

// A caller's time-out on the Clock may hold the last reference to the
// device; the device goes when that timer fires or is cancelled, its own
// command still timed on the same clock, and fails that command.
TEST(CameraDevice, ADeviceLetGoByAClockTimerEndsItsCommand) {
    for (const bool fire : {false, true}) {
        SCOPED_TRACE(fire ? "fired" : "cancelled");
        testsupport::TestEnvironment env;
        Camera camera;
        camera.responder->setHandler(0x9011, [](const auto&) { return PTPResponder::Reply::silence(); });
        auto pending = send(*camera.device, command(0x9011, 1));
        ASSERT_TRUE(spinUntil([&] { return camera.pipe->hostIsWaitingForBulkIn(); }));
        // Taken before the move below, which leaves camera.device null.
        std::weak_ptr<CameraDevice> gone = camera.device;
        // The callback does nothing; it is there for its capture, which now holds the test's
        // reference to the device. Running or cancelling the timer destroys the capture, and the
        // device with it, from within the clock's own work.
        const auto timer = Clock::shared().scheduleAfter(seconds(1), [device = std::move(camera.device)] {});
        std::atomic<bool> returned{false};
        // Runs on its own thread so that a deadlock between the clock and the device's destruction
        // shows as a failed wait and does not hang the test.
        std::thread letGo([&] {
            if (fire) Clock::shared().advance(seconds(1));
            else Clock::shared().cancel(timer);
            returned = true;
        });
        if (!spinUntil([&] { return returned.load(); })) {
            // Joining would block for ever here, and destroying a thread that is still joinable
            // ends the whole process.
            letGo.detach();
            FAIL() << "letting the device go never returned";
        }
        letGo.join();
        EXPECT_TRUE(gone.expired());
        ASSERT_TRUE(spinUntil([&] { return pending->done; }));
        ASSERT_TRUE(pending->error);
        // ENODEV and not ETIMEDOUT: the command was ended by the device going, not by its own
        // time-out.
        EXPECT_EQ(pending->error->code, ENODEV);
    }
}

TEST(CameraDevice, SessionsAndEvents) {
    testsupport::TestEnvironment env;
    Camera camera;
    // Keeps all callbacks in one list, so their order is checked along with their content.
    struct Log : CameraDeviceDelegate {
        void deviceDidOpenSession(CameraDevice&, const std::optional<Error>& e) override { lines << (e ? "open failed" : "open"); }
        void deviceDidBecomeReadyWithCompleteContentCatalog(CameraDevice&) override { lines << "catalog"; }
        void cameraDeviceDidReceivePTPEvent(CameraDevice&, const QByteArray& b) override { lines << b.toHex(); }
        QStringList lines;
    };
    auto log = std::make_shared<Log>();
    camera.device->setDelegate(log);
    bool opened = false;
    // Becomes true only if the completion ran and brought no error.
    camera.device->requestOpenSession([&](const auto& e) { opened = !e; });
    ASSERT_TRUE(spinUntil([&] { return log->lines.contains("catalog"); }));
    EXPECT_TRUE(opened);
    EXPECT_TRUE(camera.device->hasOpenSession());
    camera.pipe->sendEvent(0x4002, {9});
    ASSERT_TRUE(spinUntil([&] { return log->lines.size() == 3; }));
    // The event reads as length 16, type 4, code 0x4002, transaction id 0xFFFFFFFF and parameter
    // 9, each in little-endian order.
    EXPECT_EQ(log->lines, (QStringList{"open", "catalog", "1000000004000240ffffffff09000000"}));
}

// The simulator's pipe with transfers that fail as a test says: the next
// interrupt reads end with the given statuses; the bulk-in read numbered
// failBulkIn (from 1) takes its bytes from the camera and ends with an error.
// Records the length asked by each bulk-in read.
struct FaultyPipe : UsbPtpPipe {
    std::shared_ptr<USBPTPSimulatorPipe> inner;
    // Injected failures are answered from this queue, so the caller of interruptIn is not called
    // back before its own call returns.
    DispatchQueuePtr queue = DispatchQueue::serial(QStringLiteral("faulty-pipe"));
    // Guards the fields below: reads come from the device's side while the test looks at the
    // records.
    std::mutex mutex;
    std::deque<Status> eventFailures;
    // Reads are numbered from 1, so 0 lets all of them through.
    int failBulkIn = 0;
    int bulkIns = 0;
    QList<qsizetype> bulkInLengths;

    explicit FaultyPipe(std::shared_ptr<USBPTPSimulatorPipe> pipe) : inner(std::move(pipe)) {}
    void bulkOut(QByteArray bytes, Done done) override { inner->bulkOut(std::move(bytes), std::move(done)); }
    void bulkIn(qsizetype maxLength, Done done) override {
        bool fail = false;
        {
            std::lock_guard lock(mutex);
            bulkInLengths << maxLength;
            fail = ++bulkIns == failBulkIn;
        }
        // The lock is released by now. A completion that starts the next read would otherwise lock
        // the same non-recursive mutex again.
        if (!fail) return inner->bulkIn(maxLength, std::move(done));
        inner->bulkIn(maxLength, [done](Status, const QByteArray&) { done(Status::Error, {}); });
    }
    void interruptIn(qsizetype maxLength, Done done) override {
        std::optional<Status> failure;
        {
            std::lock_guard lock(mutex);
            if (!eventFailures.empty()) {
                // Each failure is used up by one read, in the order given; once the list is empty,
                // reads go to the simulator.
                failure = eventFailures.front();
                eventFailures.pop_front();
            }
        }
        if (!failure) return inner->interruptIn(maxLength, std::move(done));
        queue->async([done, failure] { done(*failure, {}); });
    }
    void classRequest(quint8 request, QByteArray dataOut, qsizetype inLength, Done done) override {
        inner->classRequest(request, std::move(dataOut), inLength, std::move(done));
    }
    void clearHalt(Endpoint endpoint, Done done) override { inner->clearHalt(endpoint, std::move(done)); }
    void cancelBulkTransfers() override { inner->cancelBulkTransfers(); }
    void close() override { inner->close(); }
};

// The same set-up as Camera with a FaultyPipe in between, and a delegate that keeps the events as
// hex.
struct FaultyCamera {
    std::shared_ptr<PTPResponder> responder = std::make_shared<PTPResponder>();
    std::shared_ptr<USBPTPSimulatorPipe> sim = USBPTPSimulatorPipe::create(responder);
    std::shared_ptr<FaultyPipe> pipe = std::make_shared<FaultyPipe>(sim);
    CameraDevicePtr device;
    struct Events : CameraDeviceDelegate {
        void cameraDeviceDidReceivePTPEvent(CameraDevice&, const QByteArray& b) override { seen << b.toHex(); }
        QStringList seen;
    };
    std::shared_ptr<Events> events = std::make_shared<Events>();

    explicit FaultyCamera(std::deque<UsbPtpPipe::Status> eventFailures = {}) {
        // Must come before the device is created: from then on it may read events, and an early
        // read would miss its failure.
        pipe->eventFailures = std::move(eventFailures);
        device = CameraDevice::create(QStringLiteral("Simulated"), pipe);
        device->setDelegate(events);
    }
};

// Turns a command container into an event: type 4 in place of 1, and 0xFFFFFFFF as the id, for no
// transaction. Code 0x4002 with parameter 7 gives 1000000004000240ffffffff07000000.
QByteArray event(quint16 code, quint32 parameter) {
    QByteArray b = command(code, 0xFFFFFFFF, {parameter});
    qToLittleEndian(quint16(4), reinterpret_cast<uchar*>(b.data()) + 4);
    return b;
}

// Interrupt reads need not match event boundaries, so the device has to collect bytes and cut them
// by the length field. Every row sends the same two 16-byte events and expects the same result.
TEST(CameraDevice, EventsAreFramedByTheirLength) {
    const QByteArray a = event(0x4002, 7), b = event(0x4003, 8);
    struct Row {
        const char* what;
        QList<QByteArray> reads;
    };
    // The cuts fall in awkward places: after 6 bytes the code is missing, after 10 the id is half
    // there, and after 3 bytes of the second event even its length is incomplete.
    const Row rows[] = {
        {"one per read", {a, b}},
        {"split over two reads", {a.left(6), a.mid(6), b}},
        {"two in one read", {a + b}},
        {"a tail and the next whole one in one read", {a.left(10), a.mid(10) + b}},
        {"the next one's head with a tail", {a + b.left(3), b.mid(3)}},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        testsupport::TestEnvironment env;
        FaultyCamera camera;
        for (const auto& read : r.reads) camera.sim->sendRawEvent(read);
        ASSERT_TRUE(spinUntil([&] { return camera.events->seen.size() >= 2; }));
        // The wait ends at two events; draining lets a surplus one arrive and fail the exact
        // comparison.
        ASSERT_TRUE(testsupport::drainMainQueue());
        EXPECT_EQ(camera.events->seen, (QStringList{a.toHex(), b.toHex()}));
    }
}

TEST(CameraDevice, EventReadingGoesOnAfterAStallOrAFailedRead) {
    testsupport::TestEnvironment env;
    // One status for each of the first three interrupt reads, so the event sent next is seen only
    // if the device reads a fourth time.
    FaultyCamera camera({UsbPtpPipe::Status::Stall, UsbPtpPipe::Status::Error, UsbPtpPipe::Status::Overflow});
    camera.sim->sendEvent(0x4002, {5});
    ASSERT_TRUE(spinUntil([&] { return camera.events->seen.size() == 1; }));
    // A second event shows that reading also continues after a good read.
    camera.sim->sendEvent(0x4002, {6});
    ASSERT_TRUE(spinUntil([&] { return camera.events->seen.size() == 2; }));
    EXPECT_EQ(camera.events->seen[1], event(0x4002, 6).toHex());
    // The stalled endpoint's halt was cleared.
    EXPECT_EQ(camera.sim->clearedHalts(), QList<UsbPtpPipe::Endpoint>{UsbPtpPipe::Endpoint::InterruptIn});
}

TEST(CameraDevice, AFailedDataPhaseIsCancelledOnTheWireBeforeTheNextCommand) {
    testsupport::TestEnvironment env;
    FaultyCamera camera;
    QByteArray data(300 * 1024, Qt::Uninitialized);
    // Because 7 is odd, the pattern repeats only every 256 bytes, so a small shift or leftover
    // bytes of the broken phase would show in the comparison.
    for (qsizetype i = 0; i < data.size(); ++i) data[i] = char(i * 7);
    camera.responder->setHandler(0x1009, [&](const auto&) { return PTPResponder::Reply::withData(data); });
    camera.pipe->failBulkIn = 1;  // the first piece of the first data phase
    auto broken = send(*camera.device, command(0x1009, 1, {3}));
    auto next = send(*camera.device, command(0x1009, 2, {3}));
    ASSERT_TRUE(spinUntil([&] { return broken->done && next->done; }));
    ASSERT_TRUE(broken->error);
    EXPECT_EQ(broken->error->code, EIO);
    EXPECT_FALSE(next->error) << next->error->code;
    EXPECT_EQ(next->inData, data);
    const auto requests = camera.sim->classRequests();
    ASSERT_EQ(requests.size(), 2);
    EXPECT_EQ(requests[0].request, UsbPtpPipe::cancelRequest);
    // Code 0x4001 followed by transaction id 1 as 32 bits, both little-endian: the id names the
    // command being cancelled.
    EXPECT_EQ(requests[0].dataOut, QByteArray::fromHex("014001000000"));
    // The status is asked after the cancel, and both belong to the broken command; the good one
    // adds no class request.
    EXPECT_EQ(requests[1].request, UsbPtpPipe::getDeviceStatusRequest);
}

TEST(CameraDevice, ALongDataPhaseIsReadInPiecesTheKernelAccepts) {
    testsupport::TestEnvironment env;
    FaultyCamera camera;
    // 9437187 bytes: at 4 MiB a read this takes at least three, and the 3 odd bytes leave the end
    // off a packet boundary.
    QByteArray data(9 * 1024 * 1024 + 3, Qt::Uninitialized);
    for (qsizetype i = 0; i < data.size(); ++i) data[i] = char(i * 13);
    camera.responder->setHandler(0x1009, [&](const auto&) { return PTPResponder::Reply::withData(data); });
    auto whole = send(*camera.device, command(0x1009, 1, {3}));
    ASSERT_TRUE(spinUntil([&] { return whole->done; }));
    EXPECT_FALSE(whole->error);
    // Compared as a bool so that a failure does not print megabytes of data.
    EXPECT_TRUE(whole->inData == data);
    // The device is still alive and may be reading, so the list is walked under the pipe's mutex.
    std::lock_guard lock(camera.pipe->mutex);
    for (qsizetype length : camera.pipe->bulkInLengths) EXPECT_LE(length, 4 * 1024 * 1024);
}

// An item without a name appears as "-", which keeps the lists the same length as the items.
QStringList names(const QList<CameraItemPtr>& items) {
    QStringList out;
    for (const auto& i : items) out << i->name.value_or(QStringLiteral("-"));
    return out;
}

TEST(CameraDevice, CatalogReadOnOpenAndFollowedThroughObjectEvents) {
    testsupport::TestEnvironment env;
    Camera camera;
    // The file comes before its folder in the handle list; storage 2 has a file at its top.
    testsupport::SimulatedCatalog catalog({
        {5, 0x10001, 1, 0x3801, "IMG_0005.JPG", 1, 1005},
        {1, 0x10001, 0, 0x3001, "DCIM"},
        {2, 0x10001, 1, 0x3001, "100CANON"},
        {3, 0x10001, 2, 0x3801, "IMG_0003.JPG"},
        {4, 0x20001, 0xFFFFFFFF, 0x3000, "NOTES.TXT"},
    });
    // Must be in place before the session opens, since opening reads the catalog. Handle 5 names
    // folder 1 before that folder is listed, and a top-level item has parent 0 in one case and
    // 0xFFFFFFFF in the other.
    catalog.serve(*camera.responder);
    struct Log : CameraDeviceDelegate {
        void deviceDidBecomeReadyWithCompleteContentCatalog(CameraDevice&) override { lines << "catalog"; }
        void cameraDeviceDidAddItems(CameraDevice& device, const QList<CameraItemPtr>& items) override {
            lines << "added " + names(items).join(',');
            // Read inside the callback, to catch the percentage as it stands when the item is
            // reported.
            percents << device.contentCatalogPercentCompleted();
        }
        void cameraDeviceDidRemoveItems(CameraDevice&, const QList<CameraItemPtr>& items) override {
            lines << "removed " + names(items).join(',');
        }
        QStringList lines;
        QList<int> percents;
    };
    auto log = std::make_shared<Log>();
    camera.device->setDelegate(log);
    EXPECT_EQ(camera.device->contentCatalogPercentCompleted(), 0);
    camera.device->requestOpenSession({});
    ASSERT_TRUE(spinUntil([&] { return log->lines.contains("catalog"); }));
    auto& device = *camera.device;
    EXPECT_TRUE(device.catalogComplete());
    EXPECT_EQ(device.storageIds(), (QList<quint32>{0x10001, 0x20001}));
    EXPECT_EQ(names(device.contents()), (QStringList{"DCIM", "NOTES.TXT"}));
    const auto dcim = device.contents()[0];
    EXPECT_TRUE(dcim->isFolder());
    // Children keep the order of the handle list, where 5 comes before 2, not the order of names.
    EXPECT_EQ(names(dcim->contents), (QStringList{"IMG_0005.JPG", "100CANON"}));
    // Folders are left out and files at any depth are included, the text file as well.
    EXPECT_EQ(names(device.mediaFiles()), (QStringList{"IMG_0005.JPG", "IMG_0003.JPG", "NOTES.TXT"}));
    const auto locked = device.itemWithHandle(5);
    ASSERT_TRUE(locked);
    EXPECT_TRUE(locked->isLocked());
    EXPECT_EQ(locked->parentFolder(), dcim);
    EXPECT_EQ(locked->size, 1005u);
    EXPECT_EQ(locked->dateCreated, QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5)));
    EXPECT_EQ(locked->device(), camera.device);
    EXPECT_EQ(device.itemWithHandle(3)->parentFolder(), device.itemWithHandle(2));

    // A new file, an event for a known one, a removal of a folder with its file.
    catalog.add({6, 0x10001, 2, 0x3801, "IMG_0006.JPG"});
    camera.pipe->sendEvent(0x4002, {6});
    // Handle 6 is known by now, so this must add no line to the log.
    camera.pipe->sendEvent(0x4002, {6});
    // Only the folder is named by the event; the device has to work out that files 3 and 6 go with
    // it.
    camera.pipe->sendEvent(0x4003, {2});
    // Five items, the catalog line, one addition and one removal make 8; a repeated addition would
    // break the comparison below.
    ASSERT_TRUE(spinUntil([&] { return log->lines.size() == 8; }));
    // The catalog is reported item by item, each folder before what it holds,
    // its percentage growing with each item rather than jumping to 100.
    EXPECT_EQ(log->lines, (QStringList{"added DCIM", "added IMG_0005.JPG", "added 100CANON", "added IMG_0003.JPG",
                                       "added NOTES.TXT", "catalog", "added IMG_0006.JPG",
                                       "removed 100CANON,IMG_0003.JPG,IMG_0006.JPG"}));
    // Five items make steps of 20; the file added after completion leaves the value at 100.
    EXPECT_EQ(log->percents, (QList<int>{20, 40, 60, 80, 100, 100}));
    EXPECT_EQ(names(device.mediaFiles()), (QStringList{"IMG_0005.JPG", "NOTES.TXT"}));
    EXPECT_EQ(names(dcim->contents), (QStringList{"IMG_0005.JPG"}));
}

TEST(CameraDeviceBrowser, AuthorisationFollowsWhetherNodesOpen) {
    testsupport::TestEnvironment env;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString node = dir.filePath("001");
    {
        QFile f(node);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    }
    // Only the owner may open the node, so the child running as nobody is refused.
    ASSERT_EQ(::chmod(node.toLocal8Bit().constData(), 0600), 0);
    ::chmod(dir.path().toLocal8Bit().constData(), 0755);
    struct Row {
        const char* what;
        QStringList nodes;
        bool asNobody;
        bool granted;
    };
    // A missing node is not a refusal: it counts as granted, just as an empty list does. Only a
    // node that exists and cannot be opened denies authorisation.
    const Row rows[] = {
        {"no camera", {}, false, true},
        {"an openable node", {node}, false, true},
        {"a node gone meanwhile", {dir.filePath("gone")}, false, true},
        {"a node the process cannot open", {node}, true, false},
    };
    for (const auto& r : rows) {
        SCOPED_TRACE(r.what);
        // Permissions do not stop root, so the refusal is asked for in this process only when it
        // runs as another user.
        if (!r.asNobody || geteuid() != 0) {
            if (r.asNobody) {
                // The file belongs to this user, so the owner's own bits must go too. This is the
                // last row, so no later one needs the node openable.
                ASSERT_EQ(::chmod(node.toLocal8Bit().constData(), 0), 0);
            }
            CameraDeviceBrowser::shared().setDeviceNodesForAuthorization(r.nodes);
            // Unset until the callback runs, which tells a refusal from no answer.
            std::optional<bool> granted;
            CameraDeviceBrowser::shared().requestAuthorization([&](bool g) { granted = g; });
            ASSERT_TRUE(spinUntil([&] { return granted.has_value(); }));
            EXPECT_EQ(*granted, r.granted);
            // Takes the test's nodes off the shared browser again.
            CameraDeviceBrowser::shared().setDeviceNodesForAuthorization(std::nullopt);
            continue;
        }
        // As root every node opens: ask from a child that runs as nobody.
        const QByteArray path = node.toLocal8Bit();
        // Giving up root cannot be undone, so only a child does it.
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first, as a process that is no longer root may not change it. Exit
            // code 3 keeps a failure here apart from 1, the expected refusal.
            if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
            // Calls the check directly, because only the forking thread exists in the child and no
            // queue would run. _exit skips the exit handlers inherited from the test process.
            _exit(CameraDeviceBrowser::canOpenAll({QString::fromLocal8Bit(path)}) ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), r.granted ? 0 : 1);
    }
}

}  // namespace

TEST(CameraDeviceBrowser, ABusyCameraIsNamedAndTriedAgainUntilTaken) {
    testsupport::TestEnvironment env;
    auto& browser = CameraDeviceBrowser::shared();
    int retries = 0;
    browser.setRetry([&] { ++retries; });
    int notices = 0;
    auto token = NotificationCenter::defaultCenter().addObserver(
        CameraDeviceBrowser::unusableDevicesChangedNotification, nullptr, nullptr, [&](const auto&) { ++notices; });
    const QString node = QStringLiteral("/dev/bus/usb/003/009");
    browser.deviceRefused({node, QStringLiteral("EOS R8"), EBUSY});
    ASSERT_TRUE(spinUntil([&] { return notices == 1; }));
    ASSERT_EQ(browser.unusableDevices().size(), 1);
    EXPECT_EQ(browser.unusableDevices()[0].name, QStringLiteral("EOS R8"));
    // Tried again on the Clock, the same refusal telling nobody anew.
    Clock::shared().advance(CameraDeviceBrowser::busyRetryInterval);
    ASSERT_TRUE(spinUntil([&] { return retries == 1; }));
    // The same refusal again must keep the retries going without raising a second notice.
    browser.deviceRefused({node, QStringLiteral("EOS R8"), EBUSY});
    Clock::shared().advance(CameraDeviceBrowser::busyRetryInterval);
    ASSERT_TRUE(spinUntil([&] { return retries == 2; }));
    // Lets a surplus notice arrive before the count is checked.
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(notices, 1);
    // Freed and opened: the notice goes and the retries stop.
    Camera camera;
    // The node is what ties the arriving device to the refusal above.
    camera.device->setDeviceNode(node);
    browser.deviceArrived(camera.device);
    ASSERT_TRUE(spinUntil([&] { return notices == 2; }));
    EXPECT_TRUE(browser.unusableDevices().isEmpty());
    // Two whole intervals pass, so a retry still scheduled would be counted.
    Clock::shared().advance(CameraDeviceBrowser::busyRetryInterval * 2);
    ASSERT_TRUE(testsupport::drainMainQueue());
    EXPECT_EQ(retries, 2);
    // The browser outlives this test, while its retry and the observer refer to local counters;
    // both have to go before those do.
    browser.deviceLeft(camera.device);
    browser.setRetry({});
    NotificationCenter::defaultCenter().removeObserver(token);
}

TEST(CameraDeviceBrowser, RetriesOfABusyCameraAreBounded) {
    testsupport::TestEnvironment env;
    auto& browser = CameraDeviceBrowser::shared();
    int retries = 0;
    browser.setRetry([&] { ++retries; });
    const QString node = QStringLiteral("/dev/bus/usb/003/010");
    browser.deviceRefused({node, QStringLiteral("D850"), EBUSY});
    // Runs five intervals past the limit. The camera is refused only once, so the browser must
    // schedule the further retries itself and then stop.
    for (int i = 0; i < CameraDeviceBrowser::busyRetries + 5; ++i) {
        Clock::shared().advance(CameraDeviceBrowser::busyRetryInterval);
        // Drained in every round so that a retry and the timer for the next are dealt with before
        // the clock moves again.
        ASSERT_TRUE(testsupport::drainMainQueue());
    }
    EXPECT_EQ(retries, CameraDeviceBrowser::busyRetries);
    // Unplugging clears the entry even though the camera was never opened.
    browser.nodeLeft(node);
    EXPECT_TRUE(browser.unusableDevices().isEmpty());
    browser.setRetry({});
    ASSERT_TRUE(testsupport::drainMainQueue());
}

TEST(CameraDeviceBrowser, EachRefusalSaysWhatToDo) {
    // Each row pairs an errno with a fragment its advice must contain; EIO expects the C library's
    // own text for the error.
    const struct {
        int error;
        const char* says;
    } rows[] = {
        {EBUSY, "gvfs's gphoto2 volume monitor"},
        {EACCES, "/etc/udev/rules.d/70-tolva-still-image.rules"},
        {EPERM, "plugdev"},
        {ENOENT, "not a still-image (PTP) device"},
        {EIO, "Input/output error"},
    };
    for (const auto& r : rows) {
        const QString reason = UnusableCameraDevice{QStringLiteral("/dev/bus/usb/001/004"), QStringLiteral("X-T5"), r.error}.reason();
        // Whatever the errno, the text must first say which camera is meant, by name and node.
        EXPECT_TRUE(reason.startsWith(QStringLiteral("X-T5 (/dev/bus/usb/001/004)"))) << reason.toStdString();
        EXPECT_TRUE(reason.contains(QString::fromUtf8(r.says))) << reason.toStdString();
    }
}
