// The streaming PTP camera-initiated transfer over the adaptable simulator's
// PTP device: fixed-size partial reads inside a command group and in turn on
// the camera's operation queue, the completion operation, joined callers,
// short and empty objects.

#include "AdaptableCameraTestSupport.h"
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCameraInitiatedTransferResult.h"
#include "TarnwellCore/Core/TWLPTPCameraInitiatedTransferSourceCamera.h"
#include "TarnwellCore/UtilityHelpers/StreamingPTPCameraInitiatedTransfer.h"
#include "TestCamera.h"

using namespace adaptabletest;
using R = TWLCameraInitiatedTransferRepresentation;

namespace {

// A source camera that keeps its requests valid until told otherwise.
class SourceCamera : public testcam::StateCamera, public TWLPTPCameraInitiatedTransferSourceCamera {
public:
    // Counts instead of storing a flag, so the test can require exactly one completion report even
    // though two callers share the transfer.
    void handleCameraInitiatedTransferDidComplete(const std::shared_ptr<TWLCameraInitiatedTransferRequest>&) override {
        ++completed;
    }
    bool cameraInitiatedTransferIsValid(const TWLCameraInitiatedTransferRequest&) override { return valid; }
    bool valid = true;
    int completed = 0;
};

struct Outcome {
    std::shared_ptr<TWLCameraInitiatedTransferResult> result;
    QString error;
    bool arrived = false;
};

}  // namespace

class StreamingTransferTest : public AdaptableCameraTest {
protected:
    // Builds a transfer with 0x101B as its read operation, which is why reads() filters on that
    // code. The completion operation defaults to 0x1000; the chunk test passes 0x9117 to tell it
    // apart from other traffic. The same source and operationQueue go into each transfer, so a
    // test can steer it through those two members.
    std::shared_ptr<StreamingPTPCameraInitiatedTransfer> transferFor(uint32_t handle, quint32 size, quint32 chunk,
                                                                     quint16 completion = 0x1000) {
        return StreamingPTPCameraInitiatedTransfer::create(handle, size, 0x3801, QStringLiteral("IMG_0009.JPG"),
                                                           std::nullopt, 0x101B, chunk, completion, true, device, source,
                                                           operationQueue);
    }
    // The callback writes into the caller's Outcome by reference, so that object has to live until
    // arrived is set. arrived is assigned last, once result and error are both in place.
    void execute(const std::shared_ptr<StreamingPTPCameraInitiatedTransfer>& t, Outcome& outcome, R r = R::Original) {
        t->executeTransferForRepresentations(r, [&outcome](const auto& result, const auto& error) {
            outcome.result = result;
            outcome.error = code(error);
            outcome.arrived = true;
        });
    }
    // Reads the count on the camera's own dispatch queue and blocks for the answer, so it cannot
    // be taken in the middle of a block running there.
    quint64 pollSuspendCount() {
        return device->cameraDispatchQueue()->syncResult([&] { return device->pollSuspendCount(); });
    }
    // One entry per partial read in the order sent, each holding object handle, offset and length.
    QList<QList<uint32_t>> reads() const {
        QList<QList<uint32_t>> out;
        for (const auto& r : requestsOf(0x101B)) out << r.params;
        return out;
    }

    std::shared_ptr<SourceCamera> source = std::make_shared<SourceCamera>();
    CameraOperationQueuePtr operationQueue = std::make_shared<CameraOperationQueue>();
};

