// The camera-initiated transfers over a file item and the legacy PowerShot
// transfer, against the adaptable simulator's objects: the preview path and
// the original path of a card item, the hint rule, and the PowerShot's two
// vendor operations.

#include "AdaptableCameraTestSupport.h"
#include "TarnwellCore/AdaptablePTP/AdaptablePTPCameraInitiatedTransferResult.h"
#include "TarnwellCore/Core/TWLPTPCameraInitiatedTransferSourceCamera.h"
#include "TarnwellCore/UtilityHelpers/TWLCameraInitiatedTransferPreviewResult.h"
#include "TarnwellCore/UtilityHelpers/TWLLegacyPowerShotCameraInitiatedTransfer.h"
#include "TarnwellCore/UtilityHelpers/TWLPTPCameraInitiatedTransfer.h"
#include "TestCamera.h"

using namespace adaptabletest;
using R = TWLCameraInitiatedTransferRepresentation;

namespace {

// Plays the camera that owns the transfers in these tests. It vouches for every request, so no
// transfer here can fail on the validity check, and its family is chosen per instance because the
// file name hint depends on it.
class SourceCamera : public testcam::StateCamera, public TWLPTPCameraInitiatedTransferSourceCamera {
public:
    explicit SourceCamera(TWLCameraFamily family = TWLCameraFamily::Canon) : family_(family) {}
    TWLCameraFamily cameraFamily() const override { return family_; }
    void handleCameraInitiatedTransferDidComplete(const std::shared_ptr<TWLCameraInitiatedTransferRequest>&) override {
        ++completed;
    }
    bool cameraInitiatedTransferIsValid(const TWLCameraInitiatedTransferRequest&) override { return true; }
    int completed = 0;

private:
    TWLCameraFamily family_;
};

// A card item whose bytes come from the simulator: GetObject for its preview
// (the object is a small JPEG), GetPartialObject in 1 MiB reads to stream it.
class SimItem : public TWLFileSystemItem, public std::enable_shared_from_this<SimItem> {
public:
    // `size` is whatever the test states and is not checked against the simulator's object, so a
    // test can make the two differ. `device` may be null as long as nothing is fetched from the
    // item.
    SimItem(std::shared_ptr<TWLPTPDevice> device, uint32_t handle, QString name, uint64_t size)
        : device_(std::move(device)), handle_(handle), name_(std::move(name)), size_(size) {}
    bool metadataLoaded() const override { return true; }
    QString name() const override { return name_; }
    uint64_t size() const override { return size_; }
    QVariant handle() const override { return handle_; }
    bool isProtected() const override { return false; }
    // A fixed date, so that a test can tell that a result's production date was taken from the
    // item.
    QDateTime dateCreated() const override { return QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC); }
    int64_t rating() const override { return 0; }
    TWLFileSystemItemMutableRatingType ratingMutationType() const override { return {}; }
    void updateRatingTo(int64_t, TWLErrorCompletion) override {}
    std::shared_ptr<TWLFileSystemFolderItem> parent() const override { return nullptr; }
    std::shared_ptr<TWLFileStorage> storage() const override { return nullptr; }
    bool isKnownImageType() const override { return true; }
    bool isKnownVideoType() const override { return false; }
    void removeFromDevice(TWLErrorCompletion) override {}
    bool removalRemovesPairedItems() const override { return false; }
    void loadMetadata(TWLErrorCompletion) override {}
    void fetchThumbnailWithPreflightBlock(Preflight, DataDelivery) override {}
    void fetchThumbnailWithPreflightBlock(Preflight, DataDelivery, const platform::DispatchQueuePtr&) override {}
    void fetchEXIFMetadataWithPreflightBlock(Preflight, MetadataDelivery) override {}
    void fetchEXIFMetadataWithPreflightBlock(Preflight, MetadataDelivery, const platform::DispatchQueuePtr&) override {}
    void fetchVideoMetadataWithPreflightBlock(Preflight, VideoMetadataDelivery) override {}
    void fetchVideoMetadataWithPreflightBlock(Preflight, VideoMetadataDelivery, const platform::DispatchQueuePtr&) override {}
    void fetchPreviewWithPreflightBlock(Preflight p, DataDelivery d) override {
        fetchPreviewWithPreflightBlock(std::move(p), std::move(d), platform::DispatchQueue::main());
    }
    // Fetches the whole object in one request and ignores the preflight block. The reply handler
    // holds `self`, which keeps the item alive until the answer arrives. A reply without a data
    // phase is delivered as an empty array along with whatever error came.
    void fetchPreviewWithPreflightBlock(Preflight, DataDelivery delivery, const platform::DispatchQueuePtr& queue) override {
        auto self = shared_from_this();
        device_->sendPTPCommand(0x1009, PTP::parameterData({handle_}), queue, [self, delivery](const auto& error, const auto& reply) {
            delivery(*self, error, reply && reply->dataPhase() ? *reply->dataPhase() : QByteArray());
        });
    }
    std::shared_ptr<platform::Progress> streamItemWithPreflightBlock(StreamPreflight p, ChunkDelivery c,
                                                                     StreamCompletion done) override {
        const auto main = platform::DispatchQueue::main();
        return streamItemWithPreflightBlock(std::move(p), main, std::move(c), main, std::move(done), main);
    }
    // Runs the preflight at once on the calling thread and hands the context it returns to every
    // chunk and to the completion. Only the chunk queue is used: replies arrive on it, so `chunk`
    // runs there, and so does `done` once a request has been sent. The returned progress object is
    // never advanced, so a caller has to count the delivered bytes itself.
    std::shared_ptr<platform::Progress> streamItemWithPreflightBlock(StreamPreflight preflight, const platform::DispatchQueuePtr&,
                                                                     ChunkDelivery chunk, const platform::DispatchQueuePtr& queue,
                                                                     StreamCompletion done, const platform::DispatchQueuePtr&) override {
        const QVariant context = preflight(*this);
        readFrom(0, context, chunk, done, queue);
        return std::make_shared<platform::Progress>();
    }

private:
    // Streams by calling itself from each reply, so one read at most is outstanding and chunks
    // arrive in file order. With 2,500,000 bytes the reads are 1,048,576, 1,048,576 and 402,848
    // long; the fourth call finds the offset at the size and completes without a request.
    void readFrom(uint64_t offset, QVariant context, ChunkDelivery chunk, StreamCompletion done, platform::DispatchQueuePtr queue) {
        if (offset >= size_) return done(*this, std::nullopt, context);
        // The minimum is taken in 64 bits before narrowing, so a large remainder cannot wrap to a
        // small length.
        const uint32_t length = uint32_t(std::min<uint64_t>(1 << 20, size_ - offset));
        auto self = shared_from_this();
        device_->sendPTPCommand(0x101B, PTP::parameterData({handle_, uint32_t(offset), length}), queue,
                                [self, offset, context, chunk, done, queue](const auto& error, const auto& reply) {
                                    if (error) return done(*self, error, context);
                                    const QByteArray data = reply && reply->dataPhase() ? *reply->dataPhase() : QByteArray();
                                    // Without this stop an empty answer would leave the offset
                                    // unchanged and the same read would repeat forever. The
                                    // completion carries no error, so the receiver has to notice
                                    // the shortfall itself.
                                    if (data.isEmpty()) return done(*self, std::nullopt, context);  // ended early
                                    chunk(*self, data, context);
                                    // Advances by what arrived, not by what was asked, so a short
                                    // reply leaves no gap.
                                    self->readFrom(offset + uint64_t(data.size()), context, chunk, done, queue);
                                });
    }
    std::shared_ptr<TWLPTPDevice> device_;
    uint32_t handle_;
    QString name_;
    uint64_t size_;
};