TEST_F(StreamingTransferTest, ReadsFixedChunksInsideACommandGroupAfterTheQueuedWork) {
    connectOrFail();
    QByteArray bytes = Sim::jpegImage(64, 48);
    // The filler goes in before the last two bytes, so the JPEG end marker stays at the end. It
    // brings the object to exactly 5,000,000 bytes, the size the transfer is told.
    bytes.insert(bytes.size() - 2, QByteArray(5'000'000 - bytes.size(), 'q'));
    const uint32_t handle = sim.addObject({0, "IMG_0009.JPG", 0x3801, bytes});
    ASSERT_TRUE(waitFor([&] { return objectInfoAsked(handle); }));  // the camera's own look at it
    roundTrip();
    sim.clearRecords();
    // Baseline for the suspend count: a higher value later means a command group is open, and a
    // return to it means the group was closed again.
    const quint64 idle = pollSuspendCount();
    // Work already on the camera's operation queue runs first.
    CameraOperationQueue::Completion finishEarlierWork;
    // Keeps the completion uncalled, so this entry occupies the operation queue until the test
    // calls finishEarlierWork.
    operationQueue->perform([&](CameraOperationQueue::Completion done) { finishEarlierWork = done; },
                        platform::DispatchQueue::main());
    sim.setPartialReadDelay(platform::seconds(0.1));
    sim.setHandler(0x9117, [](const Sim::Request&) { return Sim::Reply::ok(); });  // releases the buffered image
    auto transfer = transferFor(handle, 5'000'000, 0x200000, 0x9117);
    Outcome first, second;
    execute(transfer, first);
    execute(transfer, second, R::Preview);  // joins; the whole object is read all the same
    ASSERT_TRUE(waitFor([&] { return finishEarlierWork != nullptr; }));
    roundTrip();  // a read sent before it would have reached the simulator first
    EXPECT_TRUE(reads().isEmpty()) << "waits for the operation queue";
    EXPECT_GT(pollSuspendCount(), idle) << "the command group is open while it waits";
    finishEarlierWork();
    ASSERT_TRUE(waitFor([&] { return reads().size() == 1; }));
    EXPECT_GT(pollSuspendCount(), idle);
    // Simulated time moves in small steps because each delayed read has to be sent before time can
    // release it. The bound of 400 steps, 40 simulated seconds, makes a stalled transfer fail
    // instead of hanging.
    for (int i = 0; i < 400 && !(first.arrived && second.arrived); ++i) advance(0.1);  // a step may pass before a read is set
    ASSERT_TRUE(first.arrived && second.arrived);
    EXPECT_EQ(first.error, "ok");
    EXPECT_EQ(first.result, second.result);
    // With chunks of 0x200000 = 2,097,152 bytes, two full reads cover 4,194,304 bytes, and the
    // third asks just for the remaining 5,000,000 - 4,194,304 = 805,696. Three reads in all also
    // show that the joined caller started none of its own.
    EXPECT_EQ(reads(), (QList<QList<uint32_t>>{{handle, 0, 2097152}, {handle, 2097152, 2097152}, {handle, 4194304, 805696}}));
    EXPECT_EQ(std::static_pointer_cast<AdaptablePTPCameraInitiatedTransferResult>(first.result)->originalImageData(), bytes);
    EXPECT_EQ(transfer->transferProgress()->completedUnitCount(), 5'000'000);
    ASSERT_EQ(requestsOf(0x9117).size(), 1);  // the completion operation, after the reads
    EXPECT_EQ(requestsOf(0x9117).first().params, (QList<uint32_t>{handle}));
    EXPECT_EQ(operations().last(), 0x9117);
    // Back at the baseline, so the group opened for the transfer has been closed and polling is no
    // longer held back by it.
    EXPECT_EQ(pollSuspendCount(), idle);
    ASSERT_TRUE(waitFor([&] { return source->completed == 1; }));
    EXPECT_EQ(transfer->transferState(), TWLCameraInitiatedTransferState::Complete);
    // Later callers get the result without traffic.
    sim.clearRecords();
    Outcome third;
    execute(transfer, third);
    ASSERT_TRUE(waitFor([&] { return third.arrived; }));
    EXPECT_EQ(third.result, first.result);
    EXPECT_TRUE(reads().isEmpty());
}

TEST_F(StreamingTransferTest, Failures) {
    connectOrFail();
    const QByteArray bytes = Sim::jpegImage(200, 100);
    const uint32_t handle = sim.addObject({0, "IMG_0010.JPG", 0x3801, bytes});
    ASSERT_TRUE(waitFor([&] { return objectInfoAsked(handle); }));  // the camera's own look at it
    roundTrip();
    struct Case {
        const char* name;
        std::function<void()> arrange;
        quint32 size;
        R asked;
        QString error;
        int readsSent;
    };
    // Each case gives the expected error code and how many reads go out before the failure. Zero
    // means the transfer is refused before any traffic; one means the first answer ends it,
    // without another attempt.
    const QList<Case> cases{
        {"a short chunk", [&] { sim.setPartialObjectShortfall(5); }, quint32(bytes.size()), R::Original, "1011", 1},
        {"an empty object", [] {}, 0, R::Original, "1011", 0},
        {"a read refused", [&] { sim.failNext(0x101B, 0x2019); }, quint32(bytes.size()), R::Original, "1003", 1},
        {"representations beyond both", [] {}, quint32(bytes.size()), static_cast<R>(4), "1012", 0},
        {"a withdrawn request", [&] { source->valid = false; }, quint32(bytes.size()), R::Original, "1008", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        sim.clearRecords();
        // Simulator and source are shared by the cases, so the shortfall and the validity are put
        // back before arrange() runs. Resetting afterwards would undo what the case has just set
        // up.
        sim.setPartialObjectShortfall(0);
        source->valid = true;
        c.arrange();
        // A new transfer for each case, because a finished one hands its stored outcome to later
        // callers.
        auto transfer = transferFor(handle, c.size, 0x100000);
        Outcome outcome;
        execute(transfer, outcome, c.asked);
        ASSERT_TRUE(waitFor([&] { return outcome.arrived; }));
        EXPECT_EQ(outcome.error, c.error);
        EXPECT_FALSE(outcome.result);
        EXPECT_EQ(reads().size(), c.readsSent);
    }
}