// What a transfer's callback reported. `error` holds "ok" on success and stays empty until the
// callback runs.
struct Outcome {
    std::shared_ptr<TWLCameraInitiatedTransferResult> result;
    QString error;
    bool arrived = false;
};

}  // namespace

class FileItemTransferTest : public AdaptableCameraTest {
protected:
    // The callback writes through a reference, so `outcome` has to outlive it; tests wait for
    // `arrived` before reading the rest. That flag is set last, when result and error are already
    // in place.
    void execute(const std::shared_ptr<TWLCameraInitiatedTransferRequest>& t, R r, Outcome& outcome) {
        t->executeTransferForRepresentations(r, [&outcome](const auto& result, const auto& error) {
            outcome.result = result;
            outcome.error = code(error);
            outcome.arrived = true;
        });
    }
    std::shared_ptr<SourceCamera> source = std::make_shared<SourceCamera>();
};

// The preview path needs all three: the image stays on the card, it is not buffered for the host,
// and the original is not asked for. Otherwise the original is streamed, even when only a preview
// was requested.
TEST_F(FileItemTransferTest, PreviewOrOriginalPathByWhatIsAskedAndWhereTheImageLives) {
    connectOrFail();
    QByteArray bytes = Sim::jpegImage(400, 300);
    // The padding goes in before the last two bytes, where a JPEG has its end marker, and brings
    // the total to exactly 2,500,000 bytes, enough to need several reads.
    bytes.insert(bytes.size() - 2, QByteArray(2'500'000 - bytes.size(), 'c'));
    const uint32_t handle = sim.addObject({0, "IMG_0100.JPG", 0x3801, bytes});
    ASSERT_TRUE(waitFor([&] { return objectInfoAsked(handle); }));  // the camera's own look at it
    // Lets the camera's own traffic for the new object finish first, so that none of it lands in
    // the counts taken below.
    roundTrip();
    struct Case {
        const char* name;
        bool forHost, onCard;
        R asked;
        bool previewPath;
    };
    const QList<Case> cases{{"kept on the card, preview asked", false, true, R::Preview, true},
                            {"kept on the card, both asked", false, true, R::Preview | R::Original, false},
                            {"only on the host", false, false, R::Preview, false},
                            {"buffered for the host", true, true, R::Preview, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The request counts below are per case, so the records of the case before must go.
        sim.clearRecords();
        auto item = std::make_shared<SimItem>(device, handle, "IMG_0100.JPG", uint64_t(bytes.size()));
        auto transfer = TWLPTPCameraInitiatedTransfer::create(item, 0x3801, c.forHost, c.onCard, source);
        EXPECT_EQ(transfer->isOnlyDestinationForImage(), !c.onCard);
        EXPECT_EQ(transfer->executionRequiredToClearBuffer(), c.forHost);
        Outcome outcome;
        execute(transfer, c.asked, outcome);
        ASSERT_TRUE(waitFor([&] { return outcome.arrived; }));
        ASSERT_EQ(outcome.error, "ok");
        if (c.previewPath) {
            EXPECT_TRUE(std::dynamic_pointer_cast<TWLCameraInitiatedTransferPreviewResult>(outcome.result));
            EXPECT_EQ(requestsOf(0x1009).size(), 1);
        } else {
            auto original = std::dynamic_pointer_cast<AdaptablePTPCameraInitiatedTransferResult>(outcome.result);
            ASSERT_TRUE(original);
            EXPECT_EQ(original->originalImageData(), bytes);
            // 2,500,000 bytes in reads of at most 1,048,576 make two full reads and a remainder.
            EXPECT_EQ(requestsOf(0x101B).size(), 3);
            // Holds for the host-only case too, where the transfer itself answers true: the result
            // does not repeat the transfer's answer.
            EXPECT_FALSE(original->isOnlyDestinationForImage());
            EXPECT_EQ(transfer->transferProgress()->completedUnitCount(), bytes.size());
        }
        EXPECT_EQ(outcome.result->dateProduced(), QDateTime(QDate(2026, 12, 1), QTime(10, 0), Qt::UTC));
    }
}

TEST_F(FileItemTransferTest, AnEmptyOriginalIsAFailure) {
    connectOrFail();
    const uint32_t handle = sim.addObject({0, "EMPTY.JPG", 0x3801, QByteArray()});
    // The item claims one byte although the object has none. With a stated size of 0 the stream
    // would complete before sending any read.
    auto transfer = TWLPTPCameraInitiatedTransfer::create(std::make_shared<SimItem>(device, handle, "EMPTY.JPG", 1),
                                                          0x3801, false, false, source);
    Outcome outcome;
    execute(transfer, R::Original, outcome);
    ASSERT_TRUE(waitFor([&] { return outcome.arrived; }));
    EXPECT_EQ(outcome.error, "1011");
    // The prediction follows the size the item states, not the bytes that arrived.
    EXPECT_EQ(transfer->predictedFileSizeForRepresentation(R::Original), 1);
    EXPECT_EQ(transfer->predictedUTIForRepresentation(R::Original), "public.jpeg");
}

// The number 0000 counts as a placeholder only for Nikon, and whatever the case of the name:
// "dsc_0000.nef" yields an empty hint, while the same number from a Canon is kept.
TEST_F(FileItemTransferTest, NikonPlaceholderNameGivesNoHint) {
    struct Case {
        TWLCameraFamily family;
        QString name;
        QString hint;
    };
    const QList<Case> cases{{TWLCameraFamily::Nikon, "dsc_0000.nef", ""},
                            {TWLCameraFamily::Nikon, "DSC_0001.JPG", "DSC_0001.JPG"},
                            {TWLCameraFamily::Canon, "DSC_0000.JPG", "DSC_0000.JPG"}};
    for (const auto& c : cases) {
        auto camera = std::make_shared<SourceCamera>(c.family);
        // No device is needed, since only the item's name is read and nothing is executed.
        auto transfer = TWLPTPCameraInitiatedTransfer::create(std::make_shared<SimItem>(nullptr, 1, c.name, 10), 0x3801,
                                                              false, true, camera);
        EXPECT_EQ(transfer->fileNameHint(), c.hint) << c.name.toStdString();
    }
}

// The first operation's reply supplies parameters for the second, which fetches the image data.
// Only a preview can be had this way.
TEST_F(FileItemTransferTest, PowerShotShotComesWithTwoVendorOperations) {
    connectOrFail();
    const QByteArray jpeg = Sim::jpegImage(160, 120);
    // Answers with the image's length and a second value, 0x40, which the transfer has to carry
    // over into its next request.
    sim.setHandler(0x9001, [&](const Sim::Request&) { return Sim::Reply::ok({uint32_t(jpeg.size()), 0x40}); });
    sim.setHandler(0x901B, [&](const Sim::Request&) { return Sim::Reply::withData(jpeg); });
    auto transfer = TWLLegacyPowerShotCameraInitiatedTransfer::create(0x77, device, source);
    Outcome refused;
    // Asking for the original is refused with its own code, 1012, distinct from the 1011 of a
    // transfer that yields no image.
    execute(transfer, R::Original, refused);
    ASSERT_TRUE(waitFor([&] { return refused.arrived; }));
    EXPECT_EQ(refused.error, "1012");
    Outcome outcome;
    execute(transfer, R::Preview, outcome);
    ASSERT_TRUE(waitFor([&] { return outcome.arrived; }));
    ASSERT_EQ(outcome.error, "ok");
    EXPECT_EQ(requestsOf(0x9001).first().params, (QList<uint32_t>{0x77, 6}));
    // Traces the hand-over: 0x77 is the handle given to `create`, while 0x40 and the length come
    // from the first reply, in swapped order.
    EXPECT_EQ(requestsOf(0x901B).first().params, (QList<uint32_t>{0x77, 0x40, uint32_t(jpeg.size()), 0}));
    QByteArray data;
    // The data comes through a callback that may run later, hence the wait before comparing.
    outcome.result->generateDataForRepresentation(R::Preview, [&](const QByteArray& d, const auto&) { data = d; });
    ASSERT_TRUE(waitFor([&] { return !data.isEmpty(); }));
    EXPECT_EQ(data, jpeg);
    // A camera answering with too few parameters gives no image; a dropped
    // request still answers its caller.
    sim.setHandler(0x9001, [](const Sim::Request&) { return Sim::Reply::ok({1}); });
    Outcome failed;
    // The test keeps no pointer to this transfer: the temporary is gone when the statement ends,
    // so the pending request has to last by itself until it has called back.
    execute(TWLLegacyPowerShotCameraInitiatedTransfer::create(0x78, device, source), R::Preview, failed);
    ASSERT_TRUE(waitFor([&] { return failed.arrived; }));
    EXPECT_EQ(failed.error, "1011");
}
